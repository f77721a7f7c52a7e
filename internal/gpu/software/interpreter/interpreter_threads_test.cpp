// Threads and the interpreter, under ThreadSanitizer in CI: one Program run
// by several threads at once, each with its own bindings (the program is
// read-only and a run keeps its state to itself), and one dispatch spread
// over workers the test lends it (std::thread here; linkcheck's own come
// from the software backend).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gpu/kernel_table.h"
#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"
#include "gpu/software/interpreter/kernel_run_test_helpers.h"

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

// Workers as std::threads, started for each run: job 0 on the caller, the
// others each on a thread of its own.
class ThreadWorkers {
 public:
  Workers workers(std::uint32_t count) {
    Workers w;
    w.count = count;
    w.run = &ThreadWorkers::run;
    w.self = this;
    return w;
  }
  // Runs that used more than the caller's thread.
  int fan_outs() const { return fan_outs_.load(); }

 private:
  static void run(void* self, std::uint32_t count, Workers::Job job,
                  void* context) {
    auto* me = static_cast<ThreadWorkers*>(self);
    if (count > 1) me->fan_outs_.fetch_add(1);
    std::vector<std::thread> threads;
    for (std::uint32_t w = 1; w < count; ++w) {
      threads.emplace_back(job, context, w);
    }
    job(context, 0);
    for (std::thread& t : threads) t.join();
  }

  std::atomic<int> fan_outs_{0};
};

Execution on_workers(ThreadWorkers& pool, std::uint32_t count,
                     std::uint32_t batch_lanes) {
  Execution e;
  e.workers = pool.workers(count);
  e.fan_out_above = 0;  // whatever the size: these rows are small
  e.batch_lanes = batch_lanes;
  return e;
}

// The words a row lets several invocations race on.
bool racy(const kernel_table::KernelRow& k, std::size_t buffer,
          std::size_t word) {
  kernel_table::Contents expected = kernel_table::inputs_of(k);
  k.expect(expected);
  for (const kernel_table::AnyOf& a : expected.any_of) {
    if (a.buffer == buffer && a.word == word) return true;
  }
  return false;
}

class WorkersTest : public ::testing::TestWithParam<std::size_t> {};

// Every row on 1, 2 and 8 workers, in batches of 4 lanes so that even
// small rows have batches to share out: the oracle's results, the same
// bytes as on the caller's thread alone (but for the words a row races on)
// and the same instruction count.
TEST_P(WorkersTest, GiveTheBytesOfOneThread) {
  const kernel_table::KernelRow& k = kernel_table::kernel_rows()[GetParam()];
  ThreadWorkers pool;
  const interp_testing::Outcome alone = interp_testing::run_kernel(
      k, {}, &interp_testing::host_math(), on_workers(pool, 1, 4));
  ASSERT_TRUE(alone.run.ok) << alone.run.reason.c_str() << alone.compile_error;
  for (const std::uint32_t count : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(count) + " workers");
    const interp_testing::Outcome spread = interp_testing::run_kernel(
        k, {}, &interp_testing::host_math(), on_workers(pool, count, 4));
    ASSERT_TRUE(spread.run.ok) << spread.run.reason.c_str();
    EXPECT_TRUE(spread.guards_intact);
    kernel_table::expect_results(k, kernel_table::Executor::kInterpreter,
                                 spread.contents);
    EXPECT_EQ(spread.run.instructions, alone.run.instructions);
    ASSERT_EQ(spread.contents.buffers.size(), alone.contents.buffers.size());
    for (std::size_t b = 0; b < alone.contents.buffers.size(); ++b) {
      const kernel_table::Words& want = alone.contents.buffers[b];
      const kernel_table::Words& got = spread.contents.buffers[b];
      ASSERT_EQ(want.size(), got.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (racy(k, b, i)) continue;
        EXPECT_EQ(got[i], want[i]) << "buffer " << b << " word " << i;
      }
    }
    EXPECT_EQ(spread.contents.textures, alone.contents.textures);
  }
  // Batches of 4 lanes, or a workgroup each when the invocations must meet:
  // the caller runs the first, and with two or more left the workers had a
  // share.
  const interp_testing::CompiledKernel compiled =
      interp_testing::compile_wgsl(k.wgsl, k.overrides);
  ASSERT_NE(compiled.program, nullptr);
  const Program& p = *compiled.program;
  const std::uint64_t groups =
      std::uint64_t{k.groups[0]} * k.groups[1] * k.groups[2];
  const std::uint64_t batches =
      p.uses_barrier || p.code->workgroup_memory_size != 0
          ? groups
          : (groups * p.workgroup_size[0] * p.workgroup_size[1] *
                 p.workgroup_size[2] +
             3) /
                4;
  if (batches > 2) {
    EXPECT_GT(pool.fan_outs(), 0) << "no dispatch used the workers";
  }
}

INSTANTIATE_TEST_SUITE_P(InterpreterKernels, WorkersTest,
                         ::testing::Range(std::size_t{0},
                                          kernel_table::kernel_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return kernel_table::kernel_rows()[info.param].name;
                         });

// The budget is one pool for all workers: a dispatch that needs exactly the
// budget succeeds on any number of them, counting exactly that many
// instructions, and one instruction less fails on every number. In batches
// of one lane, two and three workers take runs of several batches at once,
// so a worker that runs short of fuel leaves batches of its run to finish.
TEST(InterpreterWorkers, ShareOneInstructionBudget) {
  const kernel_table::KernelRow& k =
      kernel_table::row_named("DivergentControlFlow");
  ThreadWorkers pool;
  const interp_testing::Outcome free_run = interp_testing::run_kernel(
      k, {}, &interp_testing::host_math(), on_workers(pool, 1, 4));
  ASSERT_TRUE(free_run.run.ok) << free_run.run.reason.c_str();
  const std::uint64_t needed = free_run.run.instructions;
  for (const auto& [count, lanes] :
       {std::pair{1u, 4u}, {2u, 4u}, {3u, 4u}, {8u, 4u}, {2u, 1u}, {3u, 1u}}) {
    SCOPED_TRACE(std::to_string(count) + " workers, batches of " +
                 std::to_string(lanes));
    RunLimits limits;
    limits.max_instructions = needed;
    const interp_testing::Outcome exact =
        interp_testing::run_kernel(k, limits, &interp_testing::host_math(),
                                   on_workers(pool, count, lanes));
    EXPECT_TRUE(exact.run.ok) << exact.run.reason.c_str();
    EXPECT_EQ(exact.run.instructions, needed);
    limits.max_instructions = needed - 1;
    const interp_testing::Outcome short_by_one =
        interp_testing::run_kernel(k, limits, &interp_testing::host_math(),
                                   on_workers(pool, count, lanes));
    EXPECT_FALSE(short_by_one.run.ok);
    EXPECT_NE(std::string(short_by_one.run.reason.c_str())
                  .find("RunLimits::max_instructions"),
              std::string::npos)
        << short_by_one.run.reason.c_str();
  }
}

// A loop that never ends in every invocation: the first worker to reach
// the loop budget stops the others, and the reason is the same every time.
TEST(InterpreterWorkers, TheFirstFailureStopsTheOthers) {
  kernel_table::KernelRow k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(16)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  var i = 0u;
  loop { out[gid.x] = i; i++; }
}
)";
  k.groups = {64, 1, 1};
  k.buffers = {{0, 0, kernel_table::zeros(1024)}};
  ThreadWorkers pool;
  RunLimits limits;
  limits.max_loop_iterations = 100;
  std::string first_reason;
  for (const std::uint32_t count : {1u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(count) + " workers");
    const interp_testing::Outcome outcome = interp_testing::run_kernel(
        k, limits, &interp_testing::host_math(), on_workers(pool, count, 16));
    ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
    EXPECT_FALSE(outcome.run.ok);
    EXPECT_TRUE(outcome.run.loop_budget_spent);
    if (first_reason.empty()) first_reason = outcome.run.reason.c_str();
    EXPECT_EQ(first_reason, outcome.run.reason.c_str());
    // Not every workgroup ran: the failure stopped the rest.
    std::size_t untouched = 0;
    for (const std::uint32_t w : outcome.contents.buffers[0]) {
      untouched += w == 0 ? 1 : 0;
    }
    EXPECT_GT(untouched, 16u * 8u);
  }
}

// With the default threshold a big dispatch uses the workers and a small
// one stays on the caller's thread; both compute the same.
TEST(InterpreterWorkers, FanOutOnlyWhenTheWorkIsWorthIt) {
  const interp_testing::CompiledKernel k = interp_testing::compile_wgsl(R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  var v = data[gid.x];
  for (var i = 0u; i < 4u; i++) { v = v * 1664525u + 1013904223u; }
  data[gid.x] = v;
}
)");
  ASSERT_NE(k.program, nullptr) << k.error;
  for (const std::uint32_t n : {256u, 1u << 16}) {
    SCOPED_TRACE(n);
    std::vector<std::uint32_t> data(n);
    for (std::uint32_t i = 0; i < n; ++i) data[i] = i;
    BoundResource r;
    r.data = reinterpret_cast<std::byte*>(data.data());
    r.size = data.size() * 4;
    DispatchBindings bindings;
    bindings.resources = {&r, 1};
    ThreadWorkers pool;
    Execution e;
    e.workers = pool.workers(4);
    const std::uint32_t groups[3] = {n / 64, 1, 1};
    const RunResult run = run_dispatch(*k.program, bindings, groups, {}, e);
    ASSERT_TRUE(run.ok) << run.reason.c_str();
    EXPECT_EQ(pool.fan_outs(), n > 256 ? 1 : 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t v = i;
      for (int j = 0; j < 4; ++j) v = v * 1664525u + 1013904223u;
      ASSERT_EQ(data[i], v) << i;
    }
  }
}

}  // namespace
}  // namespace gpu::software
