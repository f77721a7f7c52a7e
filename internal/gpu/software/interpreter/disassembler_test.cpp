// The disassembler: every opcode prints as its table name, every operand
// kind in its own notation, the snprintf-like buffer contract at its exact
// lengths, and a compiled kernel as a whole listing.
#include "gpu/software/interpreter/disassembler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/disassembly_test_helpers.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"

namespace gpu::software {
namespace {

using interp_testing::compile_wgsl;
using interp_testing::CompiledKernel;
using interp_testing::disassembly;

Instr make(Op op, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0,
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

// The opcode whose table name is `name`, or kOpCount when none is.
std::uint32_t op_named(std::string_view name) {
  for (std::uint32_t i = 0; i < kOpCount; ++i) {
    if (op_name(static_cast<Op>(i)) == name) return i;
  }
  return kOpCount;
}

TEST(Disassembler, EveryOpcodeRoundTripsThroughItsName) {
  for (std::uint32_t i = 0; i < kOpCount; ++i) {
    const Op op = static_cast<Op>(i);
    const std::string text = disassembly(make(op, 3, 4, 5, 1, 1, 2));
    const std::string first_word = text.substr(0, text.find(' '));
    EXPECT_EQ(first_word, op_name(op)) << text;
    EXPECT_EQ(op_named(first_word), i) << text;
  }
}

struct Printed {
  const char* name;
  Instr in;
  const char* text;
};

class PrintedTest : public ::testing::TestWithParam<Printed> {};

TEST_P(PrintedTest, PrintsTheOperandsByKind) {
  EXPECT_EQ(disassembly(GetParam().in), GetParam().text);
}

const Printed kPrinted[] = {
    {"ReadAndWrite", make(Op::kAdd, 3, 4, 65535), "Add r3, r4, r65535"},
    {"Immediate", make(Op::kLoadK, 3, 0, 0, 0xffffffffu),
     "LoadK r3, #4294967295"},
    {"RangeAndCount", make(Op::kMovX, 3, 4, 5, 0, 2), "MovX r3, r4[], r5, n2"},
    {"WrittenRange", make(Op::kStX, 3, 6, 5, 0, 7), "StX r3, r6[], r5, n7"},
    {"CountInK", make(Op::kIdxS, 3, 4, 5, 4, 16), "IdxS r3, r4, r5, n4, #16"},
    {"TwoWrittenAndRegisterInK2", make(Op::kAtomicCmpXchg, 3, 4, 5, 8, 6, 3),
     "AtomicCmpXchg r3:2, r4, r5, #8, r6, m3"},
    {"FourWritten", make(Op::kTexLoad, 3, 4, 5, 6, 1, 6),
     "TexLoad r3:4, r4, r5, r6, #1, m6"},
    {"FourRead", make(Op::kTexStore, 8, 4, 5, 0, 0, 7),
     "TexStore r8:4, r4, r5, #0, m7"},
    {"RegisterInK", make(Op::kSelect, 3, 4, 5, 6), "Select r3, r4, r5, r6"},
    {"MathFunction", make(Op::kMath1, 3, 4, 0, 0), "Math1 r3, r4, sinf"},
    {"LastMathFunction",
     make(Op::kMath2, 3, 4, 5, static_cast<std::uint32_t>(MathFn::kPow)),
     "Math2 r3, r4, r5, powf"},
    {"NoSuchMathFunction", make(Op::kMath1, 3, 4, 0, kMathFnCount),
     "Math1 r3, r4, math?12"},
    {"Jump", make(Op::kJmp, 0, 0, 0, 12), "Jmp @12"},
    {"JumpInK2", make(Op::kJeqK, 3, 0, 0, 5, 9), "JeqK r3, #5, @9"},
    {"Region", make(Op::kLd, 3, 4, 0, 16, 0, 2), "Ld r3, r4, #16, m2"},
    {"RegionZero", make(Op::kSt, 3, 4, 0, 0, 0, 0), "St r3, r4, #0, m0"},
    {"NoOperands", make(Op::kRet), "Ret"},
    {"StrayUnusedFields", make(Op::kRet, 0, 2, 0, 1, 0, 0), "Ret ?b=2, ?k=1"},
    {"StrayUnusedK2", make(Op::kMov, 3, 4, 0, 0, 7), "Mov r3, r4, ?k2=7"},
    {"StrayRegion", make(Op::kMov, 3, 1, 0, 0, 0, 2), "Mov r3, r1, ?region=2"},
    {"NoSuchOpcode", make(static_cast<Op>(kOpCount), 3, 0, 0, 0, 5, 1),
     "op?122 a=3 b=0 c=0 k=0 k2=5 region=1"},
};

INSTANTIATE_TEST_SUITE_P(Disassembler, PrintedTest,
                         ::testing::ValuesIn(kPrinted),
                         [](const ::testing::TestParamInfo<Printed>& info) {
                           return info.param.name;
                         });

// The cases above print every operand kind and every region kind at least
// once.
TEST(Disassembler, PrintedCasesCoverEveryKind) {
  std::set<Field> fields;
  std::set<RegionKind> regions;
  for (const Printed& p : kPrinted) {
    if (static_cast<std::uint32_t>(p.in.op) >= kOpCount) continue;
    const OperandKinds kinds = operand_kinds(p.in.op);
    for (const Field f : {kinds.a, kinds.b, kinds.c, kinds.k, kinds.k2}) {
      fields.insert(f);
    }
    regions.insert(kinds.region == RegionKind::kNone ? RegionKind::kNone
                                                     : RegionKind::kMemory);
  }
  for (std::uint32_t k = 0; k < kFieldKindCount; ++k) {
    EXPECT_EQ(fields.count(static_cast<Field>(k)), 1u) << "field kind " << k;
  }
  // Every region kind prints alike (m and the number); both forms appear.
  EXPECT_EQ(regions.size(), 2u);
}

TEST(Disassembler, KeepsToTheBufferItIsGiven) {
  const Instr in = make(Op::kAdd, 3, 4, 5);
  const std::string_view full = "Add r3, r4, r5";
  char buffer[32];
  // Room for all of it and the NUL.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(disassemble_instr(in, buffer, full.size() + 1), full.size());
  EXPECT_EQ(std::string_view(buffer), full);
  // One short: the last character gives way to the NUL, nothing after it
  // is touched, and the result still says how long the whole text is.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(disassemble_instr(in, buffer, full.size()), full.size());
  EXPECT_EQ(std::string_view(buffer), full.substr(0, full.size() - 1));
  EXPECT_EQ(buffer[full.size()], 'x');
  // A single byte holds only the NUL; none writes nothing.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(disassemble_instr(in, buffer, 1), full.size());
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(disassemble_instr(in, buffer, 0), full.size());
  EXPECT_EQ(buffer[0], 'x');
}

// A kernel through the real front end and compiler: the listing names the
// entry point, the constant pool and every instruction, and the kernel
// computes what its source says (the listing in the message if not).
TEST(Disassembler, ListsACompiledKernel) {
  const CompiledKernel k = compile_wgsl(R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32, 4>;
@compute @workgroup_size(2)
fn main(@builtin(local_invocation_index) i: u32) {
  if (i < 1u) {
    data[3] = data[i] + 7u;
  }
}
)");
  ASSERT_NE(k.program, nullptr) << k.error;
  const std::string text = disassembly(*k.program);
  EXPECT_EQ(text, R"(workgroup size 2 x 1 x 1
entry @0, 8 registers, constants r0..r3, 3 regions, call depth 0
local_invocation_index = r4
r1 = #1
r2 = #7
r3 = #3
    0  JnLtU r4, r1, @5
    1  IdxU r5, r4, r0, n4, #4
    2  Ld r6, r5, #0, m2
    3  Add r7, r6, r2
    4  St r7, r0, #12, m2
    5  Ret
)");

  std::uint32_t words[4] = {5, 0, 0, 0};
  BoundResource r;
  r.data = reinterpret_cast<std::byte*>(words);
  r.size = sizeof words;
  DispatchBindings bindings;
  bindings.resources = {&r, 1};
  const std::uint32_t one[3] = {1, 1, 1};
  const RunResult run = run_dispatch(*k.program, bindings, one, {});
  ASSERT_TRUE(run.ok) << run.reason.c_str() << "\n" << text;
  EXPECT_EQ(words[3], 12u) << text;
}

}  // namespace
}  // namespace gpu::software
