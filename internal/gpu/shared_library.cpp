/*
 * Wraps dlopen, dlsym and dlclose so that a loaded library has one owner. Opening fills the handle
 * or gives a reason, and symbol lookups on an empty object return null without asking the loader.
 * Destruction and move assignment both release the handle and close it, which does nothing when it
 * is null.
 */
#include "gpu/shared_library.h"

#include <dlfcn.h>

namespace gpu {

void LibraryHandle::close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    release().close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() { release().close(); }

SharedLibrary SharedLibrary::open(const char* name, Reason* why) {
  if (name == nullptr || *name == '\0') {
    if (why != nullptr) *why = Reason("no library named");
    return SharedLibrary();
  }
  // RTLD_LOCAL: the driver's symbols must not become visible to libraries
  // loaded later, nor collide with those of another backend's library.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && why != nullptr) {
    // Read at once: dlerror() describes the latest failure and then clears it.
    const char* message = ::dlerror();
    *why = Reason(message != nullptr ? message : "dlopen failed");
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::raw_symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void* raw_process_symbol(const char* name) {
  if (name == nullptr) return nullptr;
  return ::dlsym(RTLD_DEFAULT, name);
}

}  // namespace gpu
