// A loaded shared library as a plain value, for the backends' pools.
//
// The pools are constinit namespace-scope objects and must be trivially
// destructible (gpu/handle_pool.h): a slot type with a destructor would give
// its pool one, registered at start-up and run at exit, after main and in no
// order we control against the drivers' own teardown. SharedLibrary closes
// its library in its destructor, so a slot cannot hold one. A backend opens
// its library as a SharedLibrary, so that every early return of
// request_adapter closes it, and only once the adapter is complete moves it
// into the slot with SharedLibrary::release(). From then on the slot owns
// it, and whoever releases the slot closes it, once, with close().
#ifndef LINKCHECK_INTERNAL_GPU_LIBRARY_HANDLE_H_
#define LINKCHECK_INTERNAL_GPU_LIBRARY_HANDLE_H_

#include <type_traits>

namespace gpu {

class SharedLibrary;

class LibraryHandle {
 public:
  constexpr LibraryHandle() = default;

  constexpr bool loaded() const { return handle_ != nullptr; }

  // Closes the library, if any, and leaves this handle empty. Copies name
  // the same library: close exactly one of them.
  void close();

 private:
  friend class SharedLibrary;
  constexpr explicit LibraryHandle(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;
};

static_assert(std::is_trivially_destructible_v<LibraryHandle> &&
                  std::is_trivially_copyable_v<LibraryHandle>,
              "pool slots hold library handles");

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_LIBRARY_HANDLE_H_
