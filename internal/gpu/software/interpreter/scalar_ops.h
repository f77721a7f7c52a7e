// WGSL's scalar semantics on 32-bit patterns, for the run loop.
//
// Integers are u32 bit patterns (an i32 is its two's complement), so
// wrapping arithmetic is plain unsigned arithmetic and never undefined in
// C++. Floats are computed in f32 with the host's default rounding (to
// nearest, ties to even); none of this calls the C library's maths, so
// linking it adds no libm dependency.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_

#include <bit>
#include <cstdint>

namespace gpu::software::ops {

using u32 = std::uint32_t;
using i32 = std::int32_t;

inline float as_float(u32 bits) { return std::bit_cast<float>(bits); }
inline u32 as_bits(float value) { return std::bit_cast<u32>(value); }
inline i32 as_signed(u32 bits) { return static_cast<i32>(bits); }

inline constexpr u32 kMinI32 = 0x80000000u;

// Integer division and remainder as WGSL defines them: e1 / 0 is e1,
// e1 % 0 is 0, and the one overflowing case MIN / -1 is MIN (remainder 0).
inline u32 div_s(u32 a, u32 b) {
  if (b == 0) return a;
  if (a == kMinI32 && b == 0xffffffffu) return a;
  return static_cast<u32>(as_signed(a) / as_signed(b));
}
inline u32 div_u(u32 a, u32 b) { return b == 0 ? a : a / b; }
inline u32 rem_s(u32 a, u32 b) {
  if (b == 0 || (a == kMinI32 && b == 0xffffffffu)) return 0;
  return static_cast<u32>(as_signed(a) % as_signed(b));
}
inline u32 rem_u(u32 a, u32 b) { return b == 0 ? 0 : a % b; }

// Shift counts are taken modulo the bit width.
inline u32 shl(u32 a, u32 b) { return a << (b & 31u); }
inline u32 shr_u(u32 a, u32 b) { return a >> (b & 31u); }
inline u32 shr_s(u32 a, u32 b) {
  // Arithmetic shift written without relying on the implementation's
  // right shift of negative values.
  const u32 n = b & 31u;
  const u32 sign = (a & kMinI32) != 0 ? ~u32{0} : 0;
  return n == 0 ? a : (a >> n) | (sign << (32 - n));
}

inline bool lt_s(u32 a, u32 b) { return as_signed(a) < as_signed(b); }

inline float trunc_f(float x) { return __builtin_truncf(x); }
inline float floor_f(float x) { return __builtin_floorf(x); }
inline float ceil_f(float x) { return __builtin_ceilf(x); }
inline float abs_f(float x) { return __builtin_fabsf(x); }
inline float sqrt_f(float x) { return __builtin_sqrtf(x); }

// Rounds to the nearest integer, halfway cases to even. Adding and
// subtracting 2^23 leaves an integer rounded in the current (default,
// to-nearest-even) mode; magnitudes at or above 2^23 are integers already.
// The sign is put back by hand so that -0.4 rounds to -0.
inline float round_even(float x) {
  const float magnitude = abs_f(x);
  if (!(magnitude < 8388608.0f)) return x;  // also NaN and infinities
  const float rounded = (magnitude + 8388608.0f) - 8388608.0f;
  return as_float(as_bits(rounded) | (as_bits(x) & kMinI32));
}

// WGSL's float remainder truncates: e1 - e2 * trunc(e1 / e2).
inline float rem_f(float a, float b) { return a - b * trunc_f(a / b); }

inline float fract_f(float x) { return x - floor_f(x); }

// WGSL leaves fma's rounding to the implementation; the product of two
// floats is exact in double, so this rounds once in double and once back.
inline float fma_f(float a, float b, float c) {
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                            static_cast<double>(c));
}

// min and max return the other operand when one is a NaN.
inline float min_f(float a, float b) {
  if (a != a) return b;
  return b < a ? b : a;
}
inline float max_f(float a, float b) {
  if (a != a) return b;
  return b > a ? b : a;
}
inline float clamp_f(float e, float low, float high) {
  return min_f(max_f(e, low), high);
}

inline float sign_f(float x) {
  if (x > 0.0f) return 1.0f;
  if (x < 0.0f) return -1.0f;
  return 0.0f;
}
inline u32 sign_s(u32 x) {
  const i32 v = as_signed(x);
  return v > 0 ? 1u : (v < 0 ? 0xffffffffu : 0u);
}
inline u32 abs_s(u32 x) { return lt_s(x, 0) ? 0u - x : x; }

// Value conversion from f32: truncated toward zero and clamped to the
// largest f32 values that the target holds; NaN converts to 0.
inline u32 f32_to_i32(float x) {
  if (x != x) return 0;
  if (x <= -2147483648.0f) return kMinI32;
  if (x >= 2147483520.0f) return 2147483520u;
  return static_cast<u32>(static_cast<i32>(x));
}
inline u32 f32_to_u32(float x) {
  if (!(x > 0.0f)) return 0;  // negatives, zero and NaN
  if (x >= 4294967040.0f) return 4294967040u;
  return static_cast<u32>(x);
}
inline float i32_to_f32(u32 x) { return static_cast<float>(as_signed(x)); }
inline float u32_to_f32(u32 x) { return static_cast<float>(x); }

inline float step_f(float edge, float x) { return edge <= x ? 1.0f : 0.0f; }
inline float mix_f(float a, float b, float t) {
  return a * (1.0f - t) + b * t;
}
inline float smoothstep_f(float low, float high, float x) {
  const float t = clamp_f((x - low) / (high - low), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float inverse_sqrt_f(float x) { return 1.0f / sqrt_f(x); }

// By hand: without POPCNT in the baseline ISA std::popcount becomes a call
// into libgcc.
inline u32 count_one_bits(u32 x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return (x * 0x01010101u) >> 24;
}
inline u32 reverse_bits(u32 x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}
// The bit position of the most significant 1 (u32) or of the most
// significant bit that differs from the sign bit (i32); -1 when there is
// none.
inline u32 first_leading_bit_u(u32 x) {
  return x == 0 ? 0xffffffffu : static_cast<u32>(31 - std::countl_zero(x));
}
inline u32 first_leading_bit_s(u32 x) {
  const u32 v = lt_s(x, 0) ? ~x : x;
  return first_leading_bit_u(v);
}
inline u32 first_trailing_bit(u32 x) {
  return x == 0 ? 0xffffffffu : static_cast<u32>(std::countr_zero(x));
}

// extractBits and insertBits clamp offset and count so that the field
// stays inside 32 bits: o = min(offset, 32), c = min(count, 32 - o).
inline u32 extract_bits_u(u32 e, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return 0;
  const u32 field = e >> (o & 31u);
  return c == 32 ? field : field & ((u32{1} << c) - 1);
}
inline u32 extract_bits_s(u32 e, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return 0;
  const u32 field = extract_bits_u(e, o, c);
  if (c == 32) return field;
  const u32 sign = u32{1} << (c - 1);
  return (field ^ sign) - sign;  // sign-extends bit c - 1
}
inline u32 insert_bits(u32 e, u32 newbits, u32 offset, u32 count) {
  const u32 o = offset < 32 ? offset : 32;
  const u32 c = count < 32 - o ? count : 32 - o;
  if (c == 0) return e;
  const u32 low = c == 32 ? ~u32{0} : (u32{1} << c) - 1;
  const u32 mask = low << (o & 31u);
  return (e & ~mask) | ((newbits << (o & 31u)) & mask);
}

// An index clamped into 0 .. count-1 (count at least 1).
inline u32 clamp_index_u(u32 index, u32 count) {
  return index < count ? index : count - 1;
}
inline u32 clamp_index_s(u32 index, u32 count) {
  if (lt_s(index, 0)) return 0;
  return index < count ? index : count - 1;
}

}  // namespace gpu::software::ops

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_
