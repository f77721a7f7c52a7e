// The helpers every backend builds its answers from: publishing a new
// object in its pool (or undoing it when the pool is full), and the
// descriptor entries derived from a backend's pools.
#include "gpu/backend_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gpu/handle_pool.h"

namespace gpu {
namespace {

struct Value {
  int payload = 0;
};

// A full pool undoes the creation once and names the pool; a pool with
// room publishes the value under the handle asked for, and undoes nothing.
TEST(Publish, FillsThePoolThenUndoesAndNamesIt) {
  HandlePool<Value, 2> pool;
  int undone = 0;
  const auto undo = [&] { ++undone; };
  const Result<Buffer> first = publish(
      pool, Value{1}, Buffer{BackendKind::kVulkan}, "test buffer", undo);
  const Result<BackendBuffer> second =
      publish(pool, Value{2}, BackendBuffer{}, "test buffer", undo);
  ASSERT_TRUE(first.ok()) << first.reason.c_str();
  ASSERT_TRUE(second.ok()) << second.reason.c_str();
  EXPECT_EQ(undone, 0);
  EXPECT_EQ(first.handle.backend, BackendKind::kVulkan);
  ASSERT_NE(pool.get(first.handle.id), nullptr);
  EXPECT_EQ(pool.get(first.handle.id)->payload, 1);
  ASSERT_NE(pool.get(second.handle.id), nullptr);
  EXPECT_EQ(pool.get(second.handle.id)->payload, 2);

  const Result<Buffer> full = publish(
      pool, Value{3}, Buffer{BackendKind::kVulkan}, "test buffer", undo);
  EXPECT_EQ(full.status, Status::kOutOfResources);
  EXPECT_FALSE(full.handle);
  EXPECT_STREQ(full.reason.c_str(), "every test buffer slot is in use");
  EXPECT_EQ(undone, 1);

  // Room again once a slot is released.
  ASSERT_TRUE(pool.release(first.handle.id));
  EXPECT_TRUE(publish(pool, Value{4}, BackendBuffer{}, "test buffer").ok());
  EXPECT_EQ(undone, 1);
}

struct NamedAdapter {
  char name[8] = "gpu-7";
};
struct DeviceOf {
  std::uint32_t adapter = 0;
};
constinit HandlePool<NamedAdapter, 2> test_adapters;
constinit HandlePool<DeviceOf, 2> test_devices;

TEST(DescribeBackend, AdapterInfoAndQueuesComeFromThePools) {
  BackendDescriptor d;
  describe_backend<BackendKind::kOpenGlEs, test_adapters, test_devices>(
      d, "test", "gpu::test", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.kind, BackendKind::kOpenGlEs);
  EXPECT_STREQ(d.name, "test");
  EXPECT_STREQ(d.registrant, "gpu::test");
  ASSERT_NE(d.get_adapter_info, nullptr);
  ASSERT_NE(d.get_queue, nullptr);

  const std::uint32_t adapter = test_adapters.acquire(NamedAdapter{});
  AdapterInfo info;
  ASSERT_EQ(d.get_adapter_info(Adapter{BackendKind::kOpenGlEs, adapter}, &info),
            Status::kOk);
  EXPECT_EQ(info.backend, BackendKind::kOpenGlEs);
  EXPECT_STREQ(info.name, "gpu-7");
  EXPECT_EQ(
      d.get_adapter_info(Adapter{BackendKind::kOpenGlEs, adapter + 1}, &info),
      Status::kInvalidArgument);

  const std::uint32_t device = test_devices.acquire(DeviceOf{adapter});
  const Queue queue = d.get_queue(Device{BackendKind::kOpenGlEs, device});
  EXPECT_EQ(queue.backend, BackendKind::kOpenGlEs);
  EXPECT_EQ(queue.id, device);
  ASSERT_TRUE(test_devices.release(device));
  EXPECT_FALSE(d.get_queue(Device{BackendKind::kOpenGlEs, device}));
  ASSERT_TRUE(test_adapters.release(adapter));
  EXPECT_EQ(d.get_adapter_info(Adapter{BackendKind::kOpenGlEs, adapter}, &info),
            Status::kInvalidArgument);
}

// The total is x * y * z in 64 bits: 65535 * 65535 (the largest product of
// per-dimension counts below 2^32) runs; 2^32 exactly, the smallest total
// over, is refused whichever dimension carries the factors, and the
// largest dispatch is named in full rather than wrapped.
TEST(CheckWorkgroupTotal, RefusesTotalsAboveThirtyTwoBits) {
  struct Case {
    std::uint32_t counts[3];
    bool fits;
  };
  constexpr Case kCases[] = {
      {{65535, 65535, 1}, true},     {{1, 65535, 65535}, true},
      {{65535, 1, 65535}, true},     {{65535, 32768, 2}, true},
      {{32768, 32768, 4}, false},    {{4, 32768, 32768}, false},
      {{32768, 4, 32768}, false},    {{65535, 65535, 2}, false},
      {{65535, 65535, 65535}, false}};
  for (const Case& c : kCases) {
    const Outcome checked = check_workgroup_total(c.counts);
    EXPECT_EQ(checked.ok(), c.fits)
        << c.counts[0] << "x" << c.counts[1] << "x" << c.counts[2];
    if (!c.fits) {
      EXPECT_EQ(checked.status, Status::kExecutionFailed);
      const std::uint64_t total =
          std::uint64_t{c.counts[0]} * c.counts[1] * c.counts[2];
      EXPECT_EQ(std::string(checked.reason.c_str()),
                "dispatch of " + std::to_string(total) +
                    " workgroups exceeds what this device runs at once "
                    "(2^32 - 1)");
    }
  }
}

}  // namespace
}  // namespace gpu
