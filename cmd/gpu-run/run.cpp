/*
 * Carries out one run through the GPU layer and returns its output, messages and exit code instead
 * of printing them. Control goes straight down run(): adapter and device, shader module and
 * pipeline, the match between --buffer arguments and the pipeline's bindings, buffers and bind
 * groups, then one command buffer and the read-back. The Bound entries carry the arguments and
 * their GPU buffers from the matching to the printing. Calls to enter_phase mark where the phases
 * named in a limit message change.
 */
#include "run.h"

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "supervisor.h"

namespace gpu_run {
namespace {

std::string place(std::uint32_t group, std::uint32_t binding) {
  return std::to_string(group) + ":" + std::to_string(binding);
}

// Leaves out.out empty, so a failed run prints no buffer line.
RunOutput fail(int code, const std::string& message) {
  RunOutput out;
  out.exit_code = code;
  out.err = "gpu-run: " + message + "\n";
  return out;
}

// "FILE:LINE:COL: error: MESSAGE", or "FILE: error: MESSAGE" without a
// place.
RunOutput shader_error(std::string_view file, std::uint32_t line,
                       std::uint32_t column, const char* message) {
  RunOutput out;
  out.exit_code = kExitShader;
  out.err = std::string(file);
  // Appended piece by piece: g++ 12 at -O3 reads ":" + std::string (an
  // insert at the front) as a possibly overlapping memcpy (-Wrestrict).
  if (line != 0) {
    out.err += ':';
    out.err += std::to_string(line);
    out.err += ':';
    out.err += std::to_string(column);
  }
  out.err += ": error: ";
  out.err += message;
  out.err += '\n';
  return out;
}

// The exit code for a failed layer call that is not the shader's fault.
int code_of(gpu::Status status) {
  // A status not listed counts as a usage error, so a new one that is not the caller's doing needs
  // its own case here.
  switch (status) {
    case gpu::Status::kUnavailable:
    case gpu::Status::kNotRegistered:
    case gpu::Status::kUnsupported:
      return kExitUnavailable;
    case gpu::Status::kInvalidShader:
    case gpu::Status::kExecutionFailed:
      return kExitShader;
    default:
      return kExitUsage;
  }
}

// One --buffer matched to its binding. arg points into options.buffers, which must stay unchanged
// meanwhile. Two GPU buffers are needed because WebGPU lets a buffer mapped for reading be nothing
// but a copy destination, so the one the shader uses cannot be read directly.
struct Bound {
  const BufferArg* arg = nullptr;
  // Taken from the shader's binding, not from the argument; it decides the usage flags of buffer.
  gpu::BindingType type = gpu::BindingType::kStorageBuffer;
  gpu::Buffer buffer;
  gpu::Buffer readback;
};

}  // namespace

RunOutput run(const Options& options, std::string_view file_name,
              std::string_view source) {
  const char* backend = gpu::to_string(options.backend);
  const gpu::AdapterResult adapter = gpu::request_adapter(options.backend);
  if (!adapter.ok()) {
    return fail(kExitUnavailable,
                std::string("the ") + backend +
                    " backend is unavailable here: " + adapter.reason.c_str());
  }
  // The adapter, and everything made on it, is left to the end of the
  // process: releasing it unloads the Vulkan or EGL driver, whose
  // allocation made once per load is then reachable from nothing, and
  // LeakSanitizer would report it against this command.
  const gpu::DeviceResult device = gpu::request_device(adapter.handle);
  if (!device.ok()) {
    return fail(kExitUnavailable,
                std::string("the ") + backend +
                    " backend gives no device here: " + device.reason.c_str());
  }
  const gpu::Device dev = device.handle;
  const gpu::Queue queue = gpu::get_queue(dev);

  // From here a passed limit is reported against the compile phase, which covers both the shader
  // module and the pipeline.
  enter_phase(Phase::kCompile);
  const gpu::ShaderModuleResult module =
      gpu::create_shader_module(dev, {source.data(), source.size()});
  if (!module.ok()) {
    if (module.status == gpu::Status::kInvalidShader) {
      return shader_error(file_name, module.line, module.column,
                          module.reason.c_str());
    }
    return fail(code_of(module.status), module.reason.c_str());
  }

  std::vector<gpu::ConstantEntry> constants;
  for (const OverrideArg& o : options.overrides) {
    constants.push_back({o.key.c_str(), o.value});
  }
  gpu::ComputePipelineDescriptor pipeline_descriptor;
  pipeline_descriptor.module = module.handle;
  // Null stands for no --entry; the manual asks for a name only when the file has several entry
  // points.
  pipeline_descriptor.entry_point =
      options.entry ? options.entry->c_str() : nullptr;
  pipeline_descriptor.constants = constants;
  const gpu::ComputePipelineResult pipeline =
      gpu::create_compute_pipeline(dev, pipeline_descriptor);
  // Creating the pipeline can also find the shader invalid, and then has a line and column to
  // report, hence the same split as for the module.
  if (!pipeline.ok()) {
    if (pipeline.status == gpu::Status::kInvalidShader) {
      return shader_error(file_name, pipeline.line, pipeline.column,
                          pipeline.reason.c_str());
    }
    return fail(code_of(pipeline.status), pipeline.reason.c_str());
  }

  enter_phase(Phase::kDispatch);
  // Every --buffer must name a buffer binding of the entry point, and every
  // binding must have its --buffer.
  gpu::ComputePipelineInfo info;
  (void)gpu::get_compute_pipeline_info(pipeline.handle, &info);
  std::vector<gpu::BindGroupLayoutInfo> layouts(info.bind_group_count);
  for (std::uint32_t g = 0; g < info.bind_group_count; ++g) {
    (void)gpu::get_bind_group_layout(pipeline.handle, g, &layouts[g]);
  }
  std::vector<Bound> bound;
  for (const BufferArg& arg : options.buffers) {
    const gpu::BindGroupLayoutEntry* entry = nullptr;
    // The group comes from the command line and can be as large as 4294967295, so it is checked
    // before it indexes layouts.
    if (arg.group < layouts.size()) {
      const gpu::BindGroupLayoutInfo& layout = layouts[arg.group];
      for (std::uint32_t i = 0; i < layout.entry_count; ++i) {
        if (layout.entries[i].binding == arg.binding) {
          entry = &layout.entries[i];
        }
      }
    }
    if (entry == nullptr) {
      return fail(kExitUsage, "--buffer " + place(arg.group, arg.binding) +
                                  ": the entry point uses no binding " +
                                  place(arg.group, arg.binding) +
                                  " (WebGPU's automatic layout holds only "
                                  "the bindings the entry point uses)");
    }
    if (entry->type == gpu::BindingType::kSampledTexture ||
        entry->type == gpu::BindingType::kStorageTexture) {
      return fail(kExitUsage, "--buffer " + place(arg.group, arg.binding) +
                                  ": the binding is a " +
                                  gpu::to_string(entry->type) +
                                  ", and gpu-run binds buffers only");
    }
    // Kept in command-line order, which becomes the order of the output lines.
    bound.push_back({&arg, entry->type, {}, {}});
  }
  // The reverse check. If the shader uses 0:0 and 0:1 and only 0:0 is given, the loop above passes
  // and this one refuses. As parse_options rejects duplicates, what gets through is one buffer for
  // each binding, and no GPU memory is spent on a mismatch.
  for (std::uint32_t g = 0; g < layouts.size(); ++g) {
    for (std::uint32_t i = 0; i < layouts[g].entry_count; ++i) {
      const gpu::BindGroupLayoutEntry& e = layouts[g].entries[i];
      bool given = false;
      for (const Bound& b : bound) {
        given = given || (b.arg->group == g && b.arg->binding == e.binding);
      }
      if (!given) {
        return fail(kExitUsage, "the shader's binding " + place(g, e.binding) +
                                    " (" + gpu::to_string(e.type) +
                                    ") has no --buffer");
      }
    }
  }

  for (Bound& b : bound) {
    const std::uint64_t size = b.arg->bytes.size();
    // kCopyDst is needed by write_buffer below, and kCopySrc by the copy into readback after the
    // dispatch.
    const std::uint32_t usage = (b.type == gpu::BindingType::kUniformBuffer
                                     ? gpu::buffer_usage::kUniform
                                     : gpu::buffer_usage::kStorage) |
                                gpu::buffer_usage::kCopyDst |
                                gpu::buffer_usage::kCopySrc;
    const gpu::BufferResult buffer = gpu::create_buffer(dev, {size, usage});
    const gpu::BufferResult readback = gpu::create_buffer(
        dev, {size, gpu::buffer_usage::kMapRead | gpu::buffer_usage::kCopyDst});
    if (!buffer.ok() || !readback.ok()) {
      const gpu::BufferResult& bad = buffer.ok() ? readback : buffer;
      return fail(code_of(bad.status),
                  "--buffer " + b.arg->text + ": " + bad.reason.c_str());
    }
    b.buffer = buffer.handle;
    b.readback = readback.handle;
    // Goes to the same queue ahead of the submit, so the shader starts from these contents.
    const gpu::Outcome written = gpu::write_buffer(
        queue, b.buffer, 0, b.arg->bytes.data(), b.arg->bytes.size());
    if (!written.ok()) {
      return fail(code_of(written.status), written.reason.c_str());
    }
  }

  std::vector<gpu::BindGroup> groups(layouts.size());
  for (std::uint32_t g = 0; g < layouts.size(); ++g) {
    // A group can be empty, for example group 1 when the shader uses only groups 0 and 2. Its
    // handle stays null, and the loop that sets the bind groups skips it.
    if (layouts[g].entry_count == 0) continue;
    std::vector<gpu::BindGroupEntry> entries;
    for (const Bound& b : bound) {
      if (b.arg->group != g) continue;
      gpu::BindGroupEntry e;
      e.binding = b.arg->binding;
      e.buffer = b.buffer;
      entries.push_back(e);
    }
    // Made against the pipeline and a group index, since an automatic layout belongs to its own
    // pipeline.
    const gpu::BindGroupResult group =
        gpu::create_bind_group(dev, {pipeline.handle, g, entries});
    if (!group.ok()) return fail(code_of(group.status), group.reason.c_str());
    groups[g] = group.handle;
  }

  const gpu::CommandEncoderResult encoder = gpu::create_command_encoder(dev);
  if (!encoder.ok())
    return fail(code_of(encoder.status), encoder.reason.c_str());
  const gpu::ComputePassResult pass = gpu::begin_compute_pass(encoder.handle);
  if (!pass.ok()) return fail(code_of(pass.status), pass.reason.c_str());
  // step keeps the first failure: later calls run only while it is ok, and the single test after
  // the copies reports it.
  gpu::Outcome step = gpu::set_pipeline(pass.handle, pipeline.handle);
  for (std::uint32_t g = 0; step.ok() && g < groups.size(); ++g) {
    if (groups[g]) step = gpu::set_bind_group(pass.handle, g, groups[g]);
  }
  if (step.ok()) {
    step = gpu::dispatch_workgroups(pass.handle, options.dispatch[0],
                                    options.dispatch[1], options.dispatch[2]);
  }
  // The pass has to end before the copies, because WebGPU allows no other encoder commands while a
  // pass is open.
  if (step.ok()) step = gpu::end_compute_pass(pass.handle);
  for (std::size_t i = 0; step.ok() && i < bound.size(); ++i) {
    // Recorded after the dispatch in the same command buffer, so the copy holds what the shader
    // wrote.
    step = gpu::copy_buffer_to_buffer(encoder.handle, bound[i].buffer, 0,
                                      bound[i].readback, 0,
                                      bound[i].arg->bytes.size());
  }
  if (!step.ok()) return fail(code_of(step.status), step.reason.c_str());
  const gpu::CommandBufferResult commands = gpu::finish(encoder.handle);
  if (!commands.ok()) {
    return fail(code_of(commands.status), commands.reason.c_str());
  }
  const gpu::Outcome submitted = gpu::submit(queue, {&commands.handle, 1});
  if (!submitted.ok()) {
    if (submitted.status == gpu::Status::kExecutionFailed) {
      return shader_error(file_name, 0, 0, submitted.reason.c_str());
    }
    return fail(code_of(submitted.status), submitted.reason.c_str());
  }

  // Ends the dispatch phase with a last check of the memory limit.
  enter_phase(Phase::kDispatch);
  RunOutput out;
  for (const Bound& b : bound) {
    // As many bytes as the argument supplied: three values give 12 bytes and three printed values.
    std::vector<std::uint8_t> bytes(b.arg->bytes.size());
    const gpu::Outcome read =
        gpu::read_buffer(b.readback, 0, bytes.data(), bytes.size());
    // A failed read drops the lines already gathered, because fail returns a fresh result.
    if (!read.ok()) return fail(code_of(read.status), read.reason.c_str());
    out.out += place(b.arg->group, b.arg->binding);
    out.out += ' ';
    out.out += type_name(b.arg->type);
    out.out += ' ';
    append_values(out.out, b.arg->type, bytes);
    out.out += '\n';
  }
  return out;
}

}  // namespace gpu_run
