// validate_code: every operand of every instruction checked once, so that
// the run loop can index registers, regions and code without checks of its
// own. A fault here is a compiler bug; the program is refused rather than
// run.
#include <cstdint>

#include "gpu/software/interpreter/bytecode.h"

namespace gpu::software {
namespace {

constexpr OperandKinds kinds(Field a, Field b = Field::kUnused,
                             Field c = Field::kUnused, Field k = Field::kUnused,
                             Field k2 = Field::kUnused,
                             Field region = Field::kUnused) {
  return {region, a, b, c, k, k2};
}

constexpr Field R = Field::kRead;
constexpr Field W = Field::kWrite;
constexpr Field I = Field::kImm;
constexpr Field U = Field::kUnused;

bool fail(Reason& reason, std::uint32_t pc, const char* what) {
  reason.append("internal error: invalid bytecode at instruction ");
  reason.append_int(pc);
  reason.append(": ");
  reason.append(what);
  return false;
}

}  // namespace

OperandKinds operand_kinds(Op op) {
  switch (op) {
    case Op::kMov:
      return kinds(W, R);
    case Op::kLoadK:
      return kinds(W, U, U, I);
    case Op::kMovX:
      return kinds(W, Field::kRange, R, U, Field::kCount);
    case Op::kStX:
      return kinds(R, Field::kRange, R, U, Field::kCount);
    case Op::kAddK:
      return kinds(W, R, U, I);

    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDivS:
    case Op::kDivU:
    case Op::kRemS:
    case Op::kRemU:
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kShl:
    case Op::kShrS:
    case Op::kShrU:
    case Op::kEq:
    case Op::kNe:
    case Op::kLtS:
    case Op::kLtU:
    case Op::kLeS:
    case Op::kLeU:
    case Op::kAddF:
    case Op::kSubF:
    case Op::kMulF:
    case Op::kDivF:
    case Op::kRemF:
    case Op::kEqF:
    case Op::kNeF:
    case Op::kLtF:
    case Op::kLeF:
    case Op::kMinS:
    case Op::kMinU:
    case Op::kMinF:
    case Op::kMaxS:
    case Op::kMaxU:
    case Op::kMaxF:
    case Op::kStep:
      return kinds(W, R, R);

    case Op::kNegS:
    case Op::kNot:
    case Op::kLNot:
    case Op::kNegF:
    case Op::kF2I:
    case Op::kF2U:
    case Op::kI2F:
    case Op::kU2F:
    case Op::kBoolI:
    case Op::kBoolF:
    case Op::kB2F:
    case Op::kAbsS:
    case Op::kAbsF:
    case Op::kSignS:
    case Op::kSignF:
    case Op::kSqrt:
    case Op::kInvSqrt:
    case Op::kFloor:
    case Op::kCeil:
    case Op::kRound:
    case Op::kTrunc:
    case Op::kFract:
    case Op::kCountOneBits:
    case Op::kReverseBits:
    case Op::kFirstLeadingBitS:
    case Op::kFirstLeadingBitU:
    case Op::kFirstTrailingBit:
      return kinds(W, R);

    case Op::kMath1:
      return kinds(W, R, U, Field::kMath);
    case Op::kMath2:
      return kinds(W, R, R, Field::kMath);

    case Op::kClampS:
    case Op::kClampU:
    case Op::kClampF:
    case Op::kSelect:
    case Op::kFma:
    case Op::kMix:
    case Op::kSmoothstep:
    case Op::kExtractBitsS:
    case Op::kExtractBitsU:
      return kinds(W, R, R, R);
    case Op::kInsertBits:
      return kinds(W, R, R, R, R);

    case Op::kIdxS:
    case Op::kIdxU:
      return kinds(W, R, R, Field::kCount, I);
    case Op::kIdxRtS:
    case Op::kIdxRtU:
      return kinds(W, R, R, U, I, Field::kRuntime);
    case Op::kArrayLength:
      return kinds(W, U, U, U, U, Field::kRuntime);

    case Op::kLd:
      return kinds(W, R, U, I, U, Field::kMemory);
    case Op::kSt:
      return kinds(R, R, U, I, U, Field::kWritable);
    case Op::kZeroMem:
      return kinds(U, R, U, I, I, Field::kWritable);
    case Op::kAtomicAdd:
    case Op::kAtomicSub:
    case Op::kAtomicMaxS:
    case Op::kAtomicMaxU:
    case Op::kAtomicMinS:
    case Op::kAtomicMinU:
    case Op::kAtomicAnd:
    case Op::kAtomicOr:
    case Op::kAtomicXor:
    case Op::kAtomicXchg:
      return kinds(W, R, R, I, U, Field::kWritable);
    case Op::kAtomicCmpXchg:
      return kinds(Field::kWrite2, R, R, I, R, Field::kWritable);

    case Op::kTexLoad:
      return kinds(Field::kWrite4, R, R, R, I, Field::kTexture);
    case Op::kTexStore:
      return kinds(Field::kRead4, R, R, U, I, Field::kStorageTexture);
    case Op::kTexDim:
      return kinds(Field::kWrite2, R, U, U, I, Field::kTexture);

    case Op::kJmp:
    case Op::kCall:
      return kinds(U, U, U, Field::kJump);
    case Op::kJz:
    case Op::kJnz:
      return kinds(R, U, U, Field::kJump);
    case Op::kJeqK:
      return kinds(R, U, U, I, Field::kJump);
    case Op::kRet:
    case Op::kBarrier:
      return kinds(U);
  }
  return kinds(U);
}

bool validate_code(const Code& code, Reason& reason) {
  const std::uint32_t regs = code.register_count;
  if (code.instr_count == 0 || code.entry_pc >= code.instr_count) {
    return fail(reason, 0, "no code at the entry point");
  }
  if (code.constant_end == 0 || code.constant_end > regs || regs > kMaxRegisters + 1 ||
      code.constants[0] != 0) {
    return fail(reason, 0, "a register file without its zero register");
  }
  if (code.region_count < kFirstBindingRegion || code.region_count > 255) {
    return fail(reason, 0, "a region count out of range");
  }
  const std::uint16_t builtin[5] = {
      code.builtins.global_invocation_id, code.builtins.local_invocation_id,
      code.builtins.local_invocation_index, code.builtins.workgroup_id,
      code.builtins.num_workgroups};
  const std::uint32_t width[5] = {3, 3, 1, 3, 3};
  for (int i = 0; i < 5; ++i) {
    if (builtin[i] != 0 &&
        (builtin[i] < code.constant_end || builtin[i] + width[i] > regs)) {
      return fail(reason, 0, "a built-in input outside the writable registers");
    }
  }
  const Op last = code.instrs[code.instr_count - 1].op;
  if (last != Op::kRet && last != Op::kJmp) {
    return fail(reason, code.instr_count - 1, "code that runs off its end");
  }

  for (std::uint32_t pc = 0; pc < code.instr_count; ++pc) {
    const Instr& in = code.instrs[pc];
    if (static_cast<std::uint32_t>(in.op) >= kOpCount) {
      return fail(reason, pc, "an unknown opcode");
    }
    const OperandKinds kind = operand_kinds(in.op);
    const std::uint32_t fields[5] = {in.a, in.b, in.c, in.k, in.k2};
    const Field field_kinds[5] = {kind.a, kind.b, kind.c, kind.k, kind.k2};
    // kMovX and kStX: b starts a range whose length is in k2.
    std::uint32_t range_length = 0;
    for (int f = 0; f < 5; ++f) {
      if (field_kinds[f] == Field::kCount) range_length = fields[f];
    }
    for (int f = 0; f < 5; ++f) {
      const std::uint32_t v = fields[f];
      switch (field_kinds[f]) {
        case Field::kUnused:
          if (v != 0) return fail(reason, pc, "an unused operand that is not zero");
          break;
        case Field::kRead:
          if (v >= regs) return fail(reason, pc, "a register outside the file");
          break;
        case Field::kWrite:
        case Field::kWrite2:
        case Field::kWrite4: {
          const std::uint32_t n = field_kinds[f] == Field::kWrite    ? 1
                                  : field_kinds[f] == Field::kWrite2 ? 2
                                                                     : 4;
          if (v < code.constant_end || v + n > regs) {
            return fail(reason, pc, "a write outside the writable registers");
          }
          break;
        }
        case Field::kRead4:
          if (v + 4 > regs) return fail(reason, pc, "a register outside the file");
          break;
        case Field::kRange:
          if (range_length == 0 || v + range_length > regs) {
            return fail(reason, pc, "an indexed register range outside the file");
          }
          if (in.op == Op::kStX && v < code.constant_end) {
            return fail(reason, pc, "an indexed write into the constant registers");
          }
          break;
        case Field::kCount:
          if (v == 0) return fail(reason, pc, "an empty index range");
          break;
        case Field::kJump:
          if (v >= code.instr_count) return fail(reason, pc, "a jump out of the code");
          break;
        case Field::kMath:
          if (v >= kMathFnCount) return fail(reason, pc, "an unknown math function");
          break;
        case Field::kImm:
          break;
        default:
          return fail(reason, pc, "a region kind in a register field");
      }
    }
    const std::uint32_t region = in.region;
    const std::uint8_t flags = region < code.region_count ? code.region_flags[region] : 0;
    const bool memory = region < kFirstBindingRegion || (flags & region_flag::kBuffer) != 0;
    bool ok = true;
    switch (kind.region) {
      case Field::kUnused:
        ok = region == 0;
        break;
      case Field::kMemory:
        ok = region < code.region_count && memory;
        break;
      case Field::kWritable:
        ok = region < code.region_count && memory &&
             (flags & region_flag::kWritable) != 0;
        break;
      case Field::kRuntime:
        ok = region >= kFirstBindingRegion && region < code.region_count &&
             (flags & region_flag::kRuntimeArray) != 0;
        break;
      case Field::kTexture:
        ok = region >= kFirstBindingRegion && region < code.region_count &&
             (flags & (region_flag::kTexture | region_flag::kStorageTexture)) != 0;
        if (in.op == Op::kTexLoad) ok = ok && (flags & region_flag::kTexture) != 0;
        break;
      case Field::kStorageTexture:
        ok = region >= kFirstBindingRegion && region < code.region_count &&
             (flags & region_flag::kStorageTexture) != 0;
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return fail(reason, pc, "a memory region of the wrong kind");
  }
  return true;
}

}  // namespace gpu::software
