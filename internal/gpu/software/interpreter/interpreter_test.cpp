// The interpreter against the kernel table (gpu/kernel_table.h), run
// through the real front end: parse_and_check -> compile_program ->
// run_dispatch, each result checked against the row's oracle. Every binding
// sits between guard bytes that must come out untouched. The same rows run
// on the three backends in gpu/compute_kernels_test.cpp; what only the
// interpreter can be asked (instruction budgets, bindings shorter than an
// element, bytecode) is tested here on its own. A failing kernel prints the
// bytecode it ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/kernel_table.h"
#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/disassembly_test_helpers.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"
#include "gpu/software/interpreter/kernel_run_test_helpers.h"

namespace gpu::software {
namespace {

using interp_testing::compile_wgsl;
using interp_testing::CompiledKernel;
using interp_testing::GuardedBytes;
using interp_testing::host_math;
using interp_testing::Outcome;
using interp_testing::run_kernel;
using interp_testing::Uniformity;
using kernel_table::BufferSpec;
using kernel_table::Contents;
using kernel_table::Executor;
using kernel_table::kernel_rows;
using kernel_table::random_words;
using kernel_table::Words;
using kernel_table::zeros;

using Kernel = kernel_table::KernelRow;

class KernelTest : public ::testing::TestWithParam<std::size_t> {};

Execution in_mode(ExecutionMode mode, std::uint32_t batch_lanes = 0) {
  Execution e;
  e.mode = mode;
  e.batch_lanes = batch_lanes;
  return e;
}

const char* mode_name(ExecutionMode mode) {
  return mode == ExecutionMode::kLanes ? "lane mode" : "one-at-a-time mode";
}

// Every row in both modes, each against the oracle, and lane mode charging
// the budget exactly what one invocation after another does.
TEST_P(KernelTest, MatchesTheComputationInCpp) {
  const Kernel& k = kernel_rows()[GetParam()];
  std::uint64_t instructions[2] = {};
  const ExecutionMode modes[2] = {ExecutionMode::kLanes,
                                  ExecutionMode::kOneAtATime};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(mode_name(modes[i]));
    const Outcome outcome = run_kernel(k, {}, &host_math(), in_mode(modes[i]));
    ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
    SCOPED_TRACE("the bytecode that ran:\n" + outcome.listing);
    ASSERT_TRUE(outcome.run.ok) << outcome.run.reason.c_str();
    EXPECT_TRUE(outcome.guards_intact)
        << "a binding's guard bytes were written";
    kernel_table::expect_results(k, Executor::kInterpreter, outcome.contents);
    instructions[i] = outcome.run.instructions;
  }
  EXPECT_EQ(instructions[0], instructions[1]);
}

// Batches of 1, 3 (a part of a workgroup, or parts of several) and 1024
// lanes: where batches start and end changes nothing but speed.
TEST_P(KernelTest, AnyBatchWidthGivesTheSameResults) {
  const Kernel& k = kernel_rows()[GetParam()];
  const Outcome reference =
      run_kernel(k, {}, &host_math(), in_mode(ExecutionMode::kOneAtATime));
  ASSERT_TRUE(reference.run.ok) << reference.run.reason.c_str();
  for (const std::uint32_t width : {1u, 3u, 1024u}) {
    SCOPED_TRACE(width);
    const Outcome outcome =
        run_kernel(k, {}, &host_math(), in_mode(ExecutionMode::kLanes, width));
    ASSERT_TRUE(outcome.run.ok) << outcome.run.reason.c_str();
    EXPECT_TRUE(outcome.guards_intact);
    kernel_table::expect_results(k, Executor::kInterpreter, outcome.contents);
    EXPECT_EQ(outcome.run.instructions, reference.run.instructions);
  }
}

INSTANTIATE_TEST_SUITE_P(InterpreterKernels, KernelTest,
                         ::testing::Range(std::size_t{0}, kernel_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return kernel_rows()[info.param].name;
                         });

// The table's OutOfBounds row with its vec4u array bound with 10 bytes:
// less than one element, and not whole words (the layer refuses such a
// binding, so only the interpreter meets it). Element 0's x and y are
// inside the binding, z and w are not: their stores drop, their loads read
// 0, and the guards right behind the binding hold.
TEST(InterpreterBindings,
     AnElementPartlyOutsideItsBindingKeepsToTheBytesInside) {
  Kernel k = kernel_table::row_named("OutOfBounds");
  ASSERT_EQ(k.buffers[4].binding, 4u);
  k.buffers[4].words = zeros(2);
  k.buffers[4].bound = 10;
  const auto whole_elements = k.expect;
  k.expect = [whole_elements](Contents& c) {
    whole_elements(c);
    c.buffers[4] = {1, 2};
    Words& out = c.buffers[3];
    out[3] = 0 + 1 * 10 + 0 * 100;
    out[4] = 0 * 100 + 2;
  };
  const Outcome outcome = run_kernel(k);
  ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
  SCOPED_TRACE("the bytecode that ran:\n" + outcome.listing);
  ASSERT_TRUE(outcome.run.ok) << outcome.run.reason.c_str();
  EXPECT_TRUE(outcome.guards_intact) << "a binding's guard bytes were written";
  kernel_table::expect_results(k, Executor::kInterpreter, outcome.contents);
}

TEST(InterpreterRobustness, AnyBufferSizeKeepsEveryAccessInsideItsBinding) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Kernel& original : kernel_rows()) {
    for (int round = 0; round < 6; ++round) {
      Kernel k = original;
      for (BufferSpec& b : k.buffers) {
        const std::size_t full = b.words.size() * 4;
        const std::size_t cut = round == 0 ? 0 : next() % (full + 9);
        b.words = random_words((cut + 3) / 4, next());
        b.bound = cut;
      }
      RunLimits limits;
      limits.max_instructions = 2000000;
      const Outcome outcome = run_kernel(k, limits);
      ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
      EXPECT_TRUE(outcome.guards_intact)
          << k.name << ", round " << round << "\n"
          << outcome.listing;
      if (!outcome.run.ok) {
        EXPECT_NE(std::string(outcome.run.reason.c_str()).find("budget"),
                  std::string::npos)
            << k.name << ": " << outcome.run.reason.c_str() << "\n"
            << outcome.listing;
      }
    }
  }
}

// --- limits and refusals

TEST(InterpreterLimits, AnInfiniteLoopStopsAtTheInstructionBudget) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(2)
fn main(@builtin(local_invocation_index) li: u32) {
  var i = 0u;
  loop {
    out[li] = i;
    i++;
  }
}
)";
  k.buffers = {{0, 0, zeros(2)}};
  RunLimits limits;
  limits.max_instructions = 10000;
  const Outcome outcome = run_kernel(k, limits);
  ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
  EXPECT_FALSE(outcome.run.ok);
  EXPECT_NE(std::string(outcome.run.reason.c_str())
                .find("RunLimits::max_instructions"),
            std::string::npos)
      << outcome.run.reason.c_str();
  EXPECT_EQ(outcome.run.instructions, limits.max_instructions);
  // It ran up to the budget: the first invocation counted up meanwhile.
  EXPECT_GT(outcome.contents.buffers[0][0], 100u);
  EXPECT_TRUE(outcome.guards_intact);
}

TEST(InterpreterLimits, ABudgetLargeEnoughLetsTheSameKernelFinish) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
  for (var i = 0u; i < 1000u; i++) { out[0] += i; }
}
)";
  k.buffers = {{0, 0, zeros(1)}};
  RunLimits limits;
  limits.max_instructions = 100000;
  const Outcome outcome = run_kernel(k, limits);
  ASSERT_TRUE(outcome.run.ok)
      << outcome.run.reason.c_str() << outcome.compile_error;
  EXPECT_EQ(outcome.contents.buffers[0][0], 999u * 1000u / 2u);
  EXPECT_LT(outcome.run.instructions, limits.max_instructions);
  EXPECT_GT(outcome.run.instructions, 1000u);
}

// Bytecode the compiler must never emit, refused before it could run.
struct BadCode {
  const char* name;
  Instr instr;  // placed before a final kRet
  const char* reason;
};

class ValidatorTest : public ::testing::TestWithParam<BadCode> {};

TEST_P(ValidatorTest, RefusesTheInstruction) {
  // Registers: 0 zero, 1-2 constants, 3-9 writable. Regions: invocation,
  // workgroup, a read-only buffer (2), a texture (3), a read-only buffer
  // ending in a runtime-sized array (4).
  const std::uint32_t constants[3] = {0, 7, 9};
  const std::uint8_t flags[5] = {
      region_flag::kWritable, region_flag::kWritable, region_flag::kBuffer,
      region_flag::kTexture, region_flag::kBuffer | region_flag::kRuntimeArray};
  Instr instrs[2] = {GetParam().instr, {}};
  instrs[1].op = Op::kRet;
  Code code = {};
  code.instrs = instrs;
  code.instr_count = 2;
  code.register_count = 10;
  code.constant_end = 3;
  code.constants = constants;
  code.region_count = 5;
  code.region_flags = flags;
  Reason reason;
  EXPECT_FALSE(validate_code(code, reason));
  EXPECT_NE(std::string(reason.c_str()).find(GetParam().reason),
            std::string::npos)
      << reason.c_str();
  // The same code with a harmless first instruction passes.
  instrs[0] = {};
  instrs[0].op = Op::kMov;
  instrs[0].a = 3;
  instrs[0].b = 1;
  Reason fine;
  EXPECT_TRUE(validate_code(code, fine)) << fine.c_str();
}

Instr make(Op op, std::uint16_t a, std::uint16_t b = 0, std::uint16_t c = 0,
           std::uint32_t k = 0, std::uint32_t k2 = 0, std::uint8_t region = 0) {
  Instr in = {};
  in.op = op;
  in.a = a;
  in.b = b;
  in.c = c;
  in.k = k;
  in.k2 = k2;
  in.region = region;
  return in;
}

INSTANTIATE_TEST_SUITE_P(
    InterpreterValidator, ValidatorTest,
    ::testing::Values(
        BadCode{"ReadOutsideTheFile", make(Op::kAdd, 3, 4, 10),
                "outside the file"},
        BadCode{"WriteToAConstant", make(Op::kMov, 2, 3), "writable registers"},
        BadCode{"WriteToTheZeroRegister", make(Op::kAddF, 0, 3, 4),
                "writable registers"},
        BadCode{"JumpOutOfTheCode", make(Op::kJmp, 0, 0, 0, 2), "jump out"},
        BadCode{"IndexedRangePastTheFile", make(Op::kMovX, 3, 8, 4, 0, 3),
                "range outside"},
        BadCode{"IndexedWriteToConstants", make(Op::kStX, 3, 1, 4, 0, 2),
                "constant registers"},
        BadCode{"StoreToAReadOnlyBuffer", make(Op::kSt, 3, 4, 0, 0, 0, 2),
                "region of the wrong kind"},
        BadCode{"FusedStoreToAReadOnlyArray",
                make(Op::kStRtU, 3, 4, 0, 0, 4, 4), "region of the wrong kind"},
        BadCode{"FusedLoadWithoutARuntimeArray",
                make(Op::kLdRtU, 3, 4, 0, 0, 4, 2), "region of the wrong kind"},
        BadCode{"LoadFromATexture", make(Op::kLd, 3, 4, 0, 0, 0, 3),
                "region of the wrong kind"},
        BadCode{"RegionPastTheBindings", make(Op::kLd, 3, 4, 0, 0, 0, 9),
                "region of the wrong kind"},
        BadCode{"TexelWritePastTheFile", make(Op::kTexLoad, 7, 3, 4, 5, 0, 3),
                "writable registers"},
        BadCode{"UnusedFieldSet", make(Op::kRet, 0, 0, 0, 1), "unused operand"},
        BadCode{"UnknownMathFunction", make(Op::kMath1, 3, 4, 0, 99),
                "math function"},
        BadCode{"UnknownOpcode", make(static_cast<Op>(250), 3),
                "unknown opcode"}),
    [](const ::testing::TestParamInfo<BadCode>& info) {
      return info.param.name;
    });

TEST(InterpreterValidator, RefusesCodeThatRunsOffItsEnd) {
  const std::uint32_t constants[1] = {0};
  const std::uint8_t flags[2] = {region_flag::kWritable,
                                 region_flag::kWritable};
  const Instr instrs[1] = {make(Op::kMov, 1, 0)};
  Code code = {};
  code.instrs = instrs;
  code.instr_count = 1;
  code.register_count = 2;
  code.constant_end = 1;
  code.constants = constants;
  code.region_count = 2;
  code.region_flags = flags;
  Reason reason;
  EXPECT_FALSE(validate_code(code, reason));
  EXPECT_NE(std::string(reason.c_str()).find("runs off its end"),
            std::string::npos)
      << reason.c_str();
}

TEST(InterpreterPrograms, EachEntryPointOfAModuleRunsAlone) {
  const char* wgsl = R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
fn scaled(v: u32, by: u32) -> u32 { return v * by + 1u; }
@compute @workgroup_size(4)
fn fill(@builtin(global_invocation_id) g: vec3u) { data[g.x] = scaled(g.x, 10u); }
@compute @workgroup_size(2)
fn twice(@builtin(global_invocation_id) g: vec3u) { data[g.x] = scaled(data[g.x], 2u); }
)";
  const CompiledKernel fill = compile_wgsl(wgsl, {}, "fill");
  const CompiledKernel twice = compile_wgsl(wgsl, {}, "twice");
  ASSERT_NE(fill.program, nullptr) << fill.error;
  ASSERT_NE(twice.program, nullptr) << twice.error;
  EXPECT_EQ(fill.program->workgroup_size[0], 4u);
  EXPECT_EQ(twice.program->workgroup_size[0], 2u);
  GuardedBytes memory(std::size_t{8} * 4);
  BoundResource r;
  r.data = memory.data();
  r.size = memory.size();
  DispatchBindings bindings;
  bindings.resources = {&r, 1};
  const std::uint32_t two[3] = {2, 1, 1};
  const std::uint32_t three[3] = {3, 1, 1};
  ASSERT_TRUE(run_dispatch(*fill.program, bindings, two, {}).ok);
  // Six of the eight words get doubled; the same program runs again.
  ASSERT_TRUE(run_dispatch(*twice.program, bindings, three, {}).ok);
  ASSERT_TRUE(run_dispatch(*twice.program, bindings, three, {}).ok);
  Words got(8);
  std::memcpy(got.data(), memory.data(), 32);
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t filled = i * 10 + 1;
    EXPECT_EQ(got[i], i < 6 ? (filled * 2 + 1) * 2 + 1 : filled) << i;
  }
  EXPECT_TRUE(memory.guards_intact());
}

struct Refusal {
  const char* name;
  std::string wgsl;
  bool bind_texture_as_buffer;
  bool without_math;
  bool skip_binding;
  const char* reason;  // a part of the reason
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, FailsWithAReason) {
  const Refusal& r = GetParam();
  const CompiledKernel compiled = compile_wgsl(r.wgsl);
  std::string reason = compiled.error;
  if (compiled.program != nullptr) {
    std::vector<std::byte> memory(64);
    std::vector<BoundResource> resources;
    if (!r.skip_binding) {
      BoundResource b;
      b.data = memory.data();
      b.size = memory.size();
      resources.push_back(b);
    }
    DispatchBindings bindings;
    bindings.resources = resources;
    bindings.math = r.without_math ? nullptr : &host_math();
    const std::uint32_t groups[3] = {1, 1, 1};
    const RunResult run = run_dispatch(*compiled.program, bindings, groups, {});
    EXPECT_FALSE(run.ok);
    reason = run.reason.c_str();
  }
  EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    InterpreterRefusals, RefusalTest,
    ::testing::Values(
        Refusal{
            "MissingBinding",
            "@group(0) @binding(0) var<storage, read_write> o: array<u32>;\n"
            "@compute @workgroup_size(1) fn main() { o[0] = 1u; }",
            false, false, true, "binding (group 0, binding 0) is not bound"},
        Refusal{"BufferForATexture",
                "@group(0) @binding(0) var t: texture_2d<f32>;\n"
                "@compute @workgroup_size(1) fn main() { _ = textureLoad(t, "
                "vec2i(0), 0); }",
                true, false, false, "needs a texture, not a buffer"},
        Refusal{
            "MissingMathFunction",
            "@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
            "@compute @workgroup_size(1) fn main() { o[0] = atan2(o[1], o[2]); "
            "}",
            false, true, false, "atan2f"},
        Refusal{
            "ValueTooLargeForRegisters",
            "@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
            "@compute @workgroup_size(1) fn main() {\n"
            "  var big: array<f32, 70000>;\n"
            "  big[3] = o[0];\n"
            "  let copy = big;\n"
            "  o[1] = copy[3];\n"
            "}",
            false, false, false, "too large for registers"},
        Refusal{"WorkgroupTooLarge",
                "@compute @workgroup_size(64, 32) fn main() {}", false, false,
                false, "invocations per workgroup"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      return info.param.name;
    });

// --- lanes

// One workgroup on one thread: atomicAdd hands out its old values in
// local_invocation_index order in both modes (the lanes of one instruction
// apply theirs in lane order), also with every third lane gone, and after
// an if/else that parted the others: lane mode must have joined them again
// before the atomic, or the lanes of one side would take theirs first.
TEST(InterpreterLanes, AtomicsApplyInLaneOrder) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> counter: atomic<u32>;
@group(0) @binding(1) var<storage, read_write> order: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) li: u32) {
  if (li % 3u == 1u) { return; }
  var v = 0u;
  if (li % 2u == 0u) { v = li * 3u; } else { v = li + 7u; }
  let s = atomicAdd(&counter, 1u);
  order[s] = li + (v & 0u);
}
)";
  k.buffers = {{0, 0, zeros(1)}, {0, 1, zeros(64)}};
  Words expected(64, 0);
  std::uint32_t count = 0;
  for (std::uint32_t li = 0; li < 64; ++li) {
    if (li % 3 != 1) expected[count++] = li;
  }
  for (const ExecutionMode mode :
       {ExecutionMode::kLanes, ExecutionMode::kOneAtATime}) {
    SCOPED_TRACE(mode_name(mode));
    const Outcome outcome = run_kernel(k, {}, &host_math(), in_mode(mode));
    ASSERT_TRUE(outcome.run.ok)
        << outcome.run.reason.c_str() << outcome.compile_error;
    EXPECT_EQ(outcome.contents.buffers[0][0], count);
    EXPECT_EQ(outcome.contents.buffers[1], expected);
  }
}

// Lanes that leave a loop early while the others wait at the barrier in
// it: a barrier waits for every invocation that has not finished, also
// those on another path. The front end refuses such a barrier as
// non-uniform, so the kernel skips that analysis: the interpreter must
// still schedule whatever validated bytecode reaches it, and keeps the
// rounds of one-at-a-time mode. Lane 0 takes
// three turns round the loop; the others leave at once and store their
// mark, which lane 0 reads after the barrier of its first turn.
TEST(InterpreterLanes, ABarrierWaitsForLanesOnAnotherPath) {
  Kernel k;
  k.wgsl = R"(
var<workgroup> marks: array<u32, 16>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(16)
fn main(@builtin(local_invocation_index) li: u32) {
  var turns = 1u;
  if (li == 0u) { turns = 3u; }
  var seen = 0u;
  for (var t = 1u; t < turns; t++) {
    workgroupBarrier();
    seen += marks[15];
  }
  marks[li] = li + 100u;
  out[li] = seen;
}
)";
  k.buffers = {{0, 0, zeros(16)}};
  EXPECT_NE(run_kernel(k).compile_error.find(
                "'workgroupBarrier' must only be called from uniform control "
                "flow"),
            std::string::npos);
  for (const ExecutionMode mode :
       {ExecutionMode::kLanes, ExecutionMode::kOneAtATime}) {
    SCOPED_TRACE(mode_name(mode));
    const Outcome outcome =
        run_kernel(k, {}, &host_math(), in_mode(mode), Uniformity::kNotChecked);
    ASSERT_TRUE(outcome.run.ok)
        << outcome.run.reason.c_str() << outcome.compile_error;
    // Both of lane 0's reads come after lane 15 stored its mark.
    EXPECT_EQ(outcome.contents.buffers[0][0], 2u * 115u);
    for (std::size_t i = 1; i < 16; ++i) {
      EXPECT_EQ(outcome.contents.buffers[0][i], 0u) << i;
    }
  }
}

// One lane of 64 loops 1000 times, the others 10: a loop budget of exactly
// 1000 back-edges lets it finish, 999 stops the dispatch, in both modes and
// at every batch width (the count is the lane's own, not the batch's).
TEST(InterpreterLanes, TheLoopBudgetIsEachInvocationsOwn) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) li: u32) {
  var n = 10u;
  if (li == 37u) { n = 1000u; }
  var s = 0u;
  for (var i = 0u; i < n; i++) { s += i; }
  out[li] = s;
}
)";
  k.buffers = {{0, 0, zeros(64)}};
  for (const Execution& e :
       {in_mode(ExecutionMode::kLanes), in_mode(ExecutionMode::kLanes, 8),
        in_mode(ExecutionMode::kOneAtATime)}) {
    SCOPED_TRACE(mode_name(e.mode));
    RunLimits limits;
    limits.max_loop_iterations = 1000;
    const Outcome enough = run_kernel(k, limits, &host_math(), e);
    ASSERT_TRUE(enough.run.ok)
        << enough.run.reason.c_str() << enough.compile_error;
    EXPECT_EQ(enough.contents.buffers[0][37], 999u * 1000u / 2u);
    EXPECT_EQ(enough.contents.buffers[0][36], 45u);
    limits.max_loop_iterations = 999;
    const Outcome short_by_one = run_kernel(k, limits, &host_math(), e);
    EXPECT_FALSE(short_by_one.run.ok);
    EXPECT_TRUE(short_by_one.run.loop_budget_spent);
  }
}

// The instruction budget charged per lane: a dispatch needing exactly the
// budget succeeds in lane mode, one instruction less fails, as one at a
// time.
TEST(InterpreterLanes, TheInstructionBudgetCountsEveryLane) {
  const Kernel& k = kernel_table::row_named("DivergentControlFlow");
  const Outcome free_run =
      run_kernel(k, {}, &host_math(), in_mode(ExecutionMode::kOneAtATime));
  ASSERT_TRUE(free_run.run.ok) << free_run.run.reason.c_str();
  const std::uint64_t needed = free_run.run.instructions;
  for (const ExecutionMode mode :
       {ExecutionMode::kLanes, ExecutionMode::kOneAtATime}) {
    SCOPED_TRACE(mode_name(mode));
    RunLimits limits;
    limits.max_instructions = needed;
    const Outcome exact = run_kernel(k, limits, &host_math(), in_mode(mode));
    EXPECT_TRUE(exact.run.ok) << exact.run.reason.c_str();
    EXPECT_EQ(exact.run.instructions, needed);
    limits.max_instructions = needed - 1;
    const Outcome short_by_one =
        run_kernel(k, limits, &host_math(), in_mode(mode));
    EXPECT_FALSE(short_by_one.run.ok);
    EXPECT_FALSE(short_by_one.run.loop_budget_spent);
  }
}

}  // namespace
}  // namespace gpu::software
