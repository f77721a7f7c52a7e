// The Vulkan backend's own compute cases, through the public API on the
// pinned driver (lavapipe): what the shared kernel table does not reach
// (shaderc missing, texel regions at offsets, bind groups with a gap,
// threads sharing one device, objects left when the adapter goes). Every
// test also runs under the checks of vulkan_test_environment.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"
#include "gpu/pinned_libraries_test_support.h"
#include "gpu/vulkan/backend_vulkan.h"
#include "gpu/vulkan/vulkan_test_environment.h"

namespace gpu {
namespace {

using compute_test::bytes_of;
using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
using ::testing::HasSubstr;
namespace bu = buffer_usage;
namespace tu = texture_usage;

// Where the test environment pins lavapipe, a missing Vulkan device is a
// failure; elsewhere there is nothing to check.
bool lavapipe_pinned() {
  const char* files = std::getenv("VK_DRIVER_FILES");
  return files != nullptr &&
         std::string(files).find("lvp") != std::string::npos;
}

BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  return e;
}

class VulkanCompute : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override {
    // The loader unloads lavapipe with the instance; keep it mapped so that
    // LeakSanitizer still sees what it holds.
    loaded_.pin_loaded_since();
    vulkan::report_vulkan_layer_messages();
  }

  void open() {
    std::string why;
    if (device_.open(BackendKind::kVulkan, &why)) return;
    if (lavapipe_pinned()) {
      FAIL() << why;
    } else {
      GTEST_SKIP() << why;
    }
  }

  backend_test::LoadedLibraries loaded_;
  TestDevice device_;
};

struct MissingShaderc {
  const char* name;
  const char* library;
  const char* reason;
};

class VulkanWithoutShaderc : public ::testing::TestWithParam<MissingShaderc> {
 protected:
  void SetUp() override {
    // An adapter takes the shaderc library when it is made.
    vulkan::set_shaderc_library(GetParam().library);
    std::string why;
    opened_ = device_.open(BackendKind::kVulkan, &why);
    vulkan::set_shaderc_library(nullptr);
    if (!opened_ && lavapipe_pinned()) FAIL() << why;
    if (!opened_) GTEST_SKIP() << why;
  }
  void TearDown() override {
    loaded_.pin_loaded_since();
    vulkan::report_vulkan_layer_messages();
  }

  backend_test::LoadedLibraries loaded_;
  TestDevice device_;
  bool opened_ = false;
};

// Buffers and textures need no compiler; the first pipeline finds shaderc
// missing, and says which library it tried.
TEST_P(VulkanWithoutShaderc, PipelinesAreUnavailableWithTheReason) {
  const Buffer b = device_.buffer(16, bu::kStorage);
  EXPECT_TRUE(b);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ComputePipelineResult p =
        device_.try_pipeline("@compute @workgroup_size(1) fn main() {}");
    EXPECT_EQ(p.status, Status::kUnavailable) << p.reason.c_str();
    EXPECT_THAT(p.reason.c_str(), HasSubstr(GetParam().reason));
    EXPECT_FALSE(p.handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VulkanWithoutShaderc,
    ::testing::Values(
        MissingShaderc{"library_absent", "libshaderc-linkcheck-absent.so.1",
                       "no shaderc: "
                       "libshaderc-linkcheck-absent.so.1"},
        MissingShaderc{"entry_point_absent", "libc.so.6",
                       "libc.so.6 has no shaderc_compiler_initialize"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host write into a rectangle away from the origin, from rows with
// padding after an offset, and a copy of another rectangle into a buffer at
// an offset with rows of 256 bytes: every texel lands where the texture's
// model says, and the bytes between the copied rows stay as they were.
TEST_F(VulkanCompute, TexelRegionsAtOffsetsLandWhereTheyBelong) {
  TestDevice& d = device_;
  constexpr std::uint32_t kW = 7;
  constexpr std::uint32_t kH = 5;
  const Texture texture =
      d.texture(kW, kH, TextureFormat::kR32Float, tu::kCopyDst | tu::kCopySrc);
  ASSERT_TRUE(texture);
  float model[kH][kW] = {};

  // 3 x 3 texels at (2, 1), from rows of 20 bytes 8 bytes into the data.
  constexpr std::uint32_t kHostOffset = 8;
  constexpr std::uint32_t kHostRow = 20;
  std::vector<std::uint8_t> host(kHostOffset + kHostRow * 3, 0xCD);
  for (std::uint32_t r = 0; r < 3; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const float v = 1.5f + static_cast<float>(r * 10 + c);
      model[1 + r][2 + c] = v;
      std::memcpy(&host[kHostOffset + r * kHostRow + c * 4], &v, 4);
    }
  }
  const Outcome written =
      write_texture(d.queue(), {texture, 2, 1}, host.data(), host.size(),
                    {kHostOffset, kHostRow}, {3, 3});
  ASSERT_TRUE(written.ok()) << written.reason.c_str();

  // 5 x 4 texels at (1, 0) to a buffer, 256 bytes in, rows of 256 bytes.
  constexpr std::uint32_t kRow = kBytesPerRowAlignment;
  constexpr std::uint64_t kSize = kRow + 4 * kRow;
  const std::vector<std::uint8_t> before(kSize, 0xEE);
  const Buffer buffer = d.buffer(kSize, bu::kCopyDst | bu::kCopySrc, before);
  const CommandEncoderResult encoder = create_command_encoder(d.device());
  ASSERT_TRUE(encoder.ok());
  ASSERT_TRUE(copy_texture_to_buffer(encoder.handle, {texture, 1, 0}, buffer,
                                     {kRow, kRow}, {5, 4})
                  .ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  const Outcome submitted = submit(d.queue(), {&commands, 1});
  ASSERT_TRUE(submitted.ok()) << submitted.reason.c_str();

  const std::vector<std::uint8_t> got = d.read(buffer, kSize);
  std::vector<std::uint8_t> want = before;
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 5; ++c) {
      std::memcpy(&want[kRow + r * kRow + c * 4], &model[r][1 + c], 4);
    }
  }
  EXPECT_EQ(got, want);
}

// Groups 0 and 2 bound, group 1 unused by the shader: set 1 of the
// pipeline layout is empty and nothing is bound there.
TEST_F(VulkanCompute, BindGroupsMayLeaveAGap) {
  TestDevice& d = device_;
  const ComputePipeline pipeline = d.pipeline(R"(
@group(0) @binding(0) var<storage, read> a: array<u32>;
@group(2) @binding(3) var<storage, read_write> b: array<u32>;
@group(2) @binding(1) var<uniform> u: vec4u;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3u) { b[id.x] = a[id.x] * u.x + u.y; })");
  ASSERT_TRUE(pipeline);
  const std::vector<std::uint32_t> a = {1, 2, 3, 4, 5, 6, 7, 8};
  const Buffer in = d.buffer(32, bu::kStorage | bu::kCopyDst, bytes_of(a));
  const Buffer out = d.buffer(32, bu::kStorage | bu::kCopySrc);
  const Buffer uniform =
      d.buffer(16, bu::kUniform | bu::kCopyDst,
               bytes_of(std::vector<std::uint32_t>{3, 100, 0, 0}));
  const BindGroupResult g0 = d.bind_group(pipeline, 0, {buffer_entry(0, in)});
  const BindGroupResult g2 = d.bind_group(
      pipeline, 2, {buffer_entry(1, uniform), buffer_entry(3, out)});
  ASSERT_TRUE(g0.ok() && g2.ok()) << g0.reason.c_str() << g2.reason.c_str();
  const Verdict ran =
      d.dispatch(pipeline, {g0.handle, BindGroup{}, g2.handle}, 2);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  std::vector<std::uint32_t> want(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) want[i] = a[i] * 3 + 100;
  EXPECT_EQ(values_of<std::uint32_t>(d.read(out, 32)), want);
}

// A binding of part of a buffer is all the shader sees: arrayLength counts
// the range's elements, an index past them is clamped to its last one, and
// the bytes around the range stay as they were.
TEST_F(VulkanCompute, ABindingSeesOnlyItsRange) {
  TestDevice& d = device_;
  const ComputePipeline pipeline = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(1)
fn main() { v[0] = arrayLength(&v); v[100] = 7u; })");
  ASSERT_TRUE(pipeline);
  constexpr std::uint64_t kSize = 1024;
  constexpr std::uint64_t kOffset = 256;
  const std::vector<std::uint8_t> before(kSize, 0xEE);
  const Buffer buffer =
      d.buffer(kSize, bu::kStorage | bu::kCopyDst | bu::kCopySrc, before);
  BindGroupEntry range = buffer_entry(0, buffer);
  range.offset = kOffset;
  range.size = 16;
  const BindGroupResult group = d.bind_group(pipeline, 0, {range});
  ASSERT_TRUE(group.ok()) << group.reason.c_str();
  const Verdict ran = d.dispatch(pipeline, {group.handle}, 1);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;

  std::vector<std::uint8_t> want = before;
  const std::uint32_t length = 4;
  const std::uint32_t seven = 7;
  std::memcpy(&want[kOffset], &length, 4);
  std::memcpy(&want[kOffset + 12], &seven, 4);
  EXPECT_EQ(d.read(buffer, kSize), want);
}

// Several threads build pipelines and submit on one device at once: the
// backend serialises its queue, so each thread's results are its own.
TEST_F(VulkanCompute, ThreadsShareADevice) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  constexpr std::uint32_t kCount = 256;
  constexpr std::uint64_t kBytes = std::uint64_t{kCount} * 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      TestDevice& d = device_;
      const ComputePipeline pipeline =
          d.pipeline(R"(
override factor: u32;
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) { v[id.x] = v[id.x] * factor + id.x; })",
                     nullptr, {{"factor", double(t + 2)}});
      ASSERT_TRUE(pipeline);
      const Buffer v =
          d.buffer(kBytes, bu::kStorage | bu::kCopyDst | bu::kCopySrc);
      const BindGroup g =
          d.bind_group(pipeline, 0, {buffer_entry(0, v)}).handle;
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::uint32_t> values(kCount);
        for (std::uint32_t i = 0; i < kCount; ++i) values[i] = i + round;
        ASSERT_TRUE(write_buffer(d.queue(), v, 0, values.data(), kBytes).ok());
        const Verdict ran = d.dispatch(pipeline, {g}, kCount / 64);
        ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
        const std::vector<std::uint32_t> got =
            values_of<std::uint32_t>(d.read(v, kBytes));
        for (std::uint32_t i = 0; i < kCount; ++i) {
          ASSERT_EQ(got[i], values[i] * std::uint32_t(t + 2) + i)
              << "thread " << t << " round " << round << " element " << i;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Releasing the adapter takes every object of its devices with it (the
// validation layer names any Vulkan object still alive at vkDestroyDevice);
// the handles are dead afterwards.
TEST_F(VulkanCompute, ReleasingTheAdapterReleasesWhatIsLeft) {
  const AdapterResult adapter = request_adapter(BackendKind::kVulkan);
  ASSERT_TRUE(adapter.ok()) << adapter.reason.c_str();
  const DeviceResult device = request_device(adapter.handle);
  ASSERT_TRUE(device.ok()) << device.reason.c_str();
  const BufferResult buffer =
      create_buffer(device.handle, {64, bu::kStorage | bu::kCopySrc});
  const TextureResult texture = create_texture(
      device.handle,
      {4, 4, TextureFormat::kRgba8Unorm, tu::kStorageBinding | tu::kCopySrc});
  const char* wgsl = "@compute @workgroup_size(1) fn main() {}";
  const ShaderModuleResult module =
      create_shader_module(device.handle, {wgsl, std::strlen(wgsl)});
  ComputePipelineDescriptor descriptor;
  descriptor.module = module.handle;
  const ComputePipelineResult pipeline =
      create_compute_pipeline(device.handle, descriptor);
  ASSERT_TRUE(buffer.ok() && texture.ok() && module.ok() && pipeline.ok())
      << buffer.reason.c_str() << texture.reason.c_str()
      << module.reason.c_str() << pipeline.reason.c_str();

  loaded_.pin_loaded_since();
  release(adapter.handle);
  EXPECT_FALSE(get_queue(device.handle));
  ComputePipelineInfo info;
  EXPECT_EQ(get_compute_pipeline_info(pipeline.handle, &info).status,
            Status::kInvalidArgument);
  std::uint32_t word = 0;
  EXPECT_EQ(read_buffer(buffer.handle, 0, &word, 4).status,
            Status::kInvalidArgument);
}

}  // namespace
}  // namespace gpu
