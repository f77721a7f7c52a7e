// Helpers shared by the compute tables (validation, kernels, threads): a
// device of one backend with short ways to make buffers, pipelines and bind
// groups and to run a dispatch. The tables run on every backend linked into
// the test; a backend that cannot run here is skipped with its reason.
#ifndef LINKCHECK_INTERNAL_GPU_COMPUTE_TEST_SUPPORT_H_
#define LINKCHECK_INTERNAL_GPU_COMPUTE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/pinned_libraries_test_support.h"

namespace gpu::compute_test {

inline constexpr BackendKind kBackends[] = {
    BackendKind::kSoftware, BackendKind::kVulkan, BackendKind::kOpenGlEs};

// A status and reason from any layer call, for one kind of comparison.
struct Verdict {
  Status status = Status::kOk;
  std::string reason;
};

template <typename R>
Verdict verdict(const R& result) {
  return {result.status, result.reason.c_str()};
}

// Words as bytes and back, little-endian as the layer's buffers hold them.
template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> values_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) {
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  }
  return values;
}

// One open device. Everything made through it is released with it.
class TestDevice {
 public:
  TestDevice() = default;
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;
  // Keeps the drivers it loaded mapped, so that LeakSanitizer still sees
  // their blocks (pinned_libraries_test_support.h says why).
  ~TestDevice() {
    loaded_.pin_loaded_since();
    release(adapter_);
  }

  // False, with the reason, when the backend cannot give a device here or
  // does not offer buffers, textures or compute pipelines. The device is
  // opened with `options`.
  bool open(BackendKind kind, std::string* why,
            const DeviceOptions& options = {});

  Device device() const { return device_; }
  Queue queue() const { return queue_; }
  BackendKind kind() const { return kind_; }

  // A buffer of `size` bytes with `usage`; when `data` is given it is
  // written at offset 0 (the buffer then needs kCopyDst). Fails the test
  // (and returns the null buffer) when the layer refuses.
  Buffer buffer(std::uint64_t size, std::uint32_t usage,
                const std::vector<std::uint8_t>& data = {});
  Texture texture(std::uint32_t width, std::uint32_t height,
                  TextureFormat format, std::uint32_t usage);

  ShaderModuleResult module(std::string_view wgsl);
  // The pipeline of `wgsl`'s entry point; fails the test when it does not
  // build.
  ComputePipeline pipeline(std::string_view wgsl, const char* entry = nullptr,
                           const std::vector<ConstantEntry>& constants = {});
  ComputePipelineResult try_pipeline(
      std::string_view wgsl, const char* entry = nullptr,
      const std::vector<ConstantEntry>& constants = {});

  BindGroupResult bind_group(ComputePipeline pipeline, std::uint32_t group,
                             const std::vector<BindGroupEntry>& entries);

  // Records one pass (pipeline, groups by index, one dispatch) and submits
  // it.
  Verdict dispatch(ComputePipeline pipeline,
                   const std::vector<BindGroup>& groups, std::uint32_t x,
                   std::uint32_t y = 1, std::uint32_t z = 1);
  Verdict dispatch_indirect(ComputePipeline pipeline,
                            const std::vector<BindGroup>& groups,
                            Buffer indirect, std::uint64_t offset);

  // The contents of a buffer with kCopySrc, through a staging copy.
  std::vector<std::uint8_t> read(Buffer buffer, std::uint64_t size);
  // Rows of a texture with kCopySrc, through a copy to a buffer, packed.
  std::vector<std::uint8_t> read_texture(Texture texture, std::uint32_t width,
                                         std::uint32_t height,
                                         TextureFormat format);

 private:
  Verdict submit_pass(ComputePipeline pipeline,
                      const std::vector<BindGroup>& groups, Buffer indirect,
                      std::uint64_t offset, const std::uint32_t counts[3]);

  backend_test::LoadedLibraries loaded_;
  BackendKind kind_ = BackendKind::kSoftware;
  Adapter adapter_;
  Device device_;
  Queue queue_;
};

// 0, 1, ..., count - 1: the rows of a table, for ::testing::ValuesIn.
inline std::vector<std::size_t> indices(std::size_t count) {
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

// A test with one open device of the backend it is given, skipped with the
// reason where that backend cannot give one here.
class DeviceTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(GetParam(), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

}  // namespace gpu::compute_test

#endif  // LINKCHECK_INTERNAL_GPU_COMPUTE_TEST_SUPPORT_H_
