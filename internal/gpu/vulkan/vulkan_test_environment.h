// Checks that every Vulkan test binary of the project runs under (see
// vulkan_test_environment.cpp): each SPIR-V module through spirv-val, and
// Khronos' validation layer on every instance where the build found it.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_TEST_ENVIRONMENT_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_TEST_ENVIRONMENT_H_

namespace gpu::vulkan {

// Fails the running test with whatever the validation layer logged since
// the last call; nothing when the layer is not in use.
void report_vulkan_layer_messages();

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_TEST_ENVIRONMENT_H_
