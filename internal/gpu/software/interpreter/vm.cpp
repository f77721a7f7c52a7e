// One-at-a-time mode, the reference lane mode is tested against: the run
// loop over validated bytecode for one invocation, and the workgroup
// scheduler around it.
//
// Each invocation's whole state (program counter, return addresses,
// registers, invocation memory) is a plain block of memory, and the run loop
// returns to the scheduler at a barrier instead of nesting anything on the
// native stack. So a workgroup that meets a barrier is run invocation by
// invocation up to it, then all of them again from there, until every
// invocation has returned; a workgroup whose program has no barrier runs
// its invocations one after the other through a single state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/machine.h"
#include "gpu/software/interpreter/scalar_ops.h"

namespace gpu::software::machine {
namespace {

using ops::as_bits;
using ops::as_float;
using ops::u32;
using shader::TexelFormat;

// One invocation between calls to Machine::run. The pointers lead into the block that States owns,
// so they must not be freed here or used after States is gone.
struct Invocation {
  u32* regs;
  std::byte* memory;
  u32* stack;
  // The next instruction to run, so that another run() continues from here. After kLoopBudget it
  // is the jump that was refused instead.
  u32 pc;
  // Return addresses in use; stack[depth] is the next free slot, and 0 means the entry point
  // itself is running.
  u32 depth;
  // Loop back-edges taken so far, over all the invocation's loops.
  u32 loops;
  bool finished;
};

// Runs one invocation at a time over a shared region table and a single fuel count. Fuel carries
// over from call to call, so the budget covers the whole dispatch, whereas loop_budget_ is
// compared with a count kept in each Invocation. The code, regions and math table are held by
// reference or pointer and must outlive the machine.
class Machine {
 public:
  Machine(const Code& code, Region* regions, const MathFunctions& math,
          std::uint64_t fuel, u32 loop_budget)
      : code_(code),
        regions_(regions),
        math_(math),
        fuel_(fuel),
        loop_budget_(loop_budget) {}

  Stop run(Invocation& inv);
  std::uint64_t fuel() const { return fuel_; }

 private:
  const Code& code_;
  Region* regions_;
  const MathFunctions& math_;
  std::uint64_t fuel_;
  u32 loop_budget_;
};

// Threaded dispatch: every handler ends by fetching the next instruction and
// jumping straight to its handler, so each opcode has its own indirect jump
// (better predicted than one shared one) and no range check: the validator
// has seen every opcode. The jump table holds each handler's distance from
// the first handler rather than its address, so it is constant data that
// needs no relocation when linkcheck is loaded; it is made from the opcode
// table, so a missing handler is a missing label and does not compile.
// (Label addresses are a GNU extension, which g++ and clang++ both have.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
Stop Machine::run(Invocation& inv) {
  LINKCHECK_INTERPRETER_HANDLER_TABLE(kHandlers);
// The fuel check, the fetch and the jump, after every instruction.
#define LINKCHECK_INTERPRETER_NEXT()                     \
  do {                                                   \
    if (fuel == 0) goto out_of_fuel;                     \
    --fuel;                                              \
    in = &code[pc++];                                    \
    goto*(static_cast<char*>(&&op_Mov) +                 \
          kHandlers[static_cast<std::uint8_t>(in->op)]); \
  } while (false)
  const Instr* const code = code_.instrs;
  // These locals, with pc and fuel below, spare the handlers a trip through the objects. The price
  // is that every return must write pc and fuel back first, or the next run() starts from stale
  // values.
  u32* const r = inv.regs;
  Region* const g = regions_;
  u32 pc = inv.pc;
  std::uint64_t fuel = fuel_;
  auto f = [r](std::uint32_t reg) { return as_float(r[reg]); };
  // Both terms are u32, so the sum needs 64 bits: a register holding 0xffffffff plus an offset of
  // 4 must fail the bounds check and not wrap to 3.
  auto address = [r](const Instr* in) {
    return std::uint64_t{r[in->b]} + in->k;
  };
  // The element's index clamped to the array's length in the binding (when
  // that is 0, element 0, which the bounds check then refuses).
  auto runtime_address = [r, g](const Instr* in) {
    const u32 length = g[in->region].runtime_length;
    u32 index = 0;
    if (length != 0) {
      index = in->op == Op::kLdRtS || in->op == Op::kStRtS
                  ? ops::clamp_index_s(r[in->b], length)
                  : ops::clamp_index_u(r[in->b], length);
    }
    // This cannot wrap: a clamped index is at most 2^32 - 2, so even with every other term at its
    // largest the sum is 2^64 - 2^32, leaving room for the + 4 of the bounds checks.
    return std::uint64_t{index} * in->k2 + r[in->c] + in->k;
  };
  const Instr* in = nullptr;
  // The first fetch passes the same fuel check, so a run that starts with no fuel returns kBudget
  // without executing anything.
  LINKCHECK_INTERPRETER_NEXT();

op_Mov:
  r[in->a] = r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_LoadK:
  r[in->a] = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// The index is clamped, not refused: with b = 10 and a length of 4, index 7 reads register 13. The
// validator has checked that all of that range exists.
op_MovX:
  r[in->a] = r[in->b + ops::clamp_index_u(r[in->c], in->k2)];
  LINKCHECK_INTERPRETER_NEXT();
// Here a is the source and b the start of the range written, which the validator keeps out of the
// constant registers.
op_StX:
  r[in->b + ops::clamp_index_u(r[in->c], in->k2)] = r[in->a];
  LINKCHECK_INTERPRETER_NEXT();
op_AddK:
  r[in->a] = r[in->b] + in->k;
  LINKCHECK_INTERPRETER_NEXT();

// Registers are unsigned, so overflow wraps, and the same three handlers serve i32 and u32: the
// low 32 bits are equal either way.
op_Add:
  r[in->a] = r[in->b] + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Sub:
  r[in->a] = r[in->b] - r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Mul:
  r[in->a] = r[in->b] * r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
// Division and remainder go through ops because C++ leaves a zero divisor, and the lowest i32
// divided by -1, undefined.
op_DivS:
  r[in->a] = ops::div_s(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_DivU:
  r[in->a] = ops::div_u(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_RemS:
  r[in->a] = ops::rem_s(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_RemU:
  r[in->a] = ops::rem_u(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_And:
  r[in->a] = r[in->b] & r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Or:
  r[in->a] = r[in->b] | r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Xor:
  r[in->a] = r[in->b] ^ r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
// Shifts go through ops because C++ does not define a count of 32 or more.
op_Shl:
  r[in->a] = ops::shl(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_ShrS:
  r[in->a] = ops::shr_s(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_ShrU:
  r[in->a] = ops::shr_u(r[in->b], r[in->c]);
  LINKCHECK_INTERPRETER_NEXT();
op_Eq:
  r[in->a] = r[in->b] == r[in->c] ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_Ne:
  r[in->a] = r[in->b] != r[in->c] ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_LtS:
  r[in->a] = ops::lt_s(r[in->b], r[in->c]) ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_LtU:
  r[in->a] = r[in->b] < r[in->c] ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
// b <= c is taken as not c < b. That is exact for integers, but it would be wrong for floats,
// where NaN fails both tests; op_LeF therefore compares directly.
op_LeS:
  r[in->a] = ops::lt_s(r[in->c], r[in->b]) ? 0u : 1u;
  LINKCHECK_INTERPRETER_NEXT();
op_LeU:
  r[in->a] = r[in->b] <= r[in->c] ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_NegS:
  r[in->a] = 0u - r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_Not:
  r[in->a] = ~r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
// Flipping the low bit is right for 0 and 1 alone, which is what the comparison handlers produce;
// a value of 2 would become 3.
op_LNot:
  r[in->a] = r[in->b] ^ 1u;
  LINKCHECK_INTERPRETER_NEXT();

op_AddF:
  r[in->a] = as_bits(f(in->b) + f(in->c));
  LINKCHECK_INTERPRETER_NEXT();
op_SubF:
  r[in->a] = as_bits(f(in->b) - f(in->c));
  LINKCHECK_INTERPRETER_NEXT();
op_MulF:
  r[in->a] = as_bits(f(in->b) * f(in->c));
  LINKCHECK_INTERPRETER_NEXT();
op_DivF:
  r[in->a] = as_bits(f(in->b) / f(in->c));
  LINKCHECK_INTERPRETER_NEXT();
op_RemF:
  r[in->a] = as_bits(ops::rem_f(f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();
op_EqF:
  r[in->a] = f(in->b) == f(in->c) ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_NeF:
  r[in->a] = f(in->b) != f(in->c) ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_LtF:
  r[in->a] = f(in->b) < f(in->c) ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_LeF:
  r[in->a] = f(in->b) <= f(in->c) ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
// Flipping the sign bit turns 0 into -0, which 0 - x would not do.
op_NegF:
  r[in->a] = r[in->b] ^ 0x80000000u;
  LINKCHECK_INTERPRETER_NEXT();

// Float to integer goes through ops because a plain C++ cast is undefined for NaN and for values
// out of range.
op_F2I:
  r[in->a] = ops::f32_to_i32(f(in->b));
  LINKCHECK_INTERPRETER_NEXT();
op_F2U:
  r[in->a] = ops::f32_to_u32(f(in->b));
  LINKCHECK_INTERPRETER_NEXT();
op_I2F:
  r[in->a] = as_bits(ops::i32_to_f32(r[in->b]));
  LINKCHECK_INTERPRETER_NEXT();
op_U2F:
  r[in->a] = as_bits(ops::u32_to_f32(r[in->b]));
  LINKCHECK_INTERPRETER_NEXT();
op_BoolI:
  r[in->a] = r[in->b] != 0 ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
// The comparison is done in float so that -0, whose bits are not zero, still counts as false. NaN
// counts as true.
op_BoolF:
  r[in->a] = f(in->b) != 0.0f ? 1u : 0u;
  LINKCHECK_INTERPRETER_NEXT();
op_B2F:
  r[in->a] = r[in->b] != 0 ? as_bits(1.0f) : as_bits(0.0f);
  LINKCHECK_INTERPRETER_NEXT();

op_AbsS:
  r[in->a] = ops::abs_s(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_AbsF:
  r[in->a] = r[in->b] & 0x7fffffffu;
  LINKCHECK_INTERPRETER_NEXT();
op_SignS:
  r[in->a] = ops::sign_s(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_SignF:
  r[in->a] = as_bits(ops::sign_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_Sqrt:
  r[in->a] = as_bits(ops::sqrt_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_InvSqrt:
  r[in->a] = as_bits(ops::inverse_sqrt_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_Floor:
  r[in->a] = as_bits(ops::floor_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_Ceil:
  r[in->a] = as_bits(ops::ceil_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
// Halfway cases go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
op_Round:
  r[in->a] = as_bits(ops::round_even(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_Trunc:
  r[in->a] = as_bits(ops::trunc_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
// The result is measured from the floor, so -0.25 gives 0.75.
op_Fract:
  r[in->a] = as_bits(ops::fract_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_CountOneBits:
  r[in->a] = ops::count_one_bits(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_ReverseBits:
  r[in->a] = ops::reverse_bits(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_FirstLeadingBitS:
  r[in->a] = ops::first_leading_bit_s(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_FirstLeadingBitU:
  r[in->a] = ops::first_leading_bit_u(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
op_FirstTrailingBit:
  r[in->a] = ops::first_trailing_bit(r[in->b]);
  LINKCHECK_INTERPRETER_NEXT();
// k is the function's number, not a register; the validator has checked that it is below
// kMathFnCount.
op_Math1:
  r[in->a] = as_bits(machine::math1(math_, in->k, f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();

op_MinS:
  r[in->a] = ops::lt_s(r[in->c], r[in->b]) ? r[in->c] : r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_MinU:
  r[in->a] = r[in->c] < r[in->b] ? r[in->c] : r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_MinF:
  r[in->a] = as_bits(ops::min_f(f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();
op_MaxS:
  r[in->a] = ops::lt_s(r[in->b], r[in->c]) ? r[in->c] : r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_MaxU:
  r[in->a] = r[in->b] < r[in->c] ? r[in->c] : r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_MaxF:
  r[in->a] = as_bits(ops::max_f(f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();
op_Step:
  r[in->a] = as_bits(ops::step_f(f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();
op_Math2:
  r[in->a] = as_bits(machine::math2(math_, in->k, f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();

// Raising to the lower bound first and then capping makes the upper bound win when the two are
// crossed: 5 with bounds 10 and 3 gives 3. In this group k names a register, not an immediate.
op_ClampS : {
  const u32 low = ops::lt_s(r[in->b], r[in->c]) ? r[in->c] : r[in->b];
  r[in->a] = ops::lt_s(r[in->k], low) ? r[in->k] : low;
  LINKCHECK_INTERPRETER_NEXT();
}
op_ClampU : {
  const u32 low = r[in->b] < r[in->c] ? r[in->c] : r[in->b];
  r[in->a] = r[in->k] < low ? r[in->k] : low;
  LINKCHECK_INTERPRETER_NEXT();
}
op_ClampF:
  r[in->a] = as_bits(ops::clamp_f(f(in->b), f(in->c), f(in->k)));
  LINKCHECK_INTERPRETER_NEXT();
// The value for false is in b and the one for true in c, the argument order of WGSL's select.
op_Select:
  r[in->a] = r[in->k] != 0 ? r[in->c] : r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_Fma:
  r[in->a] = as_bits(ops::fma_f(f(in->b), f(in->c), f(in->k)));
  LINKCHECK_INTERPRETER_NEXT();
op_Mix:
  r[in->a] = as_bits(ops::mix_f(f(in->b), f(in->c), f(in->k)));
  LINKCHECK_INTERPRETER_NEXT();
op_Smoothstep:
  r[in->a] = as_bits(ops::smoothstep_f(f(in->b), f(in->c), f(in->k)));
  LINKCHECK_INTERPRETER_NEXT();
op_ExtractBitsS:
  r[in->a] = ops::extract_bits_s(r[in->b], r[in->c], r[in->k]);
  LINKCHECK_INTERPRETER_NEXT();
op_ExtractBitsU:
  r[in->a] = ops::extract_bits_u(r[in->b], r[in->c], r[in->k]);
  LINKCHECK_INTERPRETER_NEXT();
// Four inputs are needed, so k and k2 both name registers here.
op_InsertBits:
  r[in->a] = ops::insert_bits(r[in->b], r[in->c], r[in->k], r[in->k2]);
  LINKCHECK_INTERPRETER_NEXT();

// Clamped index times stride plus base offset: index 9 in an array of 4 with stride 16 and base 32
// gives 3 * 16 + 32 = 80.
op_IdxS:
  r[in->a] = ops::clamp_index_s(r[in->b], in->k) * in->k2 + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_IdxU:
  r[in->a] = ops::clamp_index_u(r[in->b], in->k) * in->k2 + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
// The length comes from the binding, not from the instruction. An empty array yields element 0's
// offset, which has nothing behind it; only the load or store that uses the offset checks it
// against the region.
op_IdxRtS:
op_IdxRtU : {
  const u32 length = g[in->region].runtime_length;
  u32 index = 0;
  if (length != 0) {
    index = in->op == Op::kIdxRtS ? ops::clamp_index_s(r[in->b], length)
                                  : ops::clamp_index_u(r[in->b], length);
  }
  r[in->a] = index * in->k2 + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
}
op_ArrayLength:
  r[in->a] = g[in->region].runtime_length;
  LINKCHECK_INTERPRETER_NEXT();

// A word that does not fit entirely reads as 0: in a 64-byte region, offset 60 is the last that
// loads. memcpy also allows an offset that is not a multiple of 4.
op_Ld : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  u32 v = 0;
  if (at + 4 <= m.size) std::memcpy(&v, m.base + at, 4);
  r[in->a] = v;
  LINKCHECK_INTERPRETER_NEXT();
}
// Index clamp, address and load in a single instruction, so it costs one unit of fuel where
// op_IdxRtS followed by op_Ld costs two.
op_LdRtS:
op_LdRtU : {
  const Region& m = g[in->region];
  const std::uint64_t at = runtime_address(in);
  u32 v = 0;
  if (at + 4 <= m.size) std::memcpy(&v, m.base + at, 4);
  r[in->a] = v;
  LINKCHECK_INTERPRETER_NEXT();
}
// A store that does not fit is dropped and the invocation carries on, as in op_St.
op_StRtS:
op_StRtU : {
  const Region& m = g[in->region];
  const std::uint64_t at = runtime_address(in);
  if (at + 4 <= m.size) std::memcpy(m.base + at, &r[in->a], 4);
  LINKCHECK_INTERPRETER_NEXT();
}
op_St : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  if (at + 4 <= m.size) std::memcpy(m.base + at, &r[in->a], 4);
  LINKCHECK_INTERPRETER_NEXT();
}
op_ZeroMem : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  // Testing this first keeps the subtraction from wrapping. The clear is then cut to what is left:
  // 32 bytes at offset 90 of a 100-byte region clears 10.
  if (at < m.size) {
    const std::uint64_t room = m.size - at;
    std::memset(m.base + at, 0, in->k2 < room ? in->k2 : room);
  }
  LINKCHECK_INTERPRETER_NEXT();
}
op_AtomicAdd:
op_AtomicSub:
op_AtomicMaxS:
op_AtomicMaxU:
op_AtomicMinS:
op_AtomicMinU:
op_AtomicAnd:
op_AtomicOr:
op_AtomicXor:
op_AtomicXchg : {
  // One thread runs the whole dispatch, so a read-modify-write is
  // atomic as it stands.
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  // Register a receives the value from before the update, or 0 when the address is out of range
  // and nothing was touched.
  r[in->a] = at + 4 <= m.size
                 ? machine::atomic_update(in->op, m.base + at, r[in->c], false)
                 : 0;
  LINKCHECK_INTERPRETER_NEXT();
}
op_AtomicCmpXchg : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  u32 old = 0;
  u32 exchanged = 0;
  if (at + 4 <= m.size) {
    old = machine::atomic_compare_exchange(m.base + at, r[in->c], r[in->k2],
                                           false, exchanged);
  }
  // Both results are written after every operand has been read, so a or a + 1 may be the same
  // register as an operand. Out of range, both are 0.
  r[in->a] = old;
  r[in->a + 1] = exchanged;
  LINKCHECK_INTERPRETER_NEXT();
}

// Fills the four registers from a on. The coordinates are passed by value, so they may lie among
// those four. Bit 0 of k2 says that they are signed.
op_TexLoad:
  machine::load_texel(g[in->region], r[in->b], r[in->c], (in->k2 & 1u) != 0,
                      r + in->a);
  LINKCHECK_INTERPRETER_NEXT();
op_TexStore:
  machine::store_texel(g[in->region], r[in->b], r[in->c], (in->k2 & 1u) != 0,
                       r + in->a);
  LINKCHECK_INTERPRETER_NEXT();
// Bit 1 of k2, not bit 0, gives the signedness of the level; two registers are written.
op_TexDim:
  machine::texture_size(g[in->region], r[in->b], (in->k2 & 2u) != 0, r + in->a);
  LINKCHECK_INTERPRETER_NEXT();

// pc has already moved past this instruction, so k < pc also catches a jump to itself. A loop
// budget of 3 lets three back-edges through and stops at the fourth, whichever loops they belong
// to.
op_Jmp:
  // The compiler's only backward jump is a loop's back-edge.
  if (in->k < pc && ++inv.loops > loop_budget_) {
    inv.pc = pc - 1;
    fuel_ = fuel;
    return Stop::kLoopBudget;
  }
  pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// pc already points at the next instruction, so a branch that is not taken has nothing to do.
op_Jz:
  if (r[in->a] == 0) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_Jnz:
  if (r[in->a] != 0) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// k holds the constant to compare with, which is why the target is in k2.
op_JeqK:
  if (r[in->a] == in->k) pc = in->k2;
  LINKCHECK_INTERPRETER_NEXT();
// The JnXx handlers fuse a comparison with a branch and jump when the comparison does not hold,
// skipping the code it guards.
op_JnEq:
  if (r[in->a] != r[in->b]) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnNe:
  if (r[in->a] == r[in->b]) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLtS:
  if (!ops::lt_s(r[in->a], r[in->b])) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLtU:
  if (!(r[in->a] < r[in->b])) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLeS:
  if (ops::lt_s(r[in->b], r[in->a])) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLeU:
  if (!(r[in->a] <= r[in->b])) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// The float versions negate the whole comparison. With a NaN operand a < b is false, so op_JnLtF
// jumps; rewriting its test as a >= b would fall through instead.
op_JnEqF:
  if (!(f(in->a) == f(in->b))) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnNeF:
  if (!(f(in->a) != f(in->b))) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLtF:
  if (!(f(in->a) < f(in->b))) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JnLeF:
  if (!(f(in->a) <= f(in->b))) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// The depth is checked before the push, so the stack cannot be overrun; a max_call_depth of 0
// refuses any call. The pc saved is already that of the instruction after the call.
op_Call:
  if (inv.depth >= code_.max_call_depth) {
    inv.pc = pc;
    fuel_ = fuel;
    return Stop::kFault;
  }
  inv.stack[inv.depth++] = pc;
  pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
// With no return address left, this is the entry point returning. finished is what makes the
// workgroup's later rounds skip this invocation.
op_Ret:
  if (inv.depth == 0) {
    inv.pc = pc;
    inv.finished = true;
    fuel_ = fuel;
    return Stop::kFinished;
  }
  pc = inv.stack[--inv.depth];
  LINKCHECK_INTERPRETER_NEXT();
// The saved pc is past the barrier, so the next run() goes on behind it. The barrier itself has
// been paid for.
op_Barrier:
  inv.pc = pc;
  fuel_ = fuel;
  return Stop::kBarrier;

out_of_fuel:
  // The check comes before the fetch, so pc names an instruction that was neither run nor charged.
  inv.pc = pc;
  fuel_ = 0;
  return Stop::kBudget;
#undef LINKCHECK_INTERPRETER_NEXT
}
#pragma GCC diagnostic pop

// The state of n invocations in one block: registers, return addresses and
// invocation memory each.
class States {
 public:
  ~States() { std::free(block_); }
  // Lays out and links the states for count invocations and loads their constants; start() must
  // still be called on each before it runs. On false no state may be used.
  bool make(const Code& code, std::uint32_t count);
  Invocation& operator[](std::uint32_t i) { return invocations_[i]; }

 private:
  void* block_ = nullptr;
  // Points at the start of block_, so it is not freed separately.
  Invocation* invocations_ = nullptr;
};

// The block is an array of Invocation headers followed by one equal slice per invocation, holding
// registers, then stack, then memory. Each part is rounded up to 16 bytes so that the next begins
// aligned: 10 registers take 40 bytes and occupy 48.
bool States::make(const Code& code, std::uint32_t count) {
  auto round16 = [](std::uint64_t n) { return (n + 15) & ~std::uint64_t{15}; };
  const std::uint64_t regs = round16(std::uint64_t{code.register_count} * 4);
  // The extra slot keeps the stack from being empty when the program makes no calls.
  const std::uint64_t stack =
      round16((std::uint64_t{code.max_call_depth} + 1) * 4);
  const std::uint64_t memory = round16(code.invocation_memory_size);
  const std::uint64_t each = regs + stack + memory;
  const std::uint64_t header =
      round16(std::uint64_t{count} * sizeof(Invocation));
  const std::uint64_t total = header + each * count;
  // Sizes are worked out in 64 bits and refused above 2^40 bytes, before the cast to size_t.
  if (total > (std::uint64_t{1} << 40)) return false;
  block_ = std::calloc(1, static_cast<std::size_t>(total));
  if (block_ == nullptr) return false;
  auto* bytes = static_cast<std::byte*>(block_);
  invocations_ = reinterpret_cast<Invocation*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::byte* base = bytes + header + each * i;
    Invocation& inv = invocations_[i];
    inv.regs = reinterpret_cast<u32*>(base);
    inv.stack = reinterpret_cast<u32*>(base + regs);
    inv.memory = base + regs + stack;
    // The constant pool is written once; nothing writes it afterwards, and
    // every other register is written before it is read.
    std::memcpy(inv.regs, code.constants, std::size_t{code.constant_end} * 4);
  }
  return true;
}

// Makes a state ready for another invocation, which is what lets a single state serve a whole
// dispatch. Constants stay as States::make left them; loops goes back to 0 because the loop budget
// is per invocation.
void start(const Code& code, Invocation& inv, const u32 global[3],
           const u32 local[3], u32 local_index, const u32 group[3],
           const u32 groups[3]) {
  inv.pc = code.entry_pc;
  inv.depth = 0;
  inv.loops = 0;
  inv.finished = false;
  // Just the private part is cleared; the remainder of invocation memory keeps what an earlier
  // invocation left there.
  if (code.private_memory_size != 0) {
    std::memset(inv.memory, 0, code.private_memory_size);
  }
  u32* r = inv.regs;
  const BuiltinRegisters& b = code.builtins;
  // Register 0 marks a built-in the program does not use; writing it would destroy the zero
  // constant. The 12 bytes are three consecutive registers.
  if (b.global_invocation_id != 0)
    std::memcpy(r + b.global_invocation_id, global, 12);
  if (b.local_invocation_id != 0)
    std::memcpy(r + b.local_invocation_id, local, 12);
  if (b.local_invocation_index != 0) r[b.local_invocation_index] = local_index;
  if (b.workgroup_id != 0) std::memcpy(r + b.workgroup_id, group, 12);
  if (b.num_workgroups != 0) std::memcpy(r + b.num_workgroups, groups, 12);
}

// Runs one workgroup's invocations: straight through each when the
// program has no barrier, else in rounds. In a round every invocation runs
// to its next barrier or its end; the barrier releases once every
// invocation still running has reached one (finished invocations no longer
// hold anyone back).
Stop run_workgroup(const Program& program, Machine& machine, States& states,
                   Region* regions, const u32 group[3], const u32 groups[3]) {
  const Code& code = *program.code;
  const u32* size = program.workgroup_size;
  u32 index = 0;
  for (u32 lz = 0; lz < size[2]; ++lz) {
    for (u32 ly = 0; ly < size[1]; ++ly) {
      for (u32 lx = 0; lx < size[0]; ++lx, ++index) {
        const u32 local[3] = {lx, ly, lz};
        // Workgroup 2 with a size of 8 and local x 3 gives global x 2 * 8 + 3 = 19.
        const u32 global[3] = {group[0] * size[0] + lx, group[1] * size[1] + ly,
                               group[2] * size[2] + lz};
        // With barriers all invocations are alive at once and need a state each; otherwise state 0
        // is reused once the previous invocation has finished.
        Invocation& inv = states[program.uses_barrier ? index : 0];
        start(code, inv, global, local, index, group, groups);
        if (program.uses_barrier) continue;
        // Starting from kBarrier enters the loop. Should a barrier turn up in a program not marked
        // as using them, the invocation simply continues past it.
        Stop stop = Stop::kBarrier;
        while (stop == Stop::kBarrier) stop = machine.run(inv);
        if (stop != Stop::kFinished) return stop;
      }
    }
  }
  if (!program.uses_barrier) return Stop::kFinished;
  for (bool waiting = true; waiting;) {
    waiting = false;
    // After the loops above index is the number of invocations in the workgroup, all of them
    // started.
    for (u32 i = 0; i < index; ++i) {
      Invocation& inv = states[i];
      if (inv.finished) continue;
      // The machine reads this same table, so its invocation slot must be switched to the current
      // invocation before each run; otherwise it would work on another one's memory.
      regions[kInvocationRegion] = {
          inv.memory, code.invocation_memory_size, 0, 0, 0, TexelFormat::kNone};
      const Stop stop = machine.run(inv);
      if (stop == Stop::kBarrier) {
        waiting = true;
      } else if (stop != Stop::kFinished) {
        // Running out of budget or a fault ends the whole workgroup, leaving the other invocations
        // where they stood.
        return stop;
      }
    }
  }
  return Stop::kFinished;
}

}  // namespace

Stop run_one_at_a_time(const Program& program, Region* regions,
                       const MathFunctions& math, const u32 groups[3],
                       const RunLimits& limits, std::uint64_t& instructions) {
  const Code& code = *program.code;
  const u32* size = program.workgroup_size;
  const u32 per_group = size[0] * size[1] * size[2];
  // Without barriers memory use does not grow with the workgroup's size.
  const u32 state_count = program.uses_barrier ? per_group : 1;
  States states;
  if (!states.make(code, state_count)) return Stop::kOutOfMemory;
  // One machine serves every workgroup, so fuel spent in one is gone for the next.
  Machine machine(code, regions, math, limits.max_instructions,
                  limits.max_loop_iterations);
  if (!program.uses_barrier) {
    // One state serves every invocation in turn.
    regions[kInvocationRegion] = {
        states[0].memory,  code.invocation_memory_size, 0, 0, 0,
        TexelFormat::kNone};
  }
  const Region& shared = regions[kWorkgroupRegion];
  Stop stop = Stop::kFinished;
  // Workgroups go x fastest, and each loop tests stop so that the first one to fail ends the
  // dispatch.
  for (u32 gz = 0; gz < groups[2] && stop == Stop::kFinished; ++gz) {
    for (u32 gy = 0; gy < groups[1] && stop == Stop::kFinished; ++gy) {
      for (u32 gx = 0; gx < groups[0] && stop == Stop::kFinished; ++gx) {
        const u32 group[3] = {gx, gy, gz};
        // var<workgroup> memory starts zeroed in every workgroup.
        if (shared.size != 0) std::memset(shared.base, 0, shared.size);
        stop = run_workgroup(program, machine, states, regions, group, groups);
      }
    }
  }
  // Fuel left over is subtracted from the budget: 1000 allowed with 400 left means 600 ran. This
  // holds for early stops too, as each exit from run() stores its fuel.
  instructions = limits.max_instructions - machine.fuel();
  return stop;
}

}  // namespace gpu::software::machine
