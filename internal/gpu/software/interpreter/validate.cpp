// validate_code: every operand of every instruction checked once, so that
// the run loop can index registers, regions and code without checks of its
// own. A fault here is a compiler bug; the program is refused rather than
// run.
#include <cstdint>

#include "gpu/software/interpreter/bytecode.h"

namespace gpu::software {
namespace {

// Returns false so that a check can report and refuse in one statement. The text names the
// instruction, as in "invalid bytecode at instruction 7: a jump out of the code".
bool fail(Reason& reason, std::uint32_t pc, const char* what) {
  reason.append("internal error: invalid bytecode at instruction ");
  reason.append_int(pc);
  reason.append(": ");
  reason.append(what);
  return false;
}

// What is wrong with operand value v of kind `kind`, or nullptr when it is
// fine. range_length is the row's kCount field, which kRange and
// kWriteRange need.
const char* operand_fault(const Code& code, Field kind, std::uint32_t v,
                          std::uint32_t range_length) {
  const std::uint64_t regs = code.register_count;
  // 64 bits: a range's length is a full u32, and v + length must not wrap.
  const std::uint64_t first = v;
  switch (kind) {
    case Field::kUnused:
      // A stray value in a field the opcode does not use is refused too, since it means the
      // instruction was built wrongly.
      return v != 0 ? "an unused operand that is not zero" : nullptr;
    case Field::kRead:
      return first + 1 > regs ? "a register outside the file" : nullptr;
    case Field::kRead4:
      // Four consecutive registers are read, so with 10 registers the last start allowed is 6.
      return first + 4 > regs ? "a register outside the file" : nullptr;
    case Field::kWrite:
    case Field::kWrite2:
    case Field::kWrite4: {
      const std::uint64_t n = kind == Field::kWrite    ? 1
                              : kind == Field::kWrite2 ? 2
                                                       : 4;
      // Registers below constant_end hold the constant pool, which is copied in once per state and
      // shared by every invocation that state serves. A write there would change constants for all
      // later code.
      return v < code.constant_end || first + n > regs
                 ? "a write outside the writable registers"
                 : nullptr;
    }
    case Field::kRange:
    case Field::kWriteRange:
      // The run loop clamps an index to the range's length and adds it to v, so checking the whole
      // range here covers whatever index turns up at run time.
      if (range_length == 0 || first + range_length > regs) {
        return "an indexed register range outside the file";
      }
      return kind == Field::kWriteRange && v < code.constant_end
                 ? "an indexed write into the constant registers"
                 : nullptr;
    case Field::kCount:
      // Clamping needs at least one valid index, and a length of 0 has none.
      return v == 0 ? "an empty index range" : nullptr;
    case Field::kJump:
      return v >= code.instr_count ? "a jump out of the code" : nullptr;
    case Field::kMath:
      return v >= kMathFnCount ? "an unknown math function" : nullptr;
    case Field::kImm:
      return nullptr;
  }
  return "an operand of no known kind";
}

// Whether region suits an instruction whose row says `kind`.
bool region_fits(const Code& code, RegionKind kind, std::uint32_t region) {
  // An instruction without a region must still carry 0 there, in the same spirit as unused
  // operands.
  if (kind == RegionKind::kNone) return region == 0;
  if (region >= code.region_count) return false;
  const std::uint8_t flags = code.region_flags[region];
  // Regions 0 and 1 (the invocation's and the workgroup's memory) are
  // memory without a binding.
  const bool binding = region >= kFirstBindingRegion;
  const bool memory = !binding || (flags & region_flag::kBuffer) != 0;
  // Regions 0 and 1 need this flag as well: being memory without a binding makes them readable,
  // not writable.
  const bool writable = (flags & region_flag::kWritable) != 0;
  const bool runtime = binding && (flags & region_flag::kRuntimeArray) != 0;
  const bool texture = binding && (flags & region_flag::kTexture) != 0;
  const bool storage_texture =
      binding && (flags & region_flag::kStorageTexture) != 0;
  switch (kind) {
    case RegionKind::kNone:
      return false;
    case RegionKind::kMemory:
      return memory;
    case RegionKind::kWritable:
      return memory && writable;
    case RegionKind::kRuntime:
      return runtime;
    case RegionKind::kRuntimeWritable:
      return runtime && writable;
    case RegionKind::kTexture:
      return texture;
    case RegionKind::kAnyTexture:
      // A storage texture is accepted here but not under kTexture.
      return texture || storage_texture;
    case RegionKind::kStorageTexture:
      return storage_texture;
  }
  return false;
}

}  // namespace

bool validate_code(const Code& code, Reason& reason) {
  const std::uint32_t regs = code.register_count;
  if (code.instr_count == 0 || code.entry_pc >= code.instr_count) {
    return fail(reason, 0, "no code at the entry point");
  }
  // The order matters: constants[0] is read only after the pool is known to hold something.
  // Register 0 must be zero, and a built-in's register number of 0 can therefore mean that the
  // built-in is not used.
  if (code.constant_end == 0 || code.constant_end > regs ||
      regs > kMaxRegisters + 1 || code.constants[0] != 0) {
    return fail(reason, 0, "a register file without its zero register");
  }
  if (code.region_count < kFirstBindingRegion || code.region_count > 255) {
    return fail(reason, 0, "a region count out of range");
  }
  const std::uint16_t builtin[5] = {
      code.builtins.global_invocation_id, code.builtins.local_invocation_id,
      code.builtins.local_invocation_index, code.builtins.workgroup_id,
      code.builtins.num_workgroups};
  // Registers per built-in; start() in vm.cpp copies 12 bytes for those of width 3. With 20
  // registers such an input may begin at 17 but not at 18.
  const std::uint32_t width[5] = {3, 3, 1, 3, 3};
  for (int i = 0; i < 5; ++i) {
    if (builtin[i] != 0 &&
        (builtin[i] < code.constant_end || builtin[i] + width[i] > regs)) {
      return fail(reason, 0, "a built-in input outside the writable registers");
    }
  }
  // Every other instruction has a successor, so falling through a branch, or returning to the
  // instruction after a call, stays inside the code. Only the last one could run off, and a Ret or
  // an unconditional jump cannot.
  const Op last = code.instrs[code.instr_count - 1].op;
  if (last != Op::kRet && last != Op::kJmp) {
    return fail(reason, code.instr_count - 1, "code that runs off its end");
  }

  for (std::uint32_t pc = 0; pc < code.instr_count; ++pc) {
    const Instr& in = code.instrs[pc];
    // This has to precede operand_kinds, and the run loop later indexes its handler table by
    // opcode with no check.
    if (static_cast<std::uint32_t>(in.op) >= kOpCount) {
      return fail(reason, pc, "an unknown opcode");
    }
    const OperandKinds kind = operand_kinds(in.op);
    const std::uint32_t fields[5] = {in.a, in.b, in.c, in.k, in.k2};
    const Field field_kinds[5] = {kind.a, kind.b, kind.c, kind.k, kind.k2};
    std::uint32_t range_length = 0;
    // The length is found in a pass of its own because it may come after the range that needs it:
    // an indexed move has its range in b and its length in k2.
    for (int f = 0; f < 5; ++f) {
      if (field_kinds[f] == Field::kCount) range_length = fields[f];
    }
    for (int f = 0; f < 5; ++f) {
      const char* fault =
          operand_fault(code, field_kinds[f], fields[f], range_length);
      if (fault != nullptr) return fail(reason, pc, fault);
    }
    if (!region_fits(code, kind.region, in.region)) {
      return fail(reason, pc, "a memory region of the wrong kind");
    }
  }
  return true;
}

}  // namespace gpu::software
