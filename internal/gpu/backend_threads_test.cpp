// Every backend used from several threads at once: adapters, devices,
// buffers and textures made, used and released while other threads do the
// same. What the threads share is the backend's pools and, where it drives
// a real graphics library, per-device state (the Vulkan device's runtime
// block, the OpenGL ES device's claimed runtime entry and its context, made
// current on one thread at a time), and every release of a device or an
// adapter walks pools that other threads are adding to and taking from. Each
// object is used only by the thread that made it, as gpu.h asks. Built with
// ThreadSanitizer, this is where a slot read before it is published, a runtime
// entry handed to two devices, or a context used outside its lock, shows; in
// every build, where bytes cross from one thread's buffer into another's.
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
#include "gpu/software/backend_software.h"
#include "gpu/vulkan/backend_vulkan.h"

namespace gpu {
namespace {

using buffer_usage::kCopyDst;
using buffer_usage::kMapRead;

// How hard each backend is driven: the software backend, all in this
// process, takes many rounds; the drivers' adapters and devices are costly
// to make, so they take a few.
struct Load {
  int threads;
  int rounds;
};
constexpr Load load_of(BackendKind kind) {
  return kind == BackendKind::kSoftware ? Load{4, 80} : Load{2, 4};
}
constexpr std::size_t kDevicesPerAdapter = 2;
constexpr std::size_t kBuffersPerDevice = 2;
constexpr std::size_t kBufferSize = 24;

// Every request below must succeed: what the threads hold at once (the
// churning threads' objects and the steady thread's), plus one released slot
// per thread that another thread's release may still be walking past, fits
// in each backend's pools.
constexpr bool fits(Load load, std::size_t adapters, std::size_t devices,
                    std::size_t buffers, std::size_t textures) {
  const auto threads = static_cast<std::size_t>(load.threads);
  return threads + 1 + 1 <= adapters &&
         threads * kDevicesPerAdapter + 1 + threads <= devices &&
         threads * kDevicesPerAdapter * kBuffersPerDevice + 2 + threads <=
             buffers &&
         threads * kDevicesPerAdapter + 1 + threads <= textures;
}
static_assert(fits(load_of(BackendKind::kSoftware), software::kMaxAdapters,
                   software::kMaxDevices, software::kMaxBuffers,
                   software::kMaxTextures));
static_assert(fits(load_of(BackendKind::kVulkan), vulkan::kMaxAdapters,
                   vulkan::kMaxDevices, SIZE_MAX, SIZE_MAX));
static_assert(fits(load_of(BackendKind::kOpenGlEs), gles::kMaxAdapters,
                   gles::kMaxDevices, gles::kMaxBuffers, gles::kMaxTextures));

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

// Everything the threads made was given back: each of the software
// backend's pools takes a full load again.
void expect_every_software_slot_free() {
  std::vector<Adapter> adapters;
  for (std::size_t i = 0; i < software::kMaxAdapters; ++i) {
    const AdapterResult a = request_adapter(BackendKind::kSoftware);
    ASSERT_TRUE(a.ok()) << "adapter " << i << ": " << a.reason.c_str();
    adapters.push_back(a.handle);
  }
  std::vector<Device> devices;
  for (std::size_t i = 0; i < software::kMaxDevices; ++i) {
    const DeviceResult d = request_device(adapters[0]);
    ASSERT_TRUE(d.ok()) << "device " << i << ": " << d.reason.c_str();
    devices.push_back(d.handle);
  }
  for (std::size_t i = 0; i < software::kMaxBuffers; ++i) {
    const BufferResult b = create_buffer(devices[0], {1, kCopyDst});
    ASSERT_TRUE(b.ok()) << "buffer " << i << ": " << b.reason.c_str();
  }
  for (const Adapter& a : adapters) release(a);
}

class BackendThreads : public ::testing::TestWithParam<BackendKind> {};

TEST_P(BackendThreads, ObjectsMadeAndReleasedAtOnceStayApart) {
  const BackendKind kind = GetParam();
  const Load load = load_of(kind);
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

  std::latch start(load.threads + 1);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(load.threads) + 1);
  for (int t = 0; t < load.threads; ++t) {
    threads.emplace_back([kind, load, t, &start, &loaded] {
      start.arrive_and_wait();
      for (int round = 0; round < load.rounds && !::testing::Test::HasFailure();
           ++round) {
        churn_round(kind, t, round, loaded);
      }
    });
  }
  threads.emplace_back([kind, load, &start] {
    start.arrive_and_wait();
    steady(kind, load.threads, load.rounds * load.threads);
  });
  for (std::thread& thread : threads) thread.join();

  if (kind == BackendKind::kSoftware) expect_every_software_slot_free();
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendThreads,
                         ::testing::Values(BackendKind::kSoftware,
                                           BackendKind::kVulkan,
                                           BackendKind::kOpenGlEs),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
