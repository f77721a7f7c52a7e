/*
 * Runs compute work through the public GPU API for the tests: it opens a device on one backend,
 * builds resources and pipelines on it, submits dispatches and copies results back to host memory.
 * A successful open() fills the device and queue that the other methods use, so it comes first.
 * Direct and indirect dispatches meet in submit_pass, which reports the first step that fails as a
 * Verdict. Reads record and submit a copy of their own into a mappable staging buffer, so they see
 * what earlier submissions wrote.
 */
#include "gpu/compute_test_support.h"

#include <gtest/gtest.h>

namespace gpu::compute_test {

// Returns false, with the reason in `why`, when there is no adapter, no device or no compute
// support; `why` is left untouched on success. The fixtures turn false into a skipped test.
bool TestDevice::open(BackendKind kind, std::string* why,
                      const DeviceOptions& options) {
  kind_ = kind;
  const AdapterResult adapter = request_adapter(kind);
  if (!adapter.ok()) {
    *why = std::string(to_string(kind)) +
           " is unavailable here: " + adapter.reason.c_str();
    return false;
  }
  adapter_ = adapter.handle;
  const DeviceResult device = request_device(adapter_, options);
  if (!device.ok()) {
    *why = std::string(to_string(kind)) +
           " gives no device here: " + device.reason.c_str();
    return false;
  }
  device_ = device.handle;
  queue_ = get_queue(device_);
  // A backend that does not offer compute yet is not available to these
  // tables; once it does, they run on it.
  const BufferResult buffer =
      create_buffer(device_, {4, buffer_usage::kStorage});
  const TextureResult texture = create_texture(
      device_, {1, 1, TextureFormat::kR32Float, texture_usage::kCopyDst});
  const ComputePipelineResult pipeline =
      try_pipeline("@compute @workgroup_size(1) fn main() {}");
  // All three probes are released before their verdicts are looked at, so the early return below
  // leaves none behind.
  release(buffer.handle);
  release(texture.handle);
  release(pipeline.handle);
  // Only kUnsupported counts as the backend being absent. A probe that fails with another status
  // still lets open() return true, so the fault shows up in the tests instead of as a skip.
  for (const Verdict& v :
       {verdict(buffer), verdict(texture), verdict(pipeline)}) {
    if (v.status == Status::kUnsupported) {
      *why = std::string(to_string(kind)) +
             " does not offer compute yet: " + v.reason;
      return false;
    }
  }
  return true;
}

// A failure is recorded without ending the test: a failed creation gives an empty handle, while a
// failed write still gives the buffer. Empty `data` skips the write.
Buffer TestDevice::buffer(std::uint64_t size, std::uint32_t usage,
                          const std::vector<std::uint8_t>& data) {
  const BufferResult made = create_buffer(device_, {size, usage});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  if (!made.ok()) return Buffer{};
  if (!data.empty()) {
    const Outcome written =
        write_buffer(queue_, made.handle, 0, data.data(), data.size());
    EXPECT_TRUE(written.ok()) << written.reason.c_str();
  }
  return made.handle;
}

Texture TestDevice::texture(std::uint32_t width, std::uint32_t height,
                            TextureFormat format, std::uint32_t usage) {
  const TextureResult made =
      create_texture(device_, {width, height, format, usage});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  return made.handle;
}

ShaderModuleResult TestDevice::module(std::string_view wgsl) {
  return create_shader_module(device_, {wgsl.data(), wgsl.size()});
}

// Records no test failure itself, which lets open() probe with it and leaves the judgement to the
// caller.
ComputePipelineResult TestDevice::try_pipeline(
    std::string_view wgsl, const char* entry,
    const std::vector<ConstantEntry>& constants) {
  const ShaderModuleResult m = module(wgsl);
  if (!m.ok()) {
    // A shader error is carried over into the pipeline's result type, position included, so
    // callers find line and column in one place whichever stage failed.
    ComputePipelineResult result;
    result.status = m.status;
    result.reason = m.reason;
    result.line = m.line;
    result.column = m.column;
    return result;
  }
  ComputePipelineDescriptor descriptor;
  descriptor.module = m.handle;
  descriptor.entry_point = entry;
  descriptor.constants = constants;
  const ComputePipelineResult p = create_compute_pipeline(device_, descriptor);
  // A pipeline keeps what it needs of its module.
  release(m.handle);
  return p;
}

// As try_pipeline, but a failure is also recorded with its source position. The test carries on,
// so callers check the handle before using it.
ComputePipeline TestDevice::pipeline(
    std::string_view wgsl, const char* entry,
    const std::vector<ConstantEntry>& constants) {
  const ComputePipelineResult p = try_pipeline(wgsl, entry, constants);
  EXPECT_TRUE(p.ok()) << to_string(p.status) << " at " << p.line << ":"
                      << p.column << ": " << p.reason.c_str();
  return p.handle;
}

BindGroupResult TestDevice::bind_group(
    ComputePipeline pipeline, std::uint32_t group,
    const std::vector<BindGroupEntry>& entries) {
  return create_bind_group(device_, {pipeline, group, entries});
}

// A non-empty `indirect` selects the indirect dispatch and `counts` goes unread; otherwise
// `offset` does.
Verdict TestDevice::submit_pass(ComputePipeline pipeline,
                                const std::vector<BindGroup>& groups,
                                Buffer indirect, std::uint64_t offset,
                                const std::uint32_t counts[3]) {
  const CommandEncoderResult encoder = create_command_encoder(device_);
  if (!encoder.ok()) return verdict(encoder);
  const ComputePassResult pass = begin_compute_pass(encoder.handle);
  if (!pass.ok()) return verdict(pass);
  Outcome step = set_pipeline(pass.handle, pipeline);
  // The position in `groups` is the bind group index. An empty handle leaves its index unset, so
  // {a, empty, b} sets 0 and 2. The loop stops at the first failure, keeping that step's reason
  // for the verdict.
  for (std::uint32_t i = 0; step.ok() && i < groups.size(); ++i) {
    if (groups[i]) step = set_bind_group(pass.handle, i, groups[i]);
  }
  if (step.ok()) {
    step =
        indirect
            ? dispatch_workgroups_indirect(pass.handle, indirect, offset)
            : dispatch_workgroups(pass.handle, counts[0], counts[1], counts[2]);
  }
  if (!step.ok()) {
    release(encoder.handle);
    return verdict(step);
  }
  step = end_compute_pass(pass.handle);
  if (!step.ok()) return verdict(step);
  const CommandBufferResult commands = finish(encoder.handle);
  if (!commands.ok()) return verdict(commands);
  // Failures found only when the commands run, such as indirect counts whose total is too large,
  // come back through this status.
  return verdict(submit(queue_, {&commands.handle, 1}));
}

Verdict TestDevice::dispatch(ComputePipeline pipeline,
                             const std::vector<BindGroup>& groups,
                             std::uint32_t x, std::uint32_t y,
                             std::uint32_t z) {
  const std::uint32_t counts[3] = {x, y, z};
  return submit_pass(pipeline, groups, Buffer{}, 0, counts);
}

Verdict TestDevice::dispatch_indirect(ComputePipeline pipeline,
                                      const std::vector<BindGroup>& groups,
                                      Buffer indirect, std::uint64_t offset) {
  // Placeholders that submit_pass ignores as long as `indirect` is a real handle; an empty one
  // would take the direct path with 0 x 0 x 0.
  const std::uint32_t counts[3] = {0, 0, 0};
  return submit_pass(pipeline, groups, indirect, offset, counts);
}

// Copies from the start of the buffer. Failures are recorded but do not stop it, so it returns
// `size` bytes, initially zero, even then.
std::vector<std::uint8_t> TestDevice::read(Buffer buffer, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  // `this->` is needed because the parameter named buffer hides the method.
  const Buffer staging =
      this->buffer(size, buffer_usage::kMapRead | buffer_usage::kCopyDst);
  const CommandEncoderResult encoder = create_command_encoder(device_);
  EXPECT_TRUE(encoder.ok()) << encoder.reason.c_str();
  const Outcome copied =
      copy_buffer_to_buffer(encoder.handle, buffer, 0, staging, 0, size);
  EXPECT_TRUE(copied.ok()) << copied.reason.c_str();
  const CommandBufferResult commands = finish(encoder.handle);
  EXPECT_TRUE(commands.ok()) << commands.reason.c_str();
  const Outcome submitted = submit(queue_, {&commands.handle, 1});
  EXPECT_TRUE(submitted.ok()) << submitted.reason.c_str();
  const Outcome read = read_buffer(staging, 0, bytes.data(), bytes.size());
  EXPECT_TRUE(read.ok()) << read.reason.c_str();
  release(staging);
  return bytes;
}

std::vector<std::uint8_t> TestDevice::read_texture(Texture texture,
                                                   std::uint32_t width,
                                                   std::uint32_t height,
                                                   TextureFormat format) {
  const std::uint32_t row = width * bytes_per_texel(format);
  // Rounds the row up to a multiple of the alignment for the copy. With an alignment of 256, say,
  // five rgba32float texels take 80 bytes and get a stride of 256, while a row of exactly 256
  // stays as it is.
  const std::uint32_t stride = (row + kBytesPerRowAlignment - 1) /
                               kBytesPerRowAlignment * kBytesPerRowAlignment;
  // Widened before multiplying, so a large texture's size does not wrap in 32 bits.
  const std::uint64_t size = std::uint64_t{stride} * height;
  const Buffer staging =
      this->buffer(size, buffer_usage::kMapRead | buffer_usage::kCopyDst);
  const CommandEncoderResult encoder = create_command_encoder(device_);
  const Outcome copied = copy_texture_to_buffer(
      encoder.handle, {texture, 0, 0}, staging, {0, stride}, {width, height});
  EXPECT_TRUE(copied.ok()) << copied.reason.c_str();
  const CommandBufferResult commands = finish(encoder.handle);
  const Outcome submitted = submit(queue_, {&commands.handle, 1});
  EXPECT_TRUE(submitted.ok()) << submitted.reason.c_str();
  std::vector<std::uint8_t> strided(size);
  EXPECT_TRUE(read_buffer(staging, 0, strided.data(), size).ok());
  release(staging);
  std::vector<std::uint8_t> packed;
  // Drops the padding after each row, so the result is row * height bytes and callers can index
  // texels by y * width + x.
  for (std::uint32_t y = 0; y < height; ++y) {
    packed.insert(packed.end(), strided.begin() + std::ptrdiff_t{y} * stride,
                  strided.begin() + std::ptrdiff_t{y} * stride + row);
  }
  return packed;
}

}  // namespace gpu::compute_test
