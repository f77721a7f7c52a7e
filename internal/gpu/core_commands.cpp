// Command encoders, compute passes, command buffers and submission. Every
// command is validated when it is recorded and stored in the form the
// backend executes (backend.h: CommandList), with the layer's ids of what
// it names kept beside it so that submit can check they are still alive.
#include <cstdlib>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/core_records.h"
#include "gpu/gpu.h"
#include "shader/module.h"

namespace gpu {
namespace {

using core::backend_of;
using core::find;
using core::invalid;
using core::is_live;
using core::Recording;

template <typename Handle>
Result<Handle> invalid_result(const char* what) {
  return failure<Handle>(Status::kInvalidArgument, what);
}

Outcome out_of_memory() {
  return failure<void>(Status::kOutOfResources, "host memory exhausted");
}

// Subtracts instead of computing `offset + size`, which could wrap for large values. With a limit
// of 16, offset 8 and size 8 fit, size 12 does not, and offset 16 with size 0 is accepted.
bool in_range(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// The recording of a live encoder that may take a command outside a pass.
Recording* open_encoder(CommandEncoder encoder, const char* call,
                        Outcome* error, Device* device = nullptr) {
  // On failure `*error` is filled and null returned, and `*device` is left alone. The recording
  // returned still belongs to the encoder record, so callers must not free it.
  const core::EncoderRecord* record = find(core::encoders, encoder);
  if (record == nullptr) {
    *error = invalid(call, ": not a live command encoder");
    return nullptr;
  }
  // Copies, a second pass and `finish` all come through here, so none of them can happen until the
  // open pass has ended.
  if (record->recording->pass_open) {
    *error = invalid(call, ": a compute pass is open on the encoder");
    return nullptr;
  }
  if (device != nullptr) *device = record->device;
  return record->recording;
}

// The recording of the encoder whose open pass `pass` is.
Recording* open_pass(ComputePass pass, const char* call, Outcome* error,
                     Device* device = nullptr) {
  // A pass does not hold the recording itself, only its encoder's id and a serial number. The
  // recording is reached through the encoder each time, so a pass whose encoder was released or
  // finished fails here instead of touching a recording it no longer has.
  const core::PassRecord* record = find(core::passes, pass);
  const core::EncoderRecord* encoder =
      record == nullptr ? nullptr : core::encoders.get(record->encoder);
  // The serial ties the handle to the encoder's latest pass: a pass numbered 1 cannot record into
  // pass 2, even though that one is open.
  if (encoder == nullptr || !encoder->recording->pass_open ||
      encoder->recording->pass_serial != record->serial) {
    *error = invalid(call, ": not an open compute pass");
    return nullptr;
  }
  if (device != nullptr) *device = record->device;
  return encoder->recording;
}

// Nothing is deduplicated: a buffer bound in ten dispatches is listed ten times, and submit looks
// it up each time. False means the list could not grow.
bool use(Recording& recording, core::UseKind kind, std::uint32_t id) {
  return recording.uses.push(core::Use{kind, id});
}

// One buffer or texture a dispatch reaches, for WebGPU's usage-scope rules.
struct ScopeUse {
  // One of the two ids is set and the other stays 0, which `check_scope` takes as "not this kind".
  // The range is filled in for buffers only, so textures are compared as a whole.
  std::uint32_t buffer = 0;
  std::uint32_t texture = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool writable = false;
};

// Within one dispatch a resource is either only read, or only written
// through storage bindings whose ranges do not overlap (WebGPU's usage
// scope and writable-binding aliasing rules).
Outcome check_scope(const ScopeUse* uses, std::uint32_t count) {
  // Compares each pair once. The list holds at most one dispatch's bindings plus the indirect
  // buffer, so the quadratic cost stays small.
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t j = i + 1; j < count; ++j) {
      const ScopeUse& a = uses[i];
      const ScopeUse& b = uses[j];
      // Two reads never conflict, whatever they overlap.
      if (!a.writable && !b.writable) continue;
      if (a.texture != 0 && a.texture == b.texture) {
        return invalid(
            "dispatch: a texture is written through one binding and bound "
            "again in the same dispatch");
      }
      if (a.buffer == 0 || a.buffer != b.buffer) continue;
      // A write next to a read of the same buffer is refused even when the ranges are disjoint,
      // because the rule covers the whole buffer. Only two writable bindings get as far as the
      // range test.
      if (!(a.writable && b.writable)) {
        return invalid(
            "dispatch: a buffer is bound as writable storage and also read "
            "as uniform, read-only storage or indirect in the same dispatch");
      }
      // Ranges are half-open: [0, 256) and [256, 512) only touch and pass, since 256 < 256 is
      // false, while [0, 256) and [128, 384) overlap. The sums cannot wrap, because
      // `create_bind_group` kept each range inside its buffer.
      if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
        return invalid(
            "dispatch: two writable storage bindings of one buffer overlap");
      }
    }
  }
  return Outcome{};
}

// Validates the state of the pass for a dispatch and appends the command
// with its resources.
Outcome record_dispatch(Recording& recording, Command command) {
  const char* const kNoPipeline = "dispatch: no pipeline is set";
  // Looked up again because `set_pipeline` stored only the id, and the pipeline may have been
  // released since.
  const core::PipelineRecord* pipeline =
      recording.pipeline == 0 ? nullptr
                              : core::pipelines.get(recording.pipeline);
  if (pipeline == nullptr) {
    return invalid(recording.pipeline == 0
                       ? kNoPipeline
                       : "dispatch: the pipeline set was released");
  }
  const auto bindings = pipeline->entry_point().bindings;
  // The extra element is for the indirect buffer, which takes part in the scope check without
  // being a shader binding.
  ScopeUse scope[kMaxBindingsPerStage + 1] = {};
  std::uint32_t scope_count = 0;
  DispatchCommand& dispatch = command.dispatch;
  dispatch.pipeline = pipeline->object;
  // An index rather than a pointer, because `resources` is shared by all dispatches of the
  // recording and moves when it grows. If earlier dispatches stored 3 resources, this one starts
  // at 3.
  dispatch.first_resource = recording.resources.size;
  dispatch.resource_count = static_cast<std::uint32_t>(bindings.size());
  const std::uint32_t resources_before = recording.resources.size;
  const std::uint32_t uses_before = recording.uses.size;
  // Cutting the sizes back is enough, since the elements are trivially copyable and the capacity
  // can be reused. Uses left behind would make submit fail over objects that no command needs.
  auto undo = [&](Outcome error) {
    recording.resources.size = resources_before;
    recording.uses.size = uses_before;
    return error;
  };
  for (std::uint32_t g = 0; g < kLimits.max_bind_groups; ++g) {
    if (pipeline->group_count[g] == 0) continue;
    const core::BindGroupRecord* group =
        recording.bind_groups[g] == 0
            ? nullptr
            : core::bind_groups.get(recording.bind_groups[g]);
    // Covers both an index that was never set and a bind group released since it was set.
    if (group == nullptr) {
      Outcome error = invalid("dispatch: the pipeline uses group ");
      error.reason.append_int(g).append(", and no bind group is set there");
      return undo(error);
    }
    // Layouts are made per pipeline, so a bind group fits only the pipeline it was created from,
    // even if another declares the same bindings. `set_bind_group` accepts either mismatch; it is
    // here that a group made for index 0 but set at 1 is refused.
    if (group->pipeline != recording.pipeline || group->group != g) {
      Outcome error = invalid("dispatch: the bind group at index ");
      error.reason.append_int(g).append(
          " was made for another pipeline or group");
      return undo(error);
    }
    for (std::uint32_t k = 0; k < group->entry_count; ++k) {
      // `entries` is in the order of the pipeline's slice for this group, so the same `k` indexes
      // both.
      const shader::ResourceBinding& b = bindings[pipeline->group_first[g] + k];
      const core::GroupEntry& e = group->entries[k];
      BoundResource r;
      r.kind = b.kind;
      r.group = b.group;
      r.binding = b.binding;
      r.gl_class = b.gl_class;
      r.gl_binding = b.gl_binding;
      ScopeUse& s = scope[scope_count++];
      // The id decides between the two kinds, as a buffer entry has `texture` 0. Either way the
      // object is looked up anew, the backend's object goes into `r`, and the layer's id goes into
      // `scope` and `uses`.
      if (e.texture != 0) {
        const core::TextureRecord* t = core::textures.get(e.texture);
        if (t == nullptr) {
          return undo(invalid("dispatch: a bound texture was released"));
        }
        r.texture = t->object;
        r.format = t->descriptor.format;
        r.width = t->descriptor.width;
        r.height = t->descriptor.height;
        s.texture = e.texture;
        s.writable = b.kind == shader::ResourceKind::kStorageTexture2d;
        if (!use(recording, core::UseKind::kTexture, e.texture)) {
          return undo(out_of_memory());
        }
      } else {
        const core::BufferRecord* buffer = core::buffers.get(e.buffer);
        if (buffer == nullptr) {
          return undo(invalid("dispatch: a bound buffer was released"));
        }
        r.buffer = buffer->object;
        r.offset = e.offset;
        r.size = e.size;
        s.buffer = e.buffer;
        s.offset = e.offset;
        s.size = e.size;
        // Only the read-write kind counts as a write. Uniform and read-only storage bindings may
        // share a buffer freely.
        s.writable = b.kind == shader::ResourceKind::kStorageBufferReadWrite;
        if (!use(recording, core::UseKind::kBuffer, e.buffer)) {
          return undo(out_of_memory());
        }
      }
      if (!recording.resources.push(r)) return undo(out_of_memory());
    }
  }
  if (command.kind == CommandKind::kDispatchIndirect) {
    // Left non-writable, so a dispatch that takes its counts from a buffer it also binds as
    // writable storage is refused by `check_scope`.
    ScopeUse& s = scope[scope_count++];
    s.buffer = command.dispatch.indirect.id;  // the layer's id until below
    s.offset = dispatch.indirect_offset;
    // The indirect arguments are three 32-bit workgroup counts, 3 * 4 = 12 bytes.
    s.size = 12;
    const core::BufferRecord* indirect = core::buffers.get(s.buffer);
    if (indirect == nullptr) {
      return undo(invalid("dispatch: the indirect buffer was released"));
    }
    // `dispatch` refers to `command.dispatch`, so this overwrites the layer's id read above. It
    // has to happen before the command is pushed, because the push copies it.
    dispatch.indirect = indirect->object;
    if (!use(recording, core::UseKind::kBuffer, s.buffer)) {
      return undo(out_of_memory());
    }
  }
  const Outcome scoped = check_scope(scope, scope_count);
  if (!scoped.ok()) return undo(scoped);
  // The command goes last: if its push fails, `undo` has only resources and uses to take back, and
  // no stored command can point at resources that were cut off.
  if (!use(recording, core::UseKind::kPipeline, recording.pipeline) ||
      !recording.commands.push(command)) {
    return undo(out_of_memory());
  }
  return Outcome{};
}

}  // namespace

CommandEncoderResult create_command_encoder(Device device) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) {
    return failure<CommandEncoder>(Status::kNotRegistered,
                                   "no backend of this kind is linked in");
  }
  if (!is_live(*backend, device)) {
    return invalid_result<CommandEncoder>(
        "create_command_encoder: not a live device");
  }
  // The recording lives on the heap and has one owner at a time: first the encoder record, then,
  // after `finish`, the command buffer record.
  Recording* recording = core::make_recording();
  if (recording == nullptr) {
    return failure<CommandEncoder>(Status::kOutOfResources,
                                   "host memory exhausted");
  }
  return publish(core::encoders, core::EncoderRecord{device, recording},
                 CommandEncoder{device.backend}, "command encoder",
                 [&] { core::free_recording(recording); });
}

ComputePassResult begin_compute_pass(CommandEncoder encoder) {
  Outcome error;
  Device device;
  Recording* recording =
      open_encoder(encoder, "begin_compute_pass", &error, &device);
  if (recording == nullptr) {
    return failure<ComputePass>(error.status, error.reason.c_str());
  }
  // Stored in the recording only once the pass has been published. If publishing fails, the
  // encoder is not locked and can still be used or finished.
  const std::uint32_t serial = recording->pass_serial + 1;
  ComputePassResult result =
      publish(core::passes, core::PassRecord{device, encoder.id, serial},
              ComputePass{device.backend}, "compute pass");
  if (!result.ok()) return result;
  // A pass starts with nothing set, as in WebGPU.
  recording->pass_open = true;
  recording->pass_serial = serial;
  recording->pipeline = 0;
  for (std::uint32_t& group : recording->bind_groups) group = 0;
  return result;
}

Outcome set_pipeline(ComputePass pass, ComputePipeline pipeline) {
  Outcome error;
  Device device;
  Recording* recording = open_pass(pass, "set_pipeline", &error, &device);
  if (recording == nullptr) return error;
  const core::PipelineRecord* record = find(core::pipelines, pipeline);
  if (record == nullptr) {
    return invalid("set_pipeline: not a live compute pipeline of this backend");
  }
  if (!core::same_device(record->device, device)) {
    return invalid("set_pipeline: the pipeline belongs to another device");
  }
  // Only the id is kept, and the bind groups already set stay in place; whether they suit this
  // pipeline is checked at the dispatch. A pipeline that is set but never dispatched with is not
  // listed as used, so releasing it does not hinder submit.
  recording->pipeline = pipeline.id;
  return Outcome{};
}

Outcome set_bind_group(ComputePass pass, std::uint32_t index, BindGroup group) {
  Outcome error;
  Device device;
  Recording* recording = open_pass(pass, "set_bind_group", &error, &device);
  if (recording == nullptr) return error;
  // Guards the write into `bind_groups` below. Whether the group was created for this index is
  // left to the dispatch.
  if (index >= kLimits.max_bind_groups) {
    return invalid("set_bind_group: index above maxBindGroups");
  }
  const core::BindGroupRecord* record = find(core::bind_groups, group);
  if (record == nullptr) {
    return invalid("set_bind_group: not a live bind group of this backend");
  }
  if (!core::same_device(record->device, device)) {
    return invalid("set_bind_group: the bind group belongs to another device");
  }
  // Setting an index again replaces the earlier group. Dispatches recorded before that keep their
  // own copies of the resources.
  recording->bind_groups[index] = group.id;
  return Outcome{};
}

Outcome dispatch_workgroups(ComputePass pass, std::uint32_t x, std::uint32_t y,
                            std::uint32_t z) {
  Outcome error;
  Device device;
  Recording* recording =
      open_pass(pass, "dispatch_workgroups", &error, &device);
  if (recording == nullptr) return error;
  const std::uint32_t limit = kLimits.max_compute_workgroups_per_dimension;
  // Only the upper bound is checked, per dimension. A count of 0 is accepted and recorded like any
  // other.
  if (x > limit || y > limit || z > limit) {
    Outcome result = invalid("dispatch_workgroups: a count is above ");
    result.reason.append("maxComputeWorkgroupsPerDimension (")
        .append_int(limit)
        .append(")");
    return result;
  }
  Command command;
  command.kind = CommandKind::kDispatch;
  command.dispatch.workgroups[0] = x;
  command.dispatch.workgroups[1] = y;
  command.dispatch.workgroups[2] = z;
  return record_dispatch(*recording, command);
}

Outcome dispatch_workgroups_indirect(ComputePass pass, Buffer indirect,
                                     std::uint64_t offset) {
  Outcome error;
  Device device;
  Recording* recording =
      open_pass(pass, "dispatch_workgroups_indirect", &error, &device);
  if (recording == nullptr) return error;
  const core::BufferRecord* buffer = find(core::buffers, indirect);
  if (buffer == nullptr) {
    return invalid(
        "dispatch_workgroups_indirect: not a live buffer of this backend");
  }
  if (!core::same_device(buffer->device, device)) {
    return invalid(
        "dispatch_workgroups_indirect: the buffer belongs to another device");
  }
  if ((buffer->usage & buffer_usage::kIndirect) == 0) {
    return invalid(
        "dispatch_workgroups_indirect: the buffer lacks usage kIndirect");
  }
  if (offset % 4 != 0) {
    return invalid(
        "dispatch_workgroups_indirect: the offset is not a multiple of 4");
  }
  // Three counts of 4 bytes are read at the offset. In a 16-byte buffer, offsets 0 and 4 fit, and
  // 8 does not.
  if (!in_range(offset, 12, buffer->size)) {
    return invalid(
        "dispatch_workgroups_indirect: 12 bytes from the offset do not fit "
        "in the buffer");
  }
  // Only the place of the counts is recorded. Their values are in the buffer and are not looked at
  // here.
  Command command;
  command.kind = CommandKind::kDispatchIndirect;
  // record_dispatch swaps the layer's id for the backend's.
  command.dispatch.indirect = BackendBuffer{indirect.id};
  command.dispatch.indirect_offset = offset;
  return record_dispatch(*recording, command);
}

Outcome end_compute_pass(ComputePass pass) {
  Outcome error;
  Recording* recording = open_pass(pass, "end_compute_pass", &error);
  if (recording == nullptr) return error;
  // Unlocks the encoder for copies, another pass or `finish`. The serial is left as it is, so the
  // next pass gets a higher one.
  recording->pass_open = false;
  recording->pipeline = 0;
  for (std::uint32_t& group : recording->bind_groups) group = 0;
  core::passes.release(pass.id);
  return Outcome{};
}

// A copy is recorded outside passes and stores the backend's objects, while the layer's ids go
// into `uses` for submit to check.
Outcome copy_buffer_to_buffer(CommandEncoder encoder, Buffer source,
                              std::uint64_t source_offset, Buffer destination,
                              std::uint64_t destination_offset,
                              std::uint64_t size) {
  Outcome error;
  Device device;
  Recording* recording =
      open_encoder(encoder, "copy_buffer_to_buffer", &error, &device);
  if (recording == nullptr) return error;
  const core::BufferRecord* from = find(core::buffers, source);
  const core::BufferRecord* to = find(core::buffers, destination);
  if (from == nullptr || to == nullptr) {
    return invalid("copy_buffer_to_buffer: not a live buffer of this backend");
  }
  if (!core::same_device(from->device, device) ||
      !core::same_device(to->device, device)) {
    return invalid("copy_buffer_to_buffer: a buffer belongs to another device");
  }
  if ((from->usage & buffer_usage::kCopySrc) == 0) {
    return invalid("copy_buffer_to_buffer: the source lacks usage kCopySrc");
  }
  if ((to->usage & buffer_usage::kCopyDst) == 0) {
    return invalid(
        "copy_buffer_to_buffer: the destination lacks usage kCopyDst");
  }
  if (source_offset % kCopyBufferAlignment != 0 ||
      destination_offset % kCopyBufferAlignment != 0 ||
      size % kCopyBufferAlignment != 0) {
    return invalid(
        "copy_buffer_to_buffer: offsets and size must be multiples of 4");
  }
  // Has to precede the overlap test: once both ranges lie inside their buffers, the sums there
  // cannot wrap.
  if (!in_range(source_offset, size, from->size) ||
      !in_range(destination_offset, size, to->size)) {
    return invalid("copy_buffer_to_buffer: a range lies outside its buffer");
  }
  // Matters only within one buffer. Copying 16 bytes from 0 to 16 is fine, as the ranges only
  // touch; from 0 to 12 is refused, since 0 < 28 and 12 < 16.
  if (source.id == destination.id &&
      source_offset < destination_offset + size &&
      destination_offset < source_offset + size) {
    return invalid("copy_buffer_to_buffer: the ranges overlap");
  }
  // An empty copy is still fully validated, but records neither a command nor a use, so its
  // buffers may be released before submit.
  if (size == 0) return Outcome{};
  Command command;
  command.kind = CommandKind::kCopyBufferToBuffer;
  command.buffer_copy.source = from->object;
  command.buffer_copy.source_offset = source_offset;
  command.buffer_copy.destination = to->object;
  command.buffer_copy.destination_offset = destination_offset;
  command.buffer_copy.size = size;
  if (!use(*recording, core::UseKind::kBuffer, source.id) ||
      !use(*recording, core::UseKind::kBuffer, destination.id) ||
      !recording->commands.push(command)) {
    return out_of_memory();
  }
  return Outcome{};
}

Outcome copy_texture_to_buffer(CommandEncoder encoder,
                               const TextureRegion& source, Buffer destination,
                               const TexelLayout& layout, Extent2d size) {
  Outcome error;
  Device device;
  Recording* recording =
      open_encoder(encoder, "copy_texture_to_buffer", &error, &device);
  if (recording == nullptr) return error;
  const core::TextureRecord* texture = find(core::textures, source.texture);
  if (texture == nullptr) {
    return invalid(
        "copy_texture_to_buffer: not a live texture of this backend");
  }
  const core::BufferRecord* buffer = find(core::buffers, destination);
  if (buffer == nullptr) {
    return invalid("copy_texture_to_buffer: not a live buffer of this backend");
  }
  if (!core::same_device(texture->device, device) ||
      !core::same_device(buffer->device, device)) {
    return invalid(
        "copy_texture_to_buffer: an object belongs to another device");
  }
  const TextureDescriptor& t = texture->descriptor;
  if ((t.usage & texture_usage::kCopySrc) == 0) {
    return invalid("copy_texture_to_buffer: the texture lacks usage kCopySrc");
  }
  if ((buffer->usage & buffer_usage::kCopyDst) == 0) {
    return invalid("copy_texture_to_buffer: the buffer lacks usage kCopyDst");
  }
  if (!in_range(source.x, size.width, t.width) ||
      !in_range(source.y, size.height, t.height)) {
    return invalid(
        "copy_texture_to_buffer: the rectangle lies outside the texture");
  }
  const std::uint32_t texel = bytes_per_texel(t.format);
  if (layout.offset % texel != 0) {
    return invalid(
        "copy_texture_to_buffer: the offset is not a multiple of the texel "
        "size");
  }
  // Widened before multiplying, so that a wide texture cannot overflow 32 bits.
  const std::uint64_t row = std::uint64_t{size.width} * texel;
  if (layout.bytes_per_row % kBytesPerRowAlignment != 0) {
    return invalid(
        "copy_texture_to_buffer: bytes_per_row is not a multiple of 256");
  }
  // With a single row the stride is never used to reach a next one, so any multiple of 256 is
  // accepted then, including 0.
  if (size.height > 1 && layout.bytes_per_row < row) {
    return invalid(
        "copy_texture_to_buffer: bytes_per_row is shorter than a row");
  }
  // Must come before `size.height - 1`, which would wrap for a height of 0.
  if (size.width == 0 || size.height == 0) return Outcome{};
  // The last row needs only its own bytes, not a full stride. Three rows of 10 texels at 4 bytes
  // each with a stride of 256 need 256 * 2 + 40 = 552 bytes, not 768.
  const std::uint64_t needed =
      std::uint64_t{layout.bytes_per_row} * (size.height - 1) + row;
  if (!in_range(layout.offset, needed, buffer->size)) {
    return invalid("copy_texture_to_buffer: the rows do not fit in the buffer");
  }
  Command command;
  command.kind = CommandKind::kCopyTextureToBuffer;
  TextureCopyCommand& copy = command.texture_copy;
  copy.source = texture->object;
  copy.format = t.format;
  copy.x = source.x;
  copy.y = source.y;
  copy.width = size.width;
  copy.height = size.height;
  copy.destination = buffer->object;
  copy.destination_offset = layout.offset;
  copy.bytes_per_row = layout.bytes_per_row;
  if (!use(*recording, core::UseKind::kTexture, source.texture.id) ||
      !use(*recording, core::UseKind::kBuffer, destination.id) ||
      !recording->commands.push(command)) {
    return out_of_memory();
  }
  return Outcome{};
}

// Moves the recording from the encoder to a new command buffer without copying it. The encoder is
// used up by this, and fails here while a pass is open.
CommandBufferResult finish(CommandEncoder encoder) {
  Outcome error;
  Device device;
  Recording* recording = open_encoder(encoder, "finish", &error, &device);
  if (recording == nullptr) {
    return failure<CommandBuffer>(error.status, error.reason.c_str());
  }
  core::EncoderRecord held;
  // The check above and this removal are separate steps, so another call may have taken the
  // encoder in between. Only the call that gets the record goes on with its recording.
  if (!core::encoders.release(encoder.id, &held)) {
    return invalid_result<CommandBuffer>("finish: not a live command encoder");
  }
  // The encoder record is already gone, so nothing else would free the recording if no command
  // buffer took it; the callback does that.
  return publish(core::command_buffers,
                 core::CommandBufferRecord{device, held.recording},
                 CommandBuffer{device.backend}, "command buffer",
                 [&] { core::free_recording(held.recording); });
}

namespace {

// Whether everything `recording` names is still alive on `device`.
Outcome check_uses(const Recording& recording, Device device) {
  // Commands hold backend objects directly, so this lookup by the layer's ids is what keeps a
  // released object from reaching the backend. Bind groups are not listed: their contents were
  // copied at the dispatch, and they may be released before submit.
  for (const core::Use& u : recording.uses.view()) {
    const Device* owner = nullptr;
    const char* what = nullptr;
    switch (u.kind) {
      case core::UseKind::kBuffer: {
        const core::BufferRecord* r = core::buffers.get(u.id);
        owner = r == nullptr ? nullptr : &r->device;
        what = "submit: a buffer the command buffer uses was released";
        break;
      }
      case core::UseKind::kTexture: {
        const core::TextureRecord* r = core::textures.get(u.id);
        owner = r == nullptr ? nullptr : &r->device;
        what = "submit: a texture the command buffer uses was released";
        break;
      }
      case core::UseKind::kPipeline: {
        const core::PipelineRecord* r = core::pipelines.get(u.id);
        owner = r == nullptr ? nullptr : &r->device;
        what = "submit: a pipeline the command buffer uses was released";
        break;
      }
    }
    // A missing record and one that belongs to another device are both reported with the "was
    // released" text.
    if (owner == nullptr || !core::same_device(*owner, device)) {
      return invalid(what);
    }
  }
  return Outcome{};
}

// Checks what the command buffers name and runs them in order.
Outcome run_submission(Queue queue,
                       std::span<const core::CommandBufferRecord> taken) {
  const BackendDescriptor* backend = backend_of(queue.backend);
  if (backend == nullptr) {
    return failure<void>(Status::kNotRegistered,
                         "no backend of this kind is linked in");
  }
  // A queue has the id of its device, so the device handle can be rebuilt from it.
  const Device device{queue.backend, queue.id};
  if (!is_live(*backend, device)) return invalid("submit: not a live queue");
  bool any = false;
  // All command buffers are checked before the first one runs, so a released resource in the
  // second also keeps the first from executing.
  for (const core::CommandBufferRecord& cb : taken) {
    if (!core::same_device(cb.device, device)) {
      return invalid("submit: a command buffer of another device");
    }
    const Outcome alive = check_uses(*cb.recording, device);
    if (!alive.ok()) return alive;
    any = any || cb.recording->commands.size != 0;
  }
  // With no commands at all the submission succeeds, even on a backend that has no `execute`.
  if (!any) return Outcome{};
  if (backend->execute == nullptr) {
    Outcome result = failure<void>(Status::kUnsupported, "the ", backend->name);
    result.reason.append(" backend cannot execute commands");
    return result;
  }
  for (const core::CommandBufferRecord& cb : taken) {
    const Recording& r = *cb.recording;
    if (r.commands.size == 0) continue;
    // The list only borrows the recording's arrays; `submit` frees them after this function has
    // returned.
    const Outcome ran = backend->execute(
        device, CommandList{r.commands.view(), r.resources.view()});
    // Stops at the first failure. Command buffers before this one have already been executed and
    // are not rolled back.
    if (!ran.ok()) return ran;
  }
  return Outcome{};
}

}  // namespace

Outcome submit(Queue queue, std::span<const CommandBuffer> command_buffers) {
  // Take every command buffer first: each is consumed whatever happens,
  // and a command buffer another thread submits at the same time goes to
  // exactly one of the two.
  constexpr std::size_t kMaxPerSubmit = core::kMaxCommandBuffers;
  // Returns before anything is taken, so the handles stay live in this one case. It also keeps the
  // loops inside the fixed-size arrays below.
  if (command_buffers.size() > kMaxPerSubmit) {
    return invalid("submit: more command buffers than the layer holds");
  }
  core::CommandBufferRecord taken[kMaxPerSubmit];
  bool took[kMaxPerSubmit] = {};
  Outcome verdict;
  for (std::size_t i = 0; i < command_buffers.size(); ++i) {
    const CommandBuffer cb = command_buffers[i];
    // A handle listed twice is taken the first time and fails the second, which makes the whole
    // submission invalid.
    took[i] = find(core::command_buffers, cb) != nullptr &&
              core::command_buffers.release(cb.id, &taken[i]);
    // Keeps the first error but lets the loop continue, so that the remaining command buffers are
    // consumed too.
    if (!took[i] && verdict.ok()) {
      verdict =
          invalid("submit: not a live command buffer (each is submitted once)");
    }
  }
  // Reached with success only if every handle was taken, so each record in the span is filled in.
  if (verdict.ok()) {
    verdict = run_submission(queue, {taken, command_buffers.size()});
  }
  // Runs on success and failure alike. Entries not taken are skipped, as they hold no recording of
  // ours to free.
  for (std::size_t i = 0; i < command_buffers.size(); ++i) {
    if (took[i]) core::free_recording(taken[i].recording);
  }
  return verdict;
}

// For command buffers that are not going to be submitted. After a submit took the handle this does
// nothing, because the record is gone and the recording was freed there.
void release(CommandBuffer command_buffer) {
  if (find(core::command_buffers, command_buffer) == nullptr) return;
  core::CommandBufferRecord held;
  if (core::command_buffers.release(command_buffer.id, &held)) {
    core::free_recording(held.recording);
  }
}

void release(ComputePass pass) {
  // The encoder stays locked by a pass that was never ended, as WebGPU's
  // does: finish() then fails.
  if (find(core::passes, pass) != nullptr) core::passes.release(pass.id);
}

void release(CommandEncoder encoder) {
  // A finished encoder is no longer found, so releasing it afterwards is harmless to the command
  // buffer that now owns the recording. If a pass is still open, its calls fail from here on,
  // since `open_pass` cannot find the encoder.
  if (find(core::encoders, encoder) == nullptr) return;
  core::EncoderRecord held;
  if (core::encoders.release(encoder.id, &held)) {
    core::free_recording(held.recording);
  }
}

}  // namespace gpu
