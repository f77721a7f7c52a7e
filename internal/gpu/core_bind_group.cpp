// Bind groups against a pipeline's auto layout: each entry is held to the
// binding the shader declares (kind, usage, alignment, size, format).
#include <cstdlib>

#include "gpu/backend_support.h"
#include "gpu/core_records.h"
#include "gpu/gpu.h"
#include "shader/module.h"

namespace gpu {
namespace {

using core::backend_of;
using core::find;
using core::is_live;

template <typename Handle>
Result<Handle> invalid_result(const char* what) {
  return failure<Handle>(Status::kInvalidArgument, what);
}

// "create_bind_group: binding G:B (<type>): <what>"
BindGroupResult binding_failure(const shader::ResourceBinding& b,
                                const char* what) {
  BindGroupResult result =
      invalid_result<BindGroup>("create_bind_group: binding ");
  result.reason.append_int(b.group)
      .append(":")
      .append_int(b.binding)
      .append(" (")
      .append(to_string(core::binding_type(b.kind)))
      .append("): ")
      .append(what);
  return result;
}

// The first number is printed in front of "bytes" and the second after it, so a shader minimum of
// 64 met by a 16-byte range reads "the shader needs at least 64 bytes, 16".
BindGroupResult size_failure(const shader::ResourceBinding& b, const char* what,
                             std::uint64_t size, std::uint64_t bound) {
  BindGroupResult result = binding_failure(b, what);
  result.reason.append_int(static_cast<std::int64_t>(size))
      .append(" bytes, ")
      .append_int(static_cast<std::int64_t>(bound));
  return result;
}

// Checks `entry` against the layout binding `b` and fills `out`.
BindGroupResult check_entry(Device device, const shader::ResourceBinding& b,
                            const BindGroupEntry& entry,
                            core::GroupEntry* out) {
  const BindingType type = core::binding_type(b.kind);
  const bool wants_texture = type == BindingType::kSampledTexture ||
                             type == BindingType::kStorageTexture;
  if (wants_texture) {
    // Exactly one of the two handles may be set. An entry carrying both is refused even though the
    // right one is among them.
    if (entry.buffer || !entry.texture) {
      return binding_failure(b, "needs a texture and no buffer");
    }
    const core::TextureRecord* t = find(core::textures, entry.texture);
    if (t == nullptr) return binding_failure(b, "not a live texture");
    if (!core::same_device(t->device, device)) {
      return binding_failure(b, "the texture belongs to another device");
    }
    const TextureDescriptor& d = t->descriptor;
    if (type == BindingType::kSampledTexture) {
      if ((d.usage & texture_usage::kTextureBinding) == 0) {
        return binding_failure(b, "the texture lacks usage kTextureBinding");
      }
      // A sampled binding is read as `texture_2d<f32>`, so only the channel type matters here,
      // while a storage binding below needs the exact format the shader declares.
      if (!formats::has_float_channels(d.format)) {
        BindGroupResult result =
            binding_failure(b, "texture_2d<f32> cannot read the ");
        result.reason.append(to_string(d.format)).append(" format");
        return result;
      }
    } else {
      if ((d.usage & texture_usage::kStorageBinding) == 0) {
        return binding_failure(b, "the texture lacks usage kStorageBinding");
      }
      const TextureFormat wanted = b.format;
      if (d.format != wanted) {
        BindGroupResult result =
            binding_failure(b, "the shader writes format ");
        result.reason.append(to_string(wanted))
            .append(", the texture is ")
            .append(to_string(d.format));
        return result;
      }
    }
    // Only the layer's id is stored. The dispatch looks the texture up again, because it may be
    // released between now and then. `buffer` stays 0, and the default result returned here stands
    // for success; its handle is not used.
    out->texture = entry.texture.id;
    return BindGroupResult{};
  }

  if (entry.texture || !entry.buffer) {
    return binding_failure(b, "needs a buffer and no texture");
  }
  const core::BufferRecord* buffer = find(core::buffers, entry.buffer);
  if (buffer == nullptr) return binding_failure(b, "not a live buffer");
  if (!core::same_device(buffer->device, device)) {
    return binding_failure(b, "the buffer belongs to another device");
  }
  // Whatever is neither a texture nor a uniform buffer is treated as storage from here on, whether
  // the shader only reads it or also writes it.
  const bool uniform = type == BindingType::kUniformBuffer;
  const std::uint32_t usage =
      uniform ? buffer_usage::kUniform : buffer_usage::kStorage;
  if ((buffer->usage & usage) == 0) {
    return binding_failure(b, uniform ? "the buffer lacks usage kUniform"
                                      : "the buffer lacks usage kStorage");
  }
  const std::uint32_t alignment =
      uniform ? kLimits.min_uniform_buffer_offset_alignment
              : kLimits.min_storage_buffer_offset_alignment;
  if (entry.offset % alignment != 0) {
    BindGroupResult result =
        binding_failure(b, "the offset is not a multiple of ");
    result.reason.append_int(alignment);
    return result;
  }
  // Must come before the size is worked out: with the offset known to be at most `buffer->size`,
  // the unsigned subtractions below cannot wrap. An offset equal to the size passes here, and with
  // `kWholeSize` it is then refused as an empty range.
  if (entry.offset > buffer->size) {
    return binding_failure(b, "the offset lies past the end of the buffer");
  }
  // `kWholeSize` means the rest of the buffer: offset 256 in a 1024-byte buffer binds 768 bytes.
  // An explicit size is compared with that same remainder rather than added to the offset, so a
  // huge value cannot overflow its way past the check.
  const std::uint64_t size =
      entry.size == kWholeSize ? buffer->size - entry.offset : entry.size;
  if (size == 0) return binding_failure(b, "the bound range is empty");
  if (size > buffer->size - entry.offset) {
    return binding_failure(b, "the range lies outside the buffer");
  }
  if (size < b.min_binding_size) {
    return size_failure(b, "the shader needs at least ", b.min_binding_size,
                        size);
  }
  const std::uint64_t limit = uniform ? kLimits.max_uniform_buffer_binding_size
                                      : kLimits.max_storage_buffer_binding_size;
  if (size > limit) {
    BindGroupResult result = binding_failure(b, "the bound size is above ");
    result.reason
        .append(uniform ? "maxUniformBufferBindingSize ("
                        : "maxStorageBufferBindingSize (")
        .append_int(static_cast<std::int64_t>(limit))
        .append(")");
    return result;
  }
  if (!uniform && size % 4 != 0) {
    return binding_failure(b, "a storage binding's size is a multiple of 4");
  }
  // The resolved size is stored, so later users of the entry never meet `kWholeSize`.
  out->buffer = entry.buffer.id;
  out->offset = entry.offset;
  out->size = size;
  return BindGroupResult{};
}

}  // namespace

// Checks the device, pipeline and group index, then matches the given entries to the layout in any
// order and stores them in layout order. From the allocation on, each early return has to free
// `entries` itself.
BindGroupResult create_bind_group(Device device,
                                  const BindGroupDescriptor& descriptor) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) {
    return failure<BindGroup>(Status::kNotRegistered,
                              "no backend of this kind is linked in");
  }
  if (!is_live(*backend, device)) {
    return invalid_result<BindGroup>("create_bind_group: not a live device");
  }
  const core::PipelineRecord* pipeline =
      find(core::pipelines, descriptor.pipeline);
  if (pipeline == nullptr) {
    return invalid_result<BindGroup>(
        "create_bind_group: not a live compute pipeline of this backend");
  }
  if (!core::same_device(pipeline->device, device)) {
    return invalid_result<BindGroup>(
        "create_bind_group: the pipeline belongs to another device");
  }
  const std::uint32_t group = descriptor.group;
  // Keeps the index inside `group_first` and `group_count`, which are read right after.
  if (group >= kLimits.max_bind_groups) {
    return invalid_result<BindGroup>(
        "create_bind_group: group index above maxBindGroups");
  }
  // The pipeline keeps the bindings of a group side by side: a first index of 2 and a count of 3
  // select bindings 2, 3 and 4. `record_dispatch` pairs `entries[k]` with the same positions, so
  // slots must keep this order.
  const std::span<const shader::ResourceBinding> layout =
      pipeline->entry_point().bindings.subspan(pipeline->group_first[group],
                                               pipeline->group_count[group]);

  // Each given entry names one binding of the layout, once.
  bool seen[kMaxBindingsPerStage] = {};
  const std::uint32_t count = static_cast<std::uint32_t>(layout.size());
  // Zeroed memory matters: `check_entry` fills only the texture id or the buffer fields, and the
  // dispatch tells the two apart by whether `texture` is 0. A group without bindings has a null
  // array, which `free` accepts.
  auto* entries = count == 0 ? nullptr
                             : static_cast<core::GroupEntry*>(std::calloc(
                                   count, sizeof(core::GroupEntry)));
  if (count != 0 && entries == nullptr) {
    return failure<BindGroup>(Status::kOutOfResources, "host memory exhausted");
  }
  for (const BindGroupEntry& entry : descriptor.entries) {
    // `count` is one past the last slot and means "not found". In a layout with bindings 0, 3 and
    // 5, an entry for 3 gets slot 1, and an entry for 4 keeps slot 3 and is refused.
    std::uint32_t slot = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (layout[i].binding == entry.binding) slot = i;
    }
    if (slot == count) {
      BindGroupResult result =
          invalid_result<BindGroup>("create_bind_group: binding ");
      result.reason.append_int(group)
          .append(":")
          .append_int(entry.binding)
          .append(" is not used by the pipeline's entry point");
      std::free(entries);
      return result;
    }
    // `layout` points into the pipeline's own bindings, not into `entries`, so the message can
    // still be built after the free.
    if (seen[slot]) {
      std::free(entries);
      return binding_failure(layout[slot], "given twice");
    }
    seen[slot] = true;
    BindGroupResult checked =
        check_entry(device, layout[slot], entry, &entries[slot]);
    if (!checked.ok()) {
      std::free(entries);
      return checked;
    }
  }
  // Duplicates and unknown bindings are already refused, so a slot not seen means the caller left
  // that binding out. The first one in layout order is reported.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!seen[i]) {
      std::free(entries);
      return binding_failure(layout[i], "has no entry");
    }
  }
  // A stored record owns `entries` until `release(BindGroup)` frees it; the callback is for the
  // case where no record takes the array over. The pipeline is kept by id, so the group does not
  // keep it alive.
  return publish(core::bind_groups,
                 core::BindGroupRecord{device, descriptor.pipeline.id, group,
                                       entries, count},
                 BindGroup{device.backend}, "bind group",
                 [&] { std::free(entries); });
}

void release(BindGroup bind_group) {
  if (find(core::bind_groups, bind_group) == nullptr) return;
  core::BindGroupRecord held;
  // The array is freed only by the call that actually removed the record. Dispatches already
  // recorded are unaffected, since they copied what they needed from the entries.
  if (core::bind_groups.release(bind_group.id, &held)) std::free(held.entries);
}

}  // namespace gpu
