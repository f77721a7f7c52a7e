// The device-level entry points of the Vulkan backend, resolved once per
// device into its slot.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_FUNCTIONS_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_FUNCTIONS_H_

#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {

// Fills *fn from `device`; returns the name of the first entry point the
// device does not offer, or null when it offers all of them.
const char* resolve_device_functions(PFN_vkGetDeviceProcAddr gdpa,
                                     VkDevice device, DeviceFunctions* fn);

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_FUNCTIONS_H_
