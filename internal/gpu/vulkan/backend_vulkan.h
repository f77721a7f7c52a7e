// The Vulkan backend. It does not link the Vulkan loader: requesting an
// adapter loads it (libvulkan.so.1 unless AdapterOptions::library names
// another) and creates an instance; any failure on the way is a kUnavailable
// result with a reason, never a crash and never a message. Nothing is loaded
// while the program starts; the backend only registers itself under
// BackendKind::kVulkan then.
//
// Buffers are not offered yet: create_buffer reports kUnsupported.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_

#include <cstddef>

#include "gpu/registry.h"

namespace gpu::vulkan {

inline constexpr const char* kDefaultLibrary = "libvulkan.so.1";
inline constexpr std::size_t kMaxAdapters = 4;
inline constexpr std::size_t kMaxDevices = 8;

// The outcome of this backend's start-up registration.
extern const Registration registration;

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_BACKEND_VULKAN_H_
