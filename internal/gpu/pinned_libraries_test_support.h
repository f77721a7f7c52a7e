// Test support: keeps the shared objects a test caused to be loaded mapped
// until the process exits.
//
// Why the Vulkan and OpenGL ES tests need it under LeakSanitizer: Mesa's
// lavapipe (libvulkan_lvp.so) and llvmpipe (swrast_dri.so) allocate a block
// once per load, under pthread_once, and keep it only in a static of their
// own. The driver is not ours to keep: the Vulkan loader unloads its ICD in
// vkDestroyInstance and Mesa's EGL unloads its DRI driver in eglTerminate,
// whatever the backend does with its own handle on libvulkan.so.1 or
// libEGL.so.1 (measured: with the backend never closing its library, both
// tests still fail). Once the driver is unmapped, nothing LeakSanitizer can
// scan at exit points at the block any more, and it is reported as a direct
// leak from an unknown module; no suppression can name a module that is
// gone, and a suppression broad enough to match would hide our own leaks.
//
// Pinning the objects (RTLD_NODELETE) keeps their data where LeakSanitizer
// scans it, so the drivers' blocks are reachable again, as they are in any
// process that keeps its driver loaded. Nothing is suppressed: a block our
// own code loses is still unreachable and still reported.
//
// This is done in the tests, not in the backends: releasing an adapter
// gives back what the backend opened, and the drivers' lifetimes belong to
// their loaders. Libraries that are unsafe to unload say so themselves
// (libLLVM carries DF_1_NODELETE and is never unmapped); pinning everything
// loaded during a request in the backend would reach into objects the
// backend did not open (including any another thread loaded meanwhile) and
// keep tens of megabytes of drivers mapped after their last adapter is gone.
#ifndef LINKCHECK_INTERNAL_GPU_PINNED_LIBRARIES_TEST_SUPPORT_H_
#define LINKCHECK_INTERNAL_GPU_PINNED_LIBRARIES_TEST_SUPPORT_H_

#include <set>
#include <string>
#include <vector>

namespace gpu::backend_test {

// The names (as the dynamic loader reports them) of every object loaded in
// the process now, the main program aside.
std::set<std::string> loaded_objects();

// Remembers what is loaded when it is made; pin() then pins what came after.
class LoadedLibraries {
 public:
  LoadedLibraries() : before_(loaded_objects()) {}

  // Marks every object loaded since construction RTLD_NODELETE, so that no
  // later dlclose, by whatever library, unmaps it before the process exits.
  // Returns the names of the objects it pinned.
  std::vector<std::string> pin_loaded_since() const;

 private:
  std::set<std::string> before_;
};

}  // namespace gpu::backend_test

#endif  // LINKCHECK_INTERNAL_GPU_PINNED_LIBRARIES_TEST_SUPPORT_H_
