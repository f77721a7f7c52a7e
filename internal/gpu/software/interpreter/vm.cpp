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
  bool finished;
};

enum class Stop : std::uint8_t { kFinished, kBarrier, kBudget, kFault };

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
          std::uint64_t fuel)
      : code_(code), regions_(regions), math_(math), fuel_(fuel) {}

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
        out[i] = as_bits(static_cast<float>(static_cast<std::uint8_t>(p[i])) / 255.0f);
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
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(unorm8(as_float(v[i])));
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

Stop Machine::run(Invocation& inv) {
  const Instr* const code = code_.instrs;
  u32* const r = inv.regs;
  Region* const g = regions_;
  u32 pc = inv.pc;
  std::uint64_t fuel = fuel_;
  auto f = [r](std::uint32_t reg) { return as_float(r[reg]); };
  auto address = [r](const Instr& in) { return std::uint64_t{r[in.b]} + in.k; };
  for (;;) {
    if (fuel == 0) {
      inv.pc = pc;
      fuel_ = 0;
      return Stop::kBudget;
    }
    --fuel;
    const Instr& in = code[pc++];
    switch (in.op) {
      case Op::kMov:
        r[in.a] = r[in.b];
        break;
      case Op::kLoadK:
        r[in.a] = in.k;
        break;
      case Op::kMovX:
        r[in.a] = r[in.b + ops::clamp_index_u(r[in.c], in.k2)];
        break;
      case Op::kStX:
        r[in.b + ops::clamp_index_u(r[in.c], in.k2)] = r[in.a];
        break;
      case Op::kAddK:
        r[in.a] = r[in.b] + in.k;
        break;

      case Op::kAdd:
        r[in.a] = r[in.b] + r[in.c];
        break;
      case Op::kSub:
        r[in.a] = r[in.b] - r[in.c];
        break;
      case Op::kMul:
        r[in.a] = r[in.b] * r[in.c];
        break;
      case Op::kDivS:
        r[in.a] = ops::div_s(r[in.b], r[in.c]);
        break;
      case Op::kDivU:
        r[in.a] = ops::div_u(r[in.b], r[in.c]);
        break;
      case Op::kRemS:
        r[in.a] = ops::rem_s(r[in.b], r[in.c]);
        break;
      case Op::kRemU:
        r[in.a] = ops::rem_u(r[in.b], r[in.c]);
        break;
      case Op::kAnd:
        r[in.a] = r[in.b] & r[in.c];
        break;
      case Op::kOr:
        r[in.a] = r[in.b] | r[in.c];
        break;
      case Op::kXor:
        r[in.a] = r[in.b] ^ r[in.c];
        break;
      case Op::kShl:
        r[in.a] = ops::shl(r[in.b], r[in.c]);
        break;
      case Op::kShrS:
        r[in.a] = ops::shr_s(r[in.b], r[in.c]);
        break;
      case Op::kShrU:
        r[in.a] = ops::shr_u(r[in.b], r[in.c]);
        break;
      case Op::kEq:
        r[in.a] = r[in.b] == r[in.c] ? 1u : 0u;
        break;
      case Op::kNe:
        r[in.a] = r[in.b] != r[in.c] ? 1u : 0u;
        break;
      case Op::kLtS:
        r[in.a] = ops::lt_s(r[in.b], r[in.c]) ? 1u : 0u;
        break;
      case Op::kLtU:
        r[in.a] = r[in.b] < r[in.c] ? 1u : 0u;
        break;
      case Op::kLeS:
        r[in.a] = ops::lt_s(r[in.c], r[in.b]) ? 0u : 1u;
        break;
      case Op::kLeU:
        r[in.a] = r[in.b] <= r[in.c] ? 1u : 0u;
        break;
      case Op::kNegS:
        r[in.a] = 0u - r[in.b];
        break;
      case Op::kNot:
        r[in.a] = ~r[in.b];
        break;
      case Op::kLNot:
        r[in.a] = r[in.b] ^ 1u;
        break;

      case Op::kAddF:
        r[in.a] = as_bits(f(in.b) + f(in.c));
        break;
      case Op::kSubF:
        r[in.a] = as_bits(f(in.b) - f(in.c));
        break;
      case Op::kMulF:
        r[in.a] = as_bits(f(in.b) * f(in.c));
        break;
      case Op::kDivF:
        r[in.a] = as_bits(f(in.b) / f(in.c));
        break;
      case Op::kRemF:
        r[in.a] = as_bits(ops::rem_f(f(in.b), f(in.c)));
        break;
      case Op::kEqF:
        r[in.a] = f(in.b) == f(in.c) ? 1u : 0u;
        break;
      case Op::kNeF:
        r[in.a] = f(in.b) != f(in.c) ? 1u : 0u;
        break;
      case Op::kLtF:
        r[in.a] = f(in.b) < f(in.c) ? 1u : 0u;
        break;
      case Op::kLeF:
        r[in.a] = f(in.b) <= f(in.c) ? 1u : 0u;
        break;
      case Op::kNegF:
        r[in.a] = r[in.b] ^ 0x80000000u;
        break;

      case Op::kF2I:
        r[in.a] = ops::f32_to_i32(f(in.b));
        break;
      case Op::kF2U:
        r[in.a] = ops::f32_to_u32(f(in.b));
        break;
      case Op::kI2F:
        r[in.a] = as_bits(ops::i32_to_f32(r[in.b]));
        break;
      case Op::kU2F:
        r[in.a] = as_bits(ops::u32_to_f32(r[in.b]));
        break;
      case Op::kBoolI:
        r[in.a] = r[in.b] != 0 ? 1u : 0u;
        break;
      case Op::kBoolF:
        r[in.a] = f(in.b) != 0.0f ? 1u : 0u;
        break;
      case Op::kB2F:
        r[in.a] = r[in.b] != 0 ? as_bits(1.0f) : as_bits(0.0f);
        break;

      case Op::kAbsS:
        r[in.a] = ops::abs_s(r[in.b]);
        break;
      case Op::kAbsF:
        r[in.a] = r[in.b] & 0x7fffffffu;
        break;
      case Op::kSignS:
        r[in.a] = ops::sign_s(r[in.b]);
        break;
      case Op::kSignF:
        r[in.a] = as_bits(ops::sign_f(f(in.b)));
        break;
      case Op::kSqrt:
        r[in.a] = as_bits(ops::sqrt_f(f(in.b)));
        break;
      case Op::kInvSqrt:
        r[in.a] = as_bits(ops::inverse_sqrt_f(f(in.b)));
        break;
      case Op::kFloor:
        r[in.a] = as_bits(ops::floor_f(f(in.b)));
        break;
      case Op::kCeil:
        r[in.a] = as_bits(ops::ceil_f(f(in.b)));
        break;
      case Op::kRound:
        r[in.a] = as_bits(ops::round_even(f(in.b)));
        break;
      case Op::kTrunc:
        r[in.a] = as_bits(ops::trunc_f(f(in.b)));
        break;
      case Op::kFract:
        r[in.a] = as_bits(ops::fract_f(f(in.b)));
        break;
      case Op::kCountOneBits:
        r[in.a] = ops::count_one_bits(r[in.b]);
        break;
      case Op::kReverseBits:
        r[in.a] = ops::reverse_bits(r[in.b]);
        break;
      case Op::kFirstLeadingBitS:
        r[in.a] = ops::first_leading_bit_s(r[in.b]);
        break;
      case Op::kFirstLeadingBitU:
        r[in.a] = ops::first_leading_bit_u(r[in.b]);
        break;
      case Op::kFirstTrailingBit:
        r[in.a] = ops::first_trailing_bit(r[in.b]);
        break;
      case Op::kMath1:
        r[in.a] = as_bits(math1(in.k, f(in.b)));
        break;

      case Op::kMinS:
        r[in.a] = ops::lt_s(r[in.c], r[in.b]) ? r[in.c] : r[in.b];
        break;
      case Op::kMinU:
        r[in.a] = r[in.c] < r[in.b] ? r[in.c] : r[in.b];
        break;
      case Op::kMinF:
        r[in.a] = as_bits(ops::min_f(f(in.b), f(in.c)));
        break;
      case Op::kMaxS:
        r[in.a] = ops::lt_s(r[in.b], r[in.c]) ? r[in.c] : r[in.b];
        break;
      case Op::kMaxU:
        r[in.a] = r[in.b] < r[in.c] ? r[in.c] : r[in.b];
        break;
      case Op::kMaxF:
        r[in.a] = as_bits(ops::max_f(f(in.b), f(in.c)));
        break;
      case Op::kStep:
        r[in.a] = as_bits(ops::step_f(f(in.b), f(in.c)));
        break;
      case Op::kMath2:
        r[in.a] = as_bits(math2(in.k, f(in.b), f(in.c)));
        break;

      case Op::kClampS: {
        const u32 low = ops::lt_s(r[in.b], r[in.c]) ? r[in.c] : r[in.b];
        r[in.a] = ops::lt_s(r[in.k], low) ? r[in.k] : low;
        break;
      }
      case Op::kClampU: {
        const u32 low = r[in.b] < r[in.c] ? r[in.c] : r[in.b];
        r[in.a] = r[in.k] < low ? r[in.k] : low;
        break;
      }
      case Op::kClampF:
        r[in.a] = as_bits(ops::clamp_f(f(in.b), f(in.c), f(in.k)));
        break;
      case Op::kSelect:
        r[in.a] = r[in.k] != 0 ? r[in.c] : r[in.b];
        break;
      case Op::kFma:
        r[in.a] = as_bits(ops::fma_f(f(in.b), f(in.c), f(in.k)));
        break;
      case Op::kMix:
        r[in.a] = as_bits(ops::mix_f(f(in.b), f(in.c), f(in.k)));
        break;
      case Op::kSmoothstep:
        r[in.a] = as_bits(ops::smoothstep_f(f(in.b), f(in.c), f(in.k)));
        break;
      case Op::kExtractBitsS:
        r[in.a] = ops::extract_bits_s(r[in.b], r[in.c], r[in.k]);
        break;
      case Op::kExtractBitsU:
        r[in.a] = ops::extract_bits_u(r[in.b], r[in.c], r[in.k]);
        break;
      case Op::kInsertBits:
        r[in.a] = ops::insert_bits(r[in.b], r[in.c], r[in.k], r[in.k2]);
        break;

      case Op::kIdxS:
        r[in.a] = ops::clamp_index_s(r[in.b], in.k) * in.k2 + r[in.c];
        break;
      case Op::kIdxU:
        r[in.a] = ops::clamp_index_u(r[in.b], in.k) * in.k2 + r[in.c];
        break;
      case Op::kIdxRtS:
      case Op::kIdxRtU: {
        const u32 length = g[in.region].runtime_length;
        u32 index = 0;
        if (length != 0) {
          index = in.op == Op::kIdxRtS ? ops::clamp_index_s(r[in.b], length)
                                       : ops::clamp_index_u(r[in.b], length);
        }
        r[in.a] = index * in.k2 + r[in.c];
        break;
      }
      case Op::kArrayLength:
        r[in.a] = g[in.region].runtime_length;
        break;

      case Op::kLd: {
        const Region& m = g[in.region];
        const std::uint64_t at = address(in);
        u32 v = 0;
        if (at + 4 <= m.size) std::memcpy(&v, m.base + at, 4);
        r[in.a] = v;
        break;
      }
      case Op::kSt: {
        const Region& m = g[in.region];
        const std::uint64_t at = address(in);
        if (at + 4 <= m.size) std::memcpy(m.base + at, &r[in.a], 4);
        break;
      }
      case Op::kZeroMem: {
        const Region& m = g[in.region];
        const std::uint64_t at = address(in);
        if (at < m.size) {
          const std::uint64_t room = m.size - at;
          std::memset(m.base + at, 0, in.k2 < room ? in.k2 : room);
        }
        break;
      }
      case Op::kAtomicAdd:
      case Op::kAtomicSub:
      case Op::kAtomicMaxS:
      case Op::kAtomicMaxU:
      case Op::kAtomicMinS:
      case Op::kAtomicMinU:
      case Op::kAtomicAnd:
      case Op::kAtomicOr:
      case Op::kAtomicXor:
      case Op::kAtomicXchg: {
        // One thread runs the whole dispatch, so a read-modify-write is
        // atomic as it stands.
        const Region& m = g[in.region];
        const std::uint64_t at = address(in);
        if (at + 4 > m.size) {
          r[in.a] = 0;
          break;
        }
        u32 old = 0;
        std::memcpy(&old, m.base + at, 4);
        const u32 v = r[in.c];
        u32 next = v;
        switch (in.op) {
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
        r[in.a] = old;
        break;
      }
      case Op::kAtomicCmpXchg: {
        const Region& m = g[in.region];
        const std::uint64_t at = address(in);
        u32 old = 0;
        u32 exchanged = 0;
        if (at + 4 <= m.size) {
          std::memcpy(&old, m.base + at, 4);
          if (old == r[in.c]) {
            std::memcpy(m.base + at, &r[in.k2], 4);
            exchanged = 1;
          }
        }
        r[in.a] = old;
        r[in.a + 1] = exchanged;
        break;
      }

      case Op::kTexLoad:
        texture_load(in, r);
        break;
      case Op::kTexStore:
        texture_store(in, r);
        break;
      case Op::kTexDim: {
        const Region& t = g[in.region];
        u32 level = r[in.b];
        if ((in.k2 & 2u) != 0 && ops::lt_s(level, 0)) level = 0;
        if (level == 0) {
          r[in.a] = t.width;
          r[in.a + 1] = t.height;
        } else {
          const u32 shift = level < 31 ? level : 31;
          r[in.a] = (t.width >> shift) > 1 ? t.width >> shift : 1;
          r[in.a + 1] = (t.height >> shift) > 1 ? t.height >> shift : 1;
        }
        break;
      }

      case Op::kJmp:
        pc = in.k;
        break;
      case Op::kJz:
        if (r[in.a] == 0) pc = in.k;
        break;
      case Op::kJnz:
        if (r[in.a] != 0) pc = in.k;
        break;
      case Op::kJeqK:
        if (r[in.a] == in.k) pc = in.k2;
        break;
      case Op::kCall:
        if (inv.depth >= code_.max_call_depth) {
          inv.pc = pc;
          fuel_ = fuel;
          return Stop::kFault;
        }
        inv.stack[inv.depth++] = pc;
        pc = in.k;
        break;
      case Op::kRet:
        if (inv.depth == 0) {
          inv.pc = pc;
          inv.finished = true;
          fuel_ = fuel;
          return Stop::kFinished;
        }
        pc = inv.stack[--inv.depth];
        break;
      case Op::kBarrier:
        inv.pc = pc;
        fuel_ = fuel;
        return Stop::kBarrier;
    }
  }
}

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
  const std::uint64_t stack = round16((std::uint64_t{code.max_call_depth} + 1) * 4);
  const std::uint64_t memory = round16(code.invocation_memory_size);
  const std::uint64_t each = regs + stack + memory;
  const std::uint64_t header = round16(std::uint64_t{count} * sizeof(Invocation));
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
  return format == TexelFormat::kRgba8unorm || format == TexelFormat::kRgba32float ||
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
    const bool wants_texture = b.kind == shader::ResourceKind::kTexture2d ||
                               b.kind == shader::ResourceKind::kStorageTexture2d;
    if (wants_texture != (found->kind == BoundResource::Kind::kTexture)) {
      return binding_failure(b, wants_texture ? "needs a texture, not a buffer"
                                              : "needs a buffer, not a texture");
    }
    if (found->data == nullptr && found->size != 0) {
      return binding_failure(b, "has a size but no memory");
    }
    region.base = found->data;
    region.size = found->data == nullptr ? 0 : found->size;
    if (!wants_texture) {
      if (b.runtime_array_stride != 0 && region.size >= b.runtime_array_offset) {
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
      return binding_failure(b, "has a texel format the shader cannot use there");
    }
    const std::uint64_t needed = std::uint64_t{found->width} * found->height *
                                 texel_size(found->format);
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

void start(const Code& code, Invocation& inv, const u32 global[3], const u32 local[3],
           u32 local_index, const u32 group[3], const u32 groups[3]) {
  inv.pc = code.entry_pc;
  inv.depth = 0;
  inv.finished = false;
  std::memset(inv.memory, 0, code.private_memory_size);
  u32* r = inv.regs;
  const BuiltinRegisters& b = code.builtins;
  if (b.global_invocation_id != 0) std::memcpy(r + b.global_invocation_id, global, 12);
  if (b.local_invocation_id != 0) std::memcpy(r + b.local_invocation_id, local, 12);
  if (b.local_invocation_index != 0) r[b.local_invocation_index] = local_index;
  if (b.workgroup_id != 0) std::memcpy(r + b.workgroup_id, group, 12);
  if (b.num_workgroups != 0) std::memcpy(r + b.num_workgroups, groups, 12);
}

}  // namespace

RunResult run_dispatch(const Program& program, const DispatchBindings& bindings,
                       const std::uint32_t workgroups[3], const RunLimits& limits) {
  if (program.code == nullptr) return failure("a program without code");
  const Code& code = *program.code;
  const u32* size = program.workgroup_size;
  for (int i = 0; i < 3; ++i) {
    if (std::uint64_t{workgroups[i]} * size[i] > (std::uint64_t{1} << 32)) {
      return failure("the dispatch has more invocations in one dimension than u32 "
                     "invocation ids can number");
    }
  }
  MathFunctions math;
  if (bindings.math != nullptr) math = *bindings.math;
  for (std::uint32_t i = 0; i < kMathFnCount; ++i) {
    if ((program.math_used & (1u << i)) == 0) continue;
    const MathFn fn = static_cast<MathFn>(i);
    const bool present =
        (fn == MathFn::kSin && math.sin != nullptr) ||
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
    return failure("internal error: a program whose regions do not match its bindings");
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
                               code.workgroup_memory_size, 0, 0, 0, TexelFormat::kNone};
  Machine machine(code, regions, math, limits.max_instructions);
  Stop stop = Stop::kFinished;
  const u32 groups[3] = {workgroups[0], workgroups[1], workgroups[2]};
  for (u32 gz = 0; gz < groups[2] && stop == Stop::kFinished; ++gz) {
    for (u32 gy = 0; gy < groups[1] && stop == Stop::kFinished; ++gy) {
      for (u32 gx = 0; gx < groups[0] && stop == Stop::kFinished; ++gx) {
        const u32 group[3] = {gx, gy, gz};
        // var<workgroup> memory starts zeroed in every workgroup.
        std::memset(shared, 0, code.workgroup_memory_size);
        u32 index = 0;
        for (u32 lz = 0; lz < size[2]; ++lz) {
          for (u32 ly = 0; ly < size[1]; ++ly) {
            for (u32 lx = 0; lx < size[0]; ++lx, ++index) {
              const u32 local[3] = {lx, ly, lz};
              const u32 global[3] = {gx * size[0] + lx, gy * size[1] + ly,
                                     gz * size[2] + lz};
              Invocation& inv = states[program.uses_barrier ? index : 0];
              start(code, inv, global, local, index, group, groups);
              if (program.uses_barrier) continue;
              regions[kInvocationRegion] = {inv.memory, code.invocation_memory_size, 0,
                                            0, 0, TexelFormat::kNone};
              do {
                stop = machine.run(inv);
              } while (stop == Stop::kBarrier);
              if (stop != Stop::kFinished) break;
            }
            if (stop != Stop::kFinished) break;
          }
          if (stop != Stop::kFinished) break;
        }
        if (!program.uses_barrier || stop != Stop::kFinished) continue;
        // Rounds: every invocation runs to its next barrier or its end;
        // a barrier releases once every invocation still running has
        // reached one. Finished invocations no longer hold anyone back.
        bool running = true;
        while (running && stop == Stop::kFinished) {
          running = false;
          for (u32 i = 0; i < per_group; ++i) {
            Invocation& inv = states[i];
            if (inv.finished) continue;
            regions[kInvocationRegion] = {inv.memory, code.invocation_memory_size, 0, 0,
                                          0, TexelFormat::kNone};
            const Stop s = machine.run(inv);
            if (s == Stop::kBarrier) {
              running = true;
            } else if (s != Stop::kFinished) {
              stop = s;
              break;
            }
          }
        }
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
      result.reason.append_int(static_cast<std::int64_t>(limits.max_instructions));
      result.reason.append(" instructions (RunLimits::max_instructions)");
      break;
    case Stop::kFault:
      result.reason.append("internal error: calls nested deeper than the program's "
                           "call graph");
      break;
  }
  return result;
}

}  // namespace gpu::software
