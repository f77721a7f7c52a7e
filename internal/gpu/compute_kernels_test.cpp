// The kernel table: WGSL kernels run through the public API on every
// backend available here, each checked against results this file computes
// itself, in C++, from the same inputs. Integer results must be equal;
// float results within the bound each check states (0 ULP where IEEE
// arithmetic is exact in every backend's shading language, more where
// GLSL's precision rules allow less).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::bytes_of;
using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
namespace bu = buffer_usage;
namespace tu = texture_usage;

using Bytes = std::vector<std::uint8_t>;
using U32s = std::vector<std::uint32_t>;
using I32s = std::vector<std::int32_t>;
using F32s = std::vector<float>;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Distance in units in the last place between two finite floats.
std::int64_t ulp_distance(float a, float b) {
  auto ordered = [](float f) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? std::int64_t{kMin} - bits : std::int64_t{bits};
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// Within `ulps` ULP of `want`, or within `absolute` of it (for results
// whose bound is absolute, as GLSL states it for sin and cos).
::testing::AssertionResult near(float got, float want, std::int64_t ulps,
                                float absolute = 0) {
  if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  if (got == want || ulp_distance(got, want) <= ulps ||
      std::fabs(got - want) <= absolute) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << got << " is " << ulp_distance(got, want) << " ULP from " << want;
}

// The WGSL semantics the kernels are held to, written out in C++.
std::int32_t wgsl_div(std::int32_t a, std::int32_t b) {
  if (b == 0 || (a == kMin && b == -1)) return a;
  return a / b;
}
std::int32_t wgsl_rem(std::int32_t a, std::int32_t b) {
  if (b == 0 || (a == kMin && b == -1)) return 0;
  return a % b;
}
std::uint32_t wgsl_div(std::uint32_t a, std::uint32_t b) {
  return b == 0 ? a : a / b;
}
std::uint32_t wgsl_rem(std::uint32_t a, std::uint32_t b) {
  return b == 0 ? 0 : a % b;
}
std::int32_t wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

struct Binding {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  bool uniform = false;
  Bytes data;
};

struct Kernel {
  const char* name;
  std::string wgsl;
  std::vector<Binding> bindings;
  std::array<std::uint32_t, 3> dispatch = {1, 1, 1};
  std::vector<ConstantEntry> constants;
  // Checks the buffers after the run (in the order of `bindings`) against
  // what it computes from the inputs.
  std::function<void(const std::vector<Bytes>& in,
                     const std::vector<Bytes>& out)>
      check;
};

Binding storage(std::uint32_t binding, Bytes data, std::uint32_t group = 0) {
  return {group, binding, false, std::move(data)};
}
Binding uniform(std::uint32_t binding, Bytes data, std::uint32_t group = 0) {
  return {group, binding, true, std::move(data)};
}
Bytes zeros(std::size_t words) { return Bytes(words * 4, 0); }

const I32s kI32Inputs = {0, 1, -1, 7, -7, 100, kMin, kMax, 12345, -99999, 3, 2};
const U32s kU32Inputs = {0,           1,     2,           7, 100, 0xFFFFFFFFu,
                         0x80000000u, 12345, 0xDEADBEEFu, 3, 31,  33};

std::vector<Kernel> kernels() {
  std::vector<Kernel> k;

  k.push_back({"ArithmeticI32",
               R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read> b: array<i32>;
@group(0) @binding(2) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  if (i >= arrayLength(&a)) { return; }
  let x = a[i];
  let y = b[i];
  out[i * 7u + 0u] = x + y;
  out[i * 7u + 1u] = x - y;
  out[i * 7u + 2u] = x * y;
  out[i * 7u + 3u] = x / y;
  out[i * 7u + 4u] = x % y;
  out[i * 7u + 5u] = -x;
  out[i * 7u + 6u] = ~x;
})",
               {storage(0, bytes_of(kI32Inputs)),
                storage(1, bytes_of(I32s{0, -1, -1, 2, 2, -3, -1, 1, 0, 7, kMin,
                                         kMax})),
                storage(2, zeros(7 * kI32Inputs.size()))},
               {3, 1, 1},
               {},
               [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
                 const I32s a = values_of<std::int32_t>(in[0]);
                 const I32s b = values_of<std::int32_t>(in[1]);
                 const I32s got = values_of<std::int32_t>(out[2]);
                 for (std::size_t i = 0; i < a.size(); ++i) {
                   const std::int64_t x = a[i];
                   const std::int64_t y = b[i];
                   const I32s want = {wrap(x + y),
                                      wrap(x - y),
                                      wrap(x * y),
                                      wgsl_div(a[i], b[i]),
                                      wgsl_rem(a[i], b[i]),
                                      wrap(-x),
                                      ~a[i]};
                   for (std::size_t k = 0; k < want.size(); ++k) {
                     EXPECT_EQ(got[i * 7 + k], want[k])
                         << "element " << i << " op " << k << ": " << a[i]
                         << ", " << b[i];
                   }
                 }
               }});

  k.push_back({"ArithmeticU32AndShifts",
               R"(
@group(0) @binding(0) var<storage, read> a: array<u32>;
@group(0) @binding(1) var<storage, read> b: array<u32>;
@group(0) @binding(2) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(2)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  let x = a[i];
  let y = b[i];
  var r = array<u32, 11>(x + y, x - y, x * y, x / y, x % y, x & y, x | y,
                         x ^ y, x << y, x >> y, u32(bitcast<i32>(x) >> y));
  for (var k = 0u; k < 11u; k++) { out[i * 11u + k] = r[k]; }
})",
               {storage(0, bytes_of(kU32Inputs)),
                storage(1, bytes_of(U32s{0, 0, 31, 32, 33, 1, 100, 7, 4,
                                         0xFFFFFFFFu, 63, 2})),
                storage(2, zeros(11 * kU32Inputs.size()))},
               {6, 1, 1},
               {},
               [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
                 const U32s a = values_of<std::uint32_t>(in[0]);
                 const U32s b = values_of<std::uint32_t>(in[1]);
                 const U32s got = values_of<std::uint32_t>(out[2]);
                 for (std::size_t i = 0; i < a.size(); ++i) {
                   const std::uint32_t x = a[i];
                   const std::uint32_t y = b[i];
                   const std::uint32_t s = y % 32;  // WGSL: count mod width
                   const U32s want = {x + y,
                                      x - y,
                                      x * y,
                                      wgsl_div(x, y),
                                      wgsl_rem(x, y),
                                      x & y,
                                      x | y,
                                      x ^ y,
                                      x << s,
                                      x >> s,
                                      static_cast<std::uint32_t>(
                                          static_cast<std::int32_t>(x) >> s)};
                   for (std::size_t k = 0; k < want.size(); ++k) {
                     EXPECT_EQ(got[i * 11 + k], want[k])
                         << "element " << i << " op " << k << ": " << x << ", "
                         << y;
                   }
                 }
               }});

  k.push_back(
      {"ArithmeticF32",
       R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read> b: array<f32>;
@group(0) @binding(2) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  let x = a[i];
  let y = b[i];
  out[i * 6u + 0u] = x + y;
  out[i * 6u + 1u] = x - y;
  out[i * 6u + 2u] = x * y;
  out[i * 6u + 3u] = x / y;
  out[i * 6u + 4u] = x % y;
  out[i * 6u + 5u] = -x;
})",
       {storage(0, bytes_of(F32s{7.5f, -7.5f, 10.0f, 3.25f, 1e20f, 0.1f})),
        storage(1, bytes_of(F32s{2.0f, 2.0f, -3.0f, 0.5f, 1e-20f, 0.3f})),
        storage(2, zeros(36))},
       {6, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const F32s a = values_of<float>(in[0]);
         const F32s b = values_of<float>(in[1]);
         const F32s got = values_of<float>(out[2]);
         for (std::size_t i = 0; i < a.size(); ++i) {
           const float x = a[i];
           const float y = b[i];
           // + - * are correctly rounded everywhere; GLSL allows
           // division 2.5 ULP, and % is x - y * trunc(x / y).
           EXPECT_TRUE(near(got[i * 6 + 0], x + y, 0)) << i;
           EXPECT_TRUE(near(got[i * 6 + 1], x - y, 0)) << i;
           EXPECT_TRUE(near(got[i * 6 + 2], x * y, 0)) << i;
           EXPECT_TRUE(near(got[i * 6 + 3], x / y, 3)) << i;
           EXPECT_TRUE(
               near(got[i * 6 + 4], x - y * std::trunc(x / y), 3, 1e-6f))
               << i;
           EXPECT_TRUE(near(got[i * 6 + 5], -x, 0)) << i;
         }
       }});

  k.push_back(
      {"VectorsAndSwizzles",
       R"(
@group(0) @binding(0) var<storage, read> v: array<vec4f>;
@group(0) @binding(1) var<storage, read_write> out: array<vec4f>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let a = v[id.x];
  var b = a.wzyx + vec4f(a.xy * 2.0, a.zz);
  b.y = a.x;
  let c = vec3f(a.z, a.yx) * vec3f(1.0, 2.0, 3.0);
  out[id.x * 2u] = b;
  out[id.x * 2u + 1u] = vec4(c, dot(a.xyz, vec3(1.0, 1.0, 1.0)));
})",
       {storage(0, bytes_of(F32s{1, 2, 3, 4, -1, 0.5f, 8, 16})),
        storage(1, zeros(16))},
       {2, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const F32s v = values_of<float>(in[0]);
         const F32s got = values_of<float>(out[1]);
         for (std::size_t i = 0; i < 2; ++i) {
           const float* a = &v[i * 4];
           const F32s want = {
               a[3] + a[0] * 2, a[0],     a[1] + a[2],       a[0] + a[2], a[2],
               a[1] * 2,        a[0] * 3, a[0] + a[1] + a[2]};
           for (std::size_t c = 0; c < 8; ++c) {
             EXPECT_TRUE(near(got[i * 8 + c], want[c], 0))
                 << "vector " << i << " component " << c;
           }
         }
       }});

  k.push_back(
      {"IntegerBuiltins",
       R"(
@group(0) @binding(0) var<storage, read> a: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let x = a[id.x];
  let s = bitcast<i32>(x);
  let o = id.x * 14u;
  out[o + 0u] = countOneBits(x);
  out[o + 1u] = reverseBits(x);
  out[o + 2u] = firstLeadingBit(x);
  out[o + 3u] = bitcast<u32>(firstLeadingBit(s));
  out[o + 4u] = firstTrailingBit(x);
  out[o + 5u] = extractBits(x, 4u, 8u);
  out[o + 6u] = bitcast<u32>(extractBits(s, 28u, 4u));
  out[o + 7u] = insertBits(x, 0x5u, 8u, 4u);
  out[o + 8u] = bitcast<u32>(abs(s));
  out[o + 9u] = bitcast<u32>(sign(s));
  out[o + 10u] = min(x, 1000u) + max(x, 7u);
  out[o + 11u] = bitcast<u32>(clamp(s, -5, 5));
  out[o + 12u] = select(1u, 2u, x > 100u);
  out[o + 13u] = extractBits(x, 30u, 8u);
})",
       {storage(0, bytes_of(kU32Inputs)),
        storage(1, zeros(14 * kU32Inputs.size()))},
       {12, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const U32s a = values_of<std::uint32_t>(in[0]);
         const U32s got = values_of<std::uint32_t>(out[1]);
         auto reverse = [](std::uint32_t v) {
           std::uint32_t r = 0;
           for (int b = 0; b < 32; ++b) r |= ((v >> b) & 1u) << (31 - b);
           return r;
         };
         // firstLeadingBit of i32: the highest bit that differs
         // from the sign bit; -1 for 0 and -1.
         auto leading_signed = [](std::int32_t v) {
           const std::uint32_t u = static_cast<std::uint32_t>(v < 0 ? ~v : v);
           return u == 0 ? std::uint32_t{0xFFFFFFFFu}
                         : static_cast<std::uint32_t>(31 - std::countl_zero(u));
         };
         for (std::size_t i = 0; i < a.size(); ++i) {
           const std::uint32_t x = a[i];
           const std::int32_t s = static_cast<std::int32_t>(x);
           const std::uint32_t top4 = x >> 28;
           const std::int32_t sext =
               (top4 & 8u) ? static_cast<std::int32_t>(top4 | 0xFFFFFFF0u)
                           : static_cast<std::int32_t>(top4);
           const U32s want = {
               static_cast<std::uint32_t>(std::popcount(x)),
               reverse(x),
               x == 0 ? 0xFFFFFFFFu
                      : static_cast<std::uint32_t>(31 - std::countl_zero(x)),
               leading_signed(s),
               x == 0 ? 0xFFFFFFFFu
                      : static_cast<std::uint32_t>(std::countr_zero(x)),
               (x >> 4) & 0xFFu,
               static_cast<std::uint32_t>(sext),
               (x & ~0xF00u) | (0x5u << 8),
               static_cast<std::uint32_t>(s == kMin ? kMin : (s < 0 ? -s : s)),
               static_cast<std::uint32_t>(s > 0 ? 1 : (s < 0 ? -1 : 0)),
               std::min(x, 1000u) + std::max(x, 7u),
               static_cast<std::uint32_t>(std::clamp(s, -5, 5)),
               x > 100u ? 2u : 1u,
               // offset + count past 32: count clamps to 32 - offset
               x >> 30,
           };
           for (std::size_t k = 0; k < want.size(); ++k) {
             EXPECT_EQ(got[i * 14 + k], want[k])
                 << "input " << x << " builtin " << k;
           }
         }
       }});

  k.push_back(
      {"FloatBuiltins",
       R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let x = a[id.x];
  let o = id.x * 24u;
  out[o + 0u] = sqrt(abs(x));
  out[o + 1u] = floor(x);
  out[o + 2u] = ceil(x);
  out[o + 3u] = round(x);
  out[o + 4u] = trunc(x);
  out[o + 5u] = fract(x);
  out[o + 6u] = abs(x);
  out[o + 7u] = sign(x);
  out[o + 8u] = min(x, 0.25) + max(x, -0.25);
  out[o + 9u] = clamp(x, -1.0, 1.0);
  out[o + 10u] = step(0.5, x);
  out[o + 11u] = mix(x, 10.0, 0.25);
  out[o + 12u] = smoothstep(-2.0, 2.0, x);
  out[o + 13u] = fma(x, 3.0, 0.5);
  out[o + 14u] = exp(x * 0.5);
  out[o + 15u] = exp2(x);
  out[o + 16u] = log(abs(x) + 1.0);
  out[o + 17u] = log2(abs(x) + 1.0);
  out[o + 18u] = pow(abs(x) + 1.0, 1.5);
  out[o + 19u] = sin(x) + cos(x);
  out[o + 20u] = atan2(x, 2.0) + atan(x);
  out[o + 21u] = inverseSqrt(abs(x) + 1.0);
  out[o + 22u] = length(vec3(x, 2.0, 1.0)) + distance(vec2(x, 0.0), vec2(1.0, 1.0));
  out[o + 23u] = normalize(vec2(x, 1.0)).x + cross(vec3(x, 1.0, 0.0), vec3(0.0, 1.0, 1.0)).y;
})",
       {storage(0, bytes_of(F32s{0.0f, 1.5f, -1.5f, 2.5f, -2.5f, 0.3f, -3.75f,
                                 0.5f})),
        storage(1, zeros(std::size_t{24} * 8))},
       {8, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const F32s a = values_of<float>(in[0]);
         const F32s got = values_of<float>(out[1]);
         for (std::size_t i = 0; i < a.size(); ++i) {
           const double x = a[i];
           const float* g = &got[i * 24];
           auto f = [](double v) { return static_cast<float>(v); };
           const double ax = std::fabs(x);
           const double t = std::clamp((x + 2.0) / 4.0, 0.0, 1.0);
           // Bounds: exact for the rounding functions; a few ULP
           // for sqrt, mix, fma, inverseSqrt, length (GLSL's
           // derived precision); absolute 2^-11 where GLSL gives
           // sin, cos and atan only that; exp/log/pow within
           // 3 + 2|x| ULP.
           EXPECT_TRUE(near(g[0], f(std::sqrt(ax)), 3)) << i;
           EXPECT_TRUE(near(g[1], f(std::floor(x)), 0)) << i;
           EXPECT_TRUE(near(g[2], f(std::ceil(x)), 0)) << i;
           EXPECT_TRUE(near(g[3], f(std::nearbyint(x)), 0)) << i;
           EXPECT_TRUE(near(g[4], f(std::trunc(x)), 0)) << i;
           EXPECT_TRUE(near(g[5], f(x - std::floor(x)), 1)) << i;
           EXPECT_TRUE(near(g[6], f(ax), 0)) << i;
           EXPECT_TRUE(near(g[7], f(x > 0 ? 1 : (x < 0 ? -1 : 0)), 0)) << i;
           EXPECT_TRUE(near(g[8], f(std::min(x, 0.25) + std::max(x, -0.25)), 0))
               << i;
           EXPECT_TRUE(near(g[9], f(std::clamp(x, -1.0, 1.0)), 0)) << i;
           EXPECT_TRUE(near(g[10], f(x < 0.5 ? 0 : 1), 0)) << i;
           EXPECT_TRUE(near(g[11], f(x * 0.75 + 10.0 * 0.25), 2)) << i;
           EXPECT_TRUE(near(g[12], f(t * t * (3 - 2 * t)), 4, 1e-6f)) << i;
           EXPECT_TRUE(near(g[13], f(x * 3.0 + 0.5), 1)) << i;
           EXPECT_TRUE(
               near(g[14], f(std::exp(x * 0.5)), 3 + 2 * static_cast<int>(ax)))
               << i;
           EXPECT_TRUE(
               near(g[15], f(std::exp2(x)), 3 + 2 * static_cast<int>(ax)))
               << i;
           EXPECT_TRUE(near(g[16], f(std::log(ax + 1)), 3, 1.0f / (1 << 21)))
               << i;
           EXPECT_TRUE(near(g[17], f(std::log2(ax + 1)), 3, 1.0f / (1 << 21)))
               << i;
           EXPECT_TRUE(near(g[18], f(std::pow(ax + 1, 1.5)), 16)) << i;
           EXPECT_TRUE(
               near(g[19], f(std::sin(x) + std::cos(x)), 4, 2.0f / (1 << 11)))
               << i;
           EXPECT_TRUE(near(g[20], f(std::atan2(x, 2.0) + std::atan(x)), 8,
                            2.0f / (1 << 11)))
               << i;
           EXPECT_TRUE(near(g[21], f(1 / std::sqrt(ax + 1)), 3)) << i;
           EXPECT_TRUE(near(
               g[22],
               f(std::sqrt(x * x + 5) + std::sqrt((x - 1) * (x - 1) + 1)), 8))
               << i;
           EXPECT_TRUE(near(g[23], f(x / std::sqrt(x * x + 1) - x), 8, 1e-6f))
               << i;
         }
       }});

  k.push_back(
      {"InverseTrigAndVectorLogic",
       R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let x = a[id.x];
  let o = id.x * 6u;
  out[o + 0u] = tan(x);
  out[o + 1u] = asin(x);
  out[o + 2u] = acos(x);
  let v = vec3f(x, -x, 0.25);
  let m = v > vec3f(0.0);
  out[o + 3u] = select(0.0, 1.0, all(m)) + select(0.0, 2.0, any(m));
  out[o + 4u] = dot(select(vec3f(1.0), v, m), vec3f(1.0, 10.0, 100.0));
  storageBarrier();
  out[o + 5u] = f32(u32(m.x) + u32(!m.y));
})",
       {storage(0, bytes_of(F32s{0.0f, 0.5f, -0.75f, 0.25f})),
        storage(1, zeros(24))},
       {4, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const F32s a = values_of<float>(in[0]);
         const F32s got = values_of<float>(out[1]);
         for (std::size_t i = 0; i < a.size(); ++i) {
           const double x = a[i];
           const float* g = &got[i * 6];
           const bool m[3] = {x > 0, -x > 0, true};
           const double v[3] = {x, -x, 0.25};
           const double w[3] = {1, 10, 100};
           double d = 0;
           for (int c = 0; c < 3; ++c) d += (m[c] ? v[c] : 1.0) * w[c];
           // GLSL derives tan, asin and acos from other functions:
           // held to an absolute 2^-10 here.
           auto f = [](double r) { return static_cast<float>(r); };
           EXPECT_TRUE(near(g[0], f(std::tan(x)), 16, 1.0f / 1024)) << i;
           EXPECT_TRUE(near(g[1], f(std::asin(x)), 16, 1.0f / 1024)) << i;
           EXPECT_TRUE(near(g[2], f(std::acos(x)), 16, 1.0f / 1024)) << i;
           EXPECT_EQ(g[3], (m[0] && m[1] ? 1.0f : 0.0f) + 2.0f) << i;
           EXPECT_TRUE(near(g[4], f(d), 1)) << i;
           EXPECT_EQ(g[5], f((m[0] ? 1 : 0) + (m[1] ? 0 : 1))) << i;
         }
       }});

  k.push_back(
      {"ControlFlow",
       R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;

fn classify(x: i32) -> i32 {
  if (x < 0) { return -1; } else if (x == 0) { return 0; }
  return 1;
}

fn bump(p: ptr<function, i32>, by: i32) { *p = *p + by; }

@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let x = a[id.x];
  var acc = classify(x) * 1000;
  switch (x & 7) {
    case 0, 1: { acc += 1; }
    case 2: { acc += 2; }
    default: { acc += 7; }
    case 5: { acc += 5; }
  }
  for (var i = 0; i < 10; i++) {
    if (i == 2) { continue; }
    if (i == 6) { break; }
    bump(&acc, i);
  }
  var n = 0;
  while (n < x % 5) { n++; acc += 10; }
  var j = 0;
  loop {
    if (j == 3) { j += 100; continue; }
    continuing {
      j += 1;
      break if j > 5;
    }
  }
  acc += j;
  out[id.x] = acc;
})",
       {storage(0, bytes_of(I32s{0, 1, 2, 3, 4, 5, 6, 7, -1, -9, 13, 22})),
        storage(1, zeros(12))},
       {12, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const I32s a = values_of<std::int32_t>(in[0]);
         const I32s got = values_of<std::int32_t>(out[1]);
         for (std::size_t i = 0; i < a.size(); ++i) {
           const std::int32_t x = a[i];
           std::int32_t acc = (x < 0 ? -1 : (x == 0 ? 0 : 1)) * 1000;
           switch (x & 7) {
             case 0:
             case 1:
               acc += 1;
               break;
             case 2:
               acc += 2;
               break;
             case 5:
               acc += 5;
               break;
             default:
               acc += 7;
           }
           for (int k = 0; k < 6; ++k) {
             if (k != 2) acc += k;
           }
           for (int n = 0; n < x % 5; ++n) acc += 10;
           // The loop: j runs 0..3, jumps to 104 at 3 (continuing
           // adds one), then breaks.
           acc += 104;
           EXPECT_EQ(got[i], acc) << "input " << x;
         }
       }});

  // WGSL's layout: a vec3 aligns to 16 and the scalar after it fills its
  // padding; uniform arrays have a stride of 16 (vec4u); a nested struct
  // aligns to 16 in a uniform buffer. The expected bytes are laid out here
  // by hand.
  k.push_back({"StructsInUniformAndStorage",
               R"(
struct Inner { a: u32, b: vec2u }
struct Params {
  v: vec3f,
  s: f32,
  pair: array<vec4u, 2>,
  inner: Inner,
  last: u32,
}
struct Item { pos: vec3f, id: u32, tag: vec2u }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> items: array<Item>;
@compute @workgroup_size(2)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  var item: Item;
  item.pos = params.v * f32(i + 1u) + vec3f(params.s);
  item.id = params.pair[i].x + params.inner.b[i] + params.last;
  item.tag = vec2u(params.pair[i].y, params.inner.a);
  items[i] = item;
})",
               {uniform(0,
                        [] {
                          // v 0, s 12, pair 16 (stride 16), inner 48 (a 48, b
                          // 56), last 64; size 80 (rounded up to the align of
                          // 16).
                          Bytes b(80, 0);
                          const float v[3] = {1.5f, -2.0f, 4.0f};
                          const float s = 0.25f;
                          const std::uint32_t pair[8] = {10, 11, 12, 13,
                                                         20, 21, 22, 23};
                          const std::uint32_t inner_a = 7;
                          const std::uint32_t inner_b[2] = {100, 200};
                          const std::uint32_t last = 1000;
                          std::memcpy(&b[0], v, 12);
                          std::memcpy(&b[12], &s, 4);
                          std::memcpy(&b[16], pair, 32);
                          std::memcpy(&b[48], &inner_a, 4);
                          std::memcpy(&b[56], inner_b, 8);
                          std::memcpy(&b[64], &last, 4);
                          return b;
                        }()),
                storage(1, Bytes(std::size_t{2} * 32, 0xEE))},
               {1, 1, 1},
               {},
               [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
                 const Bytes& p = in[0];
                 auto f32_at = [](const Bytes& b, std::size_t o) {
                   float f = 0;
                   std::memcpy(&f, &b[o], 4);
                   return f;
                 };
                 auto u32_at = [](const Bytes& b, std::size_t o) {
                   std::uint32_t u = 0;
                   std::memcpy(&u, &b[o], 4);
                   return u;
                 };
                 // Item: pos 0 (vec3f), id 12, tag 16 (vec2u); stride 32.
                 for (std::size_t i = 0; i < 2; ++i) {
                   const std::size_t o = i * 32;
                   for (std::size_t c = 0; c < 3; ++c) {
                     EXPECT_EQ(f32_at(out[1], o + 4 * c),
                               f32_at(p, 4 * c) * float(i + 1) + f32_at(p, 12))
                         << "item " << i << " pos " << c;
                   }
                   EXPECT_EQ(u32_at(out[1], o + 12), u32_at(p, 16 + 16 * i) +
                                                         u32_at(p, 56 + 4 * i) +
                                                         u32_at(p, 64))
                       << "item " << i;
                   EXPECT_EQ(u32_at(out[1], o + 16), u32_at(p, 20 + 16 * i));
                   EXPECT_EQ(u32_at(out[1], o + 20), u32_at(p, 48));
                 }
               }});

  k.push_back({"AtomicsHistogram",
               R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>, 16>;
@group(0) @binding(2) var<storage, read_write> stats: array<atomic<i32>, 8>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let v = values[id.x];
  atomicAdd(&bins[v % 16u], 1u);
  let s = i32(v) - 500;
  atomicMax(&stats[0], s);
  atomicMin(&stats[1], s);
  atomicAnd(&stats[2], ~(1 << (v % 31u)));
  atomicOr(&stats[3], 1 << (v % 31u));
  atomicXor(&stats[4], i32(v));
  atomicSub(&stats[5], 2);
  let old = atomicExchange(&stats[6], 1);
  let r = atomicCompareExchangeWeak(&stats[7], 0, 42);
  if (old == 0 && atomicLoad(&stats[6]) == 1) { atomicStore(&stats[6], 1); }
  _ = r;
})",
               {storage(0,
                        [] {
                          U32s v(1024);
                          std::uint32_t x = 12345;
                          for (std::uint32_t& e : v) {
                            x = x * 1103515245u + 12345u;
                            e = (x >> 8) % 1000;
                          }
                          return bytes_of(v);
                        }()),
                storage(1, zeros(16)),
                storage(2, bytes_of(I32s{kMin, kMax, -1, 0, 0, 0, 0, 0}))},
               {16, 1, 1},
               {},
               [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
                 const U32s v = values_of<std::uint32_t>(in[0]);
                 U32s bins(16, 0);
                 std::int32_t mx = kMin, mn = kMax, a = -1, o = 0, x = 0;
                 for (std::uint32_t e : v) {
                   ++bins[e % 16];
                   const std::int32_t s = static_cast<std::int32_t>(e) - 500;
                   mx = std::max(mx, s);
                   mn = std::min(mn, s);
                   a &= ~(1 << (e % 31));
                   o |= 1 << (e % 31);
                   x ^= static_cast<std::int32_t>(e);
                 }
                 EXPECT_EQ(values_of<std::uint32_t>(out[1]), bins);
                 const I32s stats = values_of<std::int32_t>(out[2]);
                 EXPECT_EQ(stats[0], mx);
                 EXPECT_EQ(stats[1], mn);
                 EXPECT_EQ(stats[2], a);
                 EXPECT_EQ(stats[3], o);
                 EXPECT_EQ(stats[4], x);
                 EXPECT_EQ(stats[5], -2 * static_cast<std::int32_t>(v.size()));
                 EXPECT_EQ(stats[6], 1);
                 EXPECT_EQ(stats[7], 42);
               }});

  k.push_back({"WorkgroupReductionWithBarriers",
               R"(
var<workgroup> partial: array<u32, 64>;
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> sums: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) li: u32,
        @builtin(workgroup_id) wg: vec3u,
        @builtin(global_invocation_id) gid: vec3u) {
  partial[li] = values[gid.x];
  workgroupBarrier();
  for (var stride = 32u; stride > 0u; stride = stride / 2u) {
    if (li < stride) { partial[li] = partial[li] + partial[li + stride]; }
    workgroupBarrier();
  }
  if (li == 0u) { sums[wg.x] = partial[0]; }
})",
               {storage(0,
                        [] {
                          U32s v(std::size_t{64} * 8);
                          for (std::size_t i = 0; i < v.size(); ++i) {
                            v[i] = static_cast<std::uint32_t>(i * i % 977);
                          }
                          return bytes_of(v);
                        }()),
                storage(1, zeros(8))},
               {8, 1, 1},
               {},
               [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
                 const U32s v = values_of<std::uint32_t>(in[0]);
                 U32s want(8, 0);
                 for (std::size_t i = 0; i < v.size(); ++i)
                   want[i / 64] += v[i];
                 EXPECT_EQ(values_of<std::uint32_t>(out[1]), want);
               }});

  k.push_back(
      {"InvocationBuiltinsInThreeDimensions",
       R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4, 2, 2)
fn main(@builtin(global_invocation_id) g: vec3u,
        @builtin(local_invocation_id) l: vec3u,
        @builtin(local_invocation_index) li: u32,
        @builtin(workgroup_id) w: vec3u,
        @builtin(num_workgroups) n: vec3u) {
  let width = n.x * 4u;
  let height = n.y * 2u;
  let slot = ((g.z * height + g.y) * width + g.x) * 13u;
  out[slot + 0u] = g.x; out[slot + 1u] = g.y; out[slot + 2u] = g.z;
  out[slot + 3u] = l.x; out[slot + 4u] = l.y; out[slot + 5u] = l.z;
  out[slot + 6u] = li;
  out[slot + 7u] = w.x; out[slot + 8u] = w.y; out[slot + 9u] = w.z;
  out[slot + 10u] = n.x; out[slot + 11u] = n.y; out[slot + 12u] = n.z;
})",
       {storage(0, Bytes(std::size_t{3} * 4 * 2 * 2 * 3 * 2 * 13 * 4, 0xFF))},
       {3, 2, 3},
       {},
       [](const std::vector<Bytes>&, const std::vector<Bytes>& out) {
         const U32s got = values_of<std::uint32_t>(out[0]);
         const std::uint32_t n[3] = {3, 2, 3};
         const std::uint32_t size[3] = {4, 2, 2};
         const std::uint32_t width = n[0] * size[0];
         const std::uint32_t height = n[1] * size[1];
         for (std::uint32_t z = 0; z < n[2] * size[2]; ++z) {
           for (std::uint32_t y = 0; y < height; ++y) {
             for (std::uint32_t x = 0; x < width; ++x) {
               const std::uint32_t l[3] = {x % 4, y % 2, z % 2};
               const U32s want = {x,
                                  y,
                                  z,
                                  l[0],
                                  l[1],
                                  l[2],
                                  l[0] + 4 * l[1] + 8 * l[2],
                                  x / 4,
                                  y / 2,
                                  z / 2,
                                  n[0],
                                  n[1],
                                  n[2]};
               const std::size_t slot =
                   (std::size_t{z} * height + y) * width * 13 +
                   std::size_t{x} * 13;
               for (std::size_t k = 0; k < want.size(); ++k) {
                 ASSERT_EQ(got[slot + k], want[k])
                     << "invocation " << x << "," << y << "," << z << " value "
                     << k;
               }
             }
           }
         }
       }});

  k.push_back({"Overrides",
               R"(
@id(7) override scale: f32 = 1.0;
override offset: i32;
override doubled: i32 = offset * 2;
override flag: bool = false;
override width: u32 = 2;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(width)
fn main(@builtin(global_invocation_id) id: vec3u) {
  var v = f32(id.x) * scale + f32(doubled);
  if (flag) { v = -v; }
  out[id.x] = v;
})",
               {storage(0, zeros(8))},
               {2, 1, 1},
               {{"7", 0.5}, {"offset", 3}, {"flag", 1}, {"width", 4}},
               [](const std::vector<Bytes>&, const std::vector<Bytes>& out) {
                 const F32s got = values_of<float>(out[0]);
                 for (std::size_t i = 0; i < 8; ++i) {
                   EXPECT_EQ(got[i], -(float(i) * 0.5f + 6.0f)) << i;
                 }
               }});

  // WGSL lets an out-of-range index reach any element or none; this layer
  // clamps it to the last element (the interpreter and the GLSL generator
  // alike), so writes and reads stay inside their bindings.
  k.push_back(
      {"OutOfBoundsIndicesAreClamped",
       R"(
@group(0) @binding(0) var<storage, read> data: array<u32>;
@group(0) @binding(1) var<storage, read> idx: array<i32>;
@group(0) @binding(2) var<storage, read_write> out: array<u32>;
@group(0) @binding(3) var<storage, read_write> tail: array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = idx[id.x];
  var local = array<u32, 4>(1u, 2u, 3u, 4u);
  out[id.x * 2u] = data[i];
  out[id.x * 2u + 1u] = local[i];
  tail[u32(i) + 100u] = id.x + 1u;
})",
       {storage(0, bytes_of(U32s{10, 20, 30, 40, 50})),
        storage(1, bytes_of(I32s{0, 4, 5, 1000, -1, kMax})),
        storage(2, zeros(12)), storage(3, zeros(4))},
       {6, 1, 1},
       {},
       [](const std::vector<Bytes>& in, const std::vector<Bytes>& out) {
         const U32s data = values_of<std::uint32_t>(in[0]);
         const I32s idx = values_of<std::int32_t>(in[1]);
         const U32s got = values_of<std::uint32_t>(out[2]);
         const U32s local = {1, 2, 3, 4};
         for (std::size_t i = 0; i < idx.size(); ++i) {
           const std::int64_t c = std::clamp<std::int64_t>(idx[i], 0, 4);
           EXPECT_EQ(got[i * 2], data[static_cast<std::size_t>(c)]) << i;
           EXPECT_EQ(
               got[i * 2 + 1],
               local[static_cast<std::size_t>(std::min<std::int64_t>(c, 3))])
               << i;
         }
         // Every store landed on the last element, and nowhere else.
         const U32s tail = values_of<std::uint32_t>(out[3]);
         EXPECT_EQ(tail[0], 0u);
         EXPECT_EQ(tail[1], 0u);
         EXPECT_EQ(tail[2], 0u);
         EXPECT_GE(tail[3], 1u);
         EXPECT_LE(tail[3], idx.size());
       }});

  return k;
}

class Kernels
    : public ::testing::TestWithParam<std::tuple<BackendKind, std::size_t>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

TEST_P(Kernels, GiveWhatTheTestComputes) {
  const Kernel kernel = kernels()[std::get<1>(GetParam())];
  TestDevice& d = device_;
  const ComputePipeline pipeline =
      d.pipeline(kernel.wgsl, nullptr, kernel.constants);
  ASSERT_TRUE(pipeline);
  std::vector<Buffer> buffers;
  std::vector<std::vector<BindGroupEntry>> groups(kLimits.max_bind_groups);
  for (const Binding& b : kernel.bindings) {
    const Buffer buffer = d.buffer(
        b.data.size(),
        (b.uniform ? bu::kUniform : bu::kStorage) | bu::kCopyDst | bu::kCopySrc,
        b.data);
    buffers.push_back(buffer);
    BindGroupEntry e;
    e.binding = b.binding;
    e.buffer = buffer;
    groups[b.group].push_back(e);
  }
  std::vector<BindGroup> bound;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    const BindGroupResult group = d.bind_group(pipeline, g, groups[g]);
    ASSERT_TRUE(group.ok()) << group.reason.c_str();
    bound.resize(g + 1);
    bound[g] = group.handle;
  }
  const Verdict ran = d.dispatch(pipeline, bound, kernel.dispatch[0],
                                 kernel.dispatch[1], kernel.dispatch[2]);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  std::vector<Bytes> in;
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    in.push_back(kernel.bindings[i].data);
    out.push_back(d.read(buffers[i], kernel.bindings[i].data.size()));
  }
  kernel.check(in, out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kernels,
    ::testing::Combine(
        ::testing::ValuesIn(compute_test::kBackends),
        ::testing::ValuesIn(compute_test::indices(kernels().size()))),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             kernels()[std::get<1>(info.param)].name;
    });

// The rows that need more than buffers: textures, and dispatches that read
// their size from a buffer.
class KernelsWithSetup : public compute_test::DeviceTest {};

BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  return e;
}

BindGroupEntry texture_entry(std::uint32_t binding, Texture texture) {
  BindGroupEntry e;
  e.binding = binding;
  e.texture = texture;
  return e;
}

// textureLoad from an rgba8unorm texture (normalised), textureStore into
// rgba32float and r32uint storage textures, textureDimensions; the source
// is written from the host and the results copied back to buffers.
TEST_P(KernelsWithSetup, TexturesAreReadAndWritten) {
  TestDevice& d = device_;
  constexpr std::uint32_t kW = 5;
  constexpr std::uint32_t kH = 3;
  const ComputePipeline pipeline = d.pipeline(R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba32float, write>;
@group(0) @binding(2) var ids: texture_storage_2d<r32uint, write>;
@group(1) @binding(0) var<storage, read_write> dims: array<u32, 2>;
@compute @workgroup_size(8, 4)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let size = textureDimensions(src);
  if (id.x == 0u && id.y == 0u) { dims[0] = size.x; dims[1] = size.y; }
  if (id.x >= size.x || id.y >= size.y) { return; }
  let c = textureLoad(src, vec2i(id.xy), 0);
  textureStore(dst, vec2u(id.xy), vec4f(c.b, c.g, c.r, c.a * 2.0));
  textureStore(ids, vec2i(id.xy), vec4u(id.y * 100u + id.x, 0u, 0u, 0u));
})");
  ASSERT_TRUE(pipeline);
  Bytes texels(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    texels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  const Texture src = d.texture(kW, kH, TextureFormat::kRgba8Unorm,
                                tu::kTextureBinding | tu::kCopyDst);
  // Rows with padding, as a host layout may have them.
  const std::uint32_t host_row = kW * 4 + 12;
  Bytes padded(std::size_t{host_row} * kH, 0xAB);
  for (std::uint32_t y = 0; y < kH; ++y) {
    std::memcpy(&padded[std::size_t{y} * host_row],
                &texels[std::size_t{y} * kW * 4], std::size_t{kW} * 4);
  }
  ASSERT_TRUE(write_texture(d.queue(), {src, 0, 0}, padded.data(),
                            padded.size(), {0, host_row}, {kW, kH})
                  .ok());
  const Texture dst = d.texture(kW, kH, TextureFormat::kRgba32Float,
                                tu::kStorageBinding | tu::kCopySrc);
  const Texture ids = d.texture(kW, kH, TextureFormat::kR32Uint,
                                tu::kStorageBinding | tu::kCopySrc);
  const Buffer dims = d.buffer(8, bu::kStorage | bu::kCopySrc);
  const BindGroup g0 =
      d.bind_group(pipeline, 0,
                   {texture_entry(0, src), texture_entry(1, dst),
                    texture_entry(2, ids)})
          .handle;
  const BindGroup g1 =
      d.bind_group(pipeline, 1, {buffer_entry(0, dims)}).handle;
  const Verdict ran = d.dispatch(pipeline, {g0, g1}, 1, 1);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;

  EXPECT_EQ(values_of<std::uint32_t>(d.read(dims, 8)), (U32s{kW, kH}));
  const F32s got = values_of<float>(
      d.read_texture(dst, kW, kH, TextureFormat::kRgba32Float));
  const U32s got_ids = values_of<std::uint32_t>(
      d.read_texture(ids, kW, kH, TextureFormat::kR32Uint));
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t t = (std::size_t{y} * kW + x) * 4;
      float unorm[4];
      for (int c = 0; c < 4; ++c) {
        unorm[c] = static_cast<float>(texels[t + c]) / 255.0f;
      }
      const float want[4] = {unorm[2], unorm[1], unorm[0], unorm[3] * 2.0f};
      for (int c = 0; c < 4; ++c) {
        // Unorm conversion is exact to within rounding of x / 255.
        EXPECT_TRUE(near(got[t + c], want[c], 1)) << x << "," << y << " c" << c;
      }
      EXPECT_EQ(got_ids[y * kW + x], y * 100 + x);
    }
  }
}

// The first dispatch writes the second one's workgroup counts: they are
// read when the second runs. A count above the limit dispatches nothing.
TEST_P(KernelsWithSetup, IndirectDispatchReadsItsCountsWhenItRuns) {
  TestDevice& d = device_;
  const ComputePipeline writer = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> args: array<u32>;
@compute @workgroup_size(1)
fn main() { args[0] = 3u; args[1] = 2u; args[2] = 1u;
            args[3] = 70000u; args[4] = 1u; args[5] = 1u; })");
  const ComputePipeline counter = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> hits: array<atomic<u32>, 8>;
@compute @workgroup_size(2)
fn main(@builtin(workgroup_id) w: vec3u, @builtin(num_workgroups) n: vec3u) {
  atomicAdd(&hits[w.y * n.x + w.x], 1u);
  atomicMax(&hits[7], n.x * 10u + n.y);
})");
  ASSERT_TRUE(writer && counter);
  const Buffer args = d.buffer(24, bu::kStorage | bu::kIndirect);
  const Buffer hits = d.buffer(32, bu::kStorage | bu::kCopySrc);
  const BindGroup wg = d.bind_group(writer, 0, {buffer_entry(0, args)}).handle;
  const BindGroup cg = d.bind_group(counter, 0, {buffer_entry(0, hits)}).handle;

  const CommandEncoderResult encoder = create_command_encoder(d.device());
  const ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, writer).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, wg).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(set_pipeline(pass, counter).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, cg).ok());
  ASSERT_TRUE(dispatch_workgroups_indirect(pass, args, 0).ok());
  ASSERT_TRUE(dispatch_workgroups_indirect(pass, args, 12).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  const Outcome submitted = submit(d.queue(), {&commands, 1});
  ASSERT_TRUE(submitted.ok()) << submitted.reason.c_str();

  // 3 x 2 workgroups of 2 invocations each; the 70000-wide one ran nothing.
  EXPECT_EQ(values_of<std::uint32_t>(d.read(hits, 32)),
            (U32s{2, 2, 2, 2, 2, 2, 0, 32}));
}

// Commands run in order, each seeing the writes before it: a copy after a
// dispatch copies what the dispatch wrote, and a second dispatch reads it.
TEST_P(KernelsWithSetup, CommandsSeeTheWritesBeforeThem) {
  TestDevice& d = device_;
  const ComputePipeline add_one = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3u) { v[id.x] = v[id.x] * 2u + 1u; })");
  ASSERT_TRUE(add_one);
  const Buffer v = d.buffer(16, bu::kStorage | bu::kCopySrc | bu::kCopyDst,
                            bytes_of(U32s{1, 2, 3, 4}));
  const Buffer snapshot = d.buffer(16, bu::kCopyDst | bu::kCopySrc);
  const BindGroup g = d.bind_group(add_one, 0, {buffer_entry(0, v)}).handle;
  const CommandEncoderResult encoder = create_command_encoder(d.device());
  ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, add_one).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, g).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  ASSERT_TRUE(
      copy_buffer_to_buffer(encoder.handle, v, 0, snapshot, 0, 16).ok());
  pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, add_one).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, g).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  ASSERT_TRUE(submit(d.queue(), {&commands, 1}).ok());
  EXPECT_EQ(values_of<std::uint32_t>(d.read(snapshot, 16)), (U32s{3, 5, 7, 9}));
  EXPECT_EQ(values_of<std::uint32_t>(d.read(v, 16)), (U32s{7, 11, 15, 19}));
}

// A binding is its range of the buffer: the shader sees offset 256 as
// element 0, arrayLength counts the range, and bytes outside it stay.
TEST_P(KernelsWithSetup, BindingsSeeOnlyTheirRange) {
  TestDevice& d = device_;
  const ComputePipeline fill = d.pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@group(0) @binding(1) var<uniform> base: vec4u;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let n = arrayLength(&v);
  if (id.x < n) { v[id.x] = base.x + id.x * 1000u + n; }
})");
  ASSERT_TRUE(fill);
  const Bytes before(1024, 0x5A);
  const Buffer v =
      d.buffer(1024, bu::kStorage | bu::kCopyDst | bu::kCopySrc, before);
  U32s uniform_words(128, 0);
  uniform_words[64] = 7;  // what offset 256 holds
  const Buffer u =
      d.buffer(512, bu::kUniform | bu::kCopyDst, bytes_of(uniform_words));
  BindGroupEntry range = buffer_entry(0, v);
  range.offset = 256;
  range.size = 256;
  BindGroupEntry base = buffer_entry(1, u);
  base.offset = 256;
  base.size = 16;
  const BindGroup g = d.bind_group(fill, 0, {range, base}).handle;
  const Verdict ran = d.dispatch(fill, {g}, 2);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  const Bytes after = d.read(v, 1024);
  const U32s words = values_of<std::uint32_t>(after);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i >= 64 && i < 128) {
      EXPECT_EQ(words[i], 7 + (i - 64) * 1000 + 64) << "word " << i;
    } else {
      EXPECT_EQ(words[i], 0x5A5A5A5Au) << "word " << i << " outside the range";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KernelsWithSetup,
                         ::testing::ValuesIn(compute_test::kBackends),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
