// Whether a Vulkan device offers the limits every device of the layer has
// (kLimits, WebGPU's defaults), in Vulkan's terms.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_LIMITS_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_LIMITS_H_

#include "gpu/reason.h"
#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {

// Empty when `limits` cover kLimits; else names the first limit that falls
// short, as "maxComputeWorkGroupInvocations is 128, below 256".
Reason limits_shortfall(const VkPhysicalDeviceLimits& limits);

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_DEVICE_LIMITS_H_
