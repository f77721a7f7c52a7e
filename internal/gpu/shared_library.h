// A shared library loaded on request, closed when the owner lets it go.
//
// The Vulkan and OpenGL ES backends reach their drivers through this rather
// than by linking them: an executable that links them would need those
// libraries just to start, on machines that have no GPU stack at all. What
// a backend keeps in its pools is the plain LibraryHandle that release()
// gives (gpu/library_handle.h says why).
#ifndef LINKCHECK_INTERNAL_GPU_SHARED_LIBRARY_H_
#define LINKCHECK_INTERNAL_GPU_SHARED_LIBRARY_H_

#include <cstring>
#include <type_traits>

#include "gpu/library_handle.h"
#include "gpu/reason.h"

namespace gpu {

// `address`, from dlsym, as the function pointer type Fn.
template <typename Fn>
Fn function_at(void* address) {
  static_assert(
      std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>,
      "symbols are resolved as functions");
  Fn fn = nullptr;
  // dlsym hands back an object pointer; copying the bits is the
  // conversion POSIX guarantees for function addresses.
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// The address of `name` in the libraries the process has loaded already
// (dlsym's RTLD_DEFAULT), as Fn; null when none defines it. For functions
// of the C library that linkcheck may not import but may look up on
// request (the software backend's thread functions).
void* raw_process_symbol(const char* name);
template <typename Fn>
Fn process_symbol(const char* name) {
  return function_at<Fn>(raw_process_symbol(name));
}

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  ~SharedLibrary();

  // Loads `name` (a soname or a path) once, resolving its own dependencies
  // immediately so that a broken install fails here rather than on a later
  // call. On failure the result is not loaded() and `why` receives the
  // loader's message.
  static SharedLibrary open(const char* name, Reason* why);

  bool loaded() const { return handle_ != nullptr; }

  // The address of `name`, as `Fn`; null when the library does not define it
  // (or is not loaded).
  template <typename Fn>
  Fn symbol(const char* name) const {
    return function_at<Fn>(raw_symbol(name));
  }

  // Gives up ownership: the library stays loaded until the returned handle
  // is closed. This object is empty afterwards.
  [[nodiscard]] LibraryHandle release() {
    const LibraryHandle handle(handle_);
    handle_ = nullptr;
    return handle;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* raw_symbol(const char* name) const;

  void* handle_ = nullptr;
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_SHARED_LIBRARY_H_
