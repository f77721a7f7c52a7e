// One Program run by several threads at once, each with its own bindings:
// the program is read-only and a run keeps its state to itself
// (ThreadSanitizer checks the claim).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"

namespace gpu::software {
namespace {

TEST(InterpreterThreads, OneProgramRunsInSeveralThreadsAtOnce) {
  const interp_testing::CompiledKernel k = interp_testing::compile_wgsl(R"(
var<workgroup> partial: array<u32, 32>;
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(32)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) w: vec3u) {
  partial[li] = data[w.x * 32u + li];
  workgroupBarrier();
  if (li == 0u) {
    var s = 0u;
    for (var i = 0u; i < 32u; i++) { s += partial[i]; }
    data[w.x * 32u] = s;
  }
}
)");
  ASSERT_NE(k.program, nullptr) << k.error;
  constexpr int kThreads = 4;
  constexpr std::uint32_t kGroups = 16;
  std::vector<std::vector<std::uint32_t>> data(kThreads);
  // One flag a thread, each in its own object (not vector<bool>'s shared
  // words).
  std::vector<char> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    data[t].resize(std::size_t{kGroups} * 32);
    for (std::size_t i = 0; i < data[t].size(); ++i) {
      data[t][i] = static_cast<std::uint32_t>(i) * (t + 1);
    }
    threads.emplace_back([&, t] {
      BoundResource r;
      r.data = reinterpret_cast<std::byte*>(data[t].data());
      r.size = data[t].size() * 4;
      DispatchBindings bindings;
      bindings.resources = {&r, 1};
      const std::uint32_t groups[3] = {kGroups, 1, 1};
      ok[t] = run_dispatch(*k.program, bindings, groups, {}).ok ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(ok[t]) << t;
    for (std::uint32_t g = 0; g < kGroups; ++g) {
      std::uint32_t sum = 0;
      for (std::uint32_t i = 0; i < 32; ++i) sum += (g * 32 + i) * (t + 1);
      EXPECT_EQ(data[t][std::size_t{g} * 32], sum)
          << "thread " << t << ", group " << g;
    }
  }
}

}  // namespace
}  // namespace gpu::software
