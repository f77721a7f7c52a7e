// The opcode table against the validator: every opcode's row has a rule
// for each field, and each operand kind's rule holds exactly at its
// boundary (the register count, the constant pool's end, the code's length,
// the region count).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/disassembly_test_helpers.h"
#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {
namespace {

using interp_testing::disassembly;

// Registers: 0 zero, 1-2 constants, 3-15 writable. Code: the instruction
// under test, then a kRet (jump targets 0 and 1). Regions: invocation,
// workgroup, then one binding of each kind, a storage texture last.
constexpr std::uint32_t kRegisters = 16;
constexpr std::uint32_t kConstantEnd = 3;
constexpr std::uint32_t kInstrCount = 2;
constexpr std::uint8_t kReadOnlyBuffer = 2;
constexpr std::uint8_t kWritableBuffer = 3;
constexpr std::uint8_t kReadOnlyRuntime = 4;
constexpr std::uint8_t kWritableRuntime = 5;
constexpr std::uint8_t kTextureBinding = 6;
constexpr std::uint8_t kStorageTextureBinding = 7;
constexpr std::uint32_t kRegionCount = 8;
// The length kRange and kWriteRange fields are checked with (the row's
// kCount field) unless a case says otherwise.
constexpr std::uint32_t kRangeLength = 2;

class OneInstruction {
 public:
  explicit OneInstruction(const Instr& in) {
    instrs_[0] = in;
    instrs_[1] = {};
    instrs_[1].op = Op::kRet;
    code_.instrs = instrs_;
    code_.instr_count = kInstrCount;
    code_.register_count = kRegisters;
    code_.constant_end = kConstantEnd;
    code_.constants = constants_;
    code_.region_count = kRegionCount;
    code_.region_flags = flags_;
  }
  // "" when the code passes, else the validator's reason.
  std::string refusal() const {
    Reason reason;
    if (validate_code(code_, reason)) return "";
    return reason.c_str();
  }
  const Code& code() const { return code_; }

 private:
  const std::uint32_t constants_[kConstantEnd] = {0, 7, 9};
  const std::uint8_t flags_[kRegionCount] = {
      region_flag::kWritable,
      region_flag::kWritable,
      region_flag::kBuffer,
      region_flag::kBuffer | region_flag::kWritable,
      region_flag::kBuffer | region_flag::kRuntimeArray,
      region_flag::kBuffer | region_flag::kRuntimeArray |
          region_flag::kWritable,
      region_flag::kTexture,
      region_flag::kStorageTexture | region_flag::kWritable};
  Instr instrs_[kInstrCount] = {};
  Code code_ = {};
};

std::uint32_t valid_operand(Field kind) {
  switch (kind) {
    case Field::kUnused:
    case Field::kImm:
    case Field::kJump:
    case Field::kMath:
      return 0;
    case Field::kCount:
      return kRangeLength;
    default:
      return kConstantEnd;  // a register every register kind accepts
  }
}

std::uint8_t valid_region(RegionKind kind) {
  switch (kind) {
    case RegionKind::kNone:
      return 0;
    case RegionKind::kMemory:
      return kReadOnlyBuffer;
    case RegionKind::kWritable:
      return kWritableBuffer;
    case RegionKind::kRuntime:
      return kReadOnlyRuntime;
    case RegionKind::kRuntimeWritable:
      return kWritableRuntime;
    case RegionKind::kTexture:
    case RegionKind::kAnyTexture:
      return kTextureBinding;
    case RegionKind::kStorageTexture:
      return kStorageTextureBinding;
  }
  return 0;
}

// The first value past each kind's boundary, or false for kImm, which has
// none.
bool first_invalid_operand(Field kind, std::uint32_t& v) {
  switch (kind) {
    case Field::kUnused:
      v = 1;
      return true;
    case Field::kRead:
    case Field::kWrite:
      v = kRegisters;
      return true;
    case Field::kWrite2:
      v = kRegisters - 1;
      return true;
    case Field::kRead4:
    case Field::kWrite4:
      v = kRegisters - 3;
      return true;
    case Field::kRange:
    case Field::kWriteRange:
      v = kRegisters - kRangeLength + 1;
      return true;
    case Field::kCount:
      v = 0;
      return true;
    case Field::kJump:
      v = kInstrCount;
      return true;
    case Field::kMath:
      v = kMathFnCount;
      return true;
    case Field::kImm:
      return false;
  }
  return false;
}

Instr valid_instr(Op op) {
  const OperandKinds kinds = operand_kinds(op);
  Instr in = {};
  in.op = op;
  in.a = static_cast<std::uint16_t>(valid_operand(kinds.a));
  in.b = static_cast<std::uint16_t>(valid_operand(kinds.b));
  in.c = static_cast<std::uint16_t>(valid_operand(kinds.c));
  in.k = valid_operand(kinds.k);
  in.k2 = valid_operand(kinds.k2);
  in.region = valid_region(kinds.region);
  return in;
}

Field field_kind(const OperandKinds& kinds, int field) {
  const Field all[5] = {kinds.a, kinds.b, kinds.c, kinds.k, kinds.k2};
  return all[field];
}

void set_field(Instr& in, int field, std::uint32_t v) {
  switch (field) {
    case 0:
      in.a = static_cast<std::uint16_t>(v);
      break;
    case 1:
      in.b = static_cast<std::uint16_t>(v);
      break;
    case 2:
      in.c = static_cast<std::uint16_t>(v);
      break;
    case 3:
      in.k = v;
      break;
    case 4:
      in.k2 = v;
      break;
    default:
      in.region = static_cast<std::uint8_t>(v);
      break;
  }
}

constexpr const char* kFieldNames[6] = {"a", "b", "c", "k", "k2", "region"};

Op op_at(std::uint32_t i) { return static_cast<Op>(i); }

TEST(OpcodeTable, NamesAreDistinctAndFollowTheEnumerators) {
  std::set<std::string_view> seen;
  for (std::uint32_t i = 0; i < kOpCount; ++i) {
    const std::string_view name = op_name(op_at(i));
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  // The ends and a few from the middle: an offset computed one name off
  // would shift them all.
  EXPECT_EQ(op_name(Op::kMov), "Mov");
  EXPECT_EQ(op_name(Op::kLoadK), "LoadK");
  EXPECT_EQ(op_name(Op::kFirstTrailingBit), "FirstTrailingBit");
  EXPECT_EQ(op_name(Op::kAtomicCmpXchg), "AtomicCmpXchg");
  EXPECT_EQ(op_name(Op::kJnLeF), "JnLeF");
  EXPECT_EQ(op_name(Op::kBarrier), "Barrier");
  EXPECT_EQ(static_cast<std::uint32_t>(Op::kBarrier) + 1, kOpCount);
  // Exactly one past the last opcode is no opcode.
  EXPECT_EQ(op_name(op_at(kOpCount)), "");
  EXPECT_EQ(op_name(op_at(255)), "");
}

// Every opcode has a rule for every field: with each field valid for its
// kind the instruction passes, and with any one field just past its kind's
// boundary it is refused.
TEST(OpcodeTable, EveryOpcodeHasARuleForEachField) {
  for (std::uint32_t i = 0; i < kOpCount; ++i) {
    const Op op = op_at(i);
    const Instr valid = valid_instr(op);
    EXPECT_EQ(OneInstruction(valid).refusal(), "")
        << op_name(op) << ": " << disassembly(valid);
    const OperandKinds kinds = operand_kinds(op);
    for (int field = 0; field < 5; ++field) {
      std::uint32_t bad = 0;
      if (!first_invalid_operand(field_kind(kinds, field), bad)) continue;
      Instr in = valid;
      set_field(in, field, bad);
      EXPECT_NE(OneInstruction(in).refusal(), "")
          << op_name(op) << " field " << kFieldNames[field] << ": "
          << disassembly(in);
    }
    Instr in = valid;
    in.region = kinds.region == RegionKind::kNone ? 1 : kRegionCount;
    EXPECT_NE(OneInstruction(in).refusal(), "")
        << op_name(op) << " region: " << disassembly(in);
  }
}

TEST(OpcodeTable, ABytePastTheLastOpcodeIsRefused) {
  Instr in = {};
  in.op = op_at(kOpCount);
  EXPECT_NE(OneInstruction(in).refusal().find("unknown opcode"),
            std::string::npos);
  in.op = op_at(kOpCount - 1);
  EXPECT_EQ(OneInstruction(in).refusal(), "");
}

// One operand kind at its boundary: the opcode's field `field` (0-4 a, b, c,
// k, k2; 5 region) takes each of accepted and is refused for each of
// refused, with a reason that contains `reason`.
struct KindBoundary {
  const char* name;
  Op op;
  int field;
  std::vector<std::uint32_t> accepted;
  std::vector<std::uint32_t> refused;
  const char* reason;
  std::uint32_t range_length = kRangeLength;  // the row's kCount field
};

class KindBoundaryTest : public ::testing::TestWithParam<KindBoundary> {};

Instr boundary_instr(const KindBoundary& row, std::uint32_t v) {
  Instr in = valid_instr(row.op);
  const OperandKinds kinds = operand_kinds(row.op);
  for (int f = 0; f < 5; ++f) {
    if (field_kind(kinds, f) == Field::kCount)
      set_field(in, f, row.range_length);
  }
  set_field(in, row.field, v);
  return in;
}

TEST_P(KindBoundaryTest, HoldsExactlyAtTheLimit) {
  const KindBoundary& row = GetParam();
  for (const std::uint32_t v : row.accepted) {
    const Instr in = boundary_instr(row, v);
    EXPECT_EQ(OneInstruction(in).refusal(), "") << v << ": " << disassembly(in);
  }
  for (const std::uint32_t v : row.refused) {
    const Instr in = boundary_instr(row, v);
    EXPECT_NE(OneInstruction(in).refusal().find(row.reason), std::string::npos)
        << v << ": " << disassembly(in) << ": " << OneInstruction(in).refusal();
  }
}

constexpr std::uint32_t kAllOnes = 0xffffffffu;

const KindBoundary kKindBoundaries[] = {
    {"Unused", Op::kRet, 3, {0}, {1, kAllOnes}, "unused operand"},
    {"Read",
     Op::kAdd,
     2,
     {0, kRegisters - 1},
     {kRegisters},
     "outside the file"},
    {"WriteAboveTheConstants",
     Op::kMov,
     0,
     {kConstantEnd, kRegisters - 1},
     {0, kConstantEnd - 1, kRegisters, 65535},
     "writable registers"},
    {"Write2",
     Op::kAtomicCmpXchg,
     0,
     {kConstantEnd, kRegisters - 2},
     {kConstantEnd - 1, kRegisters - 1},
     "writable registers"},
    {"Read4",
     Op::kTexStore,
     0,
     {0, kRegisters - 4},
     {kRegisters - 3},
     "outside the file"},
    {"Write4",
     Op::kTexLoad,
     0,
     {kConstantEnd, kRegisters - 4},
     {kConstantEnd - 1, kRegisters - 3},
     "writable registers"},
    {"Imm", Op::kLoadK, 3, {0, kAllOnes}, {}, ""},
    {"Jump", Op::kJmp, 3, {0, kInstrCount - 1}, {kInstrCount}, "jump out"},
    {"JumpInK2", Op::kJeqK, 4, {kInstrCount - 1}, {kInstrCount}, "jump out"},
    {"Math",
     Op::kMath2,
     3,
     {kMathFnCount - 1},
     {kMathFnCount, kAllOnes},
     "math function"},
    {"Range",
     Op::kMovX,
     1,
     {0, kRegisters - kRangeLength},
     {kRegisters - kRangeLength + 1},
     "range outside"},
    // A range as long as a u32 allows: its end must not wrap around.
    {"RangeLengthNearTheTop",
     Op::kMovX,
     1,
     {},
     {kConstantEnd},
     "range outside",
     kAllOnes - 1},
    {"RangeAsLongAsTheFile",
     Op::kMovX,
     1,
     {0},
     {1},
     "range outside",
     kRegisters},
    {"WriteRangeAboveTheConstants",
     Op::kStX,
     1,
     {kConstantEnd, kRegisters - kRangeLength},
     {kConstantEnd - 1},
     "constant registers"},
    {"WriteRangeInTheFile",
     Op::kStX,
     1,
     {},
     {kRegisters - kRangeLength + 1},
     "range outside"},
    {"Count", Op::kIdxU, 3, {1, kAllOnes}, {0}, "empty index range"},
    {"RegionUnused", Op::kAdd, 5, {0}, {1, 255}, "wrong kind"},
    {"RegionMemory",
     Op::kLd,
     5,
     {0, 1, kReadOnlyBuffer, kWritableBuffer, kReadOnlyRuntime,
      kWritableRuntime},
     {kTextureBinding, kStorageTextureBinding, kRegionCount},
     "wrong kind"},
    {"RegionWritable",
     Op::kSt,
     5,
     {0, 1, kWritableBuffer, kWritableRuntime},
     {kReadOnlyBuffer, kReadOnlyRuntime, kStorageTextureBinding, kRegionCount},
     "wrong kind"},
    {"RegionRuntime",
     Op::kLdRtU,
     5,
     {kReadOnlyRuntime, kWritableRuntime},
     {0, 1, kReadOnlyBuffer, kWritableBuffer, kTextureBinding, kRegionCount},
     "wrong kind"},
    {"RegionRuntimeWritable",
     Op::kStRtU,
     5,
     {kWritableRuntime},
     {1, kWritableBuffer, kReadOnlyRuntime, kRegionCount},
     "wrong kind"},
    {"RegionTexture",
     Op::kTexLoad,
     5,
     {kTextureBinding},
     {kReadOnlyBuffer, kStorageTextureBinding, kRegionCount},
     "wrong kind"},
    {"RegionAnyTexture",
     Op::kTexDim,
     5,
     {kTextureBinding, kStorageTextureBinding},
     {0, kReadOnlyBuffer, kRegionCount},
     "wrong kind"},
    {"RegionStorageTexture",
     Op::kTexStore,
     5,
     {kRegionCount - 1},
     {kTextureBinding, kWritableBuffer, kRegionCount},
     "wrong kind"},
};

INSTANTIATE_TEST_SUITE_P(
    Validator, KindBoundaryTest, ::testing::ValuesIn(kKindBoundaries),
    [](const ::testing::TestParamInfo<KindBoundary>& info) {
      return info.param.name;
    });

// Each boundary row tests the field kind its opcode's row names there, and
// every operand and region kind has a row.
TEST(OpcodeTable, EveryKindHasABoundaryRow) {
  std::set<Field> fields;
  std::set<RegionKind> regions;
  for (const KindBoundary& row : kKindBoundaries) {
    const OperandKinds kinds = operand_kinds(row.op);
    if (row.field == 5) {
      regions.insert(kinds.region);
    } else {
      fields.insert(field_kind(kinds, row.field));
    }
  }
  for (std::uint32_t k = 0; k < kFieldKindCount; ++k) {
    EXPECT_EQ(fields.count(static_cast<Field>(k)), 1u) << "field kind " << k;
  }
  for (std::uint32_t k = 0; k < kRegionKindCount; ++k) {
    EXPECT_EQ(regions.count(static_cast<RegionKind>(k)), 1u)
        << "region kind " << k;
  }
}

}  // namespace
}  // namespace gpu::software
