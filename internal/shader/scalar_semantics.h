// WGSL's run-time semantics of 32-bit scalars, written once for everything
// that computes them: the constant folder (const_eval.cpp) folds the bit
// built-ins and f32 conversions with these functions, and the software
// backend's interpreter runs every integer, bit and conversion opcode
// through them (its scalar_ops.h is this namespace), so a constant and the
// same expression computed at run time cannot disagree.
//
// Integers are u32 bit patterns (an i32 is its two's complement), so
// wrapping arithmetic is plain unsigned arithmetic and never undefined in
// C++. Nothing here calls the C library's maths, so linking it adds no libm
// dependency. f32 arithmetic (rounding, min/max with NaN, fma) stays with the
// interpreter (its scalar_ops.h): the folder computes floats in double, and
// those functions must be compiled with the interpreter's -fno-math-errno.
//
// Where const-expressions differ (WGSL makes integer overflow, division by
// zero and shift counts of the bit width or more errors in a constant), the
// folder reports the error before it would reach these functions.
#ifndef LINKCHECK_INTERNAL_SHADER_SCALAR_SEMANTICS_H_
#define LINKCHECK_INTERNAL_SHADER_SCALAR_SEMANTICS_H_

#include <bit>
#include <cstdint>

#include "shader/builtin_functions.h"

namespace shader::scalar {

using u32 = std::uint32_t;
using i32 = std::int32_t;

constexpr float as_float(u32 bits) { return std::bit_cast<float>(bits); }
constexpr u32 as_bits(float value) { return std::bit_cast<u32>(value); }
constexpr i32 as_signed(u32 bits) { return static_cast<i32>(bits); }

inline constexpr u32 kMinI32 = 0x80000000u;

// --- Integer arithmetic

// Integer division and remainder as WGSL defines them: e1 / 0 is e1,
// e1 % 0 is 0, and the one overflowing case MIN / -1 is MIN (remainder 0).
constexpr u32 div_s(u32 a, u32 b) {
  if (b == 0) return a;
  if (a == kMinI32 && b == 0xffffffffu) return a;
  return static_cast<u32>(as_signed(a) / as_signed(b));
}
constexpr u32 div_u(u32 a, u32 b) { return b == 0 ? a : a / b; }
constexpr u32 rem_s(u32 a, u32 b) {
  if (b == 0 || (a == kMinI32 && b == 0xffffffffu)) return 0;
  return static_cast<u32>(as_signed(a) % as_signed(b));
}
constexpr u32 rem_u(u32 a, u32 b) { return b == 0 ? 0 : a % b; }

// Shift counts are taken modulo the bit width.
constexpr u32 shl(u32 a, u32 b) { return a << (b & 31u); }
constexpr u32 shr_u(u32 a, u32 b) { return a >> (b & 31u); }
constexpr u32 shr_s(u32 a, u32 b) {
  // Arithmetic shift written without relying on the implementation's
  // right shift of negative values.
  const u32 n = b & 31u;
  const u32 sign = (a & kMinI32) != 0 ? ~u32{0} : 0;
  return n == 0 ? a : (a >> n) | (sign << (32 - n));
}

constexpr bool lt_s(u32 a, u32 b) { return as_signed(a) < as_signed(b); }

constexpr u32 sign_s(u32 x) {
  const i32 v = as_signed(x);
  return v > 0 ? 1u : (v < 0 ? 0xffffffffu : 0u);
}
// abs of the most negative i32 is itself: the negation wraps.
constexpr u32 abs_s(u32 x) { return lt_s(x, 0) ? 0u - x : x; }

// --- Bit built-ins

// By hand: without POPCNT in the baseline ISA std::popcount becomes a call
// into libgcc.
constexpr u32 count_one_bits(u32 x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return (x * 0x01010101u) >> 24;
}
constexpr u32 reverse_bits(u32 x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}
// The bit position of the most significant 1 (u32) or of the most
// significant bit that differs from the sign bit (i32); -1 (all ones) when
// there is none.
constexpr u32 first_leading_bit_u(u32 x) {
  return x == 0 ? 0xffffffffu : static_cast<u32>(31 - std::countl_zero(x));
}
constexpr u32 first_leading_bit_s(u32 x) {
  const u32 v = lt_s(x, 0) ? ~x : x;
  return first_leading_bit_u(v);
}
// The position of the least significant 1, or -1 (all ones) for 0; the same
// bits for i32 and u32.
constexpr u32 first_trailing_bit(u32 x) {
  return x == 0 ? 0xffffffffu : static_cast<u32>(std::countr_zero(x));
}

// extractBits and insertBits clamp offset and count so that the field
// stays inside 32 bits: o = min(offset, 32), c = min(count, 32 - o).
constexpr u32 extract_bits_u(u32 e, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return 0;
  const u32 field = e >> (o & 31u);
  return c == 32 ? field : field & ((u32{1} << c) - 1);
}
// The i32 form sign-extends the field's top bit.
constexpr u32 extract_bits_s(u32 e, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return 0;
  const u32 field = extract_bits_u(e, o, c);
  if (c == 32) return field;
  const u32 sign = u32{1} << (c - 1);
  return (field ^ sign) - sign;  // sign-extends bit c - 1
}
constexpr u32 insert_bits(u32 e, u32 newbits, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return e;
  const u32 low = c == 32 ? ~u32{0} : (u32{1} << c) - 1;
  const u32 mask = low << (o & 31u);
  return (e & ~mask) | ((newbits << (o & 31u)) & mask);
}

// The integer built-ins the constant folder folds with the functions above,
// one case each: `args` are the operands' bits in WGSL's order, `is_signed`
// picks the i32 form where it differs. False for any other built-in. A new
// folded integer built-in is its function above and its case here; the
// folder needs nothing else.
constexpr bool integer_builtin(BuiltinFn fn, bool is_signed,
                               const u32 (&args)[4], u32* result) {
  switch (fn) {
    case BuiltinFn::kCountOneBits:
      *result = count_one_bits(args[0]);
      return true;
    case BuiltinFn::kReverseBits:
      *result = reverse_bits(args[0]);
      return true;
    case BuiltinFn::kFirstLeadingBit:
      *result = is_signed ? first_leading_bit_s(args[0])
                          : first_leading_bit_u(args[0]);
      return true;
    case BuiltinFn::kFirstTrailingBit:
      *result = first_trailing_bit(args[0]);
      return true;
    case BuiltinFn::kExtractBits:
      *result = is_signed ? extract_bits_s(args[0], args[1], args[2])
                          : extract_bits_u(args[0], args[1], args[2]);
      return true;
    case BuiltinFn::kInsertBits:
      *result = insert_bits(args[0], args[1], args[2], args[3]);
      return true;
    default:
      return false;
  }
}

// --- Conversions

// The largest f32 values below 2^31 and 2^32: an f32 converted to i32 or
// u32 saturates there, since the integer limits themselves are not f32
// values.
inline constexpr float kF32BelowTwo31 = 2147483520.0f;
inline constexpr float kF32BelowTwo32 = 4294967040.0f;

// Value conversion from f32: truncated toward zero and clamped to the
// largest f32 values that the target holds; NaN converts to 0.
constexpr u32 f32_to_i32(float x) {
  if (x != x) return 0;
  if (x <= -2147483648.0f) return kMinI32;
  if (x >= kF32BelowTwo31) return static_cast<u32>(kF32BelowTwo31);
  return static_cast<u32>(static_cast<i32>(x));
}
constexpr u32 f32_to_u32(float x) {
  if (!(x > 0.0f)) return 0;  // negatives, zero and NaN
  if (x >= kF32BelowTwo32) return static_cast<u32>(kF32BelowTwo32);
  return static_cast<u32>(x);
}
constexpr float i32_to_f32(u32 x) { return static_cast<float>(as_signed(x)); }
constexpr float u32_to_f32(u32 x) { return static_cast<float>(x); }

// --- Indices

// An index clamped into 0 .. count-1 (count at least 1); a negative i32 to
// the first element.
constexpr u32 clamp_index_u(u32 index, u32 count) {
  return index < count ? index : count - 1;
}
constexpr u32 clamp_index_s(u32 index, u32 count) {
  if (lt_s(index, 0)) return 0;
  return index < count ? index : count - 1;
}

}  // namespace shader::scalar

#endif  // LINKCHECK_INTERNAL_SHADER_SCALAR_SEMANTICS_H_
