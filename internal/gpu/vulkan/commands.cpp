// The device's one command buffer: begin, barrier, submit and wait.
#include <cstdint>

#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {
namespace {

// The writes a stage makes, and the accesses a stage makes, as far as this
// backend's commands go (compute shaders, copies, indirect arguments, the
// host's reads and writes of mapped buffers).
VkAccessFlags writes_of(VkPipelineStageFlags stages) {
  VkAccessFlags access = 0;
  if ((stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT) != 0) {
    access |= VK_ACCESS_SHADER_WRITE_BIT;
  }
  if ((stages & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0) {
    access |= VK_ACCESS_TRANSFER_WRITE_BIT;
  }
  if ((stages & VK_PIPELINE_STAGE_HOST_BIT) != 0) {
    access |= VK_ACCESS_HOST_WRITE_BIT;
  }
  return access;
}

VkAccessFlags accesses_of(VkPipelineStageFlags stages) {
  VkAccessFlags access = 0;
  if ((stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT) != 0) {
    access |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  }
  if ((stages & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0) {
    access |= VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  }
  if ((stages & VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT) != 0) {
    access |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
  }
  if ((stages & VK_PIPELINE_STAGE_HOST_BIT) != 0) {
    access |= VK_ACCESS_HOST_READ_BIT;
  }
  return access;
}

}  // namespace

void memory_barrier(const DeviceState& device, VkCommandBuffer commands,
                    VkPipelineStageFlags source,
                    VkPipelineStageFlags destination) {
  VkMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = writes_of(source);
  barrier.dstAccessMask = accesses_of(destination);
  device.fn.cmd_pipeline_barrier(commands, source, destination, 0, 1, &barrier,
                                 0, nullptr, 0, nullptr);
}

VkResult begin_commands(const DeviceState& device) {
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return device.fn.begin_command_buffer(device.runtime->command_buffer, &begin);
}

VkResult finish_commands(const DeviceState& device) {
  const DeviceFunctions& fn = device.fn;
  DeviceRuntime& runtime = *device.runtime;
  VkResult result = fn.end_command_buffer(runtime.command_buffer);
  if (result == VK_SUCCESS) {
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &runtime.command_buffer;
    result = fn.queue_submit(device.queue, 1, &submit, runtime.fence);
  }
  if (result == VK_SUCCESS) {
    // No timeout: the layer's queue is synchronous, and a submission that
    // returned while the device still ran it would leave its objects in
    // use. A driver that gives up reports VK_ERROR_DEVICE_LOST.
    result = fn.wait_for_fences(device.device, 1, &runtime.fence, VK_TRUE,
                                UINT64_MAX);
    fn.reset_fences(device.device, 1, &runtime.fence);
  }
  fn.reset_command_buffer(runtime.command_buffer, 0);
  return result;
}

}  // namespace gpu::vulkan
