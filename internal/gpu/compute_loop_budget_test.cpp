// The loop budget (kLoopIterationBudget back-edges an invocation, over all
// its loops), on every backend: a kernel exactly at the budget runs every
// iteration and gives its result (on Mesa's drivers too, whose own limit
// of 65,535 would otherwise end it silently), and one back-edge more fails
// the submission with the same reason everywhere. Each loop form counts
// its back-edges: a `for`'s, a `loop` left by `break` or by `break if`, a
// `continue` (also one inside a switch, which leaves through a flag), a
// loop in a called function, and nested loops, whose counts add up; the
// zeroing of workgroup memory counts none, and that of private and
// function-scope arrays neither.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gpu/backend_support.h"
#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
namespace bu = buffer_usage;

constexpr std::uint32_t kBudget = kLoopIterationBudget;

// Each kernel counts its iterations into out[lane] (4 invocations, each
// with the whole budget: the count is per invocation).
constexpr std::string_view kPrelude = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 8>;
override n: u32;
override m: u32 = 1u;
)";

// n back-edges: the last one's condition fails.
constexpr std::string_view kFor = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  for (var i = 0u; i < n; i++) { c++; }
  out[id.x] = c;
})";

// n back-edges: n + 1 bodies, the last leaves by break.
constexpr std::string_view kLoopBreak = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  loop {
    if (c >= n) { break; }
    c++;
    if (c % 2u == 1u) { continue; }
  }
  out[id.x] = c;
})";

// n - 1 back-edges: the n-th body's break if holds.
constexpr std::string_view kBreakIf = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  loop {
    c++;
    continuing { break if c >= n; }
  }
  out[id.x] = c;
})";

// As kBreakIf, with half the iterations ended by a continue inside a
// switch.
constexpr std::string_view kContinueInSwitch = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  loop {
    switch (c % 2u) {
      case 0u: { c++; continue; }
      default: { c++; }
    }
    continuing { break if c >= n; }
  }
  out[id.x] = c;
})";

// n back-edges in a function the entry point calls, as a while loop.
constexpr std::string_view kInCall = R"(
fn spin(limit: u32) -> u32 {
  var c = 0u;
  while (c < limit) { c++; }
  return c;
}
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  out[id.x] = spin(n);
})";

// n outer and n * m inner back-edges.
constexpr std::string_view kNested = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  for (var i = 0u; i < n; i++) {
    for (var j = 0u; j < m; j++) { c++; }
  }
  out[id.x] = c;
})";

// A loop of n and one of m, one after the other: n + m back-edges.
constexpr std::string_view kTwoLoops = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  for (var i = 0u; i < n; i++) { c++; }
  for (var j = 0u; j < m; j++) { c++; }
  out[id.x] = c;
})";

// n back-edges beside 4000 elements of workgroup memory, which each
// invocation zeroes a thousand of in a loop of the GLSL's own: that loop
// counts nothing, as the interpreter's zeroing runs none.
constexpr std::string_view kForWithWorkgroupMemory = R"(
var<workgroup> tile: array<u32, 4000>;
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u,
                                    @builtin(local_invocation_index) li: u32) {
  var c = tile[li * 999u];
  for (var i = 0u; i < n; i++) { c++; }
  out[id.x] = c;
})";

// n back-edges beside a private array of 540 elements, which starts at
// zero: the zeroing is no loop on any backend, so it takes none of the 535
// iterations of slack Mesa's drivers leave past the budget (a loop of one
// store an element would take them all). Larger arrays cost the drivers
// tens of seconds here.
constexpr std::string_view kForWithPrivateArray = R"(
var<private> p: array<u32, 540>;
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  p[id.x * 7u + 7u] = 5u;
  var c = p[id.x * 111u];
  for (var i = 0u; i < n; i++) { c++; }
  out[id.x] = c;
})";

// n back-edges, each iteration declaring (and so zeroing) an array of 100
// elements, one element read before any is stored: c counts 1 + 0 an
// iteration.
constexpr std::string_view kArrayDeclaredInLoop = R"(
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) {
  var c = 0u;
  for (var i = 0u; i < n; i++) {
    var a: array<u32, 100>;
    a[i % 100u] = 1u;
    c += a[i % 100u] + a[(i + 1u + id.x) % 100u];
  }
  out[id.x] = c;
})";

struct BudgetCase {
  const char* name;
  std::string_view kernel;
  std::uint32_t n;
  std::uint32_t m;
  bool fits;
  std::uint32_t count;  // each invocation's result when it fits
};

// Every kernel at exactly the budget and one back-edge over it.
const BudgetCase kBudgetCases[] = {
    {"ForAtBudget", kFor, kBudget, 1, true, kBudget},
    {"ForOverBudget", kFor, kBudget + 1, 1, false, 0},
    {"LoopBreakAtBudget", kLoopBreak, kBudget, 1, true, kBudget},
    {"LoopBreakOverBudget", kLoopBreak, kBudget + 1, 1, false, 0},
    {"BreakIfAtBudget", kBreakIf, kBudget + 1, 1, true, kBudget + 1},
    {"BreakIfOverBudget", kBreakIf, kBudget + 2, 1, false, 0},
    {"ContinueInSwitchAtBudget", kContinueInSwitch, kBudget + 1, 1, true,
     kBudget + 1},
    {"ContinueInSwitchOverBudget", kContinueInSwitch, kBudget + 2, 1, false, 0},
    {"InCallAtBudget", kInCall, kBudget, 1, true, kBudget},
    {"InCallOverBudget", kInCall, kBudget + 1, 1, false, 0},
    // 250 * 259 + 250 = 65000 back-edges; 250 * 260 + 250 one loop's
    // worth over.
    {"NestedAtBudget", kNested, 250, 259, true, 250 * 259},
    {"NestedOverBudget", kNested, 250, 260, false, 0},
    {"TwoLoopsAtBudget", kTwoLoops, kBudget - 1000, 1000, true, kBudget},
    {"TwoLoopsOverBudget", kTwoLoops, kBudget - 1000, 1001, false, 0},
    {"WorkgroupZeroingAtBudget", kForWithWorkgroupMemory, kBudget, 1, true,
     kBudget},
    {"WorkgroupZeroingOverBudget", kForWithWorkgroupMemory, kBudget + 1, 1,
     false, 0},
    {"PrivateArrayAtBudget", kForWithPrivateArray, kBudget, 1, true, kBudget},
    {"PrivateArrayOverBudget", kForWithPrivateArray, kBudget + 1, 1, false, 0},
    {"ArrayDeclaredInLoopAtBudget", kArrayDeclaredInLoop, kBudget, 1, true,
     kBudget},
    {"ArrayDeclaredInLoopOverBudget", kArrayDeclaredInLoop, kBudget + 1, 1,
     false, 0},
};

class LoopBudget
    : public ::testing::TestWithParam<std::tuple<BackendKind, BudgetCase>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

TEST_P(LoopBudget, RunsWholeOrFailsWithTheBudget) {
  const BudgetCase& c = std::get<1>(GetParam());
  const std::string wgsl = std::string(kPrelude) + std::string(c.kernel);
  const ComputePipeline pipeline = device_.pipeline(
      wgsl, nullptr,
      {{"n", static_cast<double>(c.n)}, {"m", static_cast<double>(c.m)}});
  ASSERT_TRUE(pipeline);
  const Buffer out = device_.buffer(32, bu::kStorage | bu::kCopySrc);
  BindGroupEntry entry;
  entry.binding = 0;
  entry.buffer = out;
  const BindGroup group = device_.bind_group(pipeline, 0, {entry}).handle;
  ASSERT_TRUE(group);
  const Verdict got = device_.dispatch(pipeline, {group}, 2);
  if (c.fits) {
    ASSERT_EQ(got.status, Status::kOk) << got.reason;
    EXPECT_EQ(values_of<std::uint32_t>(device_.read(out, 32)),
              std::vector<std::uint32_t>(8, c.count));
    return;
  }
  EXPECT_EQ(got.status, Status::kExecutionFailed) << got.reason;
  EXPECT_NE(got.reason.find("an invocation ran past its loop budget of 65000 "
                            "iterations (kLoopIterationBudget)"),
            std::string::npos)
      << got.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Backends, LoopBudget,
    ::testing::Combine(::testing::ValuesIn(compute_test::kBackends),
                       ::testing::ValuesIn(kBudgetCases)),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace gpu
