// The Vulkan backend's state, shared by its parts: the entry points it
// resolved, its adapters, devices, buffers, textures and pipelines, and the
// lock that serialises a device's use of its queue.
//
// Every pool is a constinit HandlePool, so nothing here runs at start-up;
// the entry points are plain data in the pool slots, filled in when an
// adapter or device is made, never a table in constant data.
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_STATE_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_STATE_H_

// Entry points come from the loader at run time; declaring the prototypes
// would invite a call that needs libvulkan.so.1 at link time.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "formats/texture_formats.h"
#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/library_handle.h"
#include "gpu/reason.h"
#include "gpu/spin_lock.h"
#include "gpu/vulkan/backend_vulkan.h"
#include "gpu/vulkan/shaderc_compiler.h"
#include "shader/module.h"

namespace gpu::vulkan {

inline constexpr BackendKind kKind = BackendKind::kVulkan;

// Each texture format's VkFormat, by formats::index_of (kNone first).
inline constexpr VkFormat kVulkanFormats[] = {
    VK_FORMAT_UNDEFINED, LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_VULKAN)};
static_assert(std::size(kVulkanFormats) == formats::kFormatCount);

// As many as the layer keeps records for (core_records.h).
inline constexpr std::size_t kMaxBuffers = 255;
inline constexpr std::size_t kMaxTextures = 128;
inline constexpr std::size_t kMaxPipelines = 64;

struct InstanceFunctions {
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_physical_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties get_physical_device_properties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties get_queue_family_properties =
      nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties get_format_properties = nullptr;
  PFN_vkCreateDevice create_device = nullptr;
  PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
};

// The Vulkan 1.0 core entry points a device needs for compute.
struct DeviceFunctions {
  PFN_vkDestroyDevice destroy_device = nullptr;
  PFN_vkDeviceWaitIdle wait_idle = nullptr;
  PFN_vkGetDeviceQueue get_device_queue = nullptr;
  PFN_vkQueueSubmit queue_submit = nullptr;

  PFN_vkAllocateMemory allocate_memory = nullptr;
  PFN_vkFreeMemory free_memory = nullptr;
  PFN_vkMapMemory map_memory = nullptr;
  PFN_vkUnmapMemory unmap_memory = nullptr;

  PFN_vkCreateBuffer create_buffer = nullptr;
  PFN_vkDestroyBuffer destroy_buffer = nullptr;
  PFN_vkGetBufferMemoryRequirements buffer_requirements = nullptr;
  PFN_vkBindBufferMemory bind_buffer_memory = nullptr;

  PFN_vkCreateImage create_image = nullptr;
  PFN_vkDestroyImage destroy_image = nullptr;
  PFN_vkGetImageMemoryRequirements image_requirements = nullptr;
  PFN_vkBindImageMemory bind_image_memory = nullptr;
  PFN_vkCreateImageView create_image_view = nullptr;
  PFN_vkDestroyImageView destroy_image_view = nullptr;

  PFN_vkCreateShaderModule create_shader_module = nullptr;
  PFN_vkDestroyShaderModule destroy_shader_module = nullptr;
  PFN_vkCreateDescriptorSetLayout create_set_layout = nullptr;
  PFN_vkDestroyDescriptorSetLayout destroy_set_layout = nullptr;
  PFN_vkCreatePipelineLayout create_pipeline_layout = nullptr;
  PFN_vkDestroyPipelineLayout destroy_pipeline_layout = nullptr;
  PFN_vkCreateComputePipelines create_compute_pipelines = nullptr;
  PFN_vkDestroyPipeline destroy_pipeline = nullptr;

  PFN_vkCreateDescriptorPool create_descriptor_pool = nullptr;
  PFN_vkDestroyDescriptorPool destroy_descriptor_pool = nullptr;
  PFN_vkAllocateDescriptorSets allocate_descriptor_sets = nullptr;
  PFN_vkUpdateDescriptorSets update_descriptor_sets = nullptr;

  PFN_vkCreateCommandPool create_command_pool = nullptr;
  PFN_vkDestroyCommandPool destroy_command_pool = nullptr;
  PFN_vkAllocateCommandBuffers allocate_command_buffers = nullptr;
  PFN_vkResetCommandBuffer reset_command_buffer = nullptr;
  PFN_vkBeginCommandBuffer begin_command_buffer = nullptr;
  PFN_vkEndCommandBuffer end_command_buffer = nullptr;

  PFN_vkCmdBindPipeline cmd_bind_pipeline = nullptr;
  PFN_vkCmdBindDescriptorSets cmd_bind_descriptor_sets = nullptr;
  PFN_vkCmdDispatch cmd_dispatch = nullptr;
  PFN_vkCmdDispatchIndirect cmd_dispatch_indirect = nullptr;
  PFN_vkCmdCopyBuffer cmd_copy_buffer = nullptr;
  PFN_vkCmdCopyBufferToImage cmd_copy_buffer_to_image = nullptr;
  PFN_vkCmdCopyImageToBuffer cmd_copy_image_to_buffer = nullptr;
  PFN_vkCmdClearColorImage cmd_clear_color_image = nullptr;
  PFN_vkCmdPipelineBarrier cmd_pipeline_barrier = nullptr;

  PFN_vkCreateFence create_fence = nullptr;
  PFN_vkDestroyFence destroy_fence = nullptr;
  PFN_vkResetFences reset_fences = nullptr;
  PFN_vkWaitForFences wait_for_fences = nullptr;
};

struct AdapterState {
  LibraryHandle library;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  InstanceFunctions fn;
  // The Vulkan version the instance and the device both offer, capped at
  // 1.1: what SPIR-V is compiled for.
  std::uint32_t api_version = VK_API_VERSION_1_0;
  VkPhysicalDeviceMemoryProperties memory = {};
  // The shaderc library its devices load when they first build a pipeline,
  // or null for the default ones (see set_shaderc_library).
  const char* shaderc_library = nullptr;
  char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};
};

// What changes while a device lives. VkQueue and VkCommandPool need
// external synchronisation, so every use of the queue, the command buffer
// and the fence happens under `lock`, and so does loading shaderc.
struct DeviceRuntime {
  SpinLock lock;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Loaded on the first pipeline; see shaderc_compiler.h.
  bool shaderc_tried = false;
  Outcome shaderc_failure;
  ShadercCompiler shaderc;
};

// A device's slot; immutable once published. What changes lives in
// *runtime (calloc'd, freed by release_device).
struct DeviceState {
  std::uint32_t adapter = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t api_version = VK_API_VERSION_1_0;
  DeviceFunctions fn;
  VkPhysicalDeviceMemoryProperties memory = {};
  const char* shaderc_library = nullptr;
  DeviceRuntime* runtime = nullptr;
};

// Host-visible, host-coherent memory, mapped for the buffer's life: queue
// writes and reads are memcpy under the device lock, after the previous
// submission's fence.
struct BufferState {
  std::uint32_t device = 0;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  unsigned char* mapped = nullptr;
};

// An optimally tiled image that stays in VK_IMAGE_LAYOUT_GENERAL from its
// creation on: every use (storage, sampled, copies) accepts that layout, so
// a command needs memory barriers only, never a transition.
struct TextureState {
  std::uint32_t device = 0;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  TextureFormat format = TextureFormat::kRgba8Unorm;
};

struct PipelineState {
  std::uint32_t device = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // One per bind group (those the entry point does not use have an empty
  // layout), then kStatusSet's.
  std::uint32_t set_count = 0;
  VkDescriptorSetLayout sets[kLimits.max_bind_groups + 1] = {};
};

// The descriptor set, past every bind group, of the status buffer the
// GLSL's loop budget writes (shader::LoopBudget): one storage buffer at
// binding 0.
inline constexpr std::uint32_t kStatusSet = kLimits.max_bind_groups;

extern constinit HandlePool<AdapterState, kMaxAdapters> adapters;
extern constinit HandlePool<DeviceState, kMaxDevices> devices;
extern constinit HandlePool<BufferState, kMaxBuffers> buffers;
extern constinit HandlePool<TextureState, kMaxTextures> textures;
extern constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

// "VK_ERROR_OUT_OF_DEVICE_MEMORY", or "VkResult <n>".
void append_result(Reason& reason, VkResult result);

// A failure of `status` whose reason is `what` followed by the result.
template <typename Handle>
Result<Handle> vk_failure(Status status, const char* what, VkResult result) {
  Result<Handle> failed;
  failed.status = status;
  failed.reason.append(what);
  append_result(failed.reason, result);
  return failed;
}

// The descriptor a resource of the generated GLSL 4.50 is bound through.
// texture_2d<f32> is a texture2D there, read by texelFetch without a
// sampler (GL_EXT_samplerless_texture_functions): a sampled image.
constexpr VkDescriptorType descriptor_type(shader::ResourceKind kind) {
  switch (kind) {
    case shader::ResourceKind::kUniformBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case shader::ResourceKind::kStorageBufferRead:
    case shader::ResourceKind::kStorageBufferReadWrite:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case shader::ResourceKind::kTexture2d:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case shader::ResourceKind::kStorageTexture2d:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// The device slot of a live device, or null.
inline const DeviceState* device_state(Device device) {
  return devices.get(device.id);
}

// The index of a memory type allowed by `type_bits` that has every flag of
// `required`, preferring one that also has `preferred`; false when none.
bool find_memory_type(const VkPhysicalDeviceMemoryProperties& memory,
                      std::uint32_t type_bits, VkMemoryPropertyFlags required,
                      VkMemoryPropertyFlags preferred, std::uint32_t* index);

// Begins the device's command buffer; the caller holds the lock.
VkResult begin_commands(const DeviceState& device);
// Ends, submits and waits for the device's command buffer, then resets it
// for the next use (also on failure).
VkResult finish_commands(const DeviceState& device);

// Records one command buffer with `record(VkCommandBuffer)`, submits it and
// waits for it. The caller holds the device's lock.
template <typename Record>
VkResult submit_and_wait(const DeviceState& device, Record&& record) {
  const VkResult begun = begin_commands(device);
  if (begun != VK_SUCCESS) return begun;
  record(device.runtime->command_buffer);
  return finish_commands(device);
}

// A global memory barrier from the `source` stages' writes to the
// `destination` stages' accesses (compute, transfer, indirect reads, host).
void memory_barrier(const DeviceState& device, VkCommandBuffer commands,
                    VkPipelineStageFlags source,
                    VkPipelineStageFlags destination);

// The entries of the backend's descriptor (backend.h) that each part
// defines, set from that part's file so that their addresses are local
// (the registration fills the descriptor while the program starts; see
// backend_vulkan.cpp).
void describe_resources(BackendDescriptor& descriptor);
void describe_pipelines(BackendDescriptor& descriptor);
void describe_execution(BackendDescriptor& descriptor);

// A mapped, zero-filled host buffer of one word for a submission's loop
// budget status, and its release. On failure nothing is left behind.
Outcome make_status_buffer(const DeviceState& device, BufferState* state);
void destroy_status_buffer(const DeviceState& device, const BufferState& state);

// Release every buffer and texture, or every pipeline, still alive on the
// device.
void release_resources_of(std::uint32_t device);
void release_pipelines_of(std::uint32_t device);

// The observer set_spirv_observer installed, or null.
const SpirvObserver* spirv_observer();
// The shaderc library set_shaderc_library named, or null.
const char* shaderc_library();

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_VULKAN_STATE_H_
