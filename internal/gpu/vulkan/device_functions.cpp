/*
 * Looks up a set of Vulkan commands by string name for one logical device and stores each pointer
 * in its field of DeviceFunctions. The lookups run in a fixed sequence and share one `missing`
 * pointer, so a failed lookup does not stop the later ones: the table is filled as far as the
 * device allows and a single gap is reported. Pointers obtained through vkGetDeviceProcAddr belong
 * to the device they were asked of, so a table must not be used with another VkDevice. The
 * execution code calls through the table without testing its pointers, so a non-null result has to
 * be handled before any work is recorded.
 */
#include "gpu/vulkan/device_functions.h"

namespace gpu::vulkan {
namespace {

// Fn is deduced from the slot, so the cast always yields the field's own function type. The
// compiler cannot check that `name` matches that field: a mismatched pair builds, and then calls
// the wrong command through the wrong signature.
template <typename Fn>
void resolve(PFN_vkGetDeviceProcAddr gdpa, VkDevice device, const char* name,
             Fn* slot, const char** missing) {
  *slot = reinterpret_cast<Fn>(gdpa(device, name));
  // The first failure wins. If vkMapMemory and vkCmdDispatch both come back null, `*missing` stays
  // "vkMapMemory", while both slots are still overwritten with null.
  if (*slot == nullptr && *missing == nullptr) *missing = name;
}

}  // namespace

// The returned name points at one of the string literals below, so it stays valid for the life of
// the program and is not the caller's to free.
const char* resolve_device_functions(PFN_vkGetDeviceProcAddr gdpa,
                                     VkDevice device, DeviceFunctions* fn) {
  // Must start as null, since resolve() writes it only while it is null.
  const char* missing = nullptr;
  resolve(gdpa, device, "vkDestroyDevice", &fn->destroy_device, &missing);
  resolve(gdpa, device, "vkDeviceWaitIdle", &fn->wait_idle, &missing);
  resolve(gdpa, device, "vkGetDeviceQueue", &fn->get_device_queue, &missing);
  // Commands that take a VkQueue or VkCommandBuffer count as device-level too, which is why
  // vkGetDeviceProcAddr can supply them as well as those taking a VkDevice.
  resolve(gdpa, device, "vkQueueSubmit", &fn->queue_submit, &missing);
  resolve(gdpa, device, "vkAllocateMemory", &fn->allocate_memory, &missing);
  resolve(gdpa, device, "vkFreeMemory", &fn->free_memory, &missing);
  resolve(gdpa, device, "vkMapMemory", &fn->map_memory, &missing);
  resolve(gdpa, device, "vkUnmapMemory", &fn->unmap_memory, &missing);
  resolve(gdpa, device, "vkCreateBuffer", &fn->create_buffer, &missing);
  resolve(gdpa, device, "vkDestroyBuffer", &fn->destroy_buffer, &missing);
  resolve(gdpa, device, "vkGetBufferMemoryRequirements",
          &fn->buffer_requirements, &missing);
  resolve(gdpa, device, "vkBindBufferMemory", &fn->bind_buffer_memory,
          &missing);
  resolve(gdpa, device, "vkCreateImage", &fn->create_image, &missing);
  resolve(gdpa, device, "vkDestroyImage", &fn->destroy_image, &missing);
  resolve(gdpa, device, "vkGetImageMemoryRequirements", &fn->image_requirements,
          &missing);
  resolve(gdpa, device, "vkBindImageMemory", &fn->bind_image_memory, &missing);
  resolve(gdpa, device, "vkCreateImageView", &fn->create_image_view, &missing);
  resolve(gdpa, device, "vkDestroyImageView", &fn->destroy_image_view,
          &missing);
  resolve(gdpa, device, "vkCreateShaderModule", &fn->create_shader_module,
          &missing);
  resolve(gdpa, device, "vkDestroyShaderModule", &fn->destroy_shader_module,
          &missing);
  resolve(gdpa, device, "vkCreateDescriptorSetLayout", &fn->create_set_layout,
          &missing);
  resolve(gdpa, device, "vkDestroyDescriptorSetLayout", &fn->destroy_set_layout,
          &missing);
  resolve(gdpa, device, "vkCreatePipelineLayout", &fn->create_pipeline_layout,
          &missing);
  resolve(gdpa, device, "vkDestroyPipelineLayout", &fn->destroy_pipeline_layout,
          &missing);
  resolve(gdpa, device, "vkCreateComputePipelines",
          &fn->create_compute_pipelines, &missing);
  resolve(gdpa, device, "vkDestroyPipeline", &fn->destroy_pipeline, &missing);
  resolve(gdpa, device, "vkCreateDescriptorPool", &fn->create_descriptor_pool,
          &missing);
  resolve(gdpa, device, "vkDestroyDescriptorPool", &fn->destroy_descriptor_pool,
          &missing);
  resolve(gdpa, device, "vkAllocateDescriptorSets",
          &fn->allocate_descriptor_sets, &missing);
  resolve(gdpa, device, "vkUpdateDescriptorSets", &fn->update_descriptor_sets,
          &missing);
  resolve(gdpa, device, "vkCreateCommandPool", &fn->create_command_pool,
          &missing);
  resolve(gdpa, device, "vkDestroyCommandPool", &fn->destroy_command_pool,
          &missing);
  resolve(gdpa, device, "vkAllocateCommandBuffers",
          &fn->allocate_command_buffers, &missing);
  // Vulkan allows this call only on buffers from a pool created with the reset-command-buffer
  // flag.
  resolve(gdpa, device, "vkResetCommandBuffer", &fn->reset_command_buffer,
          &missing);
  resolve(gdpa, device, "vkBeginCommandBuffer", &fn->begin_command_buffer,
          &missing);
  resolve(gdpa, device, "vkEndCommandBuffer", &fn->end_command_buffer,
          &missing);
  resolve(gdpa, device, "vkCmdBindPipeline", &fn->cmd_bind_pipeline, &missing);
  resolve(gdpa, device, "vkCmdBindDescriptorSets",
          &fn->cmd_bind_descriptor_sets, &missing);
  resolve(gdpa, device, "vkCmdDispatch", &fn->cmd_dispatch, &missing);
  resolve(gdpa, device, "vkCmdDispatchIndirect", &fn->cmd_dispatch_indirect,
          &missing);
  resolve(gdpa, device, "vkCmdCopyBuffer", &fn->cmd_copy_buffer, &missing);
  resolve(gdpa, device, "vkCmdCopyBufferToImage", &fn->cmd_copy_buffer_to_image,
          &missing);
  resolve(gdpa, device, "vkCmdCopyImageToBuffer", &fn->cmd_copy_image_to_buffer,
          &missing);
  resolve(gdpa, device, "vkCmdClearColorImage", &fn->cmd_clear_color_image,
          &missing);
  resolve(gdpa, device, "vkCmdPipelineBarrier", &fn->cmd_pipeline_barrier,
          &missing);
  resolve(gdpa, device, "vkCreateFence", &fn->create_fence, &missing);
  resolve(gdpa, device, "vkDestroyFence", &fn->destroy_fence, &missing);
  resolve(gdpa, device, "vkResetFences", &fn->reset_fences, &missing);
  // Each field needs its own lookup in this list; one left out keeps whatever value the caller's
  // struct already held, and `missing` does not reveal it.
  resolve(gdpa, device, "vkWaitForFences", &fn->wait_for_fences, &missing);
  return missing;
}

}  // namespace gpu::vulkan
