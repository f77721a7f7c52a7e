// Running a command list: one command buffer, a descriptor set per bound
// group of each dispatch from a descriptor pool made for the submission, a
// memory barrier before every command from the stages of the one before,
// and a fence to wait on.
//
// Indirect dispatches: a count above the per-dimension limit must run
// nothing (backend.h), which Vulkan cannot express, so the counts are read
// on the host before the dispatch is recorded. Buffers are host-visible and
// the list runs in order, so the counts the host reads are the ones the
// device would, provided no command recorded but not yet run writes that
// buffer; when one does, what is recorded so far is submitted and waited
// for first. The same read lets the total be checked
// (check_workgroup_total) before lavapipe could wrap it.
#include <cstdint>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {
namespace {

constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
// Whatever an earlier submission (or texture upload) may have done.
constexpr VkPipelineStageFlags kEarlierWork = kCompute | kTransfer;

// Whether `command` may write `buffer` (conservatively: any read-write
// storage binding of it, any copy into it).
bool writes_buffer(const Command& command,
                   std::span<const BoundResource> resources,
                   BackendBuffer buffer) {
  switch (command.kind) {
    case CommandKind::kDispatch:
    case CommandKind::kDispatchIndirect: {
      const DispatchCommand& d = command.dispatch;
      for (std::uint32_t i = 0; i < d.resource_count; ++i) {
        const BoundResource& r = resources[d.first_resource + i];
        if (r.kind == shader::ResourceKind::kStorageBufferReadWrite &&
            r.buffer.id == buffer.id) {
          return true;
        }
      }
      return false;
    }
    case CommandKind::kCopyBufferToBuffer:
      return command.buffer_copy.destination.id == buffer.id;
    case CommandKind::kCopyTextureToBuffer:
      return command.texture_copy.destination.id == buffer.id;
  }
  return true;
}

// The descriptors every dispatch of the list may need, one set per group
// it binds.
struct PoolNeeds {
  std::uint32_t sets = 0;
  std::uint32_t uniform_buffers = 0;
  std::uint32_t storage_buffers = 0;
  std::uint32_t sampled_images = 0;
  std::uint32_t storage_images = 0;
};

PoolNeeds pool_needs(const CommandList& list) {
  PoolNeeds needs;
  for (const Command& command : list.commands) {
    if (command.kind != CommandKind::kDispatch &&
        command.kind != CommandKind::kDispatchIndirect) {
      continue;
    }
    // The status set.
    ++needs.sets;
    ++needs.storage_buffers;
    const DispatchCommand& d = command.dispatch;
    bool groups[kLimits.max_bind_groups] = {};
    for (std::uint32_t i = 0; i < d.resource_count; ++i) {
      const BoundResource& r = list.resources[d.first_resource + i];
      if (r.group < kLimits.max_bind_groups && !groups[r.group]) {
        groups[r.group] = true;
        ++needs.sets;
      }
      switch (descriptor_type(r.kind)) {
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
          ++needs.uniform_buffers;
          break;
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
          ++needs.sampled_images;
          break;
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
          ++needs.storage_images;
          break;
        default:
          ++needs.storage_buffers;
          break;
      }
    }
  }
  return needs;
}

class Submission {
 public:
  Submission(const DeviceState& device, const CommandList& list)
      : device_(device), fn_(device.fn), list_(list) {}
  Submission(const Submission&) = delete;
  Submission& operator=(const Submission&) = delete;
  ~Submission() {
    if (pool_ != VK_NULL_HANDLE) {
      fn_.destroy_descriptor_pool(device_.device, pool_, nullptr);
    }
    destroy_status_buffer(device_, status_);
  }

  Outcome run();

 private:
  VkCommandBuffer commands() const { return device_.runtime->command_buffer; }
  Outcome make_pool();
  Outcome begin_segment(std::size_t first);
  Outcome end_segment();
  void barrier_before(VkPipelineStageFlags stage);
  Outcome record(std::size_t index);
  Outcome record_dispatch(const DispatchCommand& dispatch, bool indirect);
  Outcome record_indirect(std::size_t index);
  void record_buffer_copy(const BufferCopyCommand& copy);
  void record_texture_copy(const TextureCopyCommand& copy);

  const DeviceState& device_;
  const DeviceFunctions& fn_;
  const CommandList& list_;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  // The loop budget's status word, 1 once an invocation spent the budget;
  // read after each segment's fence.
  BufferState status_;
  // The first command of the segment being recorded.
  std::size_t segment_start_ = 0;
  bool recording_ = false;
  // The stages of the last command recorded (or of earlier submissions).
  VkPipelineStageFlags previous_ = kEarlierWork;
};

Outcome Submission::make_pool() {
  const PoolNeeds needs = pool_needs(list_);
  if (needs.sets == 0) return {};
  VkDescriptorPoolSize sizes[4] = {};
  std::uint32_t count = 0;
  const auto add = [&](VkDescriptorType type, std::uint32_t n) {
    if (n != 0) sizes[count++] = VkDescriptorPoolSize{type, n};
  };
  add(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, needs.uniform_buffers);
  add(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, needs.storage_buffers);
  add(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, needs.sampled_images);
  add(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, needs.storage_images);
  VkDescriptorPoolCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = needs.sets;
  info.poolSizeCount = count;
  info.pPoolSizes = sizes;
  const VkResult made =
      fn_.create_descriptor_pool(device_.device, &info, nullptr, &pool_);
  if (made != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return vk_failure<void>(Status::kOutOfResources,
                            "vkCreateDescriptorPool failed: ", made);
  }
  return {};
}

Outcome Submission::begin_segment(std::size_t first) {
  const VkResult begun = begin_commands(device_);
  if (begun != VK_SUCCESS) {
    return vk_failure<void>(Status::kExecutionFailed,
                            "vkBeginCommandBuffer failed: ", begun);
  }
  recording_ = true;
  segment_start_ = first;
  previous_ = kEarlierWork;
  return {};
}

Outcome Submission::end_segment() {
  recording_ = false;
  // The host reads mapped buffers once the fence is signalled; the device's
  // writes must be made visible to it.
  memory_barrier(device_, commands(), previous_, VK_PIPELINE_STAGE_HOST_BIT);
  const VkResult finished = finish_commands(device_);
  if (finished != VK_SUCCESS) {
    return vk_failure<void>(Status::kExecutionFailed,
                            "the Vulkan submission failed: ", finished);
  }
  std::uint32_t spent = 0;
  if (status_.mapped != nullptr) {
    std::memcpy(&spent, status_.mapped, sizeof spent);
  }
  if (spent != 0) return loop_budget_spent();
  return {};
}

void Submission::barrier_before(VkPipelineStageFlags stage) {
  memory_barrier(device_, commands(), previous_, stage);
  // Only the shader stage writes; the indirect read needs no barrier after.
  previous_ = stage & ~VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
}

Outcome Submission::record_dispatch(const DispatchCommand& dispatch,
                                    bool indirect) {
  const PipelineState& pipeline = *pipelines.get(dispatch.pipeline.id);
  VkDescriptorSet sets[kStatusSet + 1] = {};
  VkWriteDescriptorSet writes[kMaxBindingsPerStage + 1] = {};
  VkDescriptorBufferInfo buffer_infos[kMaxBindingsPerStage + 1] = {};
  VkDescriptorImageInfo image_infos[kMaxBindingsPerStage + 1] = {};
  const std::span<const BoundResource> bound =
      list_.resources.subspan(dispatch.first_resource, dispatch.resource_count);

  for (const BoundResource& r : bound) {
    if (sets[r.group] != VK_NULL_HANDLE) continue;
    VkDescriptorSetAllocateInfo allocate = {};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = pool_;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline.sets[r.group];
    const VkResult allocated =
        fn_.allocate_descriptor_sets(device_.device, &allocate, &sets[r.group]);
    if (allocated != VK_SUCCESS) {
      return vk_failure<void>(Status::kExecutionFailed,
                              "vkAllocateDescriptorSets failed: ", allocated);
    }
  }
  VkDescriptorSetAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = pool_;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &pipeline.sets[kStatusSet];
  const VkResult allocated = fn_.allocate_descriptor_sets(
      device_.device, &allocate, &sets[kStatusSet]);
  if (allocated != VK_SUCCESS) {
    return vk_failure<void>(Status::kExecutionFailed,
                            "vkAllocateDescriptorSets failed: ", allocated);
  }
  std::uint32_t count = 0;
  writes[count].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[count].dstSet = sets[kStatusSet];
  writes[count].dstBinding = 0;
  writes[count].descriptorCount = 1;
  writes[count].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  buffer_infos[count] = {status_.buffer, 0, VK_WHOLE_SIZE};
  writes[count].pBufferInfo = &buffer_infos[count];
  ++count;
  for (const BoundResource& r : bound) {
    VkWriteDescriptorSet& w = writes[count];
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = sets[r.group];
    w.dstBinding = r.binding;
    w.descriptorCount = 1;
    w.descriptorType = descriptor_type(r.kind);
    if (r.kind == shader::ResourceKind::kTexture2d ||
        r.kind == shader::ResourceKind::kStorageTexture2d) {
      image_infos[count] = {VK_NULL_HANDLE, textures.get(r.texture.id)->view,
                            VK_IMAGE_LAYOUT_GENERAL};
      w.pImageInfo = &image_infos[count];
    } else {
      buffer_infos[count] = {buffers.get(r.buffer.id)->buffer, r.offset,
                             r.size};
      w.pBufferInfo = &buffer_infos[count];
    }
    ++count;
  }
  fn_.update_descriptor_sets(device_.device, count, writes, 0, nullptr);

  barrier_before(indirect ? kCompute | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT
                          : kCompute);
  const VkCommandBuffer cb = commands();
  fn_.cmd_bind_pipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
  for (std::uint32_t g = 0; g < pipeline.set_count; ++g) {
    if (sets[g] == VK_NULL_HANDLE) continue;
    fn_.cmd_bind_descriptor_sets(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                 pipeline.layout, g, 1, &sets[g], 0, nullptr);
  }
  if (indirect) {
    fn_.cmd_dispatch_indirect(cb, buffers.get(dispatch.indirect.id)->buffer,
                              dispatch.indirect_offset);
  } else {
    fn_.cmd_dispatch(cb, dispatch.workgroups[0], dispatch.workgroups[1],
                     dispatch.workgroups[2]);
  }
  return {};
}

Outcome Submission::record_indirect(std::size_t index) {
  const DispatchCommand& dispatch = list_.commands[index].dispatch;
  for (std::size_t j = segment_start_; j < index; ++j) {
    if (writes_buffer(list_.commands[j], list_.resources, dispatch.indirect)) {
      if (Outcome ended = end_segment(); !ended.ok()) return ended;
      if (Outcome begun = begin_segment(index); !begun.ok()) return begun;
      break;
    }
  }
  std::uint32_t counts[3] = {};
  std::memcpy(
      counts,
      buffers.get(dispatch.indirect.id)->mapped + dispatch.indirect_offset,
      sizeof counts);
  for (const std::uint32_t n : counts) {
    if (n == 0 || n > kLimits.max_compute_workgroups_per_dimension) return {};
  }
  if (Outcome fits = check_workgroup_total(counts); !fits.ok()) return fits;
  return record_dispatch(dispatch, true);
}

void Submission::record_buffer_copy(const BufferCopyCommand& copy) {
  if (copy.size == 0) return;
  barrier_before(kTransfer);
  const VkBufferCopy region = {copy.source_offset, copy.destination_offset,
                               copy.size};
  fn_.cmd_copy_buffer(commands(), buffers.get(copy.source.id)->buffer,
                      buffers.get(copy.destination.id)->buffer, 1, &region);
}

void Submission::record_texture_copy(const TextureCopyCommand& copy) {
  if (copy.width == 0 || copy.height == 0) return;
  barrier_before(kTransfer);
  VkBufferImageCopy region = {};
  region.bufferOffset = copy.destination_offset;
  // Vulkan counts a buffer row in texels.
  region.bufferRowLength = copy.bytes_per_row / bytes_per_texel(copy.format);
  region.bufferImageHeight = 0;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {static_cast<std::int32_t>(copy.x),
                        static_cast<std::int32_t>(copy.y), 0};
  region.imageExtent = {copy.width, copy.height, 1};
  fn_.cmd_copy_image_to_buffer(
      commands(), textures.get(copy.source.id)->image, VK_IMAGE_LAYOUT_GENERAL,
      buffers.get(copy.destination.id)->buffer, 1, &region);
}

Outcome Submission::record(std::size_t index) {
  const Command& command = list_.commands[index];
  switch (command.kind) {
    case CommandKind::kDispatch: {
      const std::uint32_t* n = command.dispatch.workgroups;
      if (n[0] == 0 || n[1] == 0 || n[2] == 0) return {};
      if (Outcome fits = check_workgroup_total(n); !fits.ok()) return fits;
      return record_dispatch(command.dispatch, false);
    }
    case CommandKind::kDispatchIndirect:
      return record_indirect(index);
    case CommandKind::kCopyBufferToBuffer:
      record_buffer_copy(command.buffer_copy);
      return {};
    case CommandKind::kCopyTextureToBuffer:
      record_texture_copy(command.texture_copy);
      return {};
  }
  return {};
}

Outcome Submission::run() {
  if (Outcome made = make_pool(); !made.ok()) return made;
  if (Outcome made = make_status_buffer(device_, &status_); !made.ok()) {
    return made;
  }
  if (Outcome begun = begin_segment(0); !begun.ok()) return begun;
  Outcome verdict;
  for (std::size_t i = 0; i < list_.commands.size() && verdict.ok(); ++i) {
    verdict = record(i);
  }
  // What was recorded before a failure still runs, as backend.h promises.
  if (recording_) {
    Outcome ended = end_segment();
    if (verdict.ok()) verdict = ended;
  }
  return verdict;
}

Outcome execute(Device device, const CommandList& commands) {
  const DeviceState& d = *device_state(device);
  const LockGuard held(d.runtime->lock);
  Submission submission(d, commands);
  return submission.run();
}

}  // namespace

void describe_execution(BackendDescriptor& d) { d.execute = execute; }

}  // namespace gpu::vulkan
