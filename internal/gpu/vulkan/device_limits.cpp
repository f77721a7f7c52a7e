/*
 * Compares a physical device's reported limits with kLimits and explains the first mismatch in
 * words. Two helpers cover the two directions: capacities must reach a minimum, while offset
 * alignments must not exceed a maximum. Each helper returns true silently or writes one message
 * and returns false, and limits_shortfall chains them so that evaluation ends at the first false.
 * The order of the chain therefore decides which limit is named when several fall short.
 */
#include "gpu/vulkan/device_limits.h"

#include <cstdint>

#include "gpu/gpu.h"

namespace gpu::vulkan {
namespace {

// Appends "NAME is N, below M" when `offered` < `needed`; false then.
bool at_least(Reason& reason, const char* name, std::uint64_t offered,
              std::uint64_t needed) {
  // Equality is enough: 256 offered against 256 needed passes and leaves `reason` untouched.
  if (offered >= needed) return true;
  // `offered` is below `needed` here, so if the needed value fits a signed 64-bit integer, both
  // casts keep their values.
  reason.append(name)
      .append(" is ")
      .append_int(static_cast<std::int64_t>(offered))
      .append(", below ")
      .append_int(static_cast<std::int64_t>(needed));
  return false;
}

// The mirror of at_least for alignments, where a smaller value is less strict. Vulkan's alignments
// are powers of two, so an offset that is a multiple of 256 also suits a device asking for 64, but
// not one asking for 512.
bool at_most(Reason& reason, const char* name, std::uint64_t offered,
             std::uint64_t allowed) {
  if (offered <= allowed) return true;
  reason.append(name)
      .append(" is ")
      .append_int(static_cast<std::int64_t>(offered))
      .append(", above ")
      .append_int(static_cast<std::int64_t>(allowed));
  return false;
}

}  // namespace

Reason limits_shortfall(const VkPhysicalDeviceLimits& l) {
  constexpr Limits k = kLimits;
  Reason r;
  // The && matters beyond the truth value: both helpers append to the same `r`, so evaluating
  // further checks after a failure would run several messages together. The helpers' 64-bit
  // parameters let 32-bit counts and VkDeviceSize alignments be compared without truncation.
  const bool enough =
      at_least(r, "maxImageDimension2D", l.maxImageDimension2D,
               k.max_texture_dimension_2d) &&
      at_least(r, "maxBoundDescriptorSets", l.maxBoundDescriptorSets,
               k.max_bind_groups) &&
      at_least(r, "maxPerStageDescriptorStorageBuffers",
               l.maxPerStageDescriptorStorageBuffers,
               k.max_storage_buffers_per_shader_stage) &&
      at_least(r, "maxPerStageDescriptorUniformBuffers",
               l.maxPerStageDescriptorUniformBuffers,
               k.max_uniform_buffers_per_shader_stage) &&
      at_least(r, "maxPerStageDescriptorSampledImages",
               l.maxPerStageDescriptorSampledImages,
               k.max_sampled_textures_per_shader_stage) &&
      at_least(r, "maxPerStageDescriptorStorageImages",
               l.maxPerStageDescriptorStorageImages,
               k.max_storage_textures_per_shader_stage) &&
      at_least(r, "maxPerStageResources", l.maxPerStageResources,
               kMaxBindingsPerStage) &&
      at_least(r, "maxUniformBufferRange", l.maxUniformBufferRange,
               k.max_uniform_buffer_binding_size) &&
      at_least(r, "maxStorageBufferRange", l.maxStorageBufferRange,
               k.max_storage_buffer_binding_size) &&
      at_most(r, "minUniformBufferOffsetAlignment",
              l.minUniformBufferOffsetAlignment,
              k.min_uniform_buffer_offset_alignment) &&
      at_most(r, "minStorageBufferOffsetAlignment",
              l.minStorageBufferOffsetAlignment,
              k.min_storage_buffer_offset_alignment) &&
      at_least(r, "maxComputeSharedMemorySize", l.maxComputeSharedMemorySize,
               k.max_compute_workgroup_storage_size) &&
      at_least(r, "maxComputeWorkGroupInvocations",
               l.maxComputeWorkGroupInvocations,
               k.max_compute_invocations_per_workgroup) &&
      at_least(r, "maxComputeWorkGroupSize[0]", l.maxComputeWorkGroupSize[0],
               k.max_compute_workgroup_size_x) &&
      at_least(r, "maxComputeWorkGroupSize[1]", l.maxComputeWorkGroupSize[1],
               k.max_compute_workgroup_size_y) &&
      at_least(r, "maxComputeWorkGroupSize[2]", l.maxComputeWorkGroupSize[2],
               k.max_compute_workgroup_size_z) &&
      at_least(r, "maxComputeWorkGroupCount[0]", l.maxComputeWorkGroupCount[0],
               k.max_compute_workgroups_per_dimension) &&
      at_least(r, "maxComputeWorkGroupCount[1]", l.maxComputeWorkGroupCount[1],
               k.max_compute_workgroups_per_dimension) &&
      at_least(r, "maxComputeWorkGroupCount[2]", l.maxComputeWorkGroupCount[2],
               k.max_compute_workgroups_per_dimension);
  // On this path no helper has written anything; otherwise `r` holds exactly one message.
  if (enough) return {};
  return r;
}

}  // namespace gpu::vulkan
