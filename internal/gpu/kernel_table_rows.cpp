// The rows of the kernel table (kernel_table.h): each a WGSL kernel, its
// inputs, and its oracle, the same computation written out in plain C++
// with WGSL's semantics (wrapping integers, division by zero, shift counts
// modulo 32, clamped indices, saturating conversions).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gpu/kernel_table.h"

namespace gpu::kernel_table {
namespace {

using shader::TexelFormat;

// The two ends of the i32 range. kMin has no positive counterpart, so -x, abs(x) and x / -1 each
// overflow on it, and the rows that list it as an input reach those cases.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

using U32s = Words;
using I32s = std::vector<std::int32_t>;

// Buffers hold plain 32-bit words whatever type the shader gives them, so the oracles move in and
// out of float and i32 through these four. bits and flt copy the pattern and keep the sign of zero
// and NaN; a numeric cast there would store 1 for 1.0f instead of 0x3f800000.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float flt(std::uint32_t v) { return std::bit_cast<float>(v); }
// word and sint keep the 32 bits and change only how they are read: word(-1) is 0xffffffff, and
// sint(0x80000000) is kMin.
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t sint(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Builds a buffer's initial words from float literals, one word per value in the order given, with
// no padding. Rows that need WGSL's structure padding write their words by byte offset with put
// and putf instead.
Words floats(std::initializer_list<float> values) {
  Words out;
  for (float v : values) out.push_back(bits(v));
  return out;
}
// The i32 counterpart of floats: negative values are stored in two's complement, so -5 becomes
// 0xfffffffb.
Words ints(std::initializer_list<std::int32_t> values) {
  Words out;
  for (std::int32_t v : values) out.push_back(word(v));
  return out;
}

// --- independent reference semantics

std::int32_t wrap(std::int64_t v) {
  // Keeps the low 32 bits and reads them as i32, which is WGSL's integer overflow. Callers must do
  // the arithmetic in 64 bits first, because overflow of a C++ int is undefined. The sum kMax + 1
  // arrives as 2147483648, is cut to 0x80000000 and comes back as kMin. The product of two i32
  // values stays within 2^62, so it fits too.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xffffffffu));
}
std::int32_t ref_div(std::int32_t a, std::int32_t b) {
  // WGSL gives x / 0 = x, where C++ leaves it undefined. So 5 / 0 is 5 here and -5 / 0 is -5.
  if (b == 0) return a;
  // kMin / -1 would be 2147483648, one past kMax. WGSL returns the dividend, while the C++
  // division is undefined and may trap, so it has to be caught before the division below.
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return a;
  return a / b;
}
std::int32_t ref_rem(std::int32_t a, std::int32_t b) {
  // The remainders that go with ref_div: x - (x / y) * y is 0 when the quotient is defined to be x
  // and y is 0, and it is also 0 for kMin and -1. C++ leaves both undefined, so both return before
  // the % operator. Elsewhere the result takes the dividend's sign, as in WGSL: -7 % 2 is -1.
  if (b == 0) return 0;
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return 0;
  return a % b;
}
std::int32_t ref_shl(std::int32_t a, std::uint32_t n) {
  // A left shift written as a multiplication by a power of two, so that it shares nothing with a
  // shift instruction. The count is reduced modulo 32 first: a = 1 and n = 33 give 1 * 2 = 2. The
  // largest magnitude, 2^31 * 2^31, still fits in 64 bits before wrap cuts it.
  return wrap(static_cast<std::int64_t>(a) * (std::int64_t{1} << (n % 32)));
}
std::int32_t ref_shr(std::int32_t a, std::uint32_t n) {
  // An arithmetic right shift is a division rounded towards minus infinity, hence floor and not
  // truncation: -7 by 2 is floor(-1.75) = -2, and -8 by 35 is a shift by 3, giving -1. A double
  // holds an i32 exactly and the divisor is a power of two, so nothing is lost before the floor.
  return static_cast<std::int32_t>(std::floor(
      static_cast<double>(a) / std::ldexp(1.0, static_cast<int>(n % 32))));
}
std::uint32_t ref_f2u(float x) {
  // NaN is handled first because it fails both range comparisons below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(x)) return 0;
  // The fraction is dropped before the range tests: -0.7 becomes -0.0, which is not below zero,
  // and converts to 0 like any other small value.
  const double d = std::trunc(static_cast<double>(x));
  if (d < 0) return 0;
  // 4294967040 is 2^32 - 256, the largest f32 below 2^32. Conversions saturate there and not at
  // 0xffffffff, which no f32 can hold, so 5e9 and infinity both give 4294967040.
  if (d > 4294967040.0) return 4294967040u;
  return static_cast<std::uint32_t>(d);
}
std::int32_t ref_f2i(float x) {
  if (std::isnan(x)) return 0;
  const double d = std::trunc(static_cast<double>(x));
  // The two limits are not symmetrical. -2^31 is itself an f32, so the lower end saturates at
  // kMin, but the largest f32 below 2^31 is 2147483520, that is 2^31 - 128. So 3e9 becomes
  // 2147483520 and -3e9 becomes -2147483648.
  if (d < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (d > 2147483520.0) return 2147483520;
  return static_cast<std::int32_t>(d);
}
// Bit by bit, unlike the interpreter's word tricks.
std::uint32_t ref_popcount(std::uint32_t v) {
  std::uint32_t n = 0;
  for (int i = 0; i < 32; ++i) n += (v >> i) & 1u;
  return n;
}
std::uint32_t ref_reverse(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) {
    // Bit i moves to bit 31 - i, one bit at a time: 1 becomes 0x80000000, and 0x00f0f000 becomes
    // 0x000f0f00.
    if ((v >> i) & 1u) r |= 1u << (31 - i);
  }
  return r;
}
std::uint32_t ref_leading_u(std::uint32_t v) {
  // Searches down from bit 31, so the first set bit found is the highest. Zero has none and falls
  // through to 0xffffffff, the u32 pattern of -1, as WGSL defines it.
  for (int i = 31; i >= 0; --i) {
    if ((v >> i) & 1u) return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_leading_s(std::int32_t v) {
  // For a signed value the answer is the highest bit that differs from the sign bit, so the search
  // starts at bit 30. -16 is 0xfffffff0: its sign is 1, the first 0 going down is bit 3, and the
  // result is 3. In 0 and -1 no bit differs, and both give 0xffffffff.
  const std::uint32_t sign = static_cast<std::uint32_t>(v) >> 31;
  for (int i = 30; i >= 0; --i) {
    if (((static_cast<std::uint32_t>(v) >> i) & 1u) != sign)
      return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_trailing(std::uint32_t v) {
  // Searches up from bit 0 for the lowest set bit: 0x00f0f000 gives 12. Zero gives 0xffffffff.
  for (int i = 0; i < 32; ++i) {
    if ((v >> i) & 1u) return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_extract(std::uint32_t e, std::uint32_t offset,
                          std::uint32_t count, bool is_signed) {
  // The offset is clamped before the count: with o at most 32 the subtraction 32 - o cannot wrap,
  // and o + i stays at or below 31, so every shift below is defined. Offset 30 with count 8 reads
  // just the two bits 30 and 31.
  const std::uint32_t o = std::min(offset, 32u);
  const std::uint32_t c = std::min(count, 32u - o);
  // An empty field is 0 in both forms. Returning here also keeps c - 1 from wrapping in the sign
  // test below.
  if (c == 0) return 0;
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < c; ++i) r |= ((e >> (o + i)) & 1u) << i;
  // The signed form copies the field's top bit into everything above it. Four bits at offset 4 of
  // 0xf0 are 1111: unsigned that is 15, signed it fills up to 0xffffffff, that is -1. A count of
  // 32 leaves the inner loop nothing to do.
  if (is_signed && ((r >> (c - 1)) & 1u)) {
    for (std::uint32_t i = c; i < 32; ++i) r |= 1u << i;
  }
  return r;
}
std::uint32_t ref_insert(std::uint32_t e, std::uint32_t nb,
                         std::uint32_t offset, std::uint32_t count) {
  // Clamped as in ref_extract, so a field that would run past bit 31 is cut short and a count of 0
  // returns e unchanged.
  const std::uint32_t o = std::min(offset, 32u);
  const std::uint32_t c = std::min(count, 32u - o);
  std::uint32_t r = e;
  for (std::uint32_t i = 0; i < c; ++i) {
    const std::uint32_t bit = (nb >> i) & 1u;
    // Each target bit is cleared and then set from nb, so bits outside the field keep e's value.
    // Inserting 5 into 0xffffffff at offset 8 with count 4 gives 0xfffff5ff.
    r = (r & ~(1u << (o + i))) | (bit << (o + i));
  }
  return r;
}

// The unsigned overloads are picked by argument type, so callers must pass std::uint32_t for both
// operands. Unsigned division cannot overflow, which leaves the zero divisor as the one special
// case: the quotient is the dividend and the remainder is 0.
std::uint32_t ref_div(std::uint32_t a, std::uint32_t b) {
  return b == 0 ? a : a / b;
}
std::uint32_t ref_rem(std::uint32_t a, std::uint32_t b) {
  return b == 0 ? 0 : a % b;
}

template <typename T>
Words words_of(const std::vector<T>& values) {
  // The copy is byte for byte into 32-bit words, so an element of another size would not line up
  // with them; that is refused at compile time.
  static_assert(sizeof(T) == 4);
  Words out(values.size());
  // data() may be null for an empty vector, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size() * 4);
  return out;
}

// FloatBuiltins against a double-precision oracle: 4 ULP on the
// interpreter (the C library's maths), and on a GLSL driver what GLSL's
// precision rules give each built-in (exp within 3 + 2|x| ULP; log within
// 2^-21 absolute; sin and cos 2^-11; tan and the inverse trigonometric
// functions, which GLSL derives from others, 2^-10; length, distance and
// normalize are derived from sqrt and division), never less than 4 ULP.
Tolerance float_builtin_bounds(Executor executor, const Contents& in,
                               std::size_t, std::size_t word) {
  // The number of results each invocation of FloatBuiltins writes. It has to agree with the 44u in
  // the kernel and with r[44] in its oracle, since this function finds the operation and the
  // argument from the word index alone.
  constexpr std::size_t kOps = 44;
  if (executor == Executor::kInterpreter) return {4, 0};
  // Word 100 is 2 * 44 + 12: operation 12, exp, on input element 2. The input buffer is read-only
  // in the kernel, so the argument can be looked up in it when the results are compared.
  const std::size_t op = word % kOps;
  const float v = flt(in.buffers[0][word / kOps]);
  switch (op) {
    case 12:  // exp
    case 13:  // exp2
      // The cast drops the fraction of |v|. For v = -3.75 the bound is 3 + 2 * 3 = 9 ULP; for v =
      // 0.5 the formula gives 3, and the floor of 4 applies.
      return {std::max(4u, 3 + 2 * static_cast<std::uint32_t>(std::fabs(v))),
              0};
    case 14:  // log
    case 15:  // log2
      // Near 0 the logarithm itself is tiny, and a few ULP of it are far smaller than the error
      // GLSL permits, so an absolute bound stands beside the ULP bound.
      return {4, 1.0f / (1 << 21)};
    case 16:  // pow
      return {16, 0};
    case 17:  // sin
    case 18:  // cos
      return {4, 1.0f / (1 << 11)};
    case 19:  // tan
    case 20:  // asin
    case 21:  // acos
    case 22:  // atan
    case 23:  // atan2
      return {16, 1.0f / (1 << 10)};
    // Operations 31 and 32 are the two components of one normalize, 36 is the length of a scalar,
    // and 39 adds up four square roots. All of them inherit the error of a square root or a
    // division, so they share one wider bound.
    case 29:  // length
    case 30:  // distance
    case 31:  // normalize
    case 32:
    case 36:
    case 39:  // sqrt, summed
      return {8, 0};
    default:
      return {4, 0};
  }
}

// --- the kernels

KernelRow i32_arithmetic() {
  KernelRow k;
  k.name = "I32Arithmetic";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> a: array<i32>;
@group(0) @binding(1) var<storage, read> b: array<i32>;
@group(0) @binding(2) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= arrayLength(&a)) { return; }
  let x = a[i];
  let y = b[i];
  let o = i * 13u;
  out[o] = x + y;
  out[o + 1u] = x - y;
  out[o + 2u] = x * y;
  out[o + 3u] = x / y;
  out[o + 4u] = x % y;
  out[o + 5u] = x & y;
  out[o + 6u] = x | y;
  out[o + 7u] = x ^ y;
  out[o + 8u] = x << u32(y);
  out[o + 9u] = x >> u32(y);
  out[o + 10u] = ~x;
  out[o + 11u] = -x;
  out[o + 12u] = select(0, 1, x < y) + select(0, 2, x <= y) + select(0, 4, x > y)
      + select(0, 8, x >= y) + select(0, 16, x == y) + select(0, 32, x != y);
}
)";
  // The two lists pair up by position. kMin meets -1 for the overflowing quotient, 5, -5 and 0
  // meet 0 for division by zero, and 1, -8 and -1 meet the shift counts 33, 35 and 32, which
  // reduce to 1, 3 and 0. The four combinations of 7 and 2 with both signs show which way division
  // and remainder round.
  const Words a = ints({7, -7, 7, -7, kMin, 5, -5, kMax, kMin, 1, -8, 123456789,
                        0, 3, -1, kMax});
  const Words b =
      ints({2, 2, -2, -2, -1, 0, 0, 1, 1, 33, 35, 1000, 0, 31, 32, kMax});
  // Four workgroups of four make 16 invocations, one for each pair.
  k.groups = {4, 1, 1};
  // Each entry gives the group, the binding and the initial words. The oracle addresses buffers by
  // their place in this list and not by binding number, so reordering the entries also means
  // changing the indices in expect. Thirteen result words are kept for each pair.
  k.buffers = {{0, 0, a}, {0, 1, b}, {0, 2, zeros(a.size() * 13)}};
  // The oracle receives the contents as they were bound and overwrites the outputs with what the
  // dispatch should leave there. Words it doesn't touch are therefore expected to keep their
  // initial value.
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      const std::int32_t y = sint(c.buffers[1][i]);
      // The shift count is the u32 bit pattern of y, as u32(y) is in the kernel: -2 becomes
      // 0xfffffffe, which is 30 modulo 32.
      const std::uint32_t n = static_cast<std::uint32_t>(y);
      // The entries follow the order of the kernel's out[o + n] stores. Sums and products are
      // formed in 64 bits and then wrapped, and ~x is written as -x - 1, the same value by another
      // route. The last entry packs six comparisons into one word: 35 when x < y, 26 when they are
      // equal and 44 when x > y.
      const std::int32_t r[13] = {wrap(std::int64_t{x} + y),
                                  wrap(std::int64_t{x} - y),
                                  wrap(std::int64_t{x} * y),
                                  ref_div(x, y),
                                  ref_rem(x, y),
                                  x & y,
                                  x | y,
                                  x ^ y,
                                  ref_shl(x, n),
                                  ref_shr(x, n),
                                  wrap(-std::int64_t{x} - 1),
                                  wrap(-std::int64_t{x}),
                                  (x < y ? 1 : 0) + (x <= y ? 2 : 0) +
                                      (x > y ? 4 : 0) + (x >= y ? 8 : 0) +
                                      (x == y ? 16 : 0) + (x != y ? 32 : 0)};
      for (int j = 0; j < 13; ++j) c.buffers[2][i * 13 + j] = word(r[j]);
    }
  };
  return k;
}

// The unsigned counterpart, with both operands in one vec2u array and the output index advanced by
// o++ and o += 1u, so increments and compound assignments on a variable are run along with the
// arithmetic.
KernelRow u32_arithmetic() {
  KernelRow k;
  k.name = "U32Arithmetic";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> ab: array<vec2u>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= arrayLength(&ab)) { return; }
  let x = ab[i].x;
  let y = ab[i][1];
  var o = i * 11u;
  out[o] = x + y; o++;
  out[o] = x - y; o++;
  out[o] = x * y; o++;
  out[o] = x / y; o++;
  out[o] = x % y; o++;
  out[o] = x << y; o++;
  out[o] = x >> y; o++;
  out[o] = ~x; o += 1u;
  var z = x;
  z <<= y;
  z |= 1u;
  z ^= y;
  out[o] = z; o++;
  out[o] = select(0u, 1u, x < y) | select(0u, 2u, x >= y); o++;
  out[o] = x / (y | 1u) + x % 7u;
}
)";
  // Ten x, y pairs laid end to end, as array<vec2u> reads them. They hold the wrapping sum
  // 0xffffffff + 1, the wrapping difference 0 - 7, a division by 0, shift counts of 32 and 33, and
  // 65536 * 65536, whose low 32 bits are 0.
  const Words pairs = {
      0xffffffffu, 1u,          5u,     0u,     0u, 7u,          1u,
      32u,         0x80000000u, 33u,    100u,   7u, 0xdeadbeefu, 3u,
      12u,         31u,         65536u, 65536u, 3u, 0xffffffffu};
  k.buffers = {{0, 0, pairs}, {0, 1, zeros(pairs.size() / 2 * 11)}};
  // Two workgroups of eight give 16 invocations for ten pairs; the last six leave through the
  // arrayLength test without writing.
  k.groups = {2, 1, 1};
  k.expect = [](Contents& c) {
    const Words& p = c.buffers[0];
    for (std::size_t i = 0; i < p.size() / 2; ++i) {
      // Everything is computed in 64 bits and masked, so no entry leans on 32-bit wrapping. The
      // difference 0 - 7 wraps modulo 2^64, and its low half is 0xfffffff9, the u32 answer. The
      // largest product, (2^32 - 1)^2, also fits.
      const std::uint64_t x = p[2 * i];
      const std::uint64_t y = p[2 * i + 1];
      const std::uint64_t m = 0xffffffffu;
      // Follows the kernel's chain <<=, |=, ^= step by step. The mask has to come straight after
      // the shift, or bits pushed above bit 31 would stay in z.
      std::uint64_t z = ((x << (y % 32)) & m) | 1u;
      z ^= y;
      const std::uint64_t r[11] = {(x + y) & m,
                                   (x - y) & m,
                                   (x * y) & m,
                                   y == 0 ? x : x / y,
                                   y == 0 ? 0 : x % y,
                                   (x << (y % 32)) & m,
                                   x >> (y % 32),
                                   ~x & m,
                                   z,
                                   x < y ? 1u : 2u,
                                   x / (y | 1u) + x % 7u};
      // The cast also wraps the last entry, which carries no mask: for the first pair 0xffffffff /
      // 1 + 0xffffffff % 7 is 4294967295 + 3, which comes down to 2.
      for (int j = 0; j < 11; ++j)
        c.buffers[1][i * 11 + j] = static_cast<std::uint32_t>(r[j]);
    }
  };
  return k;
}

// Float arithmetic with the special values mixed in: a zero divided by zero, overflow, underflow,
// infinity and NaN. The comparison flags are built with if statements in the kernel and with
// conditional expressions in the oracle.
KernelRow f32_arithmetic() {
  KernelRow k;
  k.name = "F32Arithmetic";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read> b: array<f32>;
@group(0) @binding(2) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(3)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= arrayLength(&a)) { return; }
  let x = a[i];
  let y = b[i];
  out[i * 7u] = x + y;
  out[i * 7u + 1u] = x - y;
  out[i * 7u + 2u] = x * y;
  out[i * 7u + 3u] = x / y;
  out[i * 7u + 4u] = x % y;
  out[i * 7u + 5u] = -x + 0.5;
  var flags = 0.0;
  if (x < y) { flags += 1.0; }
  if (x <= y) { flags += 2.0; }
  if (x > y) { flags += 4.0; }
  if (x >= y) { flags += 8.0; }
  if (x == y) { flags += 16.0; }
  if (x != y) { flags += 32.0; }
  out[i * 7u + 6u] = flags;
}
)";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1 / 0 gives infinity and -0 / 0 gives NaN; 3e38 * 10 overflows to infinity; 1e-30 * 1e-20 is
  // below the smallest subnormal and rounds to 0; infinity % 1 is infinity minus infinity, so NaN.
  // NaN appears once as the left operand and once as the right.
  const Words a = floats({7.5f, -7.5f, 1.0f, -0.0f, 3.0e38f, 1.0e-30f, 2.0f,
                          5.25f, inf, nan, 1.0f});
  const Words b = floats(
      {2.0f, 2.0f, 0.0f, 0.0f, 10.0f, 1.0e-20f, 2.0f, -1.5f, 1.0f, 1.0f, nan});
  // Four workgroups of three give 12 invocations for 11 pairs, and the spare one returns at the
  // length test.
  k.groups = {4, 1, 1};
  k.buffers = {{0, 0, a, kWhole, true},
               {0, 1, b, kWhole, true},
               {0, 2, zeros(a.size() * 7), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const float x = flt(c.buffers[0][i]);
      const float y = flt(c.buffers[1][i]);
      float flags = 0;
      // With a NaN operand every comparison is false apart from !=, so the flags come to exactly
      // 32. Equal operands give 2 + 8 + 16 = 26.
      flags += x < y ? 1.0f : 0.0f;
      flags += x <= y ? 2.0f : 0.0f;
      flags += x > y ? 4.0f : 0.0f;
      flags += x >= y ? 8.0f : 0.0f;
      flags += x == y ? 16.0f : 0.0f;
      flags += x != y ? 32.0f : 0.0f;
      // % is x - y * trunc(x / y), so the result takes the sign of x: for -7.5 and 2 the quotient
      // -3.75 truncates to -3, and -7.5 + 6 is -1.5. The expressions stay in float, because the
      // kernel rounds at each step as well.
      const float r[7] = {
          x + y,     x - y, x * y, x / y, x - y * std::trunc(x / y),
          -x + 0.5f, flags};
      for (int j = 0; j < 7; ++j) c.buffers[2][i * 7 + j] = bits(r[j]);
    }
  };
  return k;
}

// One invocation goes through the ways of building, reading and partly overwriting vectors. Each
// out[n] isolates one group of forms, so a mismatch at word n * 4 + c points at the expression
// behind it.
KernelRow vectors_and_swizzles() {
  KernelRow k;
  k.name = "VectorsAndSwizzles";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> inp: array<vec4f>;
@group(0) @binding(1) var<storage, read_write> out: array<vec4f>;
@compute @workgroup_size(1)
fn main() {
  let a = inp[0];
  let b = inp[1];
  out[0] = a + b;
  out[1] = a * 2.0 - b.wzyx;
  var v = vec4f(a.xy, b.zw);
  v.y = 10.0;
  v[2] = v[2] + 1.0;
  v.w *= 3.0;
  out[2] = v;
  out[3] = vec4f(a.zzz, 1.0) / vec4f(2.0);
  let i3 = vec3i(inp[2].xyz);
  out[4] = vec4f(vec3f(i3 * vec3i(2, -3, 4)), f32(dot(i3, i3)));
  var u = vec2u(7u, 9u);
  u += vec2u(1u);
  u.x *= 3u;
  out[5] = vec4f(f32(u.x), f32(u.y), f32(u.yx.x), f32(u.xxyy.w));
  out[6].y = a.x;
  out[6].z = inp[1].y + inp[2][0];
  let m = array<vec2f, 2>(a.xy, b.xy);
  out[7] = vec4f(m[1], m[0].yx);
}
)";
  k.buffers = {{0, 0,
                floats({1.5f, -2.0f, 3.25f, 4.0f, 0.5f, 6.0f, -7.0f, 8.0f, 2.7f,
                        -3.2f, 5.9f, 0.0f})},
               {0, 1, zeros(32)}};
  k.expect = [](Contents& c) {
    // Both helpers take a vector index and a component index; a vec4f array has no padding, so
    // component c of vector v is word v * 4 + c.
    auto in = [&](int v, int comp) { return flt(c.buffers[0][v * 4 + comp]); };
    auto set = [&](int v, int comp, float x) {
      c.buffers[1][v * 4 + comp] = bits(x);
    };
    for (int j = 0; j < 4; ++j) set(0, j, in(0, j) + in(1, j));
    // b.wzyx reverses the components, hence 3 - j. The first one is 1.5 * 2 - 8 = -5.
    for (int j = 0; j < 4; ++j) set(1, j, in(0, j) * 2.0f - in(1, 3 - j));
    set(2, 0, in(0, 0));
    set(2, 1, 10.0f);
    set(2, 2, in(1, 2) + 1.0f);
    set(2, 3, in(1, 3) * 3.0f);
    // a.zzz repeats one component, and dividing by vec4f(2.0) divides each component by itself, so
    // the fourth is 1 / 2.
    for (int j = 0; j < 3; ++j) set(3, j, in(0, 2) / 2.0f);
    set(3, 3, 1.0f / 2.0f);
    // The conversion truncates towards zero: 2.7, -3.2 and 5.9 become 2, -3 and 5. Times 2, -3 and
    // 4 they give 4, 9 and 20, and the integer dot product is 4 + 9 + 25 = 38.
    const int i3[3] = {ref_f2i(in(2, 0)), ref_f2i(in(2, 1)), ref_f2i(in(2, 2))};
    const int mul[3] = {2, -3, 4};
    for (int j = 0; j < 3; ++j) set(4, j, static_cast<float>(i3[j] * mul[j]));
    set(4, 3,
        static_cast<float>(i3[0] * i3[0] + i3[1] * i3[1] + i3[2] * i3[2]));
    // u goes from (7, 9) to (8, 10) when the vector is added, and then u.x alone is tripled to 24.
    const std::uint32_t ux = (7 + 1) * 3;
    // A swizzle of a swizzle still selects one component: u.yx.x and u.xxyy.w are both u.y, which
    // is 10. For out[6] the kernel stores y and z alone, so x and w are left out of the oracle and
    // must keep their initial zeros.
    const std::uint32_t uy = 9 + 1;
    set(5, 0, static_cast<float>(ux));
    set(5, 1, static_cast<float>(uy));
    set(5, 2, static_cast<float>(uy));
    set(5, 3, static_cast<float>(uy));
    set(6, 1, in(0, 0));
    set(6, 2, in(1, 1) + in(2, 0));
    set(7, 0, in(1, 0));
    set(7, 1, in(1, 1));
    set(7, 2, in(0, 1));
    set(7, 3, in(0, 0));
  };
  return k;
}

// side() counts its own calls in a private variable, so the kernel reports both the truth values
// and how often each right-hand operand ran. A backend that evaluated both sides of && or || would
// get the booleans right and the count wrong.
KernelRow booleans_and_short_circuit() {
  KernelRow k;
  k.name = "BooleansAndShortCircuit";
  k.wgsl = R"(
var<private> calls: u32 = 100u;
fn side(r: bool) -> bool {
  calls = calls + 1u;
  return r;
}
@group(0) @binding(0) var<storage, read> flags: array<u32, 2>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
  let f = flags[0] != 0u;
  let t = flags[1] != 0u;
  var r = 0u;
  if (f && side(true)) { r |= 1u; }
  if (t || side(true)) { r |= 2u; }
  if (t && side(true)) { r |= 4u; }
  if (f || side(false)) { r |= 8u; }
  out[0] = r;
  out[1] = calls;
  out[2] = u32(!f) + u32(t & f) * 2u + u32(t | f) * 4u + u32(t != f) * 8u
      + u32(t == t) * 16u;
  let bv = vec3<bool>(t, f, t);
  out[3] = u32(all(bv)) + u32(any(bv)) * 2u + u32(all(vec2<bool>(t, t))) * 4u
      + u32(any(!bv)) * 8u + u32(all(t)) * 16u;
  out[4] = select(10u, 20u, t) + select(1u, 2u, f);
  let sv = select(vec2u(1u, 2u), vec2u(3u, 4u), vec2<bool>(f, t));
  out[5] = sv.x * 10u + sv.y;
}
)";
  k.buffers = {{0, 0, {0u, 1u}}, {0, 1, zeros(6)}};
  k.expect = [](Contents& c) {
    const bool f = c.buffers[0][0] != 0;
    const bool t = c.buffers[0][1] != 0;
    // The private initialiser is 100. With f false and t true, f && side and t || side stop at
    // their left operand, while t && side and f || side make the call. So calls ends at 102 and r
    // is 2 + 4 = 6.
    std::uint32_t calls = 100;
    auto side = [&](bool r) {
      ++calls;
      return r;
    };
    std::uint32_t r = 0;
    if (f && side(true)) r |= 1;
    if (t || side(true)) r |= 2;
    if (t && side(true)) r |= 4;
    if (f || side(false)) r |= 8;
    Words& o = c.buffers[1];
    o[0] = r;
    o[1] = calls;
    // With f = 0 and t = 1 this is 1 + 0 + 4 + 8 + 16 = 29. On bool operands & and | are logical
    // operations, and t == t supplies the constant 16.
    o[2] = !f + (t & f) * 2u + (t | f) * 4u + (t != f) * 8u + 16u;
    const bool bv[3] = {t, f, t};
    // bv is (true, false, true): all is false and any is true, its negation also has a true
    // component, and all() of a single bool is that bool. The sum is 2 + 4 + 8 + 16 = 30.
    o[3] = (bv[0] && bv[1] && bv[2]) + (bv[0] || bv[1] || bv[2]) * 2u + 4u +
           (!bv[0] || !bv[1] || !bv[2]) * 8u + t * 16u;
    // select takes the value for false first and the value for true second, the reverse of ?:, so
    // the branches appear swapped here. The results are 20 + 1 = 21 and, component by component in
    // the next line, (1, 4), which is stored as 14.
    o[4] = (t ? 20u : 10u) + (f ? 2u : 1u);
    o[5] = (f ? 3u : 1u) * 10u + (t ? 4u : 2u);
  };
  return k;
}

// Each float goes through i32, u32, bool and back to f32, and its raw bits are converted as
// integers too. The six results of an input lie side by side in the output.
KernelRow conversions() {
  KernelRow k;
  k.name = "Conversions";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> f: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= arrayLength(&f)) { return; }
  let x = f[i];
  let o = i * 6u;
  out[o] = bitcast<u32>(i32(x));
  out[o + 1u] = u32(x);
  out[o + 2u] = bitcast<u32>(f32(i32(x)));
  out[o + 3u] = bitcast<u32>(f32(bitcast<i32>(bitcast<u32>(x) ^ 0x80000000u)));
  out[o + 4u] = bitcast<u32>(f32(bitcast<u32>(x)));
  let b = vec2<bool>(vec2f(x, 0.0));
  out[o + 5u] = u32(bool(x)) + u32(f32(bool(x)) == 1.0) * 2u + u32(bool(i32(x))) * 4u
      + u32(b.x) * 8u + u32(vec2f(b).x == 1.0) * 16u
      + u32(vec2<bool>(vec2i(i32(x), 0)).x) * 32u;
}
)";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limits come in pairs: 2147483520 converts exactly and 2147483648 saturates to it, and
  // 4294967040 and 4294967296 do the same for u32. The literal 16777217 is not an f32 and is
  // already 16777216 when it is stored. The 18 values are served by 24 invocations.
  const Words in =
      floats({1.5f, -1.5f, -0.7f, 3e9f, -3e9f, 5e9f, nan, inf, -inf,
              2147483520.0f, 2147483648.0f, 4294967040.0f, 4294967296.0f, 0.0f,
              -0.0f, 16777217.0f, 123.99f, 0.3f});
  k.groups = {3, 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 6)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const float x = flt(c.buffers[0][i]);
      const std::uint32_t xb = c.buffers[0][i];
      Words& o = c.buffers[1];
      o[i * 6] = word(ref_f2i(x));
      o[i * 6 + 1] = ref_f2u(x);
      o[i * 6 + 2] = bits(static_cast<float>(ref_f2i(x)));
      // The raw bits give integers over the whole 32-bit range, where a value may need more than
      // the 24 significant bits an f32 has, so these two conversions round. Flipping the top bit
      // first changes the sign of the integer: 0.0f turns into kMin.
      o[i * 6 + 3] = bits(static_cast<float>(sint(xb ^ 0x80000000u)));
      o[i * 6 + 4] = bits(static_cast<float>(xb));
      // A float is true when it differs from zero, so NaN is true and -0.0 is false. Converting to
      // i32 first can lose that: 0.3 is true as a float and 0 as an integer, so its word is 1 + 2
      // + 8 + 16 = 27, where 1.5 gives 63.
      const bool b = x != 0.0f;
      const std::uint32_t from_int = ref_f2i(x) != 0;
      o[i * 6 + 5] =
          b + b * 2u + from_int * 4u + b * 8u + b * 16u + from_int * 32u;
    }
  };
  return k;
}

// The same conversions on vectors and through u32, whose GLSL takes other
// forms (mix on a bvec, one comparison for u32): NaN, signed zeros and the
// saturation limits in every component.
KernelRow vector_conversions() {
  // x and -x sit in different components of one vector, so a value that saturates or is NaN stands
  // beside one that may not be, and each component has to be handled separately.
  KernelRow k;
  k.name = "VectorConversions";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> f: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= arrayLength(&f)) { return; }
  let x = f[i];
  let o = i * 9u;
  let vi = vec3i(vec3f(x, -x, 0.5));
  out[o] = bitcast<u32>(vi.x);
  out[o + 1u] = bitcast<u32>(vi.y);
  out[o + 2u] = bitcast<u32>(vi.z);
  let vu = vec2u(vec2f(-x, x));
  out[o + 3u] = vu.x;
  out[o + 4u] = vu.y;
  let vf = vec4f(vec4i(vec4f(x, -x, x, 1.0)));
  out[o + 5u] = bitcast<u32>(vf.x);
  out[o + 6u] = bitcast<u32>(vf.y);
  out[o + 7u] = bitcast<u32>(f32(u32(x)));
  out[o + 8u] = bitcast<u32>(vec2f(vec2u(vec2f(x, -x))).y);
}
)";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Words in = floats({nan, -0.0f, 0.0f, -0.7f, 0.7f, 1.5f, -1.5f, inf,
                           -inf, 3e9f, 5e9f, -3e9f});
  // Two workgroups of eight cover the 12 inputs, and the last four invocations return without
  // writing.
  k.groups = {2, 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 9)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const float x = flt(c.buffers[0][i]);
      Words& o = c.buffers[1];
      const std::size_t w = i * 9;
      // For x = -1.5 the words w to w + 4 are -1, 1, 0, 1 and 0: the signed pair keeps the sign,
      // the constant 0.5 truncates to 0, and u32 turns the negative side into 0.
      o[w] = word(ref_f2i(x));
      o[w + 1] = word(ref_f2i(-x));
      o[w + 2] = 0;
      o[w + 3] = ref_f2u(-x);
      o[w + 4] = ref_f2u(x);
      o[w + 5] = bits(static_cast<float>(ref_f2i(x)));
      o[w + 6] = bits(static_cast<float>(ref_f2i(-x)));
      o[w + 7] = bits(static_cast<float>(ref_f2u(x)));
      // The component read is .y of vec2f(x, -x), hence -x here, where the word before it uses x.
      o[w + 8] = bits(static_cast<float>(ref_f2u(-x)));
    }
  };
  return k;
}

// Each helper function in the kernel covers one construct, and main stores eight results per
// input. The oracle restates every function with different C++ control flow, so the two agree on
// the meaning without having the same shape.
KernelRow control_flow() {
  KernelRow k;
  k.name = "ControlFlow";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> inp: array<i32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;

fn classify(x: i32) -> i32 {
  var r = 0;
  switch x {
    case 0: { r = 100; }
    case 1, 2, 3: { r = 200; }
    case -1, default: { r = 300; }
    case 7: {
      r = 700;
      if (r > 0) { break; }
      r = 1;
    }
  }
  return r;
}

fn sum_to(n: i32) -> i32 {
  var s = 0;
  for (var i = 0; i < n; i++) {
    if (i % 3 == 0) { continue; }
    s += i;
  }
  return s;
}

fn collatz_steps(n: i32) -> i32 {
  var c = 0;
  var v = n;
  while (v > 1) {
    if (c >= 50) { break; }
    if (v % 2 == 0) { v = v / 2; } else { v = 3 * v + 1; }
    c++;
  }
  return c;
}

fn loop_continuing(n: i32) -> i32 {
  var i = 0;
  var acc = 0;
  loop {
    if (i == 2) {
      i = 5;
      continue;
    }
    acc += i;
    continuing {
      i++;
      break if i >= n;
    }
  }
  return acc;
}

fn find_pair(wanted: i32) -> i32 {
  for (var a = 0; a < 10; a++) {
    var b = 0;
    loop {
      if (b >= 10) { break; }
      if (a * b == wanted) { return a * 10 + b; }
      b++;
    }
  }
  return -1;
}

fn swap(p: ptr<function, i32>, q: ptr<function, i32>) {
  let t = *p;
  *p = *q;
  *q = t;
}

fn accumulate(arr: ptr<function, array<i32, 4>>, v: i32) {
  for (var k = 0; k < 4; k++) {
    (*arr)[k] += v * k;
  }
  swap(&(*arr)[0], &(*arr)[3]);
}

@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let x = inp[gid.x];
  let o = gid.x * 8u;
  out[o] = classify(x);
  out[o + 1u] = sum_to(x);
  out[o + 2u] = collatz_steps(x);
  out[o + 3u] = loop_continuing(x);
  out[o + 4u] = find_pair(x);
  var p = x;
  var q = x * 2;
  swap(&p, &q);
  out[o + 5u] = p * 1000 + q;
  var arr = array<i32, 4>(1, 2, 3, 4);
  accumulate(&arr, x);
  out[o + 6u] = arr[0] + arr[1] * 10 + arr[2] * 100 + arr[3] * 1000;
  var e = 0;
  if (x < 0) { e = -1; } else if (x == 0) { e = 0; } else if (x < 5) { e = 1; } else { e = 2; }
  out[o + 7u] = e;
}
)";
  const Words in = ints({-1, 0, 1, 2, 3, 5, 7, 12, 27, 100, 63});
  // One workgroup of one invocation for each input, so gid.x stays within the array and the kernel
  // needs no length test. The count comes from the list, and adding an input needs no other
  // change.
  k.groups = {static_cast<std::uint32_t>(in.size()), 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 8)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      std::int32_t r[8] = {};
      // -1 shares a clause with default and gives 300, like 5 or 12. For 7 the break leaves the
      // switch with r still at 700, before the store of 1.
      r[0] = x == 0 ? 100 : (x >= 1 && x <= 3) ? 200 : x == 7 ? 700 : 300;
      // Multiples of 3 are skipped, and the loop's i++ still runs after the continue. For 7 the
      // sum is 1 + 2 + 4 + 5 = 12; for 0 and -1 the loop doesn't start.
      for (int j = 0; j < x; ++j) {
        if (j % 3 != 0) r[1] += j;
      }
      // r[2] is the step counter as well as the result. 12 reaches 1 in nine steps, while 27 would
      // need 111 and stops at the limit of 50, which exercises the break.
      for (std::int32_t v = x; v > 1 && r[2] < 50; ++r[2])
        v = v % 2 == 0 ? v / 2 : 3 * v + 1;
      {
        std::int32_t j = 0;
        std::int32_t acc = 0;
        // A continue in a WGSL loop still runs the continuing block, so from 2 the index jumps to
        // 5 and is then raised to 6. The exit test sits at the end, so the body runs once even for
        // -1. With x = 7 the added values are 0, 1 and 6, giving 7.
        for (;;) {
          if (j == 2) {
            j = 5;
          } else {
            acc += j;
          }
          ++j;
          if (j >= x) break;
        }
        r[3] = acc;
      }
      r[4] = -1;
      // The return inside two nested loops ends both, which the r[4] < 0 test does here. The first
      // match in order of a wins: 12 is found as 2 * 6 and gives 26. Zero matches at once with
      // result 0, and 100 has no pair of single digits and stays at -1.
      for (int a = 0; a < 10 && r[4] < 0; ++a) {
        for (int b = 0; b < 10; ++b) {
          if (a * b == x) {
            r[4] = a * 10 + b;
            break;
          }
        }
      }
      // After the swap p holds 2x and q holds x. Had the pointers not reached the caller's
      // variables, the result would be x * 1000 + 2x.
      r[5] = x * 2 * 1000 + x;
      std::int32_t arr[4] = {1, 2, 3, 4};
      for (int j = 0; j < 4; ++j) arr[j] += x * j;
      // The two ends are exchanged through pointers to array elements after the additions. With x
      // = 1 the array goes 1, 3, 5, 7 and then 7, 3, 5, 1, so the packed result is 7 + 30 + 500 +
      // 1000 = 1537.
      std::swap(arr[0], arr[3]);
      r[6] = arr[0] + arr[1] * 10 + arr[2] * 100 + arr[3] * 1000;
      r[7] = x < 0 ? -1 : x == 0 ? 0 : x < 5 ? 1 : 2;
      for (int j = 0; j < 8; ++j) c.buffers[1][i * 8 + j] = word(r[j]);
    }
  };
  return k;
}

// Writes a u32 or f32 at a byte offset of a word buffer.
void put(Words& w, std::size_t offset, std::uint32_t v) { w[offset / 4] = v; }
// These helpers take byte offsets, so the numbers in the calls can be compared directly with the
// WGSL layout. The offset is divided by 4 and must be a multiple of it; it is not checked against
// the buffer's size.
void putf(Words& w, std::size_t offset, float v) { w[offset / 4] = bits(v); }
float getf(const Words& w, std::size_t offset) { return flt(w[offset / 4]); }

// Reads structures from a uniform and a storage buffer, writes a runtime-sized array at the end of
// another structure, and copies a whole structure before changing one member of the copy. A member
// at the wrong offset would show up as a wrong value.
KernelRow struct_layout() {
  KernelRow k;
  k.name = "StructLayout";
  k.wgsl = R"(
struct Inner { a: vec3f, b: f32 }
struct Item {
  id: u32,
  pos: vec3f,
  inner: Inner,
  w: array<f32, 2>,
  tail: vec2u,
}
struct Params { scale: f32, count: u32, offset: vec2f, colors: array<vec4f, 2> }
struct Out { n: u32, values: array<vec4f> }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> items: array<Item>;
@group(0) @binding(2) var<storage, read_write> result: Out;
@group(1) @binding(0) var<storage, read_write> copies: array<Item>;

@compute @workgroup_size(2)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i == 0u) {
    result.n = arrayLength(&items) * 100u + arrayLength(&result.values) + params.count;
  }
  if (i >= arrayLength(&items)) { return; }
  let it = items[i];
  let s = it.pos * params.scale + vec3f(params.offset, 0.0);
  result.values[i * 2u] = vec4f(s, f32(it.id));
  result.values[i * 2u + 1u] = vec4f(it.inner.a.zyx * it.inner.b, it.w[0] + it.w[1])
      + params.colors[it.tail.x % 2u] + vec4f(f32(it.tail.y));
  copies[i] = it;
  copies[i].inner.b = items[i].inner.a.y;
}
)";
  // WGSL layout, worked out by hand: Item is 64 bytes (id 0, pos 16,
  // inner 32 with b at 44, w 48, tail 56); Params 48 (offset 8, colors 16);
  // Out.values starts at 16.
  constexpr std::size_t kItem = 64;
  constexpr std::size_t kItems = 3;
  // Twelve words are the 48 bytes of Params: scale, count, offset at 8 and 12, and two colours
  // from 16 on. The colours count up by 0.125, so colors[0] is 0.125 to 0.5 and colors[1] is 0.625
  // to 1.0, and no two components are alike.
  Words params(12, 0);
  putf(params, 0, 1.5f);
  put(params, 4, 7);
  putf(params, 8, 0.25f);
  putf(params, 12, -0.5f);
  for (std::size_t j = 0; j < 8; ++j)
    putf(params, 16 + 4 * j, 0.125f * static_cast<float>(j + 1));
  Words items(kItem * kItems / 4, 0);
  // Item i gets id 10 + i, pos (i, i + 0.5, i + 1), inner.a (2i, 2i - 1, 2i - 2), inner.b 0.5 + i,
  // w (3, -i) and tail (i, 4 + i). The values depend on the item as well as the component, so a
  // wrong stride shows from the second item on.
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::size_t b = i * kItem;
    const float fi = static_cast<float>(i);
    put(items, b + 0, 10 + static_cast<std::uint32_t>(i));
    for (std::size_t j = 0; j < 3; ++j)
      putf(items, b + 16 + 4 * j, fi + 0.5f * static_cast<float>(j));
    put(items, b + 28, 0xdeadbeef);  // padding after pos: never read
    for (std::size_t j = 0; j < 3; ++j)
      putf(items, b + 32 + 4 * j, 2.0f * fi - static_cast<float>(j));
    putf(items, b + 44, 0.5f + fi);
    putf(items, b + 48, 3.0f);
    putf(items, b + 52, -1.0f * fi);
    put(items, b + 56, static_cast<std::uint32_t>(i));
    put(items, b + 60, 4 + static_cast<std::uint32_t>(i));
  }
  // Two workgroups of two make four invocations for three items. The first also writes result.n,
  // and the fourth returns at the length test.
  k.groups = {2, 1, 1};
  // Room for 2 * kItems values plus one spare: arrayLength sees 7.
  k.buffers = {{0, 0, params},
               {0, 1, items},
               {0, 2, zeros(4 + 4 * (2 * kItems + 1)), kWhole, true},
               {1, 0, zeros(kItem * kItems / 4)}};
  k.expect = [](Contents& c) {
    const Words& p = c.buffers[0];
    const Words& it = c.buffers[1];
    Words& r = c.buffers[2];
    Words& copies = c.buffers[3];
    const std::size_t n_items = it.size() * 4 / kItem;
    // The runtime array takes whatever follows its start at byte 16. The 32 words are 128 bytes,
    // so 112 / 16 = 7 elements, and result.n is 3 * 100 + 7 + 7 = 314 with count = 7.
    const std::size_t n_values = (r.size() * 4 - 16) / 16;
    put(r, 0, static_cast<std::uint32_t>(n_items * 100 + n_values) + p[1]);
    for (std::size_t i = 0; i < n_items; ++i) {
      const std::size_t b = i * kItem;
      // Each item owns two consecutive vec4f values, so item i starts 32 * i bytes into the array.
      // The seventh value belongs to no item and stays zero.
      const std::size_t v0 = 16 + 16 * (2 * i);
      const std::size_t v1 = v0 + 16;
      const float scale = getf(p, 0);
      for (std::size_t j = 0; j < 3; ++j) {
        // params.offset has two components, and the kernel completes the vector with 0.0, so z is
        // scaled and not shifted.
        const float offset = j < 2 ? getf(p, 8 + 4 * j) : 0.0f;
        putf(r, v0 + 4 * j, getf(it, b + 16 + 4 * j) * scale + offset);
      }
      putf(r, v0 + 12, static_cast<float>(it[b / 4]));
      const std::uint32_t tx = it[(b + 56) / 4];
      const std::uint32_t ty = it[(b + 60) / 4];
      for (std::size_t j = 0; j < 4; ++j) {
        // The first three components are inner.a reversed and multiplied by inner.b, and the
        // fourth adds the two elements of w. For item 1 that is (0, 1.5, 3, 2); with colors[1] and
        // tail.y = 5 added, the result is (5.625, 7.25, 8.875, 8).
        const float base =
            j < 3 ? getf(it, b + 32 + 4 * (2 - j)) * getf(it, b + 44)
                  : getf(it, b + 48) + getf(it, b + 52);
        putf(r, v1 + 4 * j,
             base + getf(p, 16 + 16 * (tx % 2) + 4 * j) +
                 static_cast<float>(ty));
      }
      // The copy holds every member; padding bytes stay as they were (0).
      for (std::size_t off = 0; off < kItem; off += 4) {
        // Bytes 4 to 15 lie between id and the 16-aligned pos, and byte 28 is the fourth word
        // after pos. inner.b at 44 is not skipped, because it fills the space behind inner.a as a
        // member.
        if (off == 4 || off == 8 || off == 12 || off == 28) continue;
        put(copies, b + off, it[(b + off) / 4]);
      }
      // This comes after the copy loop, which has just written the original inner.b. The kernel
      // also copies the whole item first and then replaces that member with inner.a.y, found at
      // byte 36.
      put(copies, b + 44, it[(b + 36) / 4]);
    }
  };
  return k;
}

KernelRow float_builtins() {
  KernelRow k;
  k.name = "FloatBuiltins";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> x: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  let n = arrayLength(&x);
  if (i >= n) { return; }
  let v = x[i];
  let w = x[(i + 1u) % n];
  let o = i * 44u;
  out[o] = abs(v);
  out[o + 1u] = min(v, w);
  out[o + 2u] = max(v, w);
  out[o + 3u] = clamp(v, -1.0, 2.0);
  out[o + 4u] = sign(v);
  out[o + 5u] = sqrt(abs(v));
  out[o + 6u] = inverseSqrt(abs(v) + 1.0);
  out[o + 7u] = floor(v);
  out[o + 8u] = ceil(v);
  out[o + 9u] = round(v);
  out[o + 10u] = trunc(v);
  out[o + 11u] = fract(v);
  out[o + 12u] = exp(v);
  out[o + 13u] = exp2(v);
  out[o + 14u] = log(abs(v) + 1.0);
  out[o + 15u] = log2(abs(v) + 1.0);
  out[o + 16u] = pow(abs(v) + 0.5, w);
  out[o + 17u] = sin(v);
  out[o + 18u] = cos(v);
  out[o + 19u] = tan(v);
  out[o + 20u] = asin(clamp(v, -1.0, 1.0));
  out[o + 21u] = acos(clamp(v * 0.3, -1.0, 1.0));
  out[o + 22u] = atan(v);
  out[o + 23u] = atan2(v, w);
  out[o + 24u] = step(w, v);
  out[o + 25u] = mix(v, w, 0.25);
  out[o + 26u] = smoothstep(-1.0, 2.0, v);
  out[o + 27u] = fma(v, w, 0.5);
  out[o + 28u] = dot(vec3f(v, w, 1.0), vec3f(v, w, 2.0));
  out[o + 29u] = length(vec2f(v, w));
  out[o + 30u] = distance(vec3f(v, 0.0, w), vec3f(w, 1.0, v));
  let nv = normalize(vec2f(v, w + 4.0));
  out[o + 31u] = nv.x;
  out[o + 32u] = nv.y;
  let cr = cross(vec3f(v, w, 1.0), vec3f(1.0, v, w));
  out[o + 33u] = cr.x;
  out[o + 34u] = cr.y;
  out[o + 35u] = cr.z;
  out[o + 36u] = length(v);
  let m = mix(vec2f(v, w), vec2f(w, v), vec2f(0.5, 0.75));
  out[o + 37u] = m.x + m.y;
  let c = clamp(vec3f(v, w, 0.5), vec3f(0.0), vec3f(1.0));
  out[o + 38u] = c.x + c.y * 10.0 + c.z * 100.0;
  let s = sqrt(vec4f(abs(v), abs(w), 4.0, 9.0));
  out[o + 39u] = s.x + s.y + s.z + s.w;
  out[o + 40u] = max(vec2f(v), vec2f(w)).y;
  out[o + 41u] = select(-1.0, 1.0, v > w);
  out[o + 42u] = smoothstep(vec2f(0.0), vec2f(1.0), vec2f(v, 0.5)).y;
  out[o + 43u] = step(vec2f(w), vec2f(v, w)).x;
}
)";
  // Halves such as 2.5, -2.5, 0.5 and 1.5 are there for round, values beyond 1 for the clamped
  // asin, and 0 for sign and atan2. Three workgroups of four fit the 12 inputs exactly.
  const Words in = floats({2.5f, -2.5f, 0.5f, 1.5f, -0.7f, 3.3f, 0.0f, -1.0f,
                           1e-3f, 0.25f, -3.75f, 1.25f});
  k.groups = {3, 1, 1};
  k.buffers = {{0, 0, in, kWhole, true},
               {0, 1, zeros(in.size() * 44), kWhole, true}};
  // Computed here in double from the same f32 arguments and rounded once;
  // the interpreter's f32 results may be a few ULPs away. (The kernel
  // avoids sums that cancel, where f32 rounding of the terms would count
  // for many ULPs.)
  k.bounds = float_builtin_bounds;
  k.expect = [](Contents& c) {
    const std::size_t n = c.buffers[0].size();
    for (std::size_t i = 0; i < n; ++i) {
      const double v = flt(c.buffers[0][i]);
      // The second operand is the next input, and the last one takes the first: 1.25 is paired
      // with 2.5.
      const double w = flt(c.buffers[0][(i + 1) % n]);
      auto clampd = [](double e, double lo, double hi) {
        return std::min(std::max(e, lo), hi);
      };
      // An argument the kernel computes in f32 first.
      auto f32 = [](double d) {
        return static_cast<double>(static_cast<float>(d));
      };
      auto smooth = [&](double lo, double hi, double e) {
        // Smoothstep clamps the position within the interval before the cubic, so values outside
        // give exactly 0 or 1. For 0.5 between -1 and 2 the position is 0.5 and the cubic gives
        // 0.5.
        const double t = clampd((e - lo) / (hi - lo), 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
      };
      // w + 4 is at least 0.25 for these inputs, since the smallest is -3.75, so the length is not
      // zero and normalize is well defined.
      const double nlen = std::sqrt(v * v + (w + 4.0) * (w + 4.0));
      // The order must match the kernel's offsets and the case numbers in float_builtin_bounds; an
      // entry inserted in the middle shifts all three. nearbyint follows the default rounding
      // mode, ties to even, as WGSL's round does: 2.5 becomes 2 and 1.5 becomes 2. std::round
      // would give 3 for the first. Where the kernel reads one component of a vector result, just
      // that component's formula is listed.
      const double r[44] = {
          std::fabs(v),
          std::min(v, w),
          std::max(v, w),
          clampd(v, -1.0, 2.0),
          v > 0   ? 1.0
          : v < 0 ? -1.0
                  : 0.0,
          std::sqrt(std::fabs(v)),
          1.0 / std::sqrt(f32(std::fabs(v) + 1.0)),
          std::floor(v),
          std::ceil(v),
          std::nearbyint(v),
          std::trunc(v),
          v - std::floor(v),
          std::exp(v),
          std::exp2(v),
          std::log(f32(std::fabs(v) + 1.0)),
          std::log2(f32(std::fabs(v) + 1.0)),
          std::pow(f32(std::fabs(v) + 0.5), w),
          std::sin(v),
          std::cos(v),
          std::tan(v),
          std::asin(clampd(v, -1.0, 1.0)),
          std::acos(clampd(f32(v * 0.3), -1.0, 1.0)),
          std::atan(v),
          std::atan2(v, w),
          w <= v ? 1.0 : 0.0,
          v * 0.75 + w * 0.25,
          smooth(-1.0, 2.0, v),
          v * w + 0.5,
          v * v + w * w + 2.0,
          std::sqrt(v * v + w * w),
          std::sqrt((v - w) * (v - w) + 1.0 + (w - v) * (w - v)),
          v / nlen,
          (w + 4.0) / nlen,
          w * w - v,
          1.0 * 1.0 - v * w,
          v * v - w * 1.0,
          std::fabs(v),
          (v * 0.5 + w * 0.5) + (w * 0.25 + v * 0.75),
          clampd(v, 0, 1) + clampd(w, 0, 1) * 10.0 + 50.0,
          std::sqrt(std::fabs(v)) + std::sqrt(std::fabs(w)) + 5.0,
          std::max(v, w),
          v > w ? 1.0 : -1.0,
          smooth(0.0, 1.0, 0.5),
          w <= v ? 1.0 : 0.0};
      for (int j = 0; j < 44; ++j)
        c.buffers[1][i * 44 + j] = bits(static_cast<float>(r[j]));
    }
  };
  return k;
}

// The field positions and widths for extractBits and insertBits come from the next word at run
// time, so the clamping of offset and count is done on values unknown to the translator.
KernelRow integer_builtins() {
  KernelRow k;
  k.name = "IntegerBuiltins";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> x: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  let n = arrayLength(&x);
  if (i >= n) { return; }
  let v = x[i];
  let w = x[(i + 1u) % n];
  let s = bitcast<i32>(v);
  let o = i * 16u;
  out[o] = countOneBits(v);
  out[o + 1u] = reverseBits(v);
  out[o + 2u] = firstLeadingBit(v);
  out[o + 3u] = bitcast<u32>(firstLeadingBit(s));
  out[o + 4u] = firstTrailingBit(v);
  out[o + 5u] = extractBits(v, w % 40u, (w >> 8u) % 40u);
  out[o + 6u] = bitcast<u32>(extractBits(s, w % 40u, (w >> 8u) % 40u));
  out[o + 7u] = insertBits(v, w, (w >> 16u) % 40u, (w >> 24u) % 40u);
  out[o + 8u] = bitcast<u32>(abs(s));
  out[o + 9u] = bitcast<u32>(min(s, bitcast<i32>(w)));
  out[o + 10u] = max(v, w);
  out[o + 11u] = bitcast<u32>(clamp(s, -100, 100));
  out[o + 12u] = clamp(v, 10u, 1000u);
  out[o + 13u] = bitcast<u32>(sign(s));
  out[o + 14u] = countOneBits(vec2u(v, w)).y + reverseBits(vec2u(w, v)).y;
  out[o + 15u] = bitcast<u32>(dot(vec2i(s, 3), vec2i(bitcast<i32>(w), -2)));
}
)";
  // 0 and 0xffffffff have no leading bit to find in the signed sense, 0x80000000 overflows abs,
  // and 0x00f0f000 has a gap inside. The last two are assembled from bytes, which the kernel takes
  // apart again by shifting when the word serves as w.
  Words in = {0u,
              1u,
              0xffffffffu,
              0x80000000u,
              0x7fffffffu,
              0x00f0f000u,
              12345u,
              0xfffffff0u,
              40u | (8u << 8) | (4u << 16) | (32u << 24),
              31u | (1u << 8) | (31u << 16) | (1u << 24)};
  // Fourteen further words bring the total to 24, the number of invocations in three workgroups of
  // eight.
  const Words more = random_words(14, 7);
  in.insert(in.end(), more.begin(), more.end());
  k.groups = {3, 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 16)}};
  k.expect = [](Contents& c) {
    const std::size_t n = c.buffers[0].size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = c.buffers[0][i];
      const std::uint32_t w = c.buffers[0][(i + 1) % n];
      const std::int32_t s = sint(v);
      const std::int32_t sw = sint(w);
      // Fields are taken modulo 40, so offsets and counts past 32 occur and have to be clamped.
      // The shifts keep all higher bytes: the last hand-written word gives insertBits offset 287 %
      // 40 = 7 and count 1, and the one before it gives offset 8196 % 40 = 36, which clamps to 32
      // and inserts nothing. abs(kMin) wraps back to kMin, and the dot product is s * w + 3 * -2,
      // hence the - 6.
      const std::uint32_t r[16] = {
          ref_popcount(v),
          ref_reverse(v),
          ref_leading_u(v),
          ref_leading_s(s),
          ref_trailing(v),
          ref_extract(v, w % 40, (w >> 8) % 40, false),
          ref_extract(v, w % 40, (w >> 8) % 40, true),
          ref_insert(v, w, (w >> 16) % 40, (w >> 24) % 40),
          word(wrap(s < 0 ? -std::int64_t{s} : s)),
          word(std::min(s, sw)),
          std::max(v, w),
          word(std::min(std::max(s, -100), 100)),
          std::min(std::max(v, 10u), 1000u),
          word(s > 0   ? 1
               : s < 0 ? -1
                       : 0),
          ref_popcount(w) + ref_reverse(v),
          word(wrap(std::int64_t{s} * sw - 6))};
      for (int j = 0; j < 16; ++j) c.buffers[1][i * 16 + j] = r[j];
    }
  };
  return k;
}

// Two histograms of the same values by different routes: bins is counted directly in storage,
// while coarse is first counted in workgroup memory and added to storage after the barrier by the
// first 16 invocations of each group.
KernelRow atomic_histogram() {
  KernelRow k;
  k.name = "AtomicHistogram";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>>;
@group(0) @binding(2) var<storage, read_write> coarse: array<atomic<u32>, 16>;
var<workgroup> local_bins: array<atomic<u32>, 16>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3u,
        @builtin(local_invocation_index) li: u32) {
  let i = gid.x;
  if (i < arrayLength(&values)) {
    atomicAdd(&bins[values[i] & 255u], 1u);
    atomicAdd(&local_bins[values[i] >> 28u], 1u);
  }
  workgroupBarrier();
  if (li < 16u) {
    atomicAdd(&coarse[li], atomicLoad(&local_bins[li]));
  }
}
)";
  const Words values = random_words(1000, 42);
  // Sixteen workgroups of 64 are 1024 invocations for 1000 values. The last 24 skip the counting
  // and still pass through the barrier with the rest of their group.
  k.groups = {16, 1, 1};
  k.buffers = {{0, 0, values}, {0, 1, zeros(256)}, {0, 2, zeros(16)}};
  k.expect = [](Contents& c) {
    // Additions give the same totals in any order, so a plain loop is enough. A value 0xa0000012
    // counts in bins[0x12] and in coarse[10]. The totals in coarse also rely on local_bins
    // starting at zero in every workgroup; leftovers from an earlier one would be counted again.
    for (std::uint32_t v : c.buffers[0]) {
      ++c.buffers[1][v & 255];
      ++c.buffers[2][v >> 28];
    }
  };
  return k;
}

// One workgroup runs each read-modify-write operation on a cell of its own, and results that
// depend on all eight invocations are read after a barrier.
KernelRow atomic_operations() {
  KernelRow k;
  k.name = "AtomicOperations";
  k.wgsl = R"(
struct Cells {
  mx: atomic<i32>,
  mn: atomic<i32>,
  umax: atomic<u32>,
  umin: atomic<u32>,
  a: atomic<u32>,
  o: atomic<u32>,
  x: atomic<u32>,
  xchg: atomic<u32>,
  old_sum: atomic<u32>,
  sub: atomic<i32>,
}
@group(0) @binding(0) var<storage, read_write> c: Cells;
@group(0) @binding(1) var<storage, read_write> cas: array<atomic<u32>, 8>;
@group(0) @binding(2) var<storage, read_write> cas_out: array<u32, 8>;
var<workgroup> shared_max: atomic<u32>;
@compute @workgroup_size(8)
fn main(@builtin(local_invocation_index) li: u32) {
  let v = i32(li) * 7 - 20;
  atomicMax(&c.mx, v);
  atomicMin(&c.mn, v);
  atomicMax(&c.umax, li * 3u);
  atomicMin(&c.umin, li + 5u);
  atomicAnd(&c.a, ~(1u << li));
  atomicOr(&c.o, 1u << li);
  atomicXor(&c.x, li * 0x11u);
  atomicAdd(&c.old_sum, atomicExchange(&c.xchg, li));
  atomicSub(&c.sub, i32(li));
  let expected = select(999u, li * 2u, li % 2u == 0u);
  let r = atomicCompareExchangeWeak(&cas[li], expected, li + 100u);
  atomicMax(&shared_max, li);
  workgroupBarrier();
  cas_out[li] = r.old_value * 10u + u32(r.exchanged) + atomicLoad(&shared_max) * 1000u;
  if (li == 0u) { atomicStore(&c.umin, atomicLoad(&c.umin) + 1000u); }
}
)";
  // One word per member of Cells, in declaration order. mx starts at -100 and mn at 100, so the
  // first value replaces both, and a starts with 16 bits set, of which the eight invocations clear
  // the low ones and leave 0xff00.
  Words cells = {word(-100), word(100), 0u,  0xffffffffu, 0xffffu,
                 0x100u,     0x5u,      77u, 0u,          word(50)};
  Words cas(8);
  // Slot i holds 2 * i, which is what an even invocation expects and an odd one, expecting 999,
  // does not. Half of the exchanges succeed and the other half must leave their slot alone.
  for (std::uint32_t i = 0; i < 8; ++i) cas[i] = i * 2;
  k.buffers = {{0, 0, cells}, {0, 1, cas}, {0, 2, zeros(8)}};
  k.expect = [](Contents& c) {
    Words& cells = c.buffers[0];
    std::int32_t mx = sint(cells[0]);
    std::int32_t mn = sint(cells[1]);
    std::uint32_t xchg = cells[7];
    for (std::uint32_t li = 0; li < 8; ++li) {
      // The values run from -20 to 29 in steps of 7, so these are the final minimum and maximum.
      // The cells are signed: compared as unsigned words, -20 would be larger than 29.
      const std::int32_t v = static_cast<std::int32_t>(li) * 7 - 20;
      mx = std::max(mx, v);
      mn = std::min(mn, v);
      cells[2] = std::max(cells[2], li * 3);
      cells[3] = std::min(cells[3], li + 5);
      cells[4] &= ~(1u << li);
      cells[5] |= 1u << li;
      cells[6] ^= li * 0x11u;
      cells[9] = word(sint(cells[9]) - static_cast<std::int32_t>(li));
      const std::uint32_t expected = li % 2 == 0 ? li * 2 : 999;
      const std::uint32_t old = c.buffers[1][li];
      const bool exchanged = old == expected;
      if (exchanged) c.buffers[1][li] = li + 100;
      // shared_max is 7 once all have passed the barrier, so every word carries 7000. Invocation 2
      // finds its 4 and exchanges, giving 7041; invocation 3 finds 6 instead of 999 and gives
      // 7060.
      c.buffers[2][li] = old * 10 + exchanged + 7 * 1000;
    }
    // The exchanges hand each value on once: what was added up, plus what
    // is left in the cell, is everything that was ever in it.
    cells[8] = xchg + (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7) - 7;
    cells[7] = 7;
    cells[0] = word(mx);
    cells[1] = word(mn);
    // Invocation 0 stores after the barrier, when the minimum is settled at 5, so the 1000 is
    // added once and after the loop: 1005.
    cells[3] += 1000;
  };
  return k;
}

// A barrier called from a helper function, a variable whose address is taken that lives across
// several barriers, and a sum formed in workgroup memory by halving the stride from 32 to 1, six
// rounds in which partial[0] collects all 64 values.
KernelRow workgroup_reduction() {
  KernelRow k;
  k.name = "WorkgroupReduction";
  k.wgsl = R"(
var<workgroup> partial: array<u32, 64>;
@group(0) @binding(0) var<storage, read> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> sums: array<u32>;
@group(0) @binding(2) var<storage, read_write> firsts: array<u32>;

fn sync() {
  workgroupBarrier();
}

fn twice(p: ptr<function, u32>) {
  *p = *p * 2u;
}

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_id) lid: vec3u, @builtin(workgroup_id) wid: vec3u,
        @builtin(global_invocation_id) gid: vec3u) {
  var mine = data[gid.x];
  partial[lid.x] = mine;
  // Invocation memory (an address-taken var) must survive the barriers.
  var kept = mine;
  twice(&kept);
  sync();
  // What the neighbour wrote before the barrier: visible after it.
  let neighbour = partial[(lid.x + 1u) % 64u];
  sync();
  for (var stride = 32u; stride > 0u; stride = stride / 2u) {
    if (lid.x < stride) {
      partial[lid.x] += partial[lid.x + stride];
    }
    storageBarrier();
  }
  if (lid.x == 0u) { sums[wid.x] = partial[0]; }
  firsts[gid.x] = neighbour * 3u + kept;
}
)";
  const Words data = random_words(256, 3);
  Words small = data;
  // Cutting the inputs to 16 bits keeps a group's sum at or below 64 * 65535 = 4194240, and
  // neighbour * 3 + kept at or below 327675, far from wrapping.
  for (auto& v : small) v &= 0xffffu;
  k.groups = {4, 1, 1};
  k.buffers = {{0, 0, small}, {0, 1, zeros(4)}, {0, 2, zeros(256)}};
  k.expect = [](Contents& c) {
    for (std::size_t g = 0; g < 4; ++g) {
      std::uint32_t s = 0;
      for (std::size_t i = 0; i < 64; ++i) {
        s += c.buffers[0][g * 64 + i];
        // The neighbour index wraps within the workgroup: invocation 63 of group g reads element g
        // * 64 and not the first one of the next group. The second term is kept, doubled through
        // the pointer before the first barrier.
        c.buffers[2][g * 64 + i] = c.buffers[0][g * 64 + (i + 1) % 64] * 3 +
                                   c.buffers[0][g * 64 + i] * 2;
      }
      c.buffers[1][g] = s;
    }
  };
  return k;
}

// Both tables had this kernel (the interpreter's with 4x2x3 workgroups on a
// 3x2x2 grid, the layer's with 4x2x2 on 3x2x3): one row, with three along z
// in both and every word filled beforehand, so an unwritten zero shows.
KernelRow invocation_builtins() {
  KernelRow k;
  k.name = "InvocationBuiltinsInThreeDimensions";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4, 2, 3)
fn main(@builtin(global_invocation_id) g: vec3u, @builtin(local_invocation_id) l: vec3u,
        @builtin(local_invocation_index) li: u32, @builtin(workgroup_id) w: vec3u,
        @builtin(num_workgroups) n: vec3u) {
  let size = n * vec3u(4u, 2u, 3u);
  let flat = g.x + size.x * (g.y + size.y * g.z);
  let o = flat * 13u;
  out[o] = g.x;
  out[o + 1u] = g.y;
  out[o + 2u] = g.z;
  out[o + 3u] = l.x;
  out[o + 4u] = l.y;
  out[o + 5u] = l.z;
  out[o + 6u] = li;
  out[o + 7u] = w.x;
  out[o + 8u] = w.y;
  out[o + 9u] = w.z;
  out[o + 10u] = n.x;
  out[o + 11u] = n.y;
  out[o + 12u] = n.z;
}
)";
  k.groups = {3, 2, 3};
  // The grid 3 x 2 x 3 times the workgroup 4 x 2 x 3 gives 432 invocations, each with 13 words.
  const std::uint32_t total = 3 * 4 * 2 * 2 * 3 * 3;
  k.buffers = {{0, 0, Words(std::size_t{total} * 13, 0xffffffffu)}};
  // The group counts are captured by value, because k is gone once this function has returned and
  // the oracle runs later.
  k.expect = [groups = k.groups](Contents& c) {
    // Has to repeat the kernel's @workgroup_size(4, 2, 3); nothing ties the two together.
    const std::uint32_t ws[3] = {4, 2, 3};
    const std::uint32_t sx = groups[0] * ws[0];
    const std::uint32_t sy = groups[1] * ws[1];
    for (std::uint32_t wz = 0; wz < groups[2]; ++wz)
      for (std::uint32_t wy = 0; wy < groups[1]; ++wy)
        for (std::uint32_t wx = 0; wx < groups[0]; ++wx)
          for (std::uint32_t lz = 0; lz < ws[2]; ++lz)
            for (std::uint32_t ly = 0; ly < ws[1]; ++ly)
              for (std::uint32_t lx = 0; lx < ws[0]; ++lx) {
                const std::uint32_t g[3] = {wx * ws[0] + lx, wy * ws[1] + ly,
                                            wz * ws[2] + lz};
                // A global position becomes one index with x running fastest. With a global size
                // of 12 x 4 x 6, position (5, 1, 2) is 5 + 12 * (1 + 4 * 2) = 113. As no two
                // invocations share an index, no words overlap.
                const std::uint32_t flat = g[0] + sx * (g[1] + sy * g[2]);
                // The seventh word is the local invocation index, counted with x fastest in the
                // same way: local (3, 1, 2) is 3 + 4 * (1 + 2 * 2) = 23, the last of 24.
                const std::uint32_t r[13] = {g[0],
                                             g[1],
                                             g[2],
                                             lx,
                                             ly,
                                             lz,
                                             lx + ws[0] * (ly + ws[1] * lz),
                                             wx,
                                             wy,
                                             wz,
                                             groups[0],
                                             groups[1],
                                             groups[2]};
                for (int j = 0; j < 13; ++j) c.buffers[0][flat * 13 + j] = r[j];
              }
  };
  return k;
}

// The same inputs, most of them as members of a structure (in an order of
// their own, so that each member's place in the structure counts) beside
// one plain parameter; the structure is also passed on as a value.
KernelRow invocation_builtins_in_a_structure() {
  // Starts from the plain row and replaces just the name and the WGSL, so group counts, buffer and
  // oracle are shared. This kernel must therefore write the same 13 words in the same places, and
  // a change to the layout there has to be made here as well.
  KernelRow k = invocation_builtins();
  k.name = "InvocationBuiltinsInAStructure";
  k.wgsl = R"(
struct Inputs {
  @builtin(local_invocation_index) li: u32,
  @builtin(workgroup_id) w: vec3u,
  @builtin(global_invocation_id) g: vec3u,
  @builtin(local_invocation_id) l: vec3u,
}
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
fn record(o: u32, inputs: Inputs) {
  out[o] = inputs.g.x;
  out[o + 1u] = inputs.g.y;
  out[o + 2u] = inputs.g.z;
  out[o + 3u] = inputs.l.x;
  out[o + 4u] = inputs.l.y;
  out[o + 5u] = inputs.l.z;
  out[o + 6u] = inputs.li;
  out[o + 7u] = inputs.w.x;
  out[o + 8u] = inputs.w.y;
  out[o + 9u] = inputs.w.z;
}
@compute @workgroup_size(4, 2, 3)
fn main(inputs: Inputs, @builtin(num_workgroups) n: vec3u) {
  let size = n * vec3u(4u, 2u, 3u);
  let flat = inputs.g.x + size.x * (inputs.g.y + size.y * inputs.g.z);
  let o = flat * 13u;
  record(o, inputs);
  out[o + 10u] = n.x;
  out[o + 11u] = n.y;
  out[o + 12u] = n.z;
}
)";
  return k;
}

// Overrides set from outside, left at their default, and computed from another override, used in
// the workgroup size, in a private initialiser and in the body.
KernelRow overrides() {
  KernelRow k;
  k.name = "Overrides";
  k.wgsl = R"(
@id(7) override scale: f32 = 2.0;
override offset: i32;
override use_offset: bool = true;
override wg: u32 = 4u;
override derived = scale * 3.0;
var<private> bias: f32 = derived + 1.0;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(wg)
fn main(@builtin(global_invocation_id) g: vec3u) {
  var v = f32(g.x) * scale + derived;
  if (use_offset) { v += f32(offset); }
  out[g.x] = v + bias;
}
)";
  // An override with an @id is addressed by that number as a string, the others by name.
  // use_offset keeps its default true, and derived is computed from the scale given here, so it is
  // 4.5 and not 6.
  k.overrides = {{"7", 1.5}, {"offset", -4}, {"wg", 8}};
  k.groups = {2, 1, 1};
  // Two workgroups of wg = 8 invocations write 16 words. The 17th is left out of the oracle and
  // must still be zero.
  k.buffers = {{0, 0, zeros(17), kWhole, true}};
  k.expect = [](Contents& c) {
    const float scale = 1.5f;
    const float derived = scale * 3.0f;
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The sum is built in the kernel's order. For i = 3 it is 4.5 + 4.5 - 4 = 5, and the private
      // bias of derived + 1 = 5.5 brings it to 10.5.
      float v = static_cast<float>(i) * scale + derived;
      v += -4.0f;
      c.buffers[0][i] = bits(v + (derived + 1.0f));
    }
  };
  return k;
}

// Texture contents are held as bytes whatever the format, so float texels are copied with their
// bit patterns, four bytes a component.
std::vector<std::uint8_t> float_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::uint8_t ref_unorm8(float v) {
  // Written as a negated comparison so that NaN ends here too and gives 0. Values from 1 up give
  // 255, and those between are scaled and rounded to the nearest step, so 0.5 is 127.5 and becomes
  // 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Loads from three formats and stores to four, with signed and unsigned coordinates, plus the size
// queries. A single workgroup of 4 x 3 covers the textures with one invocation per texel.
KernelRow textures() {
  KernelRow k;
  k.name = "Textures";
  k.wgsl = R"(
@group(0) @binding(0) var src8: texture_2d<f32>;
@group(0) @binding(1) var src32: texture_2d<f32>;
@group(0) @binding(2) var srcr: texture_2d<f32>;
@group(0) @binding(3) var dst8: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(4) var dstf: texture_storage_2d<rgba32float, write>;
@group(0) @binding(5) var dstr: texture_storage_2d<r32float, write>;
@group(1) @binding(0) var dstu: texture_storage_2d<r32uint, write>;
@group(1) @binding(1) var<storage, read_write> dims: array<u32>;
@compute @workgroup_size(4, 3)
fn main(@builtin(global_invocation_id) g: vec3u) {
  let c = vec2i(g.xy);
  let a = textureLoad(src8, c, 0);
  let b = textureLoad(src32, g.xy, 0u);
  let r = textureLoad(srcr, c, 0);
  textureStore(dst8, c, a * 0.5 + vec4f(b.x, 0.0, 0.0, 0.0));
  textureStore(dstf, g.xy, b + r);
  textureStore(dstr, c, vec4f(r.x * 2.0 + r.w, 0.0, 0.0, 0.0));
  textureStore(dstu, c, vec4u(g.x * 16u + g.y, 0u, 0u, 0u));
  if (g.x == 0u && g.y == 0u) {
    dims[0] = textureDimensions(src8).x;
    dims[1] = textureDimensions(src8).y;
    dims[2] = textureDimensions(srcr, 0).x;
    dims[3] = textureDimensions(dst8).x * 10u + textureDimensions(dstu).y;
  }
}
)";
  constexpr std::size_t kW = 4;
  constexpr std::size_t kH = 3;
  std::vector<std::uint8_t> src8(kW * kH * 4);
  // The byte wraps modulo 256: i = 13 gives 276, stored as 20. That spreads the 48 channel values
  // over the whole range.
  for (std::size_t i = 0; i < src8.size(); ++i)
    src8[i] = static_cast<std::uint8_t>(i * 21 + 3);
  std::vector<float> src32(kW * kH * 4);
  // Multiples of 1/32 are exact in f32, as are the values from -1.5 upward in srcr, so the sums
  // written to the float textures can be compared without rounding error.
  for (std::size_t i = 0; i < src32.size(); ++i)
    src32[i] = 0.03125f * static_cast<float>(i);
  std::vector<float> srcr(kW * kH);
  for (std::size_t i = 0; i < srcr.size(); ++i)
    srcr[i] = -1.5f + static_cast<float>(i);
  // c.textures follows this list, so the one in group 1 has index 6. Output textures start as zero
  // bytes, sized by format: 16 bytes a texel for kRgba32float and 4 for the others.
  k.textures = {{0, 0, TexelFormat::kRgba8unorm, kW, kH, src8},
                {0, 1, TexelFormat::kRgba32float, kW, kH, float_bytes(src32)},
                {0, 2, TexelFormat::kR32float, kW, kH, float_bytes(srcr)},
                {0, 3, TexelFormat::kRgba8unorm, kW, kH,
                 std::vector<std::uint8_t>(kW * kH * 4)},
                {0, 4, TexelFormat::kRgba32float, kW, kH,
                 std::vector<std::uint8_t>(kW * kH * 16)},
                {0, 5, TexelFormat::kR32float, kW, kH,
                 std::vector<std::uint8_t>(kW * kH * 4)},
                {1, 0, TexelFormat::kR32uint, kW, kH,
                 std::vector<std::uint8_t>(kW * kH * 4)}};
  // Buffers are numbered apart from textures: this one is c.buffers[0], although it is binding 1
  // of group 1.
  k.buffers = {{1, 1, zeros(4)}};
  k.glsl_unorm_steps = 1;
  k.expect = [](Contents& c) {
    // The index counts 4-byte components and not texels, so rgba textures are read at t * 4 + j
    // and single-channel ones at t. memcpy reads the float out of the byte vector without assuming
    // any alignment.
    auto rd = [&](int t, std::size_t i) {
      float v = 0;
      std::memcpy(&v, &c.textures[t][i * 4], 4);
      return v;
    };
    auto wr = [&](int t, std::size_t i, float v) {
      std::memcpy(&c.textures[t][i * 4], &v, 4);
    };
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::size_t t = y * kW + x;
        const float r = rd(2, t);
        for (int j = 0; j < 4; ++j) {
          // An 8-bit channel c is loaded as c / 255. The kernel halves it and adds src32's red to
          // the red channel alone. Red of texel 1 is 87 / 255 * 0.5 + 0.125, which is 75.375 steps
          // and is stored as 75.
          const float a = static_cast<float>(c.textures[0][t * 4 + j]) / 255.0f;
          const float b0 = rd(1, t * 4);
          c.textures[3][t * 4 + j] =
              ref_unorm8(a * 0.5f + (j == 0 ? b0 : 0.0f));
          // A single-channel texture loads as (r, 0, 0, 1), so b + r changes red by r and alpha by
          // 1 and leaves the other two.
          const float rr = j == 0 ? r : j == 3 ? 1.0f : 0.0f;
          wr(4, t * 4 + j, rd(1, t * 4 + j) + rr);
        }
        // r.x * 2 + r.w, with the missing alpha read as 1: the first texel, -1.5, gives -2.
        wr(5, t, r * 2.0f + 1.0f);
        const std::uint32_t u = x * 16 + y;
        std::memcpy(&c.textures[6][t * 4], &u, 4);
      }
    }
    // The size queries give 4, 3 and 4, and the last word packs the width of one storage texture
    // and the height of another as 43.
    c.buffers[0] = {kW, kH, kW, kW * 10 + kH};
  };
  return k;
}

// A large positive and a negative index applied to each kind of indexable value, with the final
// contents written out as constants. Buffers keep to the nearest valid element, texture loads to
// the nearest texel, and texture stores outside the texture are dropped.
KernelRow out_of_bounds() {
  KernelRow k;
  k.name = "OutOfBounds";
  k.wgsl = R"(
struct Fixed { vals: array<u32, 4>, tail: u32 }
@group(0) @binding(0) var<storage, read_write> fixed: Fixed;
@group(0) @binding(1) var<storage, read_write> rt: array<u32>;
@group(0) @binding(2) var<storage, read> idx: array<i32>;
@group(0) @binding(3) var<storage, read_write> out: array<u32>;
@group(0) @binding(4) var<storage, read_write> small: array<vec4u>;
@group(0) @binding(5) var dst: texture_storage_2d<r32uint, write>;
@group(0) @binding(6) var src: texture_2d<f32>;
var<private> table: array<u32, 8>;
@compute @workgroup_size(1)
fn main() {
  let big = idx[0];
  let neg = idx[1];
  fixed.vals[big] = 11u;
  fixed.vals[neg] = 22u;
  rt[big] = 33u;
  rt[u32(neg)] = 44u;
  out[0] = fixed.vals[big];
  var local = array<u32, 3>(1u, 2u, 3u);
  local[big] = 9u;
  out[1] = local[neg] * 100u + local[2];
  var v = vec3u(5u, 6u, 7u);
  v[big] = 8u;
  out[2] = v[neg] * 100u + v.z;
  small[big] = vec4u(1u, 2u, 3u, 4u);
  out[3] = small[0].w + small[0].x * 10u + small[0].z * 100u;
  out[4] = arrayLength(&small) * 100u + arrayLength(&rt);
  let fixed_copy = fixed.vals;
  out[5] = fixed_copy[big];
  var many: array<u32, 100>;
  for (var i = 0; i < 100; i++) { many[i] = u32(i) * 3u; }
  many[big] = 1u;
  out[6] = many[neg] + many[99] * 1000u;
  table[big] = 5u;
  table[neg] = 6u;
  out[7] = table[7] * 10u + table[0];
  textureStore(dst, vec2i(neg, 0), vec4u(7u));
  textureStore(dst, vec2i(0, big), vec4u(8u));
  textureStore(dst, vec2u(2u, 1u), vec4u(9u));
  out[8] = u32(textureLoad(src, vec2i(big, neg), 0).x);
  out[9] = u32(textureLoad(src, vec2i(neg, big), 0).x);
}
)";
  // rt is bound with 8 bytes (two elements), small with one vec4u. (The
  // interpreter's own tests also bind small with less than one element,
  // which the layer refuses.)
  k.buffers = {{0, 0, zeros(5)},
               {0, 1, zeros(2), 8},
               {0, 2, ints({1000, -5})},
               {0, 3, zeros(10)},
               {0, 4, zeros(4)}};
  k.textures = {{0, 5, TexelFormat::kR32uint, 3, 2,
                 std::vector<std::uint8_t>(std::size_t{3} * 2 * 4)},
                {0, 6, TexelFormat::kR32float, 2, 2,
                 float_bytes({10.0f, 20.0f, 30.0f, 40.0f})}};
  k.expect = [](Contents& c) {
    Words& fixed = c.buffers[0];
    // Word 4, the member tail behind the array, does not appear here: a store that slipped past
    // the four elements would turn it nonzero and fail the row.
    fixed[3] = 11;         // index 1000: the last element
    fixed[0] = 22;         // index -5: the first
    c.buffers[1][1] = 44;  // both writes land on the last element
    Words& out = c.buffers[3];
    out[0] = 11;
    // local becomes (1, 2, 9) when index 1000 falls on the last element, and index -5 then reads
    // the first: 1 * 100 + 9 = 109. The vector in the next line behaves the same way and gives
    // 508.
    out[1] = 1 * 100 + 9;
    out[2] = 5 * 100 + 8;
    // small has one element: index 1000 stores to it.
    c.buffers[4] = {1, 2, 3, 4};
    out[3] = 4 + 1 * 10 + 3 * 100;
    // arrayLength follows the bound size: 16 bytes hold one vec4u, and 8 bytes hold two u32.
    out[4] = 1 * 100 + 2;
    out[5] = 11;
    out[6] = 0 + 1 * 1000;  // many[99] was overwritten by index 1000
    // The private array got 5 in its last element and 6 in its first, so the packed value is 56.
    out[7] = 5 * 10 + 6;
    const std::uint32_t nine = 9;
    // Of the three stores just the one at (2, 1) lands, at texel 1 * 3 + 2 = 5 of the 3-wide
    // texture. The stores at (-5, 0) and (0, 1000) change nothing, so the other five texels stay
    // zero.
    std::memcpy(&c.textures[0][std::size_t{1 * 3 + 2} * 4], &nine, 4);
    out[8] = 20;  // (1000, -5) clamps to texel (1, 0) of the 2x2 texture
    out[9] = 30;  // (-5, 1000) to texel (0, 1)
  };
  return k;
}

// WGSL evaluates operands left to right, so an operand read before a call
// that writes it keeps the old value: through a pointer, a private
// variable, a compound assignment's target, a loop condition and an if
// condition. A call that writes nothing leaves its neighbours alone.
KernelRow evaluation_order() {
  KernelRow k;
  k.name = "EvaluationOrder";
  k.wgsl = R"(
var<private> g: i32;
fn bump(p: ptr<function, i32>) -> i32 {
  *p += 5;
  return *p;
}
fn side() -> i32 {
  g = g * 10;
  return g;
}
fn add(x: i32, y: i32) -> i32 { return x + y; }
fn pair(x: i32, y: i32) -> i32 { return x * 100 + y; }
@group(0) @binding(0) var<storage, read> inp: array<i32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;
@compute @workgroup_size(1)
fn main(@builtin(workgroup_id) wid: vec3u) {
  let x = inp[wid.x];
  let o = wid.x * 10u;
  g = x;
  var k = x;
  k = k + bump(&k);
  out[o] = k;
  var m = x + 1;
  m += bump(&m);
  out[o + 1u] = m;
  var a = x + 2;
  out[o + 2u] = pair(a, bump(&a));
  out[o + 3u] = g + side();
  out[o + 4u] = add(k, m) * 1000 + add(x, 2);
  var arr = array<i32, 3>(x, 2 * x, 3 * x);
  var j = 0;
  out[o + 5u] = arr[j] * 10 + bump(&j);
  var w = x;
  var n = 0;
  while (w + bump(&w) < x + 40) { n += 1; }
  out[o + 6u] = n;
  out[o + 7u] = w;
  if (k + bump(&k) > x * 3) { out[o + 8u] = k; } else { out[o + 8u] = -k; }
  var c = x;
  for (var i = 0; i < 3; i += 1) { c = c * 2 - bump(&c); }
  out[o + 9u] = c;
}
)";
  const Words in = ints({1, -4, 10});
  k.groups = {static_cast<std::uint32_t>(in.size()), 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 10)}};
  k.expect = [](Contents& c) {
    for (std::size_t w = 0; w < c.buffers[0].size(); ++w) {
      const std::int32_t x = sint(c.buffers[0][w]);
      std::int32_t r[10] = {};
      std::int32_t g = x;
      // Adds 5 through the reference and returns the new value as a copy. C++ doesn't fix which
      // operand of + is evaluated first, so the oracle saves the left operand in a constant of its
      // own before each call.
      const auto bump = [](std::int32_t& p) { return p += 5; };
      std::int32_t k = x;
      // For x = 1 the old k is 1 and bump returns 6, so k becomes 7. Reading k after the call
      // would give 12.
      const std::int32_t k0 = k;
      k = k0 + bump(k);
      r[0] = k;
      std::int32_t m = x + 1;
      const std::int32_t m0 = m;
      m = m0 + bump(m);
      r[1] = m;
      std::int32_t a = x + 2;
      const std::int32_t a0 = a;
      // The first argument is read before the second one changes the variable: with x = 1 this is
      // 3 * 100 + 8 = 308.
      r[2] = a0 * 100 + bump(a);
      const std::int32_t g0 = g;
      g *= 10;
      r[3] = g0 + g;
      r[4] = (k + m) * 1000 + (x + 2);
      const std::int32_t arr0 = x;
      std::int32_t j = 0;
      r[5] = arr0 * 10 + bump(j);
      std::int32_t wv = x;
      std::int32_t n = 0;
      for (;;) {
        // The condition changes the variable it reads, so it has to be evaluated once per round,
        // the failing round included. For x = 1 the sums are 7, 17, 27 and 37, which pass the
        // limit of 41, and then 47: n is 4 and w ends at 26.
        const std::int32_t w0 = wv;
        if (!(w0 + bump(wv) < x + 40)) break;
        ++n;
      }
      r[6] = n;
      r[7] = wv;
      const std::int32_t k1 = k;
      // The branches see k after the bump in the condition. With x = 1, k is 7, the test is 7 + 12
      // > 3, and the stored value is 12.
      r[8] = k1 + bump(k) > x * 3 ? k : -k;
      std::int32_t cv = x;
      for (int i = 0; i < 3; ++i) {
        // c * 2 uses the old value and bump then changes c before the assignment replaces it.
        // Starting from 1 the three rounds give 2 - 6 = -4, -8 - 1 = -9 and -18 + 4 = -14.
        const std::int32_t c0 = cv * 2;
        cv = c0 - bump(cv);
      }
      r[9] = cv;
      for (int i = 0; i < 10; ++i) c.buffers[1][w * 10 + i] = word(r[i]);
    }
  };
  return k;
}

// Structures and arrays passed and returned by value, pointers to private and function variables,
// a function used before its definition, and private counters that must start afresh in each
// invocation.
KernelRow functions_and_composites() {
  KernelRow k;
  k.name = "FunctionsAndComposites";
  k.wgsl = R"(
struct Pair { a: i32, b: vec2i }
const kTable = array<i32, 5>(10, 20, 30, 40, 50);
var<private> counter: i32 = 0;
var<private> history: array<i32, 4>;
var<private> tally: i32;
@group(0) @binding(0) var<storage, read> inp: array<i32>;
@group(0) @binding(1) var<storage, read_write> out: array<i32>;

fn sq(x: i32) -> i32 {
  counter += 1;
  return x * x;
}
fn add(x: i32, y: i32) -> i32 { return x + y; }
fn make_pair(x: i32) -> Pair { return Pair(x, vec2i(x + 1, sq(x))); }
fn sum_pair(p: Pair) -> i32 { return p.a + p.b.x + p.b.y; }
fn fill(h: ptr<private, array<i32, 4>>, v: i32) {
  for (var i = 0; i < 4; i++) { (*h)[i] = v + i; }
}
fn rev(a: array<i32, 3>) -> array<i32, 3> { return array<i32, 3>(a[2], a[1], a[0]); }
fn bump(p: ptr<function, i32>) -> i32 {
  *p += 5;
  return *p;
}

@compute @workgroup_size(1)
fn main(@builtin(workgroup_id) wid: vec3u) {
  let x = inp[wid.x];
  let o = wid.x * 12u;
  out[o] = add(sq(x), sq(x + 1));
  out[o + 1u] = sum_pair(make_pair(x));
  fill(&history, x);
  out[o + 2u] = history[0] + history[3] * 100;
  let r = rev(array<i32, 3>(x, x * 2, x * 3));
  out[o + 3u] = r[0] * 100 + r[2];
  var k = x;
  _ = bump(&k);
  k = k + bump(&k);
  out[o + 4u] = k;
  out[o + 5u] = kTable[u32(x) % 5u] + kTable[2];
  var grid: array<array<i32, 3>, 2>;
  for (var i = 0; i < 2; i++) {
    for (var j = 0; j < 3; j++) { grid[i][j] = i * 10 + j + x; }
  }
  let gi = u32(x) % 2u;
  let gj = u32(x) % 3u;
  out[o + 6u] = grid[gi][gj];
  var mgrid: array<array<i32, 3>, 2>;
  fill_grid(&mgrid, gi, gj);
  mgrid[1][2] += x;
  out[o + 7u] = mgrid[gi][gj] * 1000 + mgrid[1][2];
  var acc = 0;
  for (var i = 0; i < 6; i++) {
    switch i {
      case 1, 3: { continue; }
      case 5: { break; }
      default: { acc += i; }
    }
    acc += 100;
  }
  out[o + 8u] = acc;
  var w = 0u;
  var n = u32(x) + 3u;
  while (n > 0u) {
    w += n;
    n--;
  }
  out[o + 9u] = i32(w);
  switch u32(x) {
    case 0xffffffffu: { out[o + 10u] = 1; }
    case 4u, 5u: { out[o + 10u] = 2; }
    default: { out[o + 10u] = 3; }
  }
  tally += 1;
  out[o + 11u] = counter * 10 + tally;
}

fn fill_grid(g: ptr<function, array<array<i32, 3>, 2>>, i: u32, j: u32) {
  (*g)[i][j] = 7;
}
)";
  const Words in = ints({0, 3, 4, -1, 7, 5});
  k.groups = {static_cast<std::uint32_t>(in.size()), 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 12)}};
  k.expect = [](Contents& c) {
    const std::int32_t table[5] = {10, 20, 30, 40, 50};
    for (std::size_t g = 0; g < c.buffers[0].size(); ++g) {
      const std::int32_t x = sint(c.buffers[0][g]);
      // The kernel uses u32(x) for indices and for one switch, so -1 counts as 0xffffffff here:
      // modulo 5 it is 0, modulo 2 it is 1 and modulo 3 it is 0.
      const std::uint32_t ux = static_cast<std::uint32_t>(x);
      std::int32_t r[12] = {};
      // Both arguments of add are calls that raise counter. For x = 3 the result is 9 + 16 = 25,
      // and the structure in the next line sums to 3 + 4 + 9 = 16.
      r[0] = x * x + (x + 1) * (x + 1);
      r[1] = x + (x + 1) + x * x;
      r[2] = x + (x + 3) * 100;
      r[3] = x * 3 * 100 + x;
      // k = k + bump(&k): operands are evaluated left to right, so the
      // load of k (x + 5, after the first bump) comes before the call.
      r[4] = (x + 5) + (x + 10);
      r[5] = table[ux % 5] + table[2];
      const std::uint32_t gi = ux % 2;
      const std::uint32_t gj = ux % 3;
      r[6] = static_cast<std::int32_t>(gi * 10 + gj) + x;
      std::int32_t mgrid[2][3] = {};
      // The store of 7 has to come before the addition, since both may hit the same element. For x
      // = 5 the indices are 1 and 2, the cell becomes 12, and the result is 12 * 1000 + 12.
      mgrid[gi][gj] = 7;
      mgrid[1][2] += x;
      r[7] = mgrid[gi][gj] * 1000 + mgrid[1][2];
      std::int32_t acc = 0;
      for (int i = 0; i < 6; ++i) {
        // Inside a switch, continue goes on to the next round of the loop, while break leaves the
        // switch alone, so round 5 still adds its 100. The rounds 0, 2, 4 and 5 give 100 + 102 +
        // 104 + 100 = 406.
        if (i == 1 || i == 3) continue;
        if (i != 5) acc += i;
        acc += 100;
      }
      r[8] = acc;
      std::uint32_t w = 0;
      // For x = -1 the sum ux + 3 wraps to 2, so the loop adds 2 + 1 = 3 and doesn't run for
      // billions of rounds.
      for (std::uint32_t n = ux + 3; n > 0; --n) w += n;
      r[9] = static_cast<std::int32_t>(w);
      r[10] = ux == 0xffffffffu ? 1 : (ux == 4 || ux == 5) ? 2 : 3;
      // sq ran three times in this invocation; tally starts at 0 in each.
      r[11] = 3 * 10 + 1;
      for (int j = 0; j < 12; ++j) c.buffers[1][g * 12 + j] = word(r[j]);
    }
  };
  return k;
}

// Whole structures move between private, workgroup and storage memory, each invocation reading
// after the barrier what another one wrote before it.
KernelRow shared_structs() {
  KernelRow k;
  k.name = "SharedStructs";
  k.wgsl = R"(
struct Particle { pos: vec3f, mass: f32, tags: array<u32, 2> }
var<workgroup> parts: array<Particle, 4>;
var<private> scratch: Particle = Particle(vec3f(1.0, 2.0, 3.0), 4.0, array<u32, 2>(5u, 6u));
@group(0) @binding(0) var<storage, read_write> out: array<Particle>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wid: vec3u) {
  scratch.mass += f32(li);
  scratch.tags[li % 2u] = li;
  parts[li] = scratch;
  parts[li].pos = parts[li].pos * f32(wid.x + 1u);
  workgroupBarrier();
  out[wid.x * 4u + li] = parts[3u - li];
}
)";
  // Particle: pos 0, mass 12, tags 16; size 32 (rounded up to its
  // alignment, 16), so 8 words each, the last two padding.
  k.groups = {2, 1, 1};
  k.buffers = {
      {0, 0, Words(std::size_t{2} * 4 * 8, 0xffffffffu), kWhole, false}};
  k.expect = [](Contents& c) {
    for (std::uint32_t g = 0; g < 2; ++g) {
      for (std::uint32_t li = 0; li < 4; ++li) {
        const std::uint32_t src = 3 - li;
        // Element g * 4 + li, eight words each. The last two are not assigned below, so the
        // padding has to keep the 0xffffffff it started with.
        std::uint32_t* p = &c.buffers[0][std::size_t{g * 4 + li} * 8];
        for (int j = 0; j < 3; ++j) {
          p[j] = bits(static_cast<float>(j + 1) * static_cast<float>(g + 1));
        }
        p[3] = bits(4.0f + static_cast<float>(src));
        // The private tags start as (5, 6), and the writer replaced the one at src % 2 by its own
        // index: src = 3 gives (5, 3) and src = 2 gives (2, 6).
        p[4] = src % 2 == 0 ? src : 5;
        p[5] = src % 2 == 1 ? src : 6;
      }
    }
  };
  return k;
}

// --- the kernels first written for the three backends

const I32s kI32Inputs = {0, 1, -1, 7, -7, 100, kMin, kMax, 12345, -99999, 3, 2};
// Both tables have 12 entries, and the rows that use them depend on that: their dispatches are
// fixed at 12 invocations and the second operands are lists of the same length. A new entry means
// changing those as well. They are constructed when the program starts, so kernel_rows() must not
// be called before that, for instance from a static initialiser in another file.
const U32s kU32Inputs = {0,           1,     2,           7, 100, 0xFFFFFFFFu,
                         0x80000000u, 12345, 0xDEADBEEFu, 3, 31,  33};

KernelRow arithmetic_i32() {
  KernelRow k;
  k.name = "ArithmeticI32";
  k.wgsl = R"(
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
})";
  k.groups = {3, 1, 1};
  // By position this pairs kMin with -1 for the overflowing division, 0 and 12345 with 0, and 3
  // and 2 with divisors far larger than themselves, where the quotient is 0 and the remainder is
  // the dividend.
  k.buffers = {
      {0, 0, words_of(kI32Inputs)},
      {0, 1, words_of(I32s{0, -1, -1, 2, 2, -3, -1, 1, 0, 7, kMin, kMax})},
      {0, 2, zeros(7 * kI32Inputs.size())}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      const std::int32_t y = sint(c.buffers[1][i]);
      // Sums, differences, products and the negation go through 64 bits; ~x cannot overflow and is
      // taken directly. The order is that of the seven stores in the kernel.
      const std::int32_t r[7] = {wrap(std::int64_t{x} + y),
                                 wrap(std::int64_t{x} - y),
                                 wrap(std::int64_t{x} * y),
                                 ref_div(x, y),
                                 ref_rem(x, y),
                                 wrap(-std::int64_t{x}),
                                 ~x};
      for (int j = 0; j < 7; ++j) c.buffers[2][i * 7 + j] = word(r[j]);
    }
  };
  return k;
}

KernelRow arithmetic_u32_and_shifts() {
  KernelRow k;
  k.name = "ArithmeticU32AndShifts";
  k.wgsl = R"(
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
})";
  // Six workgroups of two match the 12 inputs exactly. The kernel has no length test, so more
  // invocations would write to clamped indices.
  k.groups = {6, 1, 1};
  k.buffers = {{0, 0, kU32Inputs},
               {0, 1, {0, 0, 31, 32, 33, 1, 100, 7, 4, 0xFFFFFFFFu, 63, 2}},
               {0, 2, zeros(11 * kU32Inputs.size())}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::uint32_t x = c.buffers[0][i];
      const std::uint32_t y = c.buffers[1][i];
      const std::uint32_t s = y % 32;  // WGSL: the count modulo the width
      // Unsigned C++ arithmetic wraps by itself, so nothing is masked here, and the two reference
      // calls resolve to the unsigned overloads. With x = 100 and y = 33 the count is 1, giving
      // 200 and 50. The last entry shifts the signed value, so ones come in from the left when the
      // top bit is set.
      const std::uint32_t r[11] = {
          x + y, x - y, x * y,  ref_div(x, y), ref_rem(x, y),     x & y,
          x | y, x ^ y, x << s, x >> s,        word(sint(x) >> s)};
      for (int j = 0; j < 11; ++j) c.buffers[2][i * 11 + j] = r[j];
    }
  };
  return k;
}

KernelRow arithmetic_f32() {
  KernelRow k;
  k.name = "ArithmeticF32";
  k.wgsl = R"(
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
})";
  k.groups = {6, 1, 1};
  // 1e20 / 1e-20 is 1e40, beyond f32, and must come out as infinity. 0.1 and 0.3 are not exact in
  // binary, so their sum and quotient are rounded.
  k.buffers = {{0, 0, floats({7.5f, -7.5f, 10.0f, 3.25f, 1e20f, 0.1f})},
               {0, 1, floats({2.0f, 2.0f, -3.0f, 0.5f, 1e-20f, 0.3f})},
               {0, 2, zeros(36), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const float x = flt(c.buffers[0][i]);
      const float y = flt(c.buffers[1][i]);
      const float r[6] = {x + y, x - y, x * y, x / y, x - y * std::trunc(x / y),
                          -x};
      for (int j = 0; j < 6; ++j) c.buffers[2][i * 6 + j] = bits(r[j]);
    }
  };
  // + - * are correctly rounded everywhere; GLSL allows division 2.5 ULP,
  // and % is x - y * trunc(x / y).
  k.bounds = [](Executor, const Contents&, std::size_t, std::size_t w) {
    // A pair is a limit in ULP and an absolute one, chosen by the position of the word among the
    // six results. % has the absolute part as well because its subtraction can leave a result much
    // smaller than its operands, of which a tiny error is many ULP. The executor is ignored, so
    // the interpreter is held to the same limits.
    constexpr Tolerance kOps[6] = {{0, 0}, {0, 0},     {0, 0},
                                   {3, 0}, {3, 1e-6f}, {0, 0}};
    return kOps[w % 6];
  };
  return k;
}

// Two invocations each read their own vector, so swizzles and writes to a single component are run
// on values that differ between invocations.
KernelRow vectors_and_swizzles_per_invocation() {
  KernelRow k;
  k.name = "VectorsAndSwizzlesPerInvocation";
  k.wgsl = R"(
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
})";
  k.groups = {2, 1, 1};
  k.buffers = {{0, 0, floats({1, 2, 3, 4, -1, 0.5f, 8, 16})},
               {0, 1, zeros(16), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < 2; ++i) {
      float a[4];
      for (std::size_t j = 0; j < 4; ++j) a[j] = flt(c.buffers[0][i * 4 + j]);
      // With a = (1, 2, 3, 4) the sum is (6, 7, 5, 4), and b.y is then replaced by a.x, leaving
      // (6, 1, 5, 4). The second vector is (3, 2 * 2, 1 * 3) with the sum 6 behind it. All inputs
      // are small multiples of 0.5, so the results are exact.
      const float r[8] = {
          a[3] + a[0] * 2, a[0],     a[1] + a[2],       a[0] + a[2], a[2],
          a[1] * 2,        a[0] * 3, a[0] + a[1] + a[2]};
      for (int j = 0; j < 8; ++j) c.buffers[1][i * 8 + j] = bits(r[j]);
    }
  };
  return k;
}

// The same integer functions as in the row above that reads its fields from data, here with
// literal offsets and counts.
KernelRow integer_builtins_constant_operands() {
  KernelRow k;
  k.name = "IntegerBuiltinsConstantOperands";
  k.wgsl = R"(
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
})";
  k.groups = {12, 1, 1};
  k.buffers = {{0, 0, kU32Inputs}, {0, 1, zeros(14 * kU32Inputs.size())}};
  k.expect = [](Contents& c) {
    // Written out differently from the interpreter's IntegerBuiltins oracle
    // (<bit> instead of bit by bit).
    auto reverse = [](std::uint32_t v) {
      std::uint32_t r = 0;
      for (int b = 0; b < 32; ++b) r |= ((v >> b) & 1u) << (31 - b);
      return r;
    };
    // firstLeadingBit of i32: the highest bit that differs from the sign
    // bit; -1 for 0 and -1.
    auto leading_signed = [](std::int32_t v) {
      // Inverting a negative value turns its leading ones into zeros, after which the highest set
      // bit is the answer for both signs: -7 becomes 6, and the result is bit 2.
      const std::uint32_t u = static_cast<std::uint32_t>(v < 0 ? ~v : v);
      return u == 0 ? std::uint32_t{0xFFFFFFFFu}
                    : static_cast<std::uint32_t>(31 - std::countl_zero(u));
    };
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::uint32_t x = c.buffers[0][i];
      const std::int32_t s = static_cast<std::int32_t>(x);
      // extractBits(s, 28, 4) is the top hex digit with its own highest bit extended. 0xDEADBEEF
      // gives 0xD, that is 0xFFFFFFFD or -3.
      const std::uint32_t top4 = x >> 28;
      const std::int32_t sext =
          (top4 & 8u) ? static_cast<std::int32_t>(top4 | 0xFFFFFFF0u)
                      : static_cast<std::int32_t>(top4);
      // kMin is tested before the negation, which is undefined for it in C++. insertBits replaces
      // bits 8 to 11, so 0xDEADBEEF becomes 0xDEADB5EF. The sum of min and max wraps for
      // 0xFFFFFFFF: 1000 + 0xFFFFFFFF is 999.
      const std::uint32_t r[14] = {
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
      for (int j = 0; j < 14; ++j) c.buffers[1][i * 14 + j] = r[j];
    }
  };
  return k;
}

// Each group of functions gets a tolerance of its own, and some results add two functions, in
// which case the bound covers both errors.
KernelRow float_builtins_at_glsl_precision() {
  KernelRow k;
  k.name = "FloatBuiltinsAtGlslPrecision";
  k.wgsl = R"(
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
})";
  k.groups = {8, 1, 1};
  k.buffers = {
      {0, 0, floats({0.0f, 1.5f, -1.5f, 2.5f, -2.5f, 0.3f, -3.75f, 0.5f})},
      {0, 1, zeros(std::size_t{24} * 8), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const double x = flt(c.buffers[0][i]);
      const double ax = std::fabs(x);
      // The position within smoothstep's interval from -2 to 2, whose width is 4. -2.5 and -3.75
      // clamp to 0 and 2.5 clamps to 1.
      const double t = std::clamp((x + 2.0) / 4.0, 0.0, 1.0);
      // Halves round to even: 2.5 gives 2 and -1.5 gives -2. The length is sqrt(x * x + 2 * 2 + 1
      // * 1). In the last entry the y component of the cross product is 0 * 0 - x * 1, hence the -
      // x.
      const double r[24] = {
          std::sqrt(ax),
          std::floor(x),
          std::ceil(x),
          std::nearbyint(x),
          std::trunc(x),
          x - std::floor(x),
          ax,
          x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0),
          std::min(x, 0.25) + std::max(x, -0.25),
          std::clamp(x, -1.0, 1.0),
          x < 0.5 ? 0.0 : 1.0,
          x * 0.75 + 10.0 * 0.25,
          t * t * (3 - 2 * t),
          x * 3.0 + 0.5,
          std::exp(x * 0.5),
          std::exp2(x),
          std::log(ax + 1),
          std::log2(ax + 1),
          std::pow(ax + 1, 1.5),
          std::sin(x) + std::cos(x),
          std::atan2(x, 2.0) + std::atan(x),
          1 / std::sqrt(ax + 1),
          std::sqrt(x * x + 5) + std::sqrt((x - 1) * (x - 1) + 1),
          x / std::sqrt(x * x + 1) - x};
      for (int j = 0; j < 24; ++j)
        c.buffers[1][i * 24 + j] = bits(static_cast<float>(r[j]));
    }
  };
  // Exact for the rounding functions; a few ULP for sqrt, mix, fma,
  // inverseSqrt, length (GLSL's derived precision); absolute 2^-11 where
  // GLSL gives sin, cos and atan only that; exp/log/pow within 3 + 2|x| ULP.
  k.bounds = [](Executor, const Contents& in, std::size_t, std::size_t w) {
    constexpr Tolerance kOps[24] = {{3, 0},
                                    {0, 0},
                                    {0, 0},
                                    {0, 0},
                                    {0, 0},
                                    {1, 0},
                                    {0, 0},
                                    {0, 0},
                                    {0, 0},
                                    {0, 0},
                                    {0, 0},
                                    {2, 0},
                                    {4, 1e-6f},
                                    {1, 0},
                                    {3, 0},
                                    {3, 0},
                                    {3, 1.0f / (1 << 21)},
                                    {3, 1.0f / (1 << 21)},
                                    {16, 0},
                                    {4, 2.0f / (1 << 11)},
                                    {8, 2.0f / (1 << 11)},
                                    {3, 0},
                                    {8, 0},
                                    {8, 1e-6f}};
    // The table has one entry for each of the kernel's 24 results, in the same order, so w % 24
    // picks the operation and w / 24 the input it was computed from.
    Tolerance t = kOps[w % 24];
    if (w % 24 == 14 || w % 24 == 15) {
      const double ax = std::fabs(flt(in.buffers[0][w / 24]));
      // The two exponentials get 2 ULP more for each whole unit of |x|. For -3.75 that is 3 + 6 =
      // 9. The plain x is used for exp(x * 0.5) too, which makes its bound wider than the halved
      // argument needs.
      t.ulps += 2 * static_cast<std::uint32_t>(ax);
    }
    return t;
  };
  return k;
}

// Besides the inverse functions, this compares vectors into a vector of bools and uses it in all,
// any, select and conversions.
KernelRow inverse_trig_and_vector_logic() {
  KernelRow k;
  k.name = "InverseTrigAndVectorLogic";
  k.wgsl = R"(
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
})";
  k.groups = {4, 1, 1};
  k.buffers = {{0, 0, floats({0.0f, 0.5f, -0.75f, 0.25f})},
               {0, 1, zeros(24), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const double x = flt(c.buffers[0][i]);
      // x > 0 and -x > 0 cannot both hold, so all(m) is false for every input; 0.25 > 0 holds, so
      // any(m) is true. The fourth result is therefore 2 throughout.
      const bool m[3] = {x > 0, -x > 0, true};
      const double v[3] = {x, -x, 0.25};
      const double w[3] = {1, 10, 100};
      double d = 0;
      // select takes v where the mask is true and 1.0 elsewhere. For x = 0.5 this is 0.5 * 1 + 1 *
      // 10 + 0.25 * 100 = 35.5; the weights keep the three components apart.
      for (int j = 0; j < 3; ++j) d += (m[j] ? v[j] : 1.0) * w[j];
      const double r[6] = {std::tan(x),
                           std::asin(x),
                           std::acos(x),
                           (m[0] && m[1] ? 1.0 : 0.0) + 2.0,
                           d,
                           (m[0] ? 1.0 : 0.0) + (m[1] ? 0.0 : 1.0)};
      for (int j = 0; j < 6; ++j)
        c.buffers[1][i * 6 + j] = bits(static_cast<float>(r[j]));
    }
  };
  // GLSL derives tan, asin and acos from other functions: held to an
  // absolute 2^-10 here.
  k.bounds = [](Executor, const Contents&, std::size_t, std::size_t w) {
    constexpr Tolerance kOps[6] = {{16, 1.0f / 1024},
                                   {16, 1.0f / 1024},
                                   {16, 1.0f / 1024},
                                   {0, 0},
                                   {1, 0},
                                   {0, 0}};
    return kOps[w % 6];
  };
  return k;
}

// One accumulator runs through every construct, each adding an amount that can be recognised in
// the total: thousands for the sign, small numbers for the switch, tens for the while loop and 104
// for the last loop.
KernelRow control_flow_switch_loops_and_break_if() {
  KernelRow k;
  k.name = "ControlFlowSwitchLoopsAndBreakIf";
  k.wgsl = R"(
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
})";
  k.groups = {12, 1, 1};
  k.buffers = {{0, 0, ints({0, 1, 2, 3, 4, 5, 6, 7, -1, -9, 13, 22})},
               {0, 1, zeros(12)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      std::int32_t acc = (x < 0 ? -1 : (x == 0 ? 0 : 1)) * 1000;
      // The mask works on the two's complement bits, so -1 and -9 both give 7 and take default. In
      // the kernel default stands before case 5; that has no effect, since WGSL clauses don't fall
      // through and 5 still finds its own.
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
      // The break at 6 ends the loop and 2 is skipped, which leaves 0 + 1 + 3 + 4 + 5 = 13 for
      // every input.
      for (int j = 0; j < 6; ++j) {
        if (j != 2) acc += j;
      }
      // For negative x the remainder is zero or negative, so the loop doesn't run. For 13 it runs
      // three times, and the total is 1000 + 5 + 13 + 30 + 104 = 1152.
      for (int n = 0; n < x % 5; ++n) acc += 10;
      // The loop: j runs 0..3, jumps to 104 at 3 (continuing adds one),
      // then breaks.
      acc += 104;
      c.buffers[1][i] = word(acc);
    }
  };
  return k;
}

// WGSL's layout: a vec3 aligns to 16 and the scalar after it fills its
// padding; uniform arrays have a stride of 16 (vec4u); a nested struct
// aligns to 16 in a uniform buffer. The bytes are laid out here by hand.
KernelRow structs_in_uniform_and_storage() {
  KernelRow k;
  k.name = "StructsInUniformAndStorage";
  k.wgsl = R"(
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
})";
  // v 0, s 12, pair 16 (stride 16), inner 48 (a 48, b 56), last 64; size
  // 80 (rounded up to the align of 16).
  Words params(20, 0);
  putf(params, 0, 1.5f);
  putf(params, 4, -2.0f);
  putf(params, 8, 4.0f);
  putf(params, 12, 0.25f);
  const std::uint32_t pair[8] = {10, 11, 12, 13, 20, 21, 22, 23};
  // Only x and y of each vec4u are read by the kernel. The other components hold values of their
  // own, so a stride of 4 or 8 bytes would pick up a number that doesn't belong.
  for (std::size_t j = 0; j < 8; ++j) put(params, 16 + 4 * j, pair[j]);
  put(params, 48, 7);
  // inner.b stands at 56 and not at 52, because a vec2u aligns to 8. The word between stays 0.
  put(params, 56, 100);
  put(params, 60, 200);
  put(params, 64, 1000);
  // Two items of eight words each. The fill value is one that no member receives, so it shows
  // whether the two padding words were left alone.
  k.buffers = {{0, 0, params}, {0, 1, Words(std::size_t{2} * 8, 0xEEEEEEEEu)}};
  k.expect = [](Contents& c) {
    const Words& p = c.buffers[0];
    Words& items = c.buffers[1];
    // Item: pos 0 (vec3f), id 12, tag 16 (vec2u); stride 32. The padding
    // after tag is never written.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t o = i * 32;
      for (std::size_t j = 0; j < 3; ++j) {
        putf(items, o + 4 * j,
             getf(p, 4 * j) * static_cast<float>(i + 1) + getf(p, 12));
      }
      // Adds members from three places in the block: 10 + 100 + 1000 = 1110 for the first item and
      // 20 + 200 + 1000 = 1220 for the second. p[16] is the word at byte 64, the member last.
      put(items, o + 12, p[(16 + 16 * i) / 4] + p[(56 + 4 * i) / 4] + p[16]);
      put(items, o + 16, p[(20 + 16 * i) / 4]);
      put(items, o + 20, p[48 / 4]);
    }
  };
  return k;
}

// Atomics on fixed-size storage arrays by 1024 invocations in 16 workgroups. Each operation is
// such that its final value doesn't depend on the order in which they run.
KernelRow atomics_histogram() {
  KernelRow k;
  k.name = "AtomicsHistogram";
  k.wgsl = R"(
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
})";
  U32s values(1024);
  std::uint32_t x = 12345;
  for (std::uint32_t& e : values) {
    // A linear congruential generator, wrapping modulo 2^32. Its low bits repeat with short
    // periods, so they are shifted out before the value is reduced to 0 to 999.
    x = x * 1103515245u + 12345u;
    e = (x >> 8) % 1000;
  }
  k.groups = {16, 1, 1};
  k.buffers = {{0, 0, values},
               {0, 1, zeros(16)},
               {0, 2, ints({kMin, kMax, -1, 0, 0, 0, 0, 0})}};
  k.expect = [](Contents& c) {
    Words& stats = c.buffers[2];
    std::int32_t mx = sint(stats[0]);
    std::int32_t mn = sint(stats[1]);
    std::int32_t a = sint(stats[2]);
    std::int32_t o = sint(stats[3]);
    std::int32_t x = sint(stats[4]);
    for (std::uint32_t e : c.buffers[0]) {
      ++c.buffers[1][e % 16];
      const std::int32_t s = static_cast<std::int32_t>(e) - 500;
      mx = std::max(mx, s);
      mn = std::min(mn, s);
      // The count is at most 30, so 1 << n stays within the positive i32 range on both sides.
      a &= ~(1 << (e % 31));
      o |= 1 << (e % 31);
      x ^= static_cast<std::int32_t>(e);
    }
    // The subtraction takes 2 from each of 1024 invocations and ends at -2048. Every exchange
    // writes 1, so 1 remains. The compare-exchange finds 0 until one of them has stored 42, after
    // which the expected 0 no longer matches and the cell stays as it is.
    stats = {
        word(mx), word(mn),
        word(a),  word(o),
        word(x),  word(-2 * static_cast<std::int32_t>(c.buffers[0].size())),
        1,        42};
  };
  return k;
}

KernelRow workgroup_reduction_with_barriers() {
  KernelRow k;
  k.name = "WorkgroupReductionWithBarriers";
  k.wgsl = R"(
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
})";
  Words values(std::size_t{64} * 8);
  // Squares modulo 977 stay below 977, so a group's 64 values add up to less than 62528. i * i is
  // at most 511 * 511 and far from overflow.
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint32_t>(i * i % 977);
  }
  k.groups = {8, 1, 1};
  k.buffers = {{0, 0, values}, {0, 1, zeros(8)}};
  k.expect = [](Contents& c) {
    // The kernel folds the upper half onto the lower one with a barrier after each of its six
    // rounds, so a round reads finished values from the round before. The outcome is the plain sum
    // of the group's 64 values.
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      c.buffers[1][i / 64] += c.buffers[0][i];
    }
  };
  return k;
}

KernelRow overrides_negated_by_a_flag() {
  KernelRow k;
  k.name = "OverridesNegatedByAFlag";
  k.wgsl = R"(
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
})";
  k.groups = {2, 1, 1};
  // A bool is given as a number, 1 for true. doubled is not set, and its default follows the
  // offset given here: 6. The workgroup width of 4 makes 2 * 4 = 8 invocations, one for each word
  // of out.
  k.overrides = {{"7", 0.5}, {"offset", 3}, {"flag", 1}, {"width", 4}};
  k.buffers = {{0, 0, zeros(8)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < 8; ++i) {
      // The flag negates the whole sum: -6 for the first invocation and -(1 + 6) = -7 for the
      // third.
      c.buffers[0][i] = bits(-(static_cast<float>(i) * 0.5f + 6.0f));
    }
  };
  return k;
}

// WGSL lets an out-of-range index reach any element or none; this layer
// clamps it to the last element (the interpreter and the GLSL generator
// alike), so writes and reads stay inside their bindings.
KernelRow out_of_bounds_indices_are_clamped() {
  KernelRow k;
  k.name = "OutOfBoundsIndicesAreClamped";
  k.wgsl = R"(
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
})";
  k.groups = {6, 1, 1};
  // The indices are 0, the last valid one, the length, one far out, -1 and kMax. A negative index
  // goes to the first element and not the last, because the index is signed.
  k.buffers = {{0, 0, {10, 20, 30, 40, 50}},
               {0, 1, ints({0, 4, 5, 1000, -1, kMax})},
               {0, 2, zeros(12)},
               {0, 3, zeros(4)}};
  k.expect = [](Contents& c) {
    const Words& data = c.buffers[0];
    const U32s local = {1, 2, 3, 4};
    for (std::size_t i = 0; i < c.buffers[1].size(); ++i) {
      // Done in 64 bits with the limits 0 and 4 for the five elements of data. local has four, and
      // taking the smaller of the result and 3 equals clamping to its own range. Index 4 reads 50
      // from data and 4 from local.
      const std::int64_t at =
          std::clamp<std::int64_t>(sint(c.buffers[1][i]), 0, 4);
      c.buffers[2][i * 2] = data[static_cast<std::size_t>(at)];
      c.buffers[2][i * 2 + 1] =
          local[static_cast<std::size_t>(std::min<std::int64_t>(at, 3))];
    }
    // Every store lands on the last element, and nowhere else; which
    // invocation's lands last is not said.
    c.buffers[3][3] = 1;
    c.any_of.push_back(
        {3, 3, 1, static_cast<std::uint32_t>(c.buffers[1].size())});
  };
  return k;
}

// The clamp at its edge, for every kind of array an index can reach: a
// runtime-sized storage array, a fixed array in a storage structure (with a
// member right after it, which an index let through would hit), a uniform
// array, workgroup, private and function arrays, and a vector. Each index
// is taken as u32 and as i32: exactly the length (4) is clamped to the last
// element, length - 1 reads the last element as it is, and -1 as i32 goes
// to the first (as u32 it is past the end, to the last). Stores land on the
// same elements.
KernelRow indices_at_the_boundary() {
  KernelRow k;
  k.name = "IndicesAtTheBoundary";
  k.wgsl = R"(
struct Cell { vals: array<u32, 4>, after: u32 }
@group(0) @binding(0) var<storage, read> rt: array<u32>;
@group(0) @binding(1) var<storage, read> fixed: Cell;
@group(0) @binding(2) var<uniform> uni: array<vec4u, 4>;
@group(0) @binding(3) var<storage, read> cases: array<u32>;
@group(0) @binding(4) var<storage, read_write> loads: array<u32>;
@group(0) @binding(5) var<storage, read_write> cells: array<Cell>;
@group(0) @binding(6) var<storage, read_write> rtw: array<u32>;
@group(0) @binding(7) var<storage, read> nested: array<Cell>;
@group(1) @binding(0) var<storage, read_write> counters: array<atomic<u32>>;
var<workgroup> wg: array<u32, 4>;
var<private> pv: array<u32, 4> = array<u32, 4>(31u, 32u, 33u, 34u);
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let u = cases[id.x];
  let s = bitcast<i32>(u);
  for (var k = 0u; k < 4u; k++) { wg[k] = 41u + k; }
  var local = array<u32, 4>(51u, 52u, 53u, 54u);
  let v = vec4u(61u, 62u, 63u, 64u);
  let o = id.x * 20u;
  loads[o + 0u] = rt[u];
  loads[o + 1u] = rt[s];
  loads[o + 2u] = fixed.vals[u];
  loads[o + 3u] = fixed.vals[s];
  loads[o + 4u] = uni[u].x;
  loads[o + 5u] = uni[s].y;
  loads[o + 6u] = wg[u];
  loads[o + 7u] = wg[s];
  loads[o + 8u] = pv[u];
  loads[o + 9u] = pv[s];
  loads[o + 10u] = local[u];
  loads[o + 11u] = local[s];
  loads[o + 12u] = v[u];
  loads[o + 13u] = v[s];
  loads[o + 14u] = nested[u].vals[s];
  loads[o + 15u] = nested[s].vals[u];
  cells[id.x].vals[u] = 100u + id.x;
  cells[id.x].vals[s] += 1000u;
  local[u] = 70u;
  local[s] += 700u;
  for (var k = 0u; k < 4u; k++) { loads[o + 16u + k] = local[k]; }
  atomicAdd(&counters[u], 1u);
  atomicAdd(&counters[s], 16u);
  if (u == arrayLength(&rtw)) { rtw[u] = 99u; }
  if (s == -1) { rtw[s] = 77u; }
}
)";
  constexpr std::uint32_t kLength = 4;
  // The same four words are read as u32 and as i32. The first two are in range either way, the
  // length is out of range either way, and -1 is where the two readings part.
  const Words cases = {0, kLength - 1, kLength, word(-1)};
  // A uniform array<vec4u, 4> takes four words an element. x and y are set to 80 + e and 90 + e; z
  // and w stay 0.
  Words uni(std::size_t{4} * kLength, 0);
  Words nested(std::size_t{5} * kLength, 0);
  for (std::uint32_t e = 0; e < kLength; ++e) {
    uni[std::size_t{e} * 4] = 80 + e;
    uni[e * 4 + 1] = 90 + e;
    // Cell is five words, four values and the member after them, with no padding. The hundreds,
    // tens and units tell element and position: nested[3].vals[0] is 230, and the members behind
    // the arrays are 204, 214, 224 and 234, which no clamped load can return.
    for (std::uint32_t j = 0; j < 5; ++j) nested[e * 5 + j] = 200 + 10 * e + j;
  }
  k.groups = {static_cast<std::uint32_t>(cases.size()), 1, 1};
  k.buffers = {{0, 0, {11, 12, 13, 14}},
               {0, 1, {21, 22, 23, 24, 25}},
               {0, 2, uni},
               {0, 3, cases},
               {0, 4, zeros(cases.size() * 20)},
               {0, 5, zeros(cases.size() * 5)},
               {0, 6, zeros(kLength)},
               {0, 7, nested},
               {1, 0, zeros(kLength)}};
  k.expect = [](Contents& c) {
    // The documented rule, written out: below 0 to the first element, at
    // or past the length to the last.
    auto clamp_u = [](std::uint32_t i) { return std::min(i, kLength - 1); };
    // For the bits of -1 clamp_u gives 3 and clamp_s gives 0; for the length, 4, both give 3.
    auto clamp_s = [](std::int32_t i) {
      return i < 0 ? 0u : std::min(static_cast<std::uint32_t>(i), kLength - 1);
    };
    const Words& rt = c.buffers[0];
    const Words& fixed = c.buffers[1];
    const Words& uni = c.buffers[2];
    const Words& nested = c.buffers[7];
    Words& loads = c.buffers[4];
    Words& cells = c.buffers[5];
    Words& rtw = c.buffers[6];
    // Index 8 and not 7, since the list of buffers ends with the one in group 1, after nested.
    Words& counters = c.buffers[8];
    for (std::size_t i = 0; i < c.buffers[3].size(); ++i) {
      const std::uint32_t u = clamp_u(c.buffers[3][i]);
      const std::uint32_t s = clamp_s(sint(c.buffers[3][i]));
      std::uint32_t local[kLength] = {51, 52, 53, 54};
      // Two loads each from the seven kinds of array, with the u32 index and the i32 index, and
      // then the nested array with the two indices exchanged. For -1 these last are
      // nested[3].vals[0] = 230 and nested[0].vals[3] = 203.
      const std::uint32_t r[16] = {rt[u],
                                   rt[s],
                                   fixed[u],
                                   fixed[s],
                                   uni[std::size_t{u} * 4],
                                   uni[s * 4 + 1],
                                   41 + u,
                                   41 + s,
                                   31 + u,
                                   31 + s,
                                   local[u],
                                   local[s],
                                   61 + u,
                                   61 + s,
                                   nested[u * 5 + s],
                                   nested[s * 5 + u]};
      for (std::size_t j = 0; j < 16; ++j) loads[i * 20 + j] = r[j];
      std::uint32_t* cell = &cells[i * 5];
      // The store comes before the addition, because both indices may name the same element. In
      // range the cell holds 1100 + i; for -1 they differ, leaving 103 in the last element and
      // 1000 in the first. The fifth word of the cell, the member after, must stay 0.
      cell[u] = 100 + static_cast<std::uint32_t>(i);
      cell[s] += 1000;
      local[u] = 70;
      local[s] += 700;
      for (std::size_t j = 0; j < kLength; ++j)
        loads[i * 20 + 16 + j] = local[j];
      // The totals show where the atomics landed: case 0 and the signed -1 put 1 + 16 and 16 on
      // the first counter, 33 in all, and the remaining ones add up to 35 on the last.
      counters[u] += 1;
      counters[s] += 16;
      // The tests look at the raw index and the stores use the clamped one. Different invocations
      // write different elements, 99 to the last and 77 to the first, so their order has no
      // influence.
      if (c.buffers[3][i] == kLength) rtw[u] = 99;
      if (sint(c.buffers[3][i]) == -1) rtw[s] = 77;
    }
  };
  return k;
}

// --- workgroup memory starts at zero in every workgroup
//
// Each kernel copies every word of its workgroup memory into `out` before
// anything is stored there, each word read by another invocation than the
// one whose share zeroes it, and then fills the memory with nonzero words:
// a later workgroup that runs on the same thread (Mesa's drivers keep one
// block of shared memory per thread) shows any word its zeroing missed.
// `out` starts at 0xffffffff, so a word never copied shows too.
KernelRow starts_zero(std::string name, std::string wgsl, std::uint32_t groups,
                      std::size_t words_per_group) {
  // Builds a row from a kernel that copies its workgroup memory to out. words_per_group must be
  // the stride the WGSL uses for wg.x, and the kernel has to write each of those words, as a word
  // left at the fill value fails.
  KernelRow k;
  k.name = std::move(name);
  k.wgsl = std::move(wgsl);
  k.groups = {groups, 1, 1};
  k.buffers = {{0, 0, Words(words_per_group * groups, 0xffffffffu)}};
  k.expect = [](Contents& c) {
    // Zero is right for every word and every group, so one oracle serves kernels of any shape.
    std::fill(c.buffers[0].begin(), c.buffers[0].end(), 0u);
  };
  return k;
}

// 300 elements, 8 invocations: 38 rounds for some, 37 for others, as a
// loop of 32 stores an iteration whose second iteration is partial.
KernelRow workgroup_zero_more_elements_than_invocations() {
  // 300 is 37 * 8 + 4, so invocations 0 to 3 make the extra round. The copy reads tile[299 - e]
  // while storing at e, and the values written afterwards contain the group number and the
  // element, so a leftover word tells where it came from.
  return starts_zero("WorkgroupZeroMoreElementsThanInvocations", R"(
var<workgroup> tile: array<u32, 300>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  for (var e = li; e < 300u; e += 8u) { out[wg.x * 300u + e] = tile[299u - e]; }
  workgroupBarrier();
  for (var e = li; e < 300u; e += 8u) { tile[e] = 0xa5000000u + wg.x * 1024u + e; }
}
)",
                     64, 300);
}

// 5 elements, 32 invocations: most have none to zero.
KernelRow workgroup_zero_fewer_elements_than_invocations() {
  // Every invocation reads, though there are five elements: (li + 3) % 5 passes over the array six
  // times and then twice more, so each element is seen by several invocations. The result has 32
  // words a group, not 5.
  return starts_zero("WorkgroupZeroFewerElementsThanInvocations", R"(
var<workgroup> tile: array<u32, 5>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(32)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  out[wg.x * 32u + li] = tile[(li + 3u) % 5u];
  workgroupBarrier();
  if (li < 5u) { tile[li] = 0xa5000000u + wg.x * 256u + li; }
}
)",
                     64, 32);
}

// A structure: a scalar, an array of 12 and a vector, zeroed piece by piece.
KernelRow workgroup_zero_struct_with_an_array() {
  // 15 words a group: head at 0, the array at 1 to 12 and tail at 13 and 14. Invocation 3 reads
  // the single members and invocation 0 later fills them.
  return starts_zero("WorkgroupZeroStructWithAnArray", R"(
struct Block { head: u32, vals: array<u32, 12>, tail: vec2u }
var<workgroup> blk: Block;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  let o = wg.x * 15u;
  if (li == 3u) {
    out[o] = blk.head;
    out[o + 13u] = blk.tail.x;
    out[o + 14u] = blk.tail.y;
  }
  for (var e = li; e < 12u; e += 4u) { out[o + 1u + e] = blk.vals[11u - e]; }
  workgroupBarrier();
  if (li == 0u) {
    blk.head = 0xa5u + wg.x;
    blk.tail = vec2u(7u, 9u) + wg.x;
  }
  for (var e = li; e < 12u; e += 4u) { blk.vals[e] = 0xa5000000u + e; }
}
)",
                     64, 15);
}

// 3 x 5 elements over a 4 x 2 workgroup: each index from the element
// number.
KernelRow workgroup_zero_two_dimensional_array() {
  // e runs over all 15 elements, and 14 - e is split into row and column by dividing by 5: e = 0
  // reads grid[2][4], the last element.
  return starts_zero("WorkgroupZeroTwoDimensionalArray", R"(
var<workgroup> grid: array<array<u32, 5>, 3>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4, 2)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  for (var e = li; e < 15u; e += 8u) {
    out[wg.x * 15u + e] = grid[(14u - e) / 5u][(14u - e) % 5u];
  }
  workgroupBarrier();
  for (var e = li; e < 15u; e += 8u) { grid[e / 5u][e % 5u] = 0xa5000000u + e; }
}
)",
                     64, 15);
}

// One invocation a workgroup: it zeroes every element itself, the array's
// 100 in a loop of 32 stores an iteration (the last iteration partial).
KernelRow workgroup_zero_single_invocation() {
  // 104 words a group: the array, one float and three vector components. The float is copied by
  // its bits, so a negative zero would show as well. With a single invocation there is nobody to
  // wait for, and the kernel has no barrier of its own between reading and filling.
  return starts_zero("WorkgroupZeroSingleInvocation", R"(
var<workgroup> tile: array<u32, 100>;
var<workgroup> scale: f32;
var<workgroup> v: vec3u;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main(@builtin(workgroup_id) wg: vec3u) {
  let o = wg.x * 104u;
  for (var e = 0u; e < 100u; e++) { out[o + e] = tile[e]; }
  out[o + 100u] = bitcast<u32>(scale);
  out[o + 101u] = v.x;
  out[o + 102u] = v.y;
  out[o + 103u] = v.z;
  for (var e = 0u; e < 100u; e++) { tile[e] = 0xa5u + e; }
  scale = -3.5;
  v = vec3u(1u, 2u, 3u);
}
)",
                     64, 104);
}

// 64 invocations, each reading the element the last zeroes: Mesa's CPU
// drivers run a workgroup's invocations a SIMD batch at a time up to each
// barrier, so without the barrier after the zeroing the first batch would
// read what the previous workgroup left.
KernelRow workgroup_zero_read_before_write() {
  // Invocation li reads element 63 - li as its very first step. The kernel's own barrier comes
  // after the read, so it orders just the filling and not the zeroing.
  return starts_zero("WorkgroupZeroReadBeforeWrite", R"(
var<workgroup> tile: array<u32, 64>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  out[wg.x * 64u + li] = tile[63u - li];
  workgroupBarrier();
  tile[li] = 0xa5000000u + wg.x * 256u + li;
}
)",
                     64, 64);
}

// Atomics start at zero: each of 4 invocations adds k + 1 to hits[k] and
// takes 2 from level, so a workgroup reads 4 (k + 1) and -8.
KernelRow workgroup_zero_atomics() {
  KernelRow k;
  k.name = "WorkgroupZeroAtomics";
  k.wgsl = R"(
var<workgroup> hits: array<atomic<u32>, 9>;
var<workgroup> level: atomic<i32>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3u) {
  for (var k = 0u; k < 9u; k++) { atomicAdd(&hits[k], k + 1u); }
  atomicSub(&level, 2);
  workgroupBarrier();
  for (var k = li; k < 9u; k += 4u) { out[wg.x * 10u + k] = atomicLoad(&hits[8u - k]); }
  if (li == 1u) { out[wg.x * 10u + 9u] = bitcast<u32>(atomicLoad(&level)); }
  workgroupBarrier();
  for (var k = li; k < 9u; k += 4u) { atomicStore(&hits[k], 0xa5000000u + k); }
  atomicStore(&level, 12345);
}
)";
  // The row can't use starts_zero, as its results are counts and not zeros. Ten words a group:
  // nine counters and level.
  constexpr std::uint32_t kGroups = 64;
  k.groups = {kGroups, 1, 1};
  k.buffers = {{0, 0, Words(std::size_t{10} * kGroups, 0xffffffffu)}};
  k.expect = [](Contents& c) {
    for (std::size_t g = 0; g < kGroups; ++g) {
      for (std::uint32_t j = 0; j < 9; ++j)
        c.buffers[0][g * 10 + j] = 4 * (9 - j);
      c.buffers[0][g * 10 + 9] = word(-8);
    }
  };
  return k;
}

// --- private and function-scope values start at zero, without loops
//
// Each kernel zeroes arrays on every iteration of a loop of its own (a
// `var` declared in the body), reads an element a previous iteration
// stored (zero again) and counts its iterations. Mesa's CPU drivers count
// every loop iteration of an invocation against one limit of 65,535: a
// zeroing loop of one element an iteration would end the kernel's loop
// early, silently, well inside the loop budget.
KernelRow zeroed_in_a_loop(std::string name, std::string wgsl,
                           std::uint32_t iterations,
                           std::uint32_t (*stored)(std::uint32_t i)) {
  // Shared by kernels that report three words for each of four invocations: the number of rounds,
  // the sum of elements that should have been zero, and the sum of the values stored. stored(i) is
  // what round i adds to the last.
  KernelRow k;
  k.name = std::move(name);
  k.wgsl = std::move(wgsl);
  k.buffers = {{0, 0, Words(12, 0xffffffffu)}};
  // stored is a plain function pointer, so callers can pass a lambda without captures, and a copy
  // of it in the oracle stays valid after this function returns.
  k.expect = [iterations, stored](Contents& c) {
    std::uint32_t sum = 0;
    // The sum is u32 and would wrap like the shader's. It does not depend on the invocation, so it
    // is computed once for all four.
    for (std::uint32_t i = 0; i < iterations; ++i) sum += stored(i);
    for (std::size_t li = 0; li < 4; ++li) {
      // The round count is what exposes a loop cut short; the sum would be too small as well, but
      // the count says where it stopped.
      c.buffers[0][li * 3] = iterations;
      c.buffers[0][li * 3 + 1] = 0;
      c.buffers[0][li * 3 + 2] = sum;
    }
  };
  return k;
}

// 1000 iterations of an array of 100 declared in the body.
KernelRow function_array_zeroed_in_a_loop() {
  // (i + 99) % 100 is the element the previous round stored to, so a variable that kept its
  // contents would add i to stale. The second read moves with the invocation. The stored values i
  // + 1 sum to 500500.
  return zeroed_in_a_loop("FunctionArrayZeroedInALoop", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32) {
  var count = 0u;
  var stale = 0u;
  var sum = 0u;
  for (var i = 0u; i < 1000u; i++) {
    var a: array<u32, 100>;
    stale += a[(i + 99u) % 100u] + a[(i + li + 1u) % 100u];
    a[i % 100u] = i + 1u;
    sum += a[i % 100u];
    count++;
  }
  out[li * 3u] = count;
  out[li * 3u + 1u] = stale;
  out[li * 3u + 2u] = sum;
}
)",
                          1000, [](std::uint32_t i) { return i + 1; });
}

// Zero-constructed arrays in expressions and initialisers, 1000 times.
KernelRow zero_constructed_arrays_in_a_loop() {
  // The element is stored as i - 5, which is negative in the first five rounds, then raised by 5
  // and doubled, so a round adds 2 * i and the sum is 999000. One array is indexed directly in the
  // expression and never has a name.
  return zeroed_in_a_loop("ZeroConstructedArraysInALoop", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32) {
  var count = 0u;
  var stale = 0u;
  var sum = 0u;
  for (var i = 0u; i < 1000u; i++) {
    var b = array<i32, 100>();
    stale += array<u32, 100>()[(i * 7u + li) % 100u] + u32(b[(i + 99u) % 100u]);
    b[i % 100u] = i32(i) - 5;
    sum += u32(b[i % 100u] + 5) * 2u;
    count++;
  }
  out[li * 3u] = count;
  out[li * 3u + 1u] = stale;
  out[li * 3u + 2u] = sum;
}
)",
                          1000, [](std::uint32_t i) { return 2 * i; });
}

// A structure with an array of 100 between two other members, declared and
// zero-constructed in a loop of 700.
KernelRow struct_with_an_array_zeroed_in_a_loop() {
  // A round adds i from the array, 1 from head, 3 from tail.y and 0 from a freshly constructed
  // Block, which makes i + 4, or 247450 over the 700 rounds. head and tail are read into stale
  // before they are set, so they must be zeroed along with the array.
  return zeroed_in_a_loop("StructWithAnArrayZeroedInALoop", R"(
struct Block { head: u32, vals: array<u32, 100>, tail: vec2u }
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32) {
  var count = 0u;
  var stale = 0u;
  var sum = 0u;
  for (var i = 0u; i < 700u; i++) {
    var b: Block;
    stale += b.head + b.vals[(i + 99u) % 100u] + b.vals[(i + li + 1u) % 100u] + b.tail.y;
    b.vals[i % 100u] = i;
    b.head = 1u;
    b.tail = vec2u(2u, 3u);
    sum += b.vals[i % 100u] + b.head + b.tail.y + Block().vals[(i * 3u) % 100u];
    count++;
  }
  out[li * 3u] = count;
  out[li * 3u + 1u] = stale;
  out[li * 3u + 2u] = sum;
}
)",
                          700, [](std::uint32_t i) { return i + 4; });
}

// Arrays of arrays, 3 x 100 of u32 and 40 x 3 of f32, in a loop of 600.
KernelRow nested_arrays_zeroed_in_a_loop() {
  // Both dimensions step back by one round in the first reads: (i + 2) % 3 with (i + 99) % 100 for
  // one array, (i + 39) % 40 with (i + 2) % 3 for the other. A round adds i + 1 and the float 2.0
  // converted to u32, so i + 3, or 181500 in all.
  return zeroed_in_a_loop("NestedArraysZeroedInALoop", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) li: u32) {
  var count = 0u;
  var stale = 0u;
  var sum = 0u;
  for (var i = 0u; i < 600u; i++) {
    var g: array<array<u32, 100>, 3>;
    var h: array<array<f32, 3>, 40>;
    stale += g[(i + 2u) % 3u][(i + 99u) % 100u] + g[(i + li + 1u) % 3u][(i * 3u) % 100u];
    stale += u32(h[(i + 39u) % 40u][(i + 2u) % 3u]) + u32(h[(i + li) % 40u][li % 3u]);
    g[i % 3u][i % 100u] = i + 1u;
    h[i % 40u][i % 3u] = 2.0;
    sum += g[i % 3u][i % 100u] + u32(h[i % 40u][i % 3u]);
    count++;
  }
  out[li * 3u] = count;
  out[li * 3u + 1u] = stale;
  out[li * 3u + 2u] = sum;
}
)",
                          600, [](std::uint32_t i) { return i + 3; });
}

// Private structures of arrays of structures, arrays of arrays and arrays
// of every scalar type start at zero; `out` starts at 0xffffffff.
KernelRow private_composites_start_zero() {
  KernelRow k;
  k.name = "PrivateCompositesStartZero";
  k.wgsl = R"(
struct Inner { a: array<f32, 5>, flag: bool, v: vec3i }
struct Outer { head: u32, inner: array<Inner, 3>, grid: array<array<u32, 4>, 2> }
var<private> o: Outer;
var<private> bools: array<bool, 6>;
var<private> ints: array<i32, 3>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
  out[0] = o.head;
  for (var k = 0u; k < 3u; k++) {
    for (var j = 0u; j < 5u; j++) { out[1u + k * 9u + j] = bitcast<u32>(o.inner[k].a[j]); }
    out[6u + k * 9u] = select(0u, 7u, o.inner[k].flag);
    out[7u + k * 9u] = bitcast<u32>(o.inner[k].v.x);
    out[8u + k * 9u] = bitcast<u32>(o.inner[k].v.y);
    out[9u + k * 9u] = bitcast<u32>(o.inner[k].v.z);
  }
  for (var e = 0u; e < 8u; e++) { out[28u + e] = o.grid[e / 4u][e % 4u]; }
  for (var e = 0u; e < 6u; e++) { out[36u + e] = select(0u, 7u, bools[e]); }
  for (var e = 0u; e < 3u; e++) { out[42u + e] = bitcast<u32>(ints[e]); }
}
)";
  // 45 words: head, three Inner structures of nine words, eight of the grid, six bools and three
  // integers. Bools have no layout in a buffer, so the kernel writes 7 for true and 0 for false.
  k.buffers = {{0, 0, Words(45, 0xffffffffu)}};
  k.expect = [](Contents& c) {
    std::fill(c.buffers[0].begin(), c.buffers[0].end(), 0u);
  };
  return k;
}

// Lanes that part at every level of nested ifs, leave one loop at
// different iterations through a break on either side of a divergent
// continue, call one function from two call sites (and return early from
// it) under divergence, and return early from the entry point: each
// invocation's results as if it ran alone.
KernelRow divergent_control_flow() {
  KernelRow k;
  k.name = "DivergentControlFlow";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> inp: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
fn classify(x: u32) -> u32 {
  if (x % 3u == 0u) { return 7u; }
  var r = x;
  for (var i = 0u; i < x % 5u; i++) {
    if (i == 2u) { continue; }
    r = r * 3u + i;
  }
  return r;
}
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3u,
        @builtin(local_invocation_index) li: u32) {
  let x = inp[gid.x];
  var acc = 0u;
  if (x % 2u == 0u) {
    if (x % 4u == 0u) {
      acc = 1u;
    } else {
      acc = 2u;
      if (x % 3u == 0u) { acc = 20u; }
    }
  } else {
    if (x % 8u == 1u) { acc = 3u; } else if (x % 8u == 3u) { acc = 4u; } else { acc = 5u; }
  }
  var n = 0u;
  var s = 0u;
  loop {
    if (n >= x % 13u) { break; }
    n++;
    if (n % 3u == 0u) { continue; }
    if (s > 40u) { break; }
    s += n * acc;
  }
  var c = 0u;
  if (li % 2u == 0u) { c = classify(x); } else { c = classify(x + 1u) + 1000u; }
  let o = gid.x * 4u;
  out[o] = acc;
  out[o + 1u] = s;
  out[o + 2u] = c;
  if (x % 7u == 0u) { return; }
  out[o + 3u] = n + 100u;
})";
  Words in = random_words(128, 99);
  // Values below 100 give many different remainders for the moduli used and keep the loops short:
  // at most 4 rounds in classify and 12 that add nothing beyond x % 13 in the main loop.
  for (std::uint32_t& w : in) w %= 100;
  k.groups = {2, 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 4)}};
  k.expect = [](Contents& c) {
    auto classify = [](std::uint32_t x) {
      // Both returns have to be std::uint32_t, since the lambda's return type is deduced from them
      // and must agree.
      if (x % 3 == 0) return 7u;
      std::uint32_t r = x;
      for (std::uint32_t i = 0; i < x % 5; ++i) {
        if (i == 2) continue;
        r = r * 3 + i;
      }
      return r;
    };
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::uint32_t x = c.buffers[0][i];
      std::uint32_t acc = 0;
      if (x % 2 == 0) {
        // The nested ifs folded into conditional expressions. x = 12 stops at 1 because 4 divides
        // it, x = 18 is even and a multiple of 3 and gives 20, and x = 10 gives 2.
        acc = x % 4 == 0 ? 1 : (x % 3 == 0 ? 20 : 2);
      } else {
        acc = x % 8 == 1 ? 3 : (x % 8 == 3 ? 4 : 5);
      }
      std::uint32_t n = 0;
      std::uint32_t s = 0;
      for (;;) {
        if (n >= x % 13) break;
        // n is raised before either test, so a round that skips or breaks is still counted. For x
        // = 10, acc is 2 and s grows 2, 6, 14, 24, 38, 54, with rounds 3, 6 and 9 skipped. Round
        // 10 finds s above 40 and breaks with n = 10.
        ++n;
        if (n % 3 == 0) continue;
        if (s > 40) break;
        s += n * acc;
      }
      const std::uint32_t lane = static_cast<std::uint32_t>(i % 64);
      Words& out = c.buffers[1];
      out[i * 4] = acc;
      out[i * 4 + 1] = s;
      // Even and odd lanes call the same function with different arguments, from the two sides of
      // one branch. For x = 10 that is 10 on an even lane and classify(11) + 1000 = 1033 on an odd
      // one.
      out[i * 4 + 2] = lane % 2 == 0 ? classify(x) : classify(x + 1) + 1000;
      // Where x is a multiple of 7 the invocation returns before its last store, and the fourth
      // word keeps the zero it started with.
      if (x % 7 != 0) out[i * 4 + 3] = n + 100;
    }
  };
  return k;
}

// A barrier in every round of a uniform loop, with a branch that splits
// the workgroup between the barriers: each round reads what the round's
// first half wrote.
KernelRow barrier_in_a_uniform_loop() {
  KernelRow k;
  k.name = "BarrierInAUniformLoop";
  k.wgsl = R"(
var<workgroup> ring: array<u32, 32>;
@group(0) @binding(0) var<storage, read> inp: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(32)
fn main(@builtin(local_invocation_index) li: u32,
        @builtin(workgroup_id) wg: vec3u) {
  var v = inp[wg.x * 32u + li];
  for (var round = 0u; round < 5u; round++) {
    ring[li] = v;
    workgroupBarrier();
    if (li % 3u == round % 3u) {
      v = v * 3u + ring[(li + round + 1u) % 32u];
    } else {
      v = v ^ ring[31u - li];
    }
    workgroupBarrier();
  }
  out[wg.x * 32u + li] = v;
})";
  k.groups = {3, 1, 1};
  // 96 inputs, one for each of the 32 invocations in three workgroups.
  k.buffers = {{0, 0, random_words(96, 5)}, {0, 1, zeros(96)}};
  k.expect = [](Contents& c) {
    for (std::size_t g = 0; g < 3; ++g) {
      std::uint32_t v[32];
      for (std::size_t i = 0; i < 32; ++i) v[i] = c.buffers[0][g * 32 + i];
      for (std::uint32_t round = 0; round < 5; ++round) {
        std::uint32_t ring[32];
        // A snapshot of all values at the start of the round, which is what the first barrier
        // guarantees the shader. v can then be updated in place, since the neighbours are read
        // from ring. The kernel's second barrier keeps the next round's stores to ring from
        // reaching invocations that are still reading.
        std::copy(v, v + 32, ring);
        for (std::uint32_t i = 0; i < 32; ++i) {
          // In round 0 invocation 0 computes v * 3 plus its right neighbour, and invocation 1
          // takes the exclusive or with element 30. The third that multiplies moves on by one each
          // round, so the branch splits the group differently every time.
          v[i] = i % 3 == round % 3 ? v[i] * 3 + ring[(i + round + 1) % 32]
                                    : v[i] ^ ring[31 - i];
        }
      }
      for (std::size_t i = 0; i < 32; ++i) c.buffers[1][g * 32 + i] = v[i];
    }
  };
  return k;
}

// atomicAdd's old values as indices, by the lanes that did not return
// early: every slot up to the count filled once, whatever the order.
KernelRow atomic_old_values_as_indices() {
  KernelRow k;
  k.name = "AtomicOldValuesAsIndices";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> counters: array<atomic<u32>, 4>;
@group(0) @binding(1) var<storage, read_write> slots: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  if (gid.x % 3u == 1u) { return; }
  let bucket = gid.x % 4u;
  let s = atomicAdd(&counters[bucket], 1u);
  slots[bucket * 64u + s] = s * 10u + bucket + 1u;
})";
  k.groups = {2, 1, 1};
  // Four buckets with 64 slots each. At most 32 of the 128 invocations share a bucket, so an old
  // value stays below 64 and a bucket cannot run into the next one.
  k.buffers = {{0, 0, zeros(4)}, {0, 1, zeros(256)}};
  k.expect = [](Contents& c) {
    for (std::uint32_t g = 0; g < 128; ++g) {
      if (g % 3 == 1) continue;
      const std::uint32_t bucket = g % 4;
      // The postfix increment returns the count before the addition, as atomicAdd does. What is
      // stored depends on the slot and not on who stores it: old value 5 in bucket 2 fills slot
      // 133 with 53. So this loop's order gives the same contents as any other.
      const std::uint32_t s = c.buffers[0][bucket]++;
      c.buffers[1][bucket * 64 + s] = s * 10 + bucket + 1;
    }
  };
  return k;
}

}  // namespace

const std::vector<KernelRow>& kernel_rows() {
  // Built on the first call and kept for the rest of the program, so the returned reference and
  // the rows in it stay valid. C++ makes this initialisation happen once even when several threads
  // call together. A kernel function takes part just by being listed here; one that is left out is
  // not run.
  static const std::vector<KernelRow> rows = {
      // First written for the interpreter.
      i32_arithmetic(),
      u32_arithmetic(),
      f32_arithmetic(),
      vectors_and_swizzles(),
      booleans_and_short_circuit(),
      conversions(),
      vector_conversions(),
      control_flow(),
      struct_layout(),
      float_builtins(),
      integer_builtins(),
      atomic_histogram(),
      atomic_operations(),
      workgroup_reduction(),
      invocation_builtins(),
      invocation_builtins_in_a_structure(),
      overrides(),
      textures(),
      out_of_bounds(),
      functions_and_composites(),
      evaluation_order(),
      shared_structs(),
      // First written for the three backends.
      arithmetic_i32(),
      arithmetic_u32_and_shifts(),
      arithmetic_f32(),
      vectors_and_swizzles_per_invocation(),
      integer_builtins_constant_operands(),
      float_builtins_at_glsl_precision(),
      inverse_trig_and_vector_logic(),
      control_flow_switch_loops_and_break_if(),
      structs_in_uniform_and_storage(),
      atomics_histogram(),
      workgroup_reduction_with_barriers(),
      overrides_negated_by_a_flag(),
      out_of_bounds_indices_are_clamped(),
      // The clamp at exactly the length, at length - 1 and at -1.
      indices_at_the_boundary(),
      // Workgroup memory starts at zero in every workgroup, whatever its
      // shape and the workgroup's.
      workgroup_zero_more_elements_than_invocations(),
      workgroup_zero_fewer_elements_than_invocations(),
      workgroup_zero_struct_with_an_array(),
      workgroup_zero_two_dimensional_array(),
      workgroup_zero_single_invocation(),
      workgroup_zero_read_before_write(),
      workgroup_zero_atomics(),
      function_array_zeroed_in_a_loop(),
      zero_constructed_arrays_in_a_loop(),
      struct_with_an_array_zeroed_in_a_loop(),
      nested_arrays_zeroed_in_a_loop(),
      private_composites_start_zero(),
      // Lanes that part and meet again.
      divergent_control_flow(),
      barrier_in_a_uniform_loop(),
      atomic_old_values_as_indices(),
  };
  return rows;
}

}  // namespace gpu::kernel_table
