// The Vulkan backend. It does not link the Vulkan loader: requesting an
// adapter loads it (libvulkan.so.1 unless AdapterOptions::library names
// another) and creates an instance; any failure on the way is a kUnavailable
// result with a reason, never a crash and never a message. Nothing is loaded
// while the program starts; the backend only registers itself under
// BackendKind::kVulkan then.
//
// Compute: a pipeline's GLSL 4.50 (shader::generate_glsl) becomes SPIR-V
// through shaderc, loaded with dlopen when a device builds its first
// pipeline: libshaderc.so.1, else liblinkcheck_shaderc.so (the build's own,
// made from Debian's static shaderc; Debian 12's libshaderc.so.1 does not
// load). Without either, pipeline creation is kUnavailable with the
// reasons.
// Buffers live in host-visible, host-coherent memory; textures are
// optimally tiled images kept in the general layout. A submission is one
// command buffer with a memory barrier between commands, waited for with a
// fence; a device's submissions and queue writes are serialised.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_

#include <cstddef>
#include <cstdint>

#include "gpu/registry.h"

namespace gpu::vulkan {

inline constexpr const char* kDefaultLibrary = "libvulkan.so.1";
inline constexpr const char* kDefaultShadercLibrary = "libshaderc.so.1";
inline constexpr const char* kBundledShadercLibrary = "liblinkcheck_shaderc.so";
inline constexpr std::size_t kMaxAdapters = 4;
inline constexpr std::size_t kMaxDevices = 8;

// The outcome of this backend's start-up registration.
extern const Registration registration;

// Hooks for tests; nothing else sets them.

// The shaderc library that adapters requested from now on load, alone
// (null: kDefaultShadercLibrary, then kBundledShadercLibrary). The name
// must outlive those adapters.
void set_shaderc_library(const char* soname);

// Called with every SPIR-V module a pipeline is built from, on the thread
// that builds it, before the driver sees it.
struct SpirvObserver {
  void (*observe)(void* context, const std::uint32_t* words,
                  std::size_t count) = nullptr;
  void* context = nullptr;
};
// Null removes the observer; the observer must outlive its use.
void set_spirv_observer(const SpirvObserver* observer);

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_
