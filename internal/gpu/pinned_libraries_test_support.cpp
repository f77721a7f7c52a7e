#include "gpu/pinned_libraries_test_support.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>

namespace gpu::backend_test {

std::set<std::string> loaded_objects() {
  std::set<std::string> names;
  // Only collect here: the loader holds its lock while it iterates, so the
  // dlopen calls of pin_loaded_since() happen afterwards.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

std::vector<std::string> LoadedLibraries::pin_loaded_since() const {
  std::vector<std::string> pinned;
  for (const std::string& name : loaded_objects()) {
    if (before_.count(name) != 0) continue;
    // RTLD_NOLOAD finds the object already mapped; RTLD_NODELETE then keeps
    // it mapped for good. Our own reference is dropped again at once: the
    // flag, not the count, is what pins.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle == nullptr) continue;
    dlclose(handle);
    pinned.push_back(name);
  }
  return pinned;
}

}  // namespace gpu::backend_test
