/*
 * Checks limits_shortfall at its boundary and just past it. A baseline set equal to kLimits must
 * produce an empty reason, and each parameterized case then spoils one field of a fresh baseline
 * and expects that field's message. Because the other fields still pass, the check that stops the
 * chain has to be the one for the changed field.
 */
#include "gpu/vulkan/device_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace gpu::vulkan {
namespace {

using ::testing::HasSubstr;

// Limits that are exactly WebGPU's defaults, in Vulkan's fields.
VkPhysicalDeviceLimits exactly_the_defaults() {
  constexpr Limits k = kLimits;
  // Zeroing gives unlisted fields a known value. If limits_shortfall gains a minimum check, its
  // field must be set here too, or the baseline itself falls short; a new maximum check would pass
  // unnoticed at 0.
  VkPhysicalDeviceLimits l = {};
  l.maxImageDimension2D = k.max_texture_dimension_2d;
  l.maxBoundDescriptorSets = k.max_bind_groups;
  l.maxPerStageDescriptorStorageBuffers =
      k.max_storage_buffers_per_shader_stage;
  l.maxPerStageDescriptorUniformBuffers =
      k.max_uniform_buffers_per_shader_stage;
  l.maxPerStageDescriptorSampledImages =
      k.max_sampled_textures_per_shader_stage;
  l.maxPerStageDescriptorStorageImages =
      k.max_storage_textures_per_shader_stage;
  l.maxPerStageResources = kMaxBindingsPerStage;
  // Vulkan holds the two buffer ranges in 32 bits, hence the casts; the storage default of
  // 134217728 is well within that.
  l.maxUniformBufferRange =
      static_cast<std::uint32_t>(k.max_uniform_buffer_binding_size);
  l.maxStorageBufferRange =
      static_cast<std::uint32_t>(k.max_storage_buffer_binding_size);
  l.minUniformBufferOffsetAlignment = k.min_uniform_buffer_offset_alignment;
  l.minStorageBufferOffsetAlignment = k.min_storage_buffer_offset_alignment;
  l.maxComputeSharedMemorySize = k.max_compute_workgroup_storage_size;
  l.maxComputeWorkGroupInvocations = k.max_compute_invocations_per_workgroup;
  l.maxComputeWorkGroupSize[0] = k.max_compute_workgroup_size_x;
  l.maxComputeWorkGroupSize[1] = k.max_compute_workgroup_size_y;
  l.maxComputeWorkGroupSize[2] = k.max_compute_workgroup_size_z;
  // Iterates by reference so that all three axes of the array are written.
  for (std::uint32_t& n : l.maxComputeWorkGroupCount) {
    n = k.max_compute_workgroups_per_dimension;
  }
  return l;
}

// Every compared field sits exactly on its bound, so this fails if either helper turns its
// comparison into a strict one.
TEST(DeviceLimits, TheDefaultsThemselvesSuffice) {
  EXPECT_STREQ(limits_shortfall(exactly_the_defaults()).c_str(), "");
}

// `name` becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
struct ShortCase {
  const char* name;
  // Makes the limit worse, which for the alignment cases means raising it.
  std::function<void(VkPhysicalDeviceLimits&)> lower;
  const char* reason;
};

class DeviceLimitsShort : public ::testing::TestWithParam<ShortCase> {};

// Rebuilds the baseline for each case, so no change carries over from one to the next.
TEST_P(DeviceLimitsShort, NameTheLimitThatFallsShort) {
  VkPhysicalDeviceLimits limits = exactly_the_defaults();
  GetParam().lower(limits);
  // A substring match: it pins the limit's name, both numbers and the direction word, but would
  // accept extra text around them.
  EXPECT_THAT(limits_shortfall(limits).c_str(), HasSubstr(GetParam().reason));
}

// Several cases miss by one, such as 65534 against 65535, while the storage range is halved: 1u <<
// 26 is 67108864. The array cases spoil a single index, so the bracketed number in the message is
// tested as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLimitsShort,
    ::testing::Values(
        ShortCase{"invocations",
                  [](auto& l) { l.maxComputeWorkGroupInvocations = 128; },
                  "maxComputeWorkGroupInvocations is 128, below 256"},
        ShortCase{"size_z", [](auto& l) { l.maxComputeWorkGroupSize[2] = 32; },
                  "maxComputeWorkGroupSize[2] is 32, below 64"},
        ShortCase{"count_y",
                  [](auto& l) { l.maxComputeWorkGroupCount[1] = 65534; },
                  "maxComputeWorkGroupCount[1] is 65534, below 65535"},
        ShortCase{"storage_range",
                  [](auto& l) { l.maxStorageBufferRange = 1u << 26; },
                  "maxStorageBufferRange is 67108864, below 134217728"},
        ShortCase{"shared_memory",
                  [](auto& l) { l.maxComputeSharedMemorySize = 16383; },
                  "maxComputeSharedMemorySize is 16383, below 16384"},
        ShortCase{"sets", [](auto& l) { l.maxBoundDescriptorSets = 3; },
                  "maxBoundDescriptorSets is 3, below 4"},
        ShortCase{"sampled_images",
                  [](auto& l) { l.maxPerStageDescriptorSampledImages = 15; },
                  "maxPerStageDescriptorSampledImages is 15, below 16"},
        ShortCase{"storage_alignment",
                  [](auto& l) { l.minStorageBufferOffsetAlignment = 512; },
                  "minStorageBufferOffsetAlignment is 512, above 256"},
        ShortCase{"uniform_alignment",
                  [](auto& l) { l.minUniformBufferOffsetAlignment = 1024; },
                  "minUniformBufferOffsetAlignment is 1024, above 256"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gpu::vulkan
