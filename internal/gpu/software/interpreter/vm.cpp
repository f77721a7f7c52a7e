// run_dispatch: the run loop over validated bytecode, and the workgroup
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
#include "gpu/software/interpreter/scalar_ops.h"

namespace gpu::software {
namespace {

using ops::as_bits;
using ops::as_float;
using ops::u32;
using shader::TexelFormat;

struct Region {
  std::byte* base;
  std::uint64_t size;
  u32 runtime_length;  // buffers ending in a runtime-sized array
  u32 width;           // textures
  u32 height;
  TexelFormat format;
};

struct Invocation {
  u32* regs;
  std::byte* memory;
  u32* stack;
  u32 pc;
  u32 depth;
  // Loop back-edges taken so far, over all the invocation's loops.
  u32 loops;
  bool finished;
};

enum class Stop : std::uint8_t {
  kFinished,
  kBarrier,
  kBudget,
  kLoopBudget,
  kFault
};

std::uint32_t texel_size(TexelFormat format) {
  switch (format) {
    case TexelFormat::kRgba32float:
      return 16;
    case TexelFormat::kRgba8unorm:
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      return 4;
    case TexelFormat::kNone:
      break;
  }
  return 0;
}

// A texel coordinate clamped into 0 .. extent-1 (extent at least 1).
u32 clamp_coordinate(u32 v, bool is_signed, u32 extent) {
  if (is_signed && ops::lt_s(v, 0)) return 0;
  return v < extent ? v : extent - 1;
}

std::uint8_t unorm8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(ops::floor_f(v * 255.0f + 0.5f));
}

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
  float math1(u32 fn, float x) const;
  float math2(u32 fn, float x, float y) const;
  void texture_load(const Instr& in, u32* r) const;
  void texture_store(const Instr& in, const u32* r) const;

  const Code& code_;
  Region* regions_;
  const MathFunctions& math_;
  std::uint64_t fuel_;
  u32 loop_budget_;
};

float Machine::math1(u32 fn, float x) const {
  float (*f)(float) = nullptr;
  switch (static_cast<MathFn>(fn)) {
    case MathFn::kSin:
      f = math_.sin;
      break;
    case MathFn::kCos:
      f = math_.cos;
      break;
    case MathFn::kTan:
      f = math_.tan;
      break;
    case MathFn::kAsin:
      f = math_.asin;
      break;
    case MathFn::kAcos:
      f = math_.acos;
      break;
    case MathFn::kAtan:
      f = math_.atan;
      break;
    case MathFn::kExp:
      f = math_.exp;
      break;
    case MathFn::kExp2:
      f = math_.exp2;
      break;
    case MathFn::kLog:
      f = math_.log;
      break;
    case MathFn::kLog2:
      f = math_.log2;
      break;
    case MathFn::kAtan2:
    case MathFn::kPow:
      break;
  }
  // run_dispatch checked the table against the program's needs; a missing
  // entry still must not be called.
  return f != nullptr ? f(x) : as_float(0x7fc00000u);
}

float Machine::math2(u32 fn, float x, float y) const {
  float (*f)(float, float) = nullptr;
  if (static_cast<MathFn>(fn) == MathFn::kAtan2) f = math_.atan2;
  if (static_cast<MathFn>(fn) == MathFn::kPow) f = math_.pow;
  return f != nullptr ? f(x, y) : as_float(0x7fc00000u);
}

void Machine::texture_load(const Instr& in, u32* r) const {
  const Region& t = regions_[in.region];
  u32* out = r + in.a;
  if (t.width == 0 || t.height == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // Out-of-range coordinates read the nearest texel, and every level reads
  // level 0 (the only one): WGSL lets an out-of-bounds load return any
  // texel of the texture.
  const u32 x = clamp_coordinate(r[in.b], (in.k2 & 1u) != 0, t.width);
  const u32 y = clamp_coordinate(r[in.c], (in.k2 & 1u) != 0, t.height);
  const std::uint64_t texel = std::uint64_t{y} * t.width + x;
  const std::byte* p = t.base + texel * texel_size(t.format);
  switch (t.format) {
    case TexelFormat::kRgba8unorm:
      for (int i = 0; i < 4; ++i) {
        out[i] = as_bits(static_cast<float>(static_cast<std::uint8_t>(p[i])) /
                         255.0f);
      }
      return;
    case TexelFormat::kRgba32float:
      std::memcpy(out, p, 16);
      return;
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      std::memcpy(out, p, 4);
      out[1] = out[2] = 0;
      out[3] = t.format == TexelFormat::kR32float ? as_bits(1.0f) : 1u;
      return;
    case TexelFormat::kNone:
      break;
  }
  out[0] = out[1] = out[2] = out[3] = 0;
}

void Machine::texture_store(const Instr& in, const u32* r) const {
  const Region& t = regions_[in.region];
  const bool is_signed = (in.k2 & 1u) != 0;
  const u32 x = r[in.b];
  const u32 y = r[in.c];
  // A store outside the texture is dropped.
  if (is_signed && (ops::lt_s(x, 0) || ops::lt_s(y, 0))) return;
  if (x >= t.width || y >= t.height) return;
  const std::uint64_t texel = std::uint64_t{y} * t.width + x;
  std::byte* p = t.base + texel * texel_size(t.format);
  const u32* v = r + in.a;
  switch (t.format) {
    case TexelFormat::kRgba8unorm:
      for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::byte>(unorm8(as_float(v[i])));
      return;
    case TexelFormat::kRgba32float:
      std::memcpy(p, v, 16);
      return;
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      std::memcpy(p, v, 4);
      return;
    case TexelFormat::kNone:
      return;
  }
}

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
#define LINKCHECK_INTERPRETER_HANDLER_OFFSET(name, ...) \
  static_cast<int>(static_cast<char*>(&&op_##name) -    \
                   static_cast<char*>(&&op_Mov)),
  static const int kHandlers[kOpCount] = {
      LINKCHECK_INTERPRETER_OPCODES(LINKCHECK_INTERPRETER_HANDLER_OFFSET)};
#undef LINKCHECK_INTERPRETER_HANDLER_OFFSET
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
  u32* const r = inv.regs;
  Region* const g = regions_;
  u32 pc = inv.pc;
  std::uint64_t fuel = fuel_;
  auto f = [r](std::uint32_t reg) { return as_float(r[reg]); };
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
    return std::uint64_t{index} * in->k2 + r[in->c] + in->k;
  };
  const Instr* in = nullptr;
  LINKCHECK_INTERPRETER_NEXT();

op_Mov:
  r[in->a] = r[in->b];
  LINKCHECK_INTERPRETER_NEXT();
op_LoadK:
  r[in->a] = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_MovX:
  r[in->a] = r[in->b + ops::clamp_index_u(r[in->c], in->k2)];
  LINKCHECK_INTERPRETER_NEXT();
op_StX:
  r[in->b + ops::clamp_index_u(r[in->c], in->k2)] = r[in->a];
  LINKCHECK_INTERPRETER_NEXT();
op_AddK:
  r[in->a] = r[in->b] + in->k;
  LINKCHECK_INTERPRETER_NEXT();

op_Add:
  r[in->a] = r[in->b] + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Sub:
  r[in->a] = r[in->b] - r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_Mul:
  r[in->a] = r[in->b] * r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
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
op_NegF:
  r[in->a] = r[in->b] ^ 0x80000000u;
  LINKCHECK_INTERPRETER_NEXT();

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
op_Round:
  r[in->a] = as_bits(ops::round_even(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
op_Trunc:
  r[in->a] = as_bits(ops::trunc_f(f(in->b)));
  LINKCHECK_INTERPRETER_NEXT();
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
op_Math1:
  r[in->a] = as_bits(math1(in->k, f(in->b)));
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
  r[in->a] = as_bits(math2(in->k, f(in->b), f(in->c)));
  LINKCHECK_INTERPRETER_NEXT();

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
op_InsertBits:
  r[in->a] = ops::insert_bits(r[in->b], r[in->c], r[in->k], r[in->k2]);
  LINKCHECK_INTERPRETER_NEXT();

op_IdxS:
  r[in->a] = ops::clamp_index_s(r[in->b], in->k) * in->k2 + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
op_IdxU:
  r[in->a] = ops::clamp_index_u(r[in->b], in->k) * in->k2 + r[in->c];
  LINKCHECK_INTERPRETER_NEXT();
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

op_Ld : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  u32 v = 0;
  if (at + 4 <= m.size) std::memcpy(&v, m.base + at, 4);
  r[in->a] = v;
  LINKCHECK_INTERPRETER_NEXT();
}
op_LdRtS:
op_LdRtU : {
  const Region& m = g[in->region];
  const std::uint64_t at = runtime_address(in);
  u32 v = 0;
  if (at + 4 <= m.size) std::memcpy(&v, m.base + at, 4);
  r[in->a] = v;
  LINKCHECK_INTERPRETER_NEXT();
}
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
  if (at + 4 > m.size) {
    r[in->a] = 0;
    LINKCHECK_INTERPRETER_NEXT();
  }
  u32 old = 0;
  std::memcpy(&old, m.base + at, 4);
  const u32 v = r[in->c];
  u32 next = v;
  switch (in->op) {
    case Op::kAtomicAdd:
      next = old + v;
      break;
    case Op::kAtomicSub:
      next = old - v;
      break;
    case Op::kAtomicMaxS:
      next = ops::lt_s(old, v) ? v : old;
      break;
    case Op::kAtomicMaxU:
      next = old < v ? v : old;
      break;
    case Op::kAtomicMinS:
      next = ops::lt_s(v, old) ? v : old;
      break;
    case Op::kAtomicMinU:
      next = v < old ? v : old;
      break;
    case Op::kAtomicAnd:
      next = old & v;
      break;
    case Op::kAtomicOr:
      next = old | v;
      break;
    case Op::kAtomicXor:
      next = old ^ v;
      break;
    default:
      break;
  }
  std::memcpy(m.base + at, &next, 4);
  r[in->a] = old;
  LINKCHECK_INTERPRETER_NEXT();
}
op_AtomicCmpXchg : {
  const Region& m = g[in->region];
  const std::uint64_t at = address(in);
  u32 old = 0;
  u32 exchanged = 0;
  if (at + 4 <= m.size) {
    std::memcpy(&old, m.base + at, 4);
    if (old == r[in->c]) {
      std::memcpy(m.base + at, &r[in->k2], 4);
      exchanged = 1;
    }
  }
  r[in->a] = old;
  r[in->a + 1] = exchanged;
  LINKCHECK_INTERPRETER_NEXT();
}

op_TexLoad:
  texture_load(*in, r);
  LINKCHECK_INTERPRETER_NEXT();
op_TexStore:
  texture_store(*in, r);
  LINKCHECK_INTERPRETER_NEXT();
op_TexDim : {
  const Region& t = g[in->region];
  u32 level = r[in->b];
  if ((in->k2 & 2u) != 0 && ops::lt_s(level, 0)) level = 0;
  if (level == 0) {
    r[in->a] = t.width;
    r[in->a + 1] = t.height;
  } else {
    const u32 shift = level < 31 ? level : 31;
    r[in->a] = (t.width >> shift) > 1 ? t.width >> shift : 1;
    r[in->a + 1] = (t.height >> shift) > 1 ? t.height >> shift : 1;
  }
  LINKCHECK_INTERPRETER_NEXT();
}

op_Jmp:
  // The compiler's only backward jump is a loop's back-edge.
  if (in->k < pc && ++inv.loops > loop_budget_) {
    inv.pc = pc - 1;
    fuel_ = fuel;
    return Stop::kLoopBudget;
  }
  pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_Jz:
  if (r[in->a] == 0) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_Jnz:
  if (r[in->a] != 0) pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_JeqK:
  if (r[in->a] == in->k) pc = in->k2;
  LINKCHECK_INTERPRETER_NEXT();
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
op_Call:
  if (inv.depth >= code_.max_call_depth) {
    inv.pc = pc;
    fuel_ = fuel;
    return Stop::kFault;
  }
  inv.stack[inv.depth++] = pc;
  pc = in->k;
  LINKCHECK_INTERPRETER_NEXT();
op_Ret:
  if (inv.depth == 0) {
    inv.pc = pc;
    inv.finished = true;
    fuel_ = fuel;
    return Stop::kFinished;
  }
  pc = inv.stack[--inv.depth];
  LINKCHECK_INTERPRETER_NEXT();
op_Barrier:
  inv.pc = pc;
  fuel_ = fuel;
  return Stop::kBarrier;

out_of_fuel:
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
  bool make(const Code& code, std::uint32_t count);
  Invocation& operator[](std::uint32_t i) { return invocations_[i]; }

 private:
  void* block_ = nullptr;
  Invocation* invocations_ = nullptr;
};

bool States::make(const Code& code, std::uint32_t count) {
  auto round16 = [](std::uint64_t n) { return (n + 15) & ~std::uint64_t{15}; };
  const std::uint64_t regs = round16(std::uint64_t{code.register_count} * 4);
  const std::uint64_t stack =
      round16((std::uint64_t{code.max_call_depth} + 1) * 4);
  const std::uint64_t memory = round16(code.invocation_memory_size);
  const std::uint64_t each = regs + stack + memory;
  const std::uint64_t header =
      round16(std::uint64_t{count} * sizeof(Invocation));
  const std::uint64_t total = header + each * count;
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

RunResult failure(const char* a, const char* b = nullptr) {
  RunResult result;
  result.reason.append(a);
  if (b != nullptr) result.reason.append(b);
  return result;
}

RunResult binding_failure(const ProgramBinding& b, const char* what) {
  RunResult result;
  result.reason.append("binding (group ");
  result.reason.append_int(b.group);
  result.reason.append(", binding ");
  result.reason.append_int(b.binding);
  result.reason.append(") ");
  result.reason.append(what);
  return result;
}

bool sampled_format(TexelFormat format) {
  return format == TexelFormat::kRgba8unorm ||
         format == TexelFormat::kRgba32float ||
         format == TexelFormat::kR32float;
}

// Fills the binding regions from the host's resources.
RunResult bind(const Program& program, const DispatchBindings& bindings,
               Region* regions) {
  for (std::size_t i = 0; i < program.bindings.size(); ++i) {
    const ProgramBinding& b = program.bindings[i];
    const BoundResource* found = nullptr;
    for (const BoundResource& r : bindings.resources) {
      if (r.group == b.group && r.binding == b.binding) {
        found = &r;
        break;
      }
    }
    if (found == nullptr) return binding_failure(b, "is not bound");
    Region& region = regions[kFirstBindingRegion + i];
    region = {};
    const bool wants_texture =
        b.kind == shader::ResourceKind::kTexture2d ||
        b.kind == shader::ResourceKind::kStorageTexture2d;
    if (wants_texture != (found->kind == BoundResource::Kind::kTexture)) {
      return binding_failure(b, wants_texture
                                    ? "needs a texture, not a buffer"
                                    : "needs a buffer, not a texture");
    }
    if (found->data == nullptr && found->size != 0) {
      return binding_failure(b, "has a size but no memory");
    }
    region.base = found->data;
    region.size = found->data == nullptr ? 0 : found->size;
    if (!wants_texture) {
      if (b.runtime_array_stride != 0 &&
          region.size >= b.runtime_array_offset) {
        const std::uint64_t length =
            (region.size - b.runtime_array_offset) / b.runtime_array_stride;
        region.runtime_length =
            length > 0xffffffffu ? 0xffffffffu : static_cast<u32>(length);
      }
      continue;
    }
    if (b.kind == shader::ResourceKind::kStorageTexture2d
            ? found->format != b.format
            : !sampled_format(found->format)) {
      return binding_failure(b,
                             "has a texel format the shader cannot use there");
    }
    const std::uint64_t needed =
        std::uint64_t{found->width} * found->height * texel_size(found->format);
    if (region.size < needed) {
      return binding_failure(b, "holds fewer bytes than its texels need");
    }
    region.width = found->width;
    region.height = found->height;
    region.format = found->format;
  }
  RunResult ok;
  ok.ok = true;
  return ok;
}

void start(const Code& code, Invocation& inv, const u32 global[3],
           const u32 local[3], u32 local_index, const u32 group[3],
           const u32 groups[3]) {
  inv.pc = code.entry_pc;
  inv.depth = 0;
  inv.loops = 0;
  inv.finished = false;
  if (code.private_memory_size != 0) {
    std::memset(inv.memory, 0, code.private_memory_size);
  }
  u32* r = inv.regs;
  const BuiltinRegisters& b = code.builtins;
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
        const u32 global[3] = {group[0] * size[0] + lx, group[1] * size[1] + ly,
                               group[2] * size[2] + lz};
        Invocation& inv = states[program.uses_barrier ? index : 0];
        start(code, inv, global, local, index, group, groups);
        if (program.uses_barrier) continue;
        Stop stop = Stop::kBarrier;
        while (stop == Stop::kBarrier) stop = machine.run(inv);
        if (stop != Stop::kFinished) return stop;
      }
    }
  }
  if (!program.uses_barrier) return Stop::kFinished;
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (u32 i = 0; i < index; ++i) {
      Invocation& inv = states[i];
      if (inv.finished) continue;
      regions[kInvocationRegion] = {
          inv.memory, code.invocation_memory_size, 0, 0, 0, TexelFormat::kNone};
      const Stop stop = machine.run(inv);
      if (stop == Stop::kBarrier) {
        waiting = true;
      } else if (stop != Stop::kFinished) {
        return stop;
      }
    }
  }
  return Stop::kFinished;
}

}  // namespace

RunResult run_dispatch(const Program& program, const DispatchBindings& bindings,
                       const std::uint32_t workgroups[3],
                       const RunLimits& limits,
                       const Execution& /*execution*/) {
  if (program.code == nullptr) return failure("a program without code");
  const Code& code = *program.code;
  const u32* size = program.workgroup_size;
  for (int i = 0; i < 3; ++i) {
    if (std::uint64_t{workgroups[i]} * size[i] > (std::uint64_t{1} << 32)) {
      return failure(
          "the dispatch has more invocations in one dimension than u32 "
          "invocation ids can number");
    }
  }
  MathFunctions math;
  if (bindings.math != nullptr) math = *bindings.math;
  for (std::uint32_t i = 0; i < kMathFnCount; ++i) {
    if ((program.math_used & (1u << i)) == 0) continue;
    const MathFn fn = static_cast<MathFn>(i);
    const bool present = (fn == MathFn::kSin && math.sin != nullptr) ||
                         (fn == MathFn::kCos && math.cos != nullptr) ||
                         (fn == MathFn::kTan && math.tan != nullptr) ||
                         (fn == MathFn::kAsin && math.asin != nullptr) ||
                         (fn == MathFn::kAcos && math.acos != nullptr) ||
                         (fn == MathFn::kAtan && math.atan != nullptr) ||
                         (fn == MathFn::kAtan2 && math.atan2 != nullptr) ||
                         (fn == MathFn::kExp && math.exp != nullptr) ||
                         (fn == MathFn::kExp2 && math.exp2 != nullptr) ||
                         (fn == MathFn::kLog && math.log != nullptr) ||
                         (fn == MathFn::kLog2 && math.log2 != nullptr) ||
                         (fn == MathFn::kPow && math.pow != nullptr);
    if (!present) {
      return failure("the shader needs the math function ", math_fn_name(fn));
    }
  }
  Region regions[kFirstBindingRegion + kMaxBindings] = {};
  if (code.region_count > kFirstBindingRegion + kMaxBindings ||
      code.region_count != kFirstBindingRegion + program.bindings.size()) {
    return failure(
        "internal error: a program whose regions do not match its bindings");
  }
  RunResult bound = bind(program, bindings, regions);
  if (!bound.ok) return bound;

  RunResult result;
  if (workgroups[0] == 0 || workgroups[1] == 0 || workgroups[2] == 0) {
    result.ok = true;
    return result;
  }
  const u32 per_group = size[0] * size[1] * size[2];
  const u32 state_count = program.uses_barrier ? per_group : 1;
  States states;
  void* shared = std::calloc(1, code.workgroup_memory_size + 16);
  if (shared == nullptr || !states.make(code, state_count)) {
    std::free(shared);
    return failure("out of memory for the invocations' state");
  }
  regions[kWorkgroupRegion] = {static_cast<std::byte*>(shared),
                               code.workgroup_memory_size,
                               0,
                               0,
                               0,
                               TexelFormat::kNone};
  Machine machine(code, regions, math, limits.max_instructions,
                  limits.max_loop_iterations);
  if (!program.uses_barrier) {
    // One state serves every invocation in turn.
    regions[kInvocationRegion] = {
        states[0].memory,  code.invocation_memory_size, 0, 0, 0,
        TexelFormat::kNone};
  }
  Stop stop = Stop::kFinished;
  const u32 groups[3] = {workgroups[0], workgroups[1], workgroups[2]};
  for (u32 gz = 0; gz < groups[2] && stop == Stop::kFinished; ++gz) {
    for (u32 gy = 0; gy < groups[1] && stop == Stop::kFinished; ++gy) {
      for (u32 gx = 0; gx < groups[0] && stop == Stop::kFinished; ++gx) {
        const u32 group[3] = {gx, gy, gz};
        // var<workgroup> memory starts zeroed in every workgroup.
        if (code.workgroup_memory_size != 0) {
          std::memset(shared, 0, code.workgroup_memory_size);
        }
        stop = run_workgroup(program, machine, states, regions, group, groups);
      }
    }
  }
  std::free(shared);
  result.instructions = limits.max_instructions - machine.fuel();
  switch (stop) {
    case Stop::kFinished:
    case Stop::kBarrier:
      result.ok = true;
      break;
    case Stop::kBudget:
      result.reason.append("the dispatch ran past its instruction budget of ");
      result.reason.append_int(
          static_cast<std::int64_t>(limits.max_instructions));
      result.reason.append(" instructions (RunLimits::max_instructions)");
      break;
    case Stop::kLoopBudget:
      result.loop_budget_spent = true;
      result.reason.append("an invocation ran past its loop budget of ");
      result.reason.append_int(limits.max_loop_iterations);
      result.reason.append(" iterations");
      break;
    case Stop::kFault:
      result.reason.append(
          "internal error: calls nested deeper than the program's "
          "call graph");
      break;
  }
  return result;
}

}  // namespace gpu::software
