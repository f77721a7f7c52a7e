// The backends that drive a real graphics library (Vulkan, OpenGL ES) used
// from several threads at once: adapters, devices, buffers and textures
// made, used and released while other threads do the same. What the
// threads share is the backend's pools and per-device state (the Vulkan
// device's runtime block, the OpenGL ES device's claimed runtime entry and
// its context, made current on one thread at a time), and every release of
// a device or an adapter walks pools that other threads are adding to and
// taking from. Each object is used only by the thread that made it, as
// gpu.h asks. Built with ThreadSanitizer, this is where a slot read before
// it is published, a runtime entry handed to two devices, or a context
// used outside its lock, shows; in every build, where bytes cross from one
// thread's buffer into another's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "gpu/gles/backend_gles.h"
#include "gpu/gpu.h"
#include "gpu/pinned_libraries_test_support.h"
#include "gpu/vulkan/backend_vulkan.h"

namespace gpu {
namespace {

using buffer_usage::kCopyDst;
using buffer_usage::kMapRead;

// Every request below must succeed: what the threads hold at once, plus one
// released slot per thread that another thread's release may still be
// walking past, fits in both backends' pools.
constexpr int kChurnThreads = 2;
constexpr int kRounds = 4;
constexpr std::size_t kDevicesPerAdapter = 2;
constexpr std::size_t kBuffersPerDevice = 2;
constexpr std::size_t kBufferSize = 24;
constexpr std::size_t kAdapterCapacity =
    std::min(vulkan::kMaxAdapters, gles::kMaxAdapters);
constexpr std::size_t kDeviceCapacity =
    std::min(vulkan::kMaxDevices, gles::kMaxDevices);
static_assert(kChurnThreads + 1 + 1 <= kAdapterCapacity);
static_assert(kChurnThreads * kDevicesPerAdapter + 1 + kChurnThreads <=
              kDeviceCapacity);

using Bytes = std::array<std::uint8_t, kBufferSize>;

// Contents that name their writer and buffer, so that bytes read from the
// wrong buffer, or left by another thread, do not pass for ours.
Bytes pattern(int thread, int round, std::size_t buffer) {
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t writer = static_cast<std::size_t>(thread) * 61 +
                               static_cast<std::size_t>(round) * 7;
    bytes[i] = static_cast<std::uint8_t>(writer + buffer * 3 + i);
  }
  return bytes;
}

Buffer make_written_buffer(Device device, const Bytes& bytes) {
  const BufferResult b =
      create_buffer(device, {kBufferSize, kCopyDst | kMapRead});
  EXPECT_TRUE(b.ok()) << b.reason.c_str();
  if (!b.ok()) return Buffer{};
  const Outcome written =
      write_buffer(get_queue(device), b.handle, 0, bytes.data(), bytes.size());
  EXPECT_TRUE(written.ok()) << written.reason.c_str();
  return b.handle;
}

void expect_holds(Buffer buffer, const Bytes& bytes) {
  Bytes back{};
  const Outcome read = read_buffer(buffer, 0, back.data(), back.size());
  ASSERT_TRUE(read.ok()) << read.reason.c_str();
  EXPECT_EQ(back, bytes);
}

void expect_released(Buffer buffer) {
  std::uint8_t byte = 0;
  EXPECT_EQ(read_buffer(buffer, 0, &byte, 1).status, Status::kInvalidArgument);
}

// A 4x4 texture with every texel written; a write to it is refused once it
// is released.
constexpr std::uint32_t kTextureSide = 4;
constexpr std::size_t kTextureBytes =
    std::size_t{kTextureSide} * kTextureSide * 4;

Outcome write_texels(Device device, Texture texture, std::uint8_t seed) {
  std::array<std::uint8_t, kTextureBytes> texels{};
  for (std::size_t i = 0; i < texels.size(); ++i) {
    texels[i] = static_cast<std::uint8_t>(seed + i);
  }
  return write_texture(get_queue(device), {texture, 0, 0}, texels.data(),
                       texels.size(), {0, kTextureSide * 4},
                       {kTextureSide, kTextureSide});
}

Texture make_written_texture(Device device, std::uint8_t seed) {
  const TextureResult t = create_texture(
      device, {kTextureSide, kTextureSide, TextureFormat::kRgba8Unorm,
               texture_usage::kCopyDst | texture_usage::kCopySrc});
  EXPECT_TRUE(t.ok()) << t.reason.c_str();
  if (!t.ok()) return Texture{};
  const Outcome written = write_texels(device, t.handle, seed);
  EXPECT_TRUE(written.ok()) << written.reason.c_str();
  return t.handle;
}

// One round: an adapter with its devices, each with buffers and a texture,
// written and read back, then released the three ways there are: a buffer
// alone, a device with its objects, the adapter with everything left.
void churn_round(BackendKind kind, int thread, int round,
                 const backend_test::LoadedLibraries& loaded) {
  const AdapterResult adapter = request_adapter(kind);
  ASSERT_TRUE(adapter.ok()) << adapter.reason.c_str();
  std::array<Device, kDevicesPerAdapter> devices{};
  std::array<Buffer, kDevicesPerAdapter * kBuffersPerDevice> buffers{};
  std::array<Texture, kDevicesPerAdapter> textures{};
  for (std::size_t d = 0; d < kDevicesPerAdapter; ++d) {
    const DeviceResult device = request_device(adapter.handle);
    ASSERT_TRUE(device.ok()) << device.reason.c_str();
    devices[d] = device.handle;
    for (std::size_t b = 0; b < kBuffersPerDevice; ++b) {
      const std::size_t n = d * kBuffersPerDevice + b;
      buffers[n] =
          make_written_buffer(device.handle, pattern(thread, round, n));
      ASSERT_TRUE(buffers[n]);
    }
    textures[d] = make_written_texture(
        device.handle, static_cast<std::uint8_t>(thread + round + d));
    ASSERT_TRUE(textures[d]);
  }
  // The drivers the adapter loaded stay mapped for LeakSanitizer
  // (pinned_libraries_test_support.h says why).
  loaded.pin_loaded_since();
  for (std::size_t n = 0; n < buffers.size(); ++n) {
    expect_holds(buffers[n], pattern(thread, round, n));
  }

  release(buffers[0]);
  expect_released(buffers[0]);
  expect_holds(buffers[1], pattern(thread, round, 1));
  release(devices[0]);
  expect_released(buffers[1]);
  EXPECT_EQ(write_texels(devices[0], textures[0], 0).status,
            Status::kInvalidArgument);
  EXPECT_FALSE(get_queue(devices[0]));
  expect_holds(buffers[kBuffersPerDevice], pattern(thread, round, 2));
  EXPECT_TRUE(write_texels(devices[1], textures[1], 1).ok());
  release(adapter.handle);
  for (const Buffer& buffer : buffers) expect_released(buffer);
  EXPECT_EQ(write_texels(devices[1], textures[1], 0).status,
            Status::kInvalidArgument);
  for (const Device& device : devices) EXPECT_FALSE(get_queue(device));
}

// One device kept open throughout, with a buffer written once at the start;
// meanwhile it creates, uses and releases buffers and textures of its own
// while the other threads release devices and adapters around it.
void steady(BackendKind kind, int thread, int rounds) {
  const AdapterResult adapter = request_adapter(kind);
  ASSERT_TRUE(adapter.ok()) << adapter.reason.c_str();
  const DeviceResult device = request_device(adapter.handle);
  ASSERT_TRUE(device.ok()) << device.reason.c_str();
  const Bytes kept_bytes = pattern(thread, 0, 99);
  const Buffer kept = make_written_buffer(device.handle, kept_bytes);
  for (int round = 0; round < rounds && !::testing::Test::HasFailure();
       ++round) {
    const Bytes bytes = pattern(thread, round, 0);
    const Buffer buffer = make_written_buffer(device.handle, bytes);
    ASSERT_TRUE(buffer);
    const Texture texture =
        make_written_texture(device.handle, static_cast<std::uint8_t>(round));
    ASSERT_TRUE(texture);
    expect_holds(buffer, bytes);
    release(buffer);
    release(texture);
    expect_released(buffer);
  }
  // Nobody else's release reached this device's buffer.
  expect_holds(kept, kept_bytes);
  release(adapter.handle);
  expect_released(kept);
}

class LoadedBackendThreads : public ::testing::TestWithParam<BackendKind> {};

TEST_P(LoadedBackendThreads, ObjectsMadeAndReleasedAtOnceStayApart) {
  const BackendKind kind = GetParam();
  const backend_test::LoadedLibraries loaded;
  {
    // Skipped, not failed, where the backend cannot give a device here.
    const AdapterResult probe = request_adapter(kind);
    if (!probe.ok()) {
      GTEST_SKIP() << to_string(kind) << ": " << probe.reason.c_str();
    }
    const DeviceResult device = request_device(probe.handle);
    loaded.pin_loaded_since();
    release(probe.handle);
    if (!device.ok()) {
      GTEST_SKIP() << to_string(kind) << ": " << device.reason.c_str();
    }
  }

  std::latch start(kChurnThreads + 1);
  std::vector<std::thread> threads;
  threads.reserve(kChurnThreads + 1);
  for (int t = 0; t < kChurnThreads; ++t) {
    threads.emplace_back([kind, t, &start, &loaded] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds && !::testing::Test::HasFailure();
           ++round) {
        churn_round(kind, t, round, loaded);
      }
    });
  }
  threads.emplace_back([kind, &start] {
    start.arrive_and_wait();
    steady(kind, kChurnThreads, kRounds * kChurnThreads);
  });
  for (std::thread& thread : threads) thread.join();
}

INSTANTIATE_TEST_SUITE_P(Backends, LoadedBackendThreads,
                         ::testing::Values(BackendKind::kVulkan,
                                           BackendKind::kOpenGlEs),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
