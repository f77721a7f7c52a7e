// The OpenGL ES backend's command lists: dispatches with a full memory
// barrier after each, buffer copies, and texture-to-buffer copies through
// the backend's copy shader, ended by glFinish and a read of the loop
// budget's status word.
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/gl_tables.h"
#include "gpu/gles/gles_state.h"
#include "gpu/gles/texture_copy_shader.h"
#include "gpu/gpu.h"

namespace gpu::gles {
namespace {

// ---------------------------------------------------------------------------
// Commands.

// Makes a shader's writes visible to everything after it: later
// dispatches (storage, uniform, texture and image reads, indirect counts),
// copies, uploads and the host's reads.
void after_shader_writes(const GlFunctions& gl) {
  gl.memory_barrier(GL_ALL_BARRIER_BITS);
}

// Binds one resource of a dispatch where the program expects it. False when
// the resource is not a live object of the device.
bool bind_resource(const Current& current, Device device,
                   const BoundResource& resource) {
  const GlFunctions& gl = current.gl();
  switch (resource.gl_class) {
    case shader::GlBindingClass::kShaderStorageBuffer:
    case shader::GlBindingClass::kUniformBuffer: {
      const BufferState* buffer = find_buffer(device, resource.buffer);
      if (buffer == nullptr) return false;
      const GLenum target =
          resource.gl_class == shader::GlBindingClass::kUniformBuffer
              ? GL_UNIFORM_BUFFER
              : GL_SHADER_STORAGE_BUFFER;
      gl.bind_buffer_range(target, resource.gl_binding, buffer->name,
                           static_cast<GLintptr>(resource.offset),
                           static_cast<GLsizeiptr>(resource.size));
      return true;
    }
    case shader::GlBindingClass::kTextureUnit: {
      const TextureState* texture = find_texture(device, resource.texture);
      if (texture == nullptr) return false;
      gl.active_texture(GL_TEXTURE0 + resource.gl_binding);
      gl.bind_texture(GL_TEXTURE_2D, texture->name);
      return true;
    }
    case shader::GlBindingClass::kImageUnit: {
      const TextureState* texture = find_texture(device, resource.texture);
      if (texture == nullptr) return false;
      gl.bind_image_texture(resource.gl_binding, texture->name, 0, GL_FALSE, 0,
                            GL_WRITE_ONLY,
                            gl_format(resource.format).internal_format);
      return true;
    }
  }
  return false;
}

// The three workgroup counts of an indirect dispatch, read as the dispatch
// runs: a count above the limit means the dispatch runs nothing, and GL
// leaves such a count undefined, so it must not reach the driver.
Outcome read_indirect_counts(const Current& current, Device device,
                             const DispatchCommand& dispatch,
                             std::uint32_t counts[3]) {
  const BufferState* indirect = find_buffer(device, dispatch.indirect);
  if (indirect == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "the indirect buffer is not live");
  }
  unsigned char bytes[12] = {};
  const Outcome read = read_mapped(
      current, indirect->name, dispatch.indirect_offset, bytes, sizeof bytes);
  if (!read.ok()) return read;
  for (std::size_t i = 0; i < 3; ++i) {
    const unsigned char* b = bytes + 4 * i;
    counts[i] = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  }
  return Outcome{};
}

Outcome run_dispatch(const Current& current, Device device,
                     const CommandList& list, const DispatchCommand& dispatch,
                     bool indirect) {
  const GlFunctions& gl = current.gl();
  std::uint32_t counts[3] = {dispatch.workgroups[0], dispatch.workgroups[1],
                             dispatch.workgroups[2]};
  if (indirect) {
    const Outcome read =
        read_indirect_counts(current, device, dispatch, counts);
    if (!read.ok()) return read;
    for (const std::uint32_t count : counts) {
      if (count > kLimits.max_compute_workgroups_per_dimension) {
        return Outcome{};
      }
    }
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return Outcome{};
  // llvmpipe would wrap a larger total; indirect counts were read above.
  if (Outcome fits = check_workgroup_total(counts); !fits.ok()) return fits;

  const PipelineState* pipeline = find_pipeline(device, dispatch.pipeline);
  if (pipeline == nullptr) {
    return failure<void>(Status::kExecutionFailed, "the pipeline is not live");
  }
  gl.use_program(pipeline->program);
  const std::span<const BoundResource> resources =
      list.resources.subspan(dispatch.first_resource, dispatch.resource_count);
  for (const BoundResource& resource : resources) {
    if (!bind_resource(current, device, resource)) {
      Outcome result = failure<void>(Status::kExecutionFailed, "binding ");
      result.reason.append_int(resource.group)
          .append(":")
          .append_int(resource.binding)
          .append(" names an object that is not live");
      return result;
    }
  }
  if (indirect) {
    // The counts were read above; the driver reads the same bytes.
    const BufferState* buffer = find_buffer(device, dispatch.indirect);
    gl.bind_buffer(GL_DISPATCH_INDIRECT_BUFFER, buffer->name);
    gl.dispatch_compute_indirect(
        static_cast<GLintptr>(dispatch.indirect_offset));
  } else {
    gl.dispatch_compute(counts[0], counts[1], counts[2]);
  }
  after_shader_writes(gl);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glDispatchCompute failed",
               &result);
  return result;
}

Outcome run_buffer_copy(const Current& current, Device device,
                        const BufferCopyCommand& copy) {
  const BufferState* source = find_buffer(device, copy.source);
  const BufferState* destination = find_buffer(device, copy.destination);
  if (source == nullptr || destination == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "a buffer of the copy is not live");
  }
  if (copy.size == 0) return Outcome{};
  const GlFunctions& gl = current.gl();
  gl.bind_buffer(GL_COPY_READ_BUFFER, source->name);
  gl.bind_buffer(GL_COPY_WRITE_BUFFER, destination->name);
  gl.copy_buffer_sub_data(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER,
                          static_cast<GLintptr>(copy.source_offset),
                          static_cast<GLintptr>(copy.destination_offset),
                          static_cast<GLsizeiptr>(copy.size));
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glCopyBufferSubData failed",
               &result);
  return result;
}

// How the float variant of the copy shader packs a texel, from the
// format's channels: four unorm8 channels into one word, or each float
// channel into a word of its own.
std::uint32_t copy_format_kind(TextureFormat format) {
  if (formats::channel_type(format) == formats::ChannelType::kUnorm) {
    return kCopyRgba8Unorm;
  }
  return formats::channel_count(format) == 4 ? kCopyRgba32Float : kCopyR32Float;
}

// Runs the copy shader (texture_copy_shader.h) over bands of rows, each
// binding only the part of the destination its rows cover.
Outcome run_texture_copy(const Current& current, Device device,
                         const TextureCopyCommand& copy) {
  const TextureState* texture = find_texture(device, copy.source);
  const BufferState* destination = find_buffer(device, copy.destination);
  if (texture == nullptr || destination == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "the texture or the buffer of the copy is not live");
  }
  if (copy.width == 0 || copy.height == 0) return Outcome{};
  Reason why;
  const GLuint program = copy_program(
      current, !formats::has_float_channels(texture->format), &why);
  if (program == 0) {
    return failure<void>(Status::kExecutionFailed,
                         "the texture copy's shader: ", why.c_str());
  }
  const GlFunctions& gl = current.gl();
  gl.use_program(program);
  gl.active_texture(GL_TEXTURE0);
  gl.bind_texture(GL_TEXTURE_2D, texture->name);

  const std::uint32_t texel = bytes_per_texel(texture->format);
  const std::uint64_t row = std::uint64_t{copy.width} * texel;
  const std::uint64_t stride = copy.bytes_per_row;
  const std::uint64_t alignment = current.device()->storage_alignment;
  // A band of n rows spans (n - 1) * stride + row bytes, plus what the
  // offset loses to alignment.
  std::uint32_t band = copy.height;
  if (stride != 0) {
    const std::uint64_t fits = (kMaxCopySpan - row - alignment) / stride + 1;
    if (fits < band) band = static_cast<std::uint32_t>(fits);
  }
  for (std::uint32_t y = 0; y < copy.height; y += band) {
    const std::uint32_t rows = copy.height - y < band ? copy.height - y : band;
    const std::uint64_t first = copy.destination_offset + y * stride;
    const std::uint64_t base = first - first % alignment;
    const std::uint64_t end = first + (rows - 1) * stride + row;
    gl.bind_buffer_range(GL_SHADER_STORAGE_BUFFER, 0, destination->name,
                         static_cast<GLintptr>(base),
                         static_cast<GLsizeiptr>(end - base));
    gl.uniform4ui(0, copy.x, copy.y + y, copy.width, rows);
    gl.uniform4ui(1, static_cast<GLuint>((first - base) / 4),
                  static_cast<GLuint>(stride / 4), texel / 4,
                  copy_format_kind(texture->format));
    gl.dispatch_compute((copy.width + kCopyGroupSize - 1) / kCopyGroupSize,
                        (rows + kCopyGroupSize - 1) / kCopyGroupSize, 1);
  }
  after_shader_writes(gl);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "copying the texture failed",
               &result);
  return result;
}

Outcome run_command(const Current& current, Device device,
                    const CommandList& list, const Command& command) {
  switch (command.kind) {
    case CommandKind::kDispatch:
      return run_dispatch(current, device, list, command.dispatch, false);
    case CommandKind::kDispatchIndirect:
      return run_dispatch(current, device, list, command.dispatch, true);
    case CommandKind::kCopyBufferToBuffer:
      return run_buffer_copy(current, device, command.buffer_copy);
    case CommandKind::kCopyTextureToBuffer:
      return run_texture_copy(current, device, command.texture_copy);
  }
  return failure<void>(Status::kExecutionFailed, "unknown command");
}

// The submission's status word at kStatusBinding: zero, set to 1 by an
// invocation that spends the loop budget. Deleted with the submission.
class StatusBuffer {
 public:
  explicit StatusBuffer(const Current& current) : current_(current) {
    const GlFunctions& gl = current.gl();
    gl.gen_buffers(1, &name_);
    gl.bind_buffer(GL_SHADER_STORAGE_BUFFER, name_);
    const std::uint32_t zero = 0;
    gl.buffer_data(GL_SHADER_STORAGE_BUFFER, sizeof zero, &zero,
                   GL_DYNAMIC_READ);
    gl.bind_buffer_range(GL_SHADER_STORAGE_BUFFER, kStatusBinding, name_, 0,
                         sizeof zero);
  }
  StatusBuffer(const StatusBuffer&) = delete;
  StatusBuffer& operator=(const StatusBuffer&) = delete;
  ~StatusBuffer() { current_.gl().delete_buffers(1, &name_); }

  // After the work finished: whether an invocation spent the budget.
  Outcome check() const {
    std::uint32_t spent = 0;
    const Outcome read = read_mapped(current_, name_, 0, &spent, sizeof spent);
    if (!read.ok()) return read;
    if (spent != 0) return loop_budget_spent();
    return Outcome{};
  }

 private:
  const Current& current_;
  GLuint name_ = 0;
};

Outcome execute(Device device, const CommandList& list) {
  const Current current(device);
  if (!current.ok()) return current.failure<void>();
  const StatusBuffer status(current);
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    const Outcome step = run_command(current, device, list, list.commands[i]);
    if (!step.ok()) {
      Outcome result = failure<void>(step.status, "command ");
      result.reason.append_int(static_cast<std::int64_t>(i))
          .append(": ")
          .append(step.reason.c_str());
      return result;
    }
  }
  // The queue is synchronous: when submit returns, the work is done.
  current.gl().finish();
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glFinish failed", &result);
  if (result.ok()) result = status.check();
  return result;
}

}  // namespace

void describe_execution(BackendDescriptor& d) { d.execute = execute; }

}  // namespace gpu::gles
