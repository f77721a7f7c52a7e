// The kernel table (kernel_table.h) through the public API on every
// backend available here, each row checked against the oracle its row
// computes in C++ from the same inputs: integer results must be equal,
// float results within the bound the row states (0 ULP where IEEE
// arithmetic is exact in every backend's shading language, more where
// GLSL's precision rules allow less). The same rows run on the bare
// interpreter in software/interpreter/interpreter_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"
#include "gpu/kernel_table.h"
#include "gpu/kernel_table_device.h"

namespace gpu {
namespace {

using compute_test::bytes_of;
using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
using kernel_table::kernel_rows;
using kernel_table::KernelRow;
namespace bu = buffer_usage;
namespace tu = texture_usage;

using Bytes = std::vector<std::uint8_t>;
using U32s = std::vector<std::uint32_t>;
using F32s = std::vector<float>;

// Within `ulps` ULP of `want`.
::testing::AssertionResult near(float got, float want, std::uint32_t ulps) {
  if (kernel_table::ulp_distance(got, want) <= ulps) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << got << " is " << kernel_table::ulp_distance(got, want)
         << " ULP from " << want;
}

class Kernels
    : public ::testing::TestWithParam<std::tuple<BackendKind, std::size_t>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

TEST_P(Kernels, GiveWhatTheTestComputes) {
  const KernelRow& row = kernel_rows()[std::get<1>(GetParam())];
  kernel_table::Contents got;
  compute_test::run_kernel_row(device_, row, &got);
  if (HasFatalFailure()) return;
  kernel_table::expect_results(
      row, compute_test::executor_of(std::get<0>(GetParam())), got);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kernels,
    ::testing::Combine(
        ::testing::ValuesIn(compute_test::kBackends),
        ::testing::ValuesIn(compute_test::indices(kernel_rows().size()))),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             kernel_rows()[std::get<1>(info.param)].name;
    });

// The rows that need more than buffers: textures, and dispatches that read
// their size from a buffer.
class KernelsWithSetup : public compute_test::DeviceTest {};

BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  return e;
}

BindGroupEntry texture_entry(std::uint32_t binding, Texture texture) {
  BindGroupEntry e;
  e.binding = binding;
  e.texture = texture;
  return e;
}

// textureLoad from an rgba8unorm texture (normalised), textureStore into
// rgba32float and r32uint storage textures, textureDimensions; the source
// is written from the host and the results copied back to buffers.
TEST_P(KernelsWithSetup, TexturesAreReadAndWritten) {
  TestDevice& d = device_;
  constexpr std::uint32_t kW = 5;
  constexpr std::uint32_t kH = 3;
  const ComputePipeline pipeline = d.pipeline(R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba32float, write>;
@group(0) @binding(2) var ids: texture_storage_2d<r32uint, write>;
@group(1) @binding(0) var<storage, read_write> dims: array<u32, 2>;
@compute @workgroup_size(8, 4)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let size = textureDimensions(src);
  if (id.x == 0u && id.y == 0u) { dims[0] = size.x; dims[1] = size.y; }
  if (id.x >= size.x || id.y >= size.y) { return; }
  let c = textureLoad(src, vec2i(id.xy), 0);
  textureStore(dst, vec2u(id.xy), vec4f(c.b, c.g, c.r, c.a * 2.0));
  textureStore(ids, vec2i(id.xy), vec4u(id.y * 100u + id.x, 0u, 0u, 0u));
})");
  ASSERT_TRUE(pipeline);
  Bytes texels(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    texels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  const Texture src = d.texture(kW, kH, TextureFormat::kRgba8Unorm,
                                tu::kTextureBinding | tu::kCopyDst);
  // Rows with padding, as a host layout may have them.
  const std::uint32_t host_row = kW * 4 + 12;
  Bytes padded(std::size_t{host_row} * kH, 0xAB);
  for (std::uint32_t y = 0; y < kH; ++y) {
    std::memcpy(&padded[std::size_t{y} * host_row],
                &texels[std::size_t{y} * kW * 4], std::size_t{kW} * 4);
  }
  ASSERT_TRUE(write_texture(d.queue(), {src, 0, 0}, padded.data(),
                            padded.size(), {0, host_row}, {kW, kH})
                  .ok());
  const Texture dst = d.texture(kW, kH, TextureFormat::kRgba32Float,
                                tu::kStorageBinding | tu::kCopySrc);
  const Texture ids = d.texture(kW, kH, TextureFormat::kR32Uint,
                                tu::kStorageBinding | tu::kCopySrc);
  const Buffer dims = d.buffer(8, bu::kStorage | bu::kCopySrc);
  const BindGroup g0 =
      d.bind_group(pipeline, 0,
                   {texture_entry(0, src), texture_entry(1, dst),
                    texture_entry(2, ids)})
          .handle;
  const BindGroup g1 =
      d.bind_group(pipeline, 1, {buffer_entry(0, dims)}).handle;
  const Verdict ran = d.dispatch(pipeline, {g0, g1}, 1, 1);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;

  EXPECT_EQ(values_of<std::uint32_t>(d.read(dims, 8)), (U32s{kW, kH}));
  const F32s got = values_of<float>(
      d.read_texture(dst, kW, kH, TextureFormat::kRgba32Float));
  const U32s got_ids = values_of<std::uint32_t>(
      d.read_texture(ids, kW, kH, TextureFormat::kR32Uint));
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t t = (std::size_t{y} * kW + x) * 4;
      float unorm[4];
      for (int c = 0; c < 4; ++c) {
        unorm[c] = static_cast<float>(texels[t + c]) / 255.0f;
      }
      const float want[4] = {unorm[2], unorm[1], unorm[0], unorm[3] * 2.0f};
      for (int c = 0; c < 4; ++c) {
        // Unorm conversion is exact to within rounding of x / 255.
        EXPECT_TRUE(near(got[t + c], want[c], 1)) << x << "," << y << " c" << c;
      }
      EXPECT_EQ(got_ids[y * kW + x], y * 100 + x);
    }
  }
}

// The first dispatch writes the second one's workgroup counts: they are
// read when the second runs. A count above the limit dispatches nothing.
TEST_P(KernelsWithSetup, IndirectDispatchReadsItsCountsWhenItRuns) {
  TestDevice& d = device_;
  const ComputePipeline writer = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> args: array<u32>;
@compute @workgroup_size(1)
fn main() { args[0] = 3u; args[1] = 2u; args[2] = 1u;
            args[3] = 70000u; args[4] = 1u; args[5] = 1u; })");
  const ComputePipeline counter = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> hits: array<atomic<u32>, 8>;
@compute @workgroup_size(2)
fn main(@builtin(workgroup_id) w: vec3u, @builtin(num_workgroups) n: vec3u) {
  atomicAdd(&hits[w.y * n.x + w.x], 1u);
  atomicMax(&hits[7], n.x * 10u + n.y);
})");
  ASSERT_TRUE(writer && counter);
  const Buffer args = d.buffer(24, bu::kStorage | bu::kIndirect);
  const Buffer hits = d.buffer(32, bu::kStorage | bu::kCopySrc);
  const BindGroup wg = d.bind_group(writer, 0, {buffer_entry(0, args)}).handle;
  const BindGroup cg = d.bind_group(counter, 0, {buffer_entry(0, hits)}).handle;

  const CommandEncoderResult encoder = create_command_encoder(d.device());
  const ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, writer).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, wg).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(set_pipeline(pass, counter).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, cg).ok());
  ASSERT_TRUE(dispatch_workgroups_indirect(pass, args, 0).ok());
  ASSERT_TRUE(dispatch_workgroups_indirect(pass, args, 12).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  const Outcome submitted = submit(d.queue(), {&commands, 1});
  ASSERT_TRUE(submitted.ok()) << submitted.reason.c_str();

  // 3 x 2 workgroups of 2 invocations each; the 70000-wide one ran nothing.
  EXPECT_EQ(values_of<std::uint32_t>(d.read(hits, 32)),
            (U32s{2, 2, 2, 2, 2, 2, 0, 32}));
}

// Commands run in order, each seeing the writes before it: a copy after a
// dispatch copies what the dispatch wrote, and a second dispatch reads it.
TEST_P(KernelsWithSetup, CommandsSeeTheWritesBeforeThem) {
  TestDevice& d = device_;
  const ComputePipeline add_one = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3u) { v[id.x] = v[id.x] * 2u + 1u; })");
  ASSERT_TRUE(add_one);
  const Buffer v = d.buffer(16, bu::kStorage | bu::kCopySrc | bu::kCopyDst,
                            bytes_of(U32s{1, 2, 3, 4}));
  const Buffer snapshot = d.buffer(16, bu::kCopyDst | bu::kCopySrc);
  const BindGroup g = d.bind_group(add_one, 0, {buffer_entry(0, v)}).handle;
  const CommandEncoderResult encoder = create_command_encoder(d.device());
  ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, add_one).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, g).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  ASSERT_TRUE(
      copy_buffer_to_buffer(encoder.handle, v, 0, snapshot, 0, 16).ok());
  pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, add_one).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, g).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  ASSERT_TRUE(submit(d.queue(), {&commands, 1}).ok());
  EXPECT_EQ(values_of<std::uint32_t>(d.read(snapshot, 16)), (U32s{3, 5, 7, 9}));
  EXPECT_EQ(values_of<std::uint32_t>(d.read(v, 16)), (U32s{7, 11, 15, 19}));
}

// A binding is its range of the buffer: the shader sees offset 256 as
// element 0, arrayLength counts the range, and bytes outside it stay.
TEST_P(KernelsWithSetup, BindingsSeeOnlyTheirRange) {
  TestDevice& d = device_;
  const ComputePipeline fill = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@group(0) @binding(1) var<uniform> base: vec4u;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let n = arrayLength(&v);
  if (id.x < n) { v[id.x] = base.x + id.x * 1000u + n; }
})");
  ASSERT_TRUE(fill);
  const Bytes before(1024, 0x5A);
  const Buffer v =
      d.buffer(1024, bu::kStorage | bu::kCopyDst | bu::kCopySrc, before);
  U32s uniform_words(128, 0);
  uniform_words[64] = 7;  // what offset 256 holds
  const Buffer u =
      d.buffer(512, bu::kUniform | bu::kCopyDst, bytes_of(uniform_words));
  BindGroupEntry range = buffer_entry(0, v);
  range.offset = 256;
  range.size = 256;
  BindGroupEntry base = buffer_entry(1, u);
  base.offset = 256;
  base.size = 16;
  const BindGroup g = d.bind_group(fill, 0, {range, base}).handle;
  const Verdict ran = d.dispatch(fill, {g}, 2);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  const Bytes after = d.read(v, 1024);
  const U32s words = values_of<std::uint32_t>(after);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i >= 64 && i < 128) {
      EXPECT_EQ(words[i], 7 + (i - 64) * 1000 + 64) << "word " << i;
    } else {
      EXPECT_EQ(words[i], 0x5A5A5A5Au) << "word " << i << " outside the range";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KernelsWithSetup,
                         ::testing::ValuesIn(compute_test::kBackends),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
