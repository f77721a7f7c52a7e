// WGSL's scalar semantics on 32-bit patterns, for the run loop.
//
// Integers, bits, conversions and index clamps are the translator's one
// statement of them (shader/scalar_semantics.h), which the constant folder
// uses too; ops:: holds that namespace and adds the f32 arithmetic.
// Floats are computed in f32 with the host's default rounding (to nearest,
// ties to even); none of this calls the C library's maths, and it is
// compiled with -fno-math-errno (see CMakeLists.txt) so that sqrt is an
// instruction.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_

#include <cstdint>

#include "shader/scalar_semantics.h"

namespace gpu::software::ops {

using namespace shader::scalar;  // NOLINT(google-build-using-namespace)

// f32 arithmetic, for the interpreter only (not constexpr: the rounding
// built-ins are not constant expressions everywhere).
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

inline float step_f(float edge, float x) { return edge <= x ? 1.0f : 0.0f; }
inline float mix_f(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline float smoothstep_f(float low, float high, float x) {
  const float t = clamp_f((x - low) / (high - low), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float inverse_sqrt_f(float x) { return 1.0f / sqrt_f(x); }

}  // namespace gpu::software::ops

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCALAR_OPS_H_
