// The software backend used from several threads at once. Each object is
// used only by the thread that made it, as gpu.h asks; what the threads share
// is the backend's pools, and every release walks a pool that other threads
// are adding to and taking from at the same time. Built with
// ThreadSanitizer, this is where a slot read before it is published, or
// rewritten while another thread reads it, shows.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/software/backend_software.h"

namespace gpu {
namespace {

using buffer_usage::kCopyDst;
using buffer_usage::kMapRead;

constexpr int kChurnThreads = 4;
constexpr int kRounds = 80;
constexpr std::size_t kDevicesPerAdapter = 2;
constexpr std::size_t kBuffersPerDevice = 2;
constexpr std::size_t kBufferSize = 24;
// Every request below must succeed: what the threads hold at once (plus one
// released slot per thread that a release may still be walking past) stays
// well below each pool's capacity.
static_assert(kChurnThreads + 1 <= software::kMaxAdapters);
static_assert((kChurnThreads * kDevicesPerAdapter + 1) + kChurnThreads <=
              software::kMaxDevices);
static_assert(kChurnThreads * kDevicesPerAdapter * kBuffersPerDevice + 2 +
                  kChurnThreads <=
              software::kMaxBuffers);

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
  EXPECT_EQ(
      write_buffer(get_queue(device), b.handle, 0, bytes.data(), bytes.size())
          .status,
      Status::kOk);
  return b.handle;
}

void expect_holds(Buffer buffer, const Bytes& bytes) {
  Bytes back{};
  ASSERT_EQ(read_buffer(buffer, 0, back.data(), back.size()).status,
            Status::kOk);
  EXPECT_EQ(back, bytes);
}

void expect_released(Buffer buffer) {
  std::uint8_t byte = 0;
  EXPECT_EQ(read_buffer(buffer, 0, &byte, 1).status, Status::kInvalidArgument);
}

// One round: an adapter with its devices and their buffers, written and
// read back, then released the three ways there are: a buffer alone, a
// device with its buffers, the adapter with everything left.
void churn_round(int thread, int round) {
  const AdapterResult adapter = request_adapter(BackendKind::kSoftware);
  ASSERT_TRUE(adapter.ok()) << adapter.reason.c_str();
  std::array<Device, kDevicesPerAdapter> devices{};
  std::array<Buffer, kDevicesPerAdapter * kBuffersPerDevice> buffers{};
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
  }
  for (std::size_t n = 0; n < buffers.size(); ++n) {
    expect_holds(buffers[n], pattern(thread, round, n));
  }

  release(buffers[0]);
  expect_released(buffers[0]);
  expect_holds(buffers[1], pattern(thread, round, 1));
  release(devices[0]);
  expect_released(buffers[1]);
  EXPECT_FALSE(get_queue(devices[0]));
  expect_holds(buffers[kBuffersPerDevice], pattern(thread, round, 2));
  release(adapter.handle);
  for (const Buffer& buffer : buffers) expect_released(buffer);
  for (const Device& device : devices) EXPECT_FALSE(get_queue(device));
}

// One device kept open throughout, with a buffer written once at the start;
// meanwhile it creates, uses and releases buffers of its own while the other
// threads release devices around it.
void steady(int thread, int rounds) {
  const AdapterResult adapter = request_adapter(BackendKind::kSoftware);
  ASSERT_TRUE(adapter.ok()) << adapter.reason.c_str();
  const DeviceResult device = request_device(adapter.handle);
  ASSERT_TRUE(device.ok()) << device.reason.c_str();
  const Bytes kept_bytes = pattern(thread, 0, 99);
  const Buffer kept = make_written_buffer(device.handle, kept_bytes);
  for (int round = 0; round < rounds; ++round) {
    const Bytes bytes = pattern(thread, round, 0);
    const Buffer buffer = make_written_buffer(device.handle, bytes);
    ASSERT_TRUE(buffer);
    expect_holds(buffer, bytes);
    release(buffer);
    expect_released(buffer);
  }
  // Nobody else's release reached this device's buffer.
  expect_holds(kept, kept_bytes);
  release(adapter.handle);
  expect_released(kept);
}

// Everything the threads made was given back: each pool takes a full load
// again.
void expect_every_slot_free() {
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

TEST(SoftwareBackendThreads, ObjectsMadeAndReleasedAtOnceStayApart) {
  std::latch start(kChurnThreads + 1);
  std::vector<std::thread> threads;
  threads.reserve(kChurnThreads + 1);
  for (int t = 0; t < kChurnThreads; ++t) {
    threads.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds && !::testing::Test::HasFailure();
           ++round) {
        churn_round(t, round);
      }
    });
  }
  threads.emplace_back([&start] {
    start.arrive_and_wait();
    steady(kChurnThreads, kRounds * kChurnThreads);
  });
  for (std::thread& thread : threads) thread.join();

  expect_every_slot_free();
}

}  // namespace
}  // namespace gpu
