// Compute from several threads at once, on every backend: threads that each
// have a device of their own, and threads that share one device.
//
// Threads with devices of their own share the layer's record pools, the
// backend's pools and whatever the backend loads once per process (the
// software backend's maths table, loaded by whichever thread builds the
// first pipeline that needs it). Threads on one device share, besides, the
// device's own state: the Vulkan backend's queue, command buffer and fence
// and its shaderc, the OpenGL ES backend's context, which one thread at a
// time makes current. Built with ThreadSanitizer this is where a record
// read before it is published, a table filled while another thread reads
// it, or device state used outside its lock, shows; in every build, where a
// thread reads results that are not its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::bytes_of;
using compute_test::TestDevice;
using compute_test::values_of;
namespace bu = buffer_usage;

// At most as many threads as the smallest backend has adapters (Vulkan's
// and OpenGL ES's four): with devices of their own, each opens one.
constexpr int kThreads = 4;
constexpr int kRounds = 4;
constexpr std::uint32_t kCount = 256;
constexpr std::uint64_t kBytes = std::uint64_t{kCount} * 4;

// Each element depends on the thread and round, so a result read from
// another thread's buffer does not pass; sin() makes the first pipeline
// load the software backend's maths library while the other threads may be
// doing the same.
constexpr std::string_view kKernel = R"(
override seed: u32;
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> output: array<u32>;
@group(0) @binding(2) var<storage, read_write> total: atomic<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let v = input[id.x] * 3u + seed;
  output[id.x] = v + u32(abs(sin(0.0)));
  atomicAdd(&total, v);
})";

BindGroupEntry entry(std::uint32_t binding, Buffer buffer) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  return e;
}

// One thread's rounds on `d`: each builds a pipeline and buffers of its
// own, dispatches, reads back and releases. Every other round releases its
// objects one by one; the others are left for the device's release, which
// TestDevice does at the end, so that release also walks pools that hold
// objects of several threads.
void run_rounds(TestDevice& d, int thread) {
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure();
       ++round) {
    const std::uint32_t seed =
        static_cast<std::uint32_t>(thread * 1000 + round);
    const ComputePipeline pipeline =
        d.pipeline(kKernel, nullptr, {{"seed", double(seed)}});
    ASSERT_TRUE(pipeline);
    std::vector<std::uint32_t> input(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) input[i] = i + seed;
    const Buffer in =
        d.buffer(kBytes, bu::kStorage | bu::kCopyDst, bytes_of(input));
    const Buffer out = d.buffer(kBytes, bu::kStorage | bu::kCopySrc);
    const Buffer total = d.buffer(4, bu::kStorage | bu::kCopySrc);
    const BindGroupResult group = d.bind_group(
        pipeline, 0, {entry(0, in), entry(1, out), entry(2, total)});
    ASSERT_TRUE(group.ok()) << group.reason.c_str();
    const compute_test::Verdict ran =
        d.dispatch(pipeline, {group.handle}, kCount / 64);
    ASSERT_EQ(ran.status, Status::kOk) << ran.reason;

    std::uint32_t want_total = 0;
    std::vector<std::uint32_t> want(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      want[i] = input[i] * 3 + seed;
      want_total += want[i];
    }
    EXPECT_EQ(values_of<std::uint32_t>(d.read(out, kBytes)), want)
        << "thread " << thread << " round " << round;
    EXPECT_EQ(values_of<std::uint32_t>(d.read(total, 4))[0], want_total)
        << "thread " << thread << " round " << round;
    release(group.handle);
    release(in);
    if (round % 2 == 0) {
      release(pipeline);
      release(out);
      release(total);
    }
  }
}

// Runs `body(thread)` on kThreads threads released together.
template <typename Body>
void on_threads_at_once(const Body& body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start, &body] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& t : threads) t.join();
}

class ComputeThreads : public ::testing::TestWithParam<BackendKind> {};

TEST_P(ComputeThreads, DevicesOfTheirOwnDispatchAtOnce) {
  {
    // Skipped, not failed, where the backend cannot run here; the probe's
    // adapter is gone before the threads open theirs.
    TestDevice probe;
    std::string why;
    if (!probe.open(GetParam(), &why)) GTEST_SKIP() << why;
  }
  on_threads_at_once([kind = GetParam()](int thread) {
    TestDevice d;
    std::string why;
    ASSERT_TRUE(d.open(kind, &why)) << why;
    run_rounds(d, thread);
  });
}

TEST_P(ComputeThreads, ThreadsShareOneDevice) {
  TestDevice d;
  std::string why;
  if (!d.open(GetParam(), &why)) GTEST_SKIP() << why;
  on_threads_at_once([&d](int thread) { run_rounds(d, thread); });
}

INSTANTIATE_TEST_SUITE_P(Backends, ComputeThreads,
                         ::testing::ValuesIn(compute_test::kBackends),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
