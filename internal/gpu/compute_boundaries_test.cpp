// The layer's limits at their edges: each case sits exactly at a limit
// (accepted, and run where it runs) and one step past it (refused, or for
// an indirect dispatch, run as nothing). A check that is off by one, or
// that forgets one of x, y and z, fails here on every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
using compute_test::verdict;
namespace bu = buffer_usage;
namespace tu = texture_usage;

constexpr std::uint32_t kMaxCount =
    kLimits.max_compute_workgroups_per_dimension;

BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer,
                            std::uint64_t size = kWholeSize) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  e.size = size;
  return e;
}

BindGroupEntry texture_entry(std::uint32_t binding, Texture texture) {
  BindGroupEntry e;
  e.binding = binding;
  e.texture = texture;
  return e;
}

// ---------------------------------------------------------------------------
// Binding sizes against the shader's layout.

// A uniform block of 32 bytes; a storage block of a vec4 header and a
// runtime-sized u32 array, 16 + 4 bytes (one element counts) rounded up to
// its 16-byte alignment; and one of two words and a u32 array, 12 bytes.
constexpr std::string_view kSized = R"(
struct Params { a: vec4f, b: vec4u }
struct Data { header: vec4f, items: array<u32> }
struct Words { a: u32, b: u32, items: array<u32> }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> data: Data;
@group(0) @binding(2) var<storage, read> words: Words;
@compute @workgroup_size(1)
fn main() { data.items[0] = params.b.x + u32(data.header.x) + words.items[0]; }
)";

struct MinSizeCase {
  const char* name;
  std::uint32_t binding;  // the one whose size is varied
  std::uint64_t expected_minimum;
};

constexpr MinSizeCase kMinSizeCases[] = {
    {"UniformStruct", 0, 32},
    {"StorageRoundedToItsAlignment", 1, 32},
    {"StorageOfWords", 2, 12},
};

class BindingMinimumSize
    : public ::testing::TestWithParam<std::tuple<BackendKind, MinSizeCase>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

// The layout reports the shader's minimum; exactly that many bytes bind,
// one word fewer does not.
TEST_P(BindingMinimumSize, ExactlyTheMinimumBindsAndFourBytesUnderDoesNot) {
  TestDevice& d = device_;
  const MinSizeCase& c = std::get<1>(GetParam());
  const ComputePipeline pipeline = d.pipeline(kSized);
  ASSERT_TRUE(pipeline);
  BindGroupLayoutInfo layout;
  ASSERT_TRUE(get_bind_group_layout(pipeline, 0, &layout).ok());
  ASSERT_EQ(layout.entry_count, 3u);
  const std::uint64_t minimum = layout.entries[c.binding].min_binding_size;
  EXPECT_EQ(minimum, c.expected_minimum);

  const Buffer uniform = d.buffer(256, bu::kUniform);
  const Buffer data = d.buffer(256, bu::kStorage);
  const Buffer words = d.buffer(256, bu::kStorage);
  auto group_with = [&](std::uint64_t size) {
    std::vector<BindGroupEntry> entries = {buffer_entry(0, uniform),
                                           buffer_entry(1, data),
                                           buffer_entry(2, words)};
    entries[c.binding].size = size;
    return d.bind_group(pipeline, 0, entries);
  };

  const BindGroupResult exact = group_with(minimum);
  EXPECT_TRUE(exact.ok()) << exact.reason.c_str();
  const Verdict ran = d.dispatch(pipeline, {exact.handle}, 1);
  EXPECT_EQ(ran.status, Status::kOk) << ran.reason;

  const Verdict under = verdict(group_with(minimum - 4));
  EXPECT_EQ(under.status, Status::kInvalidArgument) << under.reason;
  const std::string needs = "the shader needs at least " +
                            std::to_string(minimum) + " bytes, " +
                            std::to_string(minimum - 4);
  EXPECT_NE(under.reason.find(needs), std::string::npos) << under.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BindingMinimumSize,
    ::testing::Combine(::testing::ValuesIn(compute_test::kBackends),
                       ::testing::ValuesIn(kMinSizeCases)),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------
// Workgroup counts, direct and indirect, on each axis.

// Counts its workgroups: one invocation each.
constexpr std::string_view kCountWorkgroups = R"(
@group(0) @binding(0) var<storage, read_write> count: atomic<u32>;
@compute @workgroup_size(1)
fn main() { atomicAdd(&count, 1u); }
)";

enum class Axis : std::uint8_t { kX, kY, kZ };

struct CountCase {
  const char* name;
  Axis axis;
  std::uint32_t count;  // on `axis`; the other two are 1
};

constexpr CountCase kCountCases[] = {
    {"XAtTheLimit", Axis::kX, kMaxCount},
    {"XOverTheLimit", Axis::kX, kMaxCount + 1},
    {"YAtTheLimit", Axis::kY, kMaxCount},
    {"YOverTheLimit", Axis::kY, kMaxCount + 1},
    {"ZAtTheLimit", Axis::kZ, kMaxCount},
    {"ZOverTheLimit", Axis::kZ, kMaxCount + 1},
};

class WorkgroupCount
    : public ::testing::TestWithParam<std::tuple<BackendKind, CountCase>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
    pipeline_ = device_.pipeline(kCountWorkgroups);
    ASSERT_TRUE(pipeline_);
    counter_ = device_.buffer(4, bu::kStorage | bu::kCopySrc);
    group_ =
        device_.bind_group(pipeline_, 0, {buffer_entry(0, counter_)}).handle;
    ASSERT_TRUE(group_);
    const CountCase& c = std::get<1>(GetParam());
    counts_[static_cast<std::size_t>(c.axis)] = c.count;
  }

  std::uint32_t workgroups_run() {
    return values_of<std::uint32_t>(device_.read(counter_, 4)).at(0);
  }

  TestDevice device_;
  ComputePipeline pipeline_;
  Buffer counter_;
  BindGroup group_;
  std::uint32_t counts_[3] = {1, 1, 1};
};

// At the limit the dispatch records and runs every workgroup; one over is
// refused when it is recorded.
TEST_P(WorkgroupCount, DirectDispatchIsCheckedOnEachAxis) {
  const CountCase& c = std::get<1>(GetParam());
  const Verdict got =
      device_.dispatch(pipeline_, {group_}, counts_[0], counts_[1], counts_[2]);
  if (c.count <= kMaxCount) {
    ASSERT_EQ(got.status, Status::kOk) << got.reason;
    EXPECT_EQ(workgroups_run(), c.count);
  } else {
    EXPECT_EQ(got.status, Status::kInvalidArgument) << got.reason;
    EXPECT_NE(got.reason.find("maxComputeWorkgroupsPerDimension (65535)"),
              std::string::npos)
        << got.reason;
    EXPECT_EQ(workgroups_run(), 0u);
  }
}

// Indirect counts are known only when the dispatch runs: at the limit it
// runs every workgroup, one over it runs none, and the submission succeeds
// either way.
TEST_P(WorkgroupCount, IndirectDispatchIsCheckedOnEachAxis) {
  const CountCase& c = std::get<1>(GetParam());
  const std::vector<std::uint32_t> counts(counts_, counts_ + 3);
  const Buffer args = device_.buffer(12, bu::kIndirect | bu::kCopyDst,
                                     compute_test::bytes_of(counts));
  const Verdict got = device_.dispatch_indirect(pipeline_, {group_}, args, 0);
  ASSERT_EQ(got.status, Status::kOk) << got.reason;
  EXPECT_EQ(workgroups_run(), c.count <= kMaxCount ? c.count : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, WorkgroupCount,
    ::testing::Combine(::testing::ValuesIn(compute_test::kBackends),
                       ::testing::ValuesIn(kCountCases)),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------
// Objects released between recording and submit.

// Reads one texture and writes another.
constexpr std::string_view kCopyTexture = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(4, 4)
fn main(@builtin(global_invocation_id) id: vec3u) {
  textureStore(dst, vec2i(id.xy), textureLoad(src, vec2i(id.xy), 0));
}
)";

enum class Released : std::uint8_t {
  kNothing,
  kSampledTexture,
  kStorageTexture,
  kCopiedTexture,
};

struct ReleaseCase {
  const char* name;
  Released released;
};

constexpr ReleaseCase kReleaseCases[] = {
    {"Nothing", Released::kNothing},
    {"SampledTexture", Released::kSampledTexture},
    {"StorageTexture", Released::kStorageTexture},
    {"TextureCopiedToABuffer", Released::kCopiedTexture},
};

class TextureReleasedBeforeSubmit
    : public ::testing::TestWithParam<std::tuple<BackendKind, ReleaseCase>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

// One command buffer dispatches over two textures and copies a third into
// a buffer; releasing any of them after recording fails the submission,
// with its reason, and runs nothing. Releasing none runs it.
TEST_P(TextureReleasedBeforeSubmit, FailsTheSubmissionWithItsReason) {
  TestDevice& d = device_;
  const Released released = std::get<1>(GetParam()).released;
  const ComputePipeline pipeline = d.pipeline(kCopyTexture);
  ASSERT_TRUE(pipeline);
  const Texture src =
      d.texture(4, 4, TextureFormat::kRgba8Unorm, tu::kTextureBinding);
  const Texture dst =
      d.texture(4, 4, TextureFormat::kRgba8Unorm, tu::kStorageBinding);
  const Texture copied =
      d.texture(4, 4, TextureFormat::kR32Uint, tu::kCopySrc | tu::kCopyDst);
  const std::vector<std::uint32_t> texels(16, 0x01020304u);
  ASSERT_TRUE(write_texture(d.queue(), {copied, 0, 0}, texels.data(),
                            texels.size() * 4, {0, 16}, {4, 4})
                  .ok());
  const Buffer out = d.buffer(1024, bu::kCopyDst | bu::kCopySrc);
  const BindGroup group =
      d.bind_group(pipeline, 0, {texture_entry(0, src), texture_entry(1, dst)})
          .handle;
  ASSERT_TRUE(group);

  const CommandEncoderResult encoder = create_command_encoder(d.device());
  ASSERT_TRUE(encoder.ok());
  const ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, pipeline).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, group).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  ASSERT_TRUE(copy_texture_to_buffer(encoder.handle, {copied, 0, 0}, out,
                                     {0, 256}, {4, 4})
                  .ok());
  const CommandBufferResult commands = finish(encoder.handle);
  ASSERT_TRUE(commands.ok());

  switch (released) {
    case Released::kNothing:
      break;
    case Released::kSampledTexture:
      release(src);
      break;
    case Released::kStorageTexture:
      release(dst);
      break;
    case Released::kCopiedTexture:
      release(copied);
      break;
  }
  const Verdict got = verdict(submit(d.queue(), {&commands.handle, 1}));
  const std::vector<std::uint32_t> first_row =
      values_of<std::uint32_t>(d.read(out, 16));
  if (released == Released::kNothing) {
    EXPECT_EQ(got.status, Status::kOk) << got.reason;
    EXPECT_EQ(first_row, std::vector<std::uint32_t>(4, 0x01020304u));
  } else {
    EXPECT_EQ(got.status, Status::kInvalidArgument) << got.reason;
    EXPECT_NE(got.reason.find(
                  "submit: a texture the command buffer uses was released"),
              std::string::npos)
        << got.reason;
    EXPECT_EQ(first_row, std::vector<std::uint32_t>(4, 0u));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, TextureReleasedBeforeSubmit,
    ::testing::Combine(::testing::ValuesIn(compute_test::kBackends),
                       ::testing::ValuesIn(kReleaseCases)),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace gpu
