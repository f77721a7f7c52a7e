// The interpreter against WGSL kernels run through the real front end:
// parse_and_check -> compile_program -> run_dispatch, each result checked
// against what the same computation gives in plain C++ here. Every binding
// sits between guard bytes that must come out untouched.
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

#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"

namespace gpu::software {
namespace {

using interp_testing::compile_wgsl;
using interp_testing::CompiledKernel;
using interp_testing::GuardedBytes;
using interp_testing::host_math;
using interp_testing::OverrideList;
using shader::TexelFormat;

using Words = std::vector<std::uint32_t>;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float flt(std::uint32_t v) { return std::bit_cast<float>(v); }
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t sint(std::uint32_t v) { return static_cast<std::int32_t>(v); }

Words floats(std::initializer_list<float> values) {
  Words out;
  for (float v : values) out.push_back(bits(v));
  return out;
}
Words ints(std::initializer_list<std::int32_t> values) {
  Words out;
  for (std::int32_t v : values) out.push_back(word(v));
  return out;
}
Words zeros(std::size_t n) { return Words(n, 0); }

// Pseudo-random words (a fixed LCG), so that inputs are the same every run.
Words random_words(std::size_t n, std::uint32_t seed) {
  Words out(n);
  std::uint32_t x = seed;
  for (auto& w : out) {
    x = x * 1664525u + 1013904223u;
    w = x;
  }
  return out;
}

struct BufferSpec {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  Words words;                    // contents before the dispatch
  std::size_t bound = kWhole;     // bytes the binding sees: all by default
  bool floats = false;            // compared within the kernel's ULP bound
};

struct TextureSpec {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  TexelFormat format = TexelFormat::kNone;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

// What the bindings hold: before the dispatch, and as expected after it.
struct Contents {
  std::vector<Words> buffers;
  std::vector<std::vector<std::uint8_t>> textures;
};

struct Kernel {
  std::string name;
  std::string wgsl;
  std::array<std::uint32_t, 3> groups = {1, 1, 1};
  std::vector<BufferSpec> buffers;
  std::vector<TextureSpec> textures;
  OverrideList overrides;
  // Turns the inputs into the expected outputs, computed here in C++.
  std::function<void(Contents&)> expect;
  std::uint32_t ulps = 0;  // for buffers marked floats
};

std::size_t bound_bytes(const BufferSpec& b) {
  return b.bound == kWhole ? b.words.size() * 4 : b.bound;
}

// Distance in units in the last place; equal infinities and NaNs count 0.
std::uint32_t ulp_distance(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  if (a == b) return 0;
  if (std::isnan(a) || std::isnan(b)) return 0xffffffffu;
  auto key = [](float v) {
    const std::int64_t i = sint(bits(v));
    return i < 0 ? -(i & 0x7fffffff) : i;
  };
  const std::int64_t d = key(a) - key(b);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(d < 0 ? -d : d, 0xffffffff));
}

struct Outcome {
  RunResult run;
  Contents contents;
  bool guards_intact = true;
  std::string compile_error;
};

Outcome run_kernel(const Kernel& k, const RunLimits& limits = {},
                   const MathFunctions* math = &host_math()) {
  Outcome out;
  const CompiledKernel compiled = compile_wgsl(k.wgsl, k.overrides);
  if (compiled.program == nullptr) {
    out.compile_error = compiled.error;
    return out;
  }
  std::vector<GuardedBytes> memory;
  std::vector<BoundResource> resources;
  memory.reserve(k.buffers.size() + k.textures.size());
  for (const BufferSpec& b : k.buffers) {
    const std::size_t n = bound_bytes(b);
    memory.emplace_back(n);
    std::memcpy(memory.back().data(), b.words.data(), std::min(n, b.words.size() * 4));
    BoundResource r;
    r.group = b.group;
    r.binding = b.binding;
    r.data = memory.back().data();
    r.size = n;
    resources.push_back(r);
  }
  for (const TextureSpec& t : k.textures) {
    memory.emplace_back(t.bytes.size());
    std::memcpy(memory.back().data(), t.bytes.data(), t.bytes.size());
    BoundResource r;
    r.group = t.group;
    r.binding = t.binding;
    r.kind = BoundResource::Kind::kTexture;
    r.format = t.format;
    r.width = t.width;
    r.height = t.height;
    r.data = memory.back().data();
    r.size = t.bytes.size();
    resources.push_back(r);
  }
  DispatchBindings bindings;
  bindings.resources = resources;
  bindings.math = math;
  out.run = run_dispatch(*compiled.program, bindings, k.groups.data(), limits);
  for (std::size_t i = 0; i < k.buffers.size(); ++i) {
    Words w(bound_bytes(k.buffers[i]) / 4);
    std::memcpy(w.data(), memory[i].data(), w.size() * 4);
    out.contents.buffers.push_back(w);
    out.guards_intact = out.guards_intact && memory[i].guards_intact();
  }
  for (std::size_t i = 0; i < k.textures.size(); ++i) {
    GuardedBytes& m = memory[k.buffers.size() + i];
    out.contents.textures.emplace_back(
        reinterpret_cast<const std::uint8_t*>(m.data()),
        reinterpret_cast<const std::uint8_t*>(m.data()) + m.size());
    out.guards_intact = out.guards_intact && m.guards_intact();
  }
  return out;
}

Contents inputs_of(const Kernel& k) {
  Contents c;
  for (const BufferSpec& b : k.buffers) {
    Words w = b.words;
    w.resize(bound_bytes(b) / 4, 0);
    c.buffers.push_back(w);
  }
  for (const TextureSpec& t : k.textures) c.textures.push_back(t.bytes);
  return c;
}

// --- independent reference semantics -----------------------------------------

std::int32_t wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(v) & 0xffffffffu));
}
std::int32_t ref_div(std::int32_t a, std::int32_t b) {
  if (b == 0) return a;
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return a;
  return a / b;
}
std::int32_t ref_rem(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return 0;
  return a % b;
}
std::int32_t ref_shl(std::int32_t a, std::uint32_t n) {
  return wrap(static_cast<std::int64_t>(a) * (std::int64_t{1} << (n % 32)));
}
std::int32_t ref_shr(std::int32_t a, std::uint32_t n) {
  return static_cast<std::int32_t>(
      std::floor(static_cast<double>(a) / std::ldexp(1.0, static_cast<int>(n % 32))));
}
std::uint32_t ref_f2u(float x) {
  if (std::isnan(x)) return 0;
  const double d = std::trunc(static_cast<double>(x));
  if (d < 0) return 0;
  if (d > 4294967040.0) return 4294967040u;
  return static_cast<std::uint32_t>(d);
}
std::int32_t ref_f2i(float x) {
  if (std::isnan(x)) return 0;
  const double d = std::trunc(static_cast<double>(x));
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
    if ((v >> i) & 1u) r |= 1u << (31 - i);
  }
  return r;
}
std::uint32_t ref_leading_u(std::uint32_t v) {
  for (int i = 31; i >= 0; --i) {
    if ((v >> i) & 1u) return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_leading_s(std::int32_t v) {
  const std::uint32_t sign = static_cast<std::uint32_t>(v) >> 31;
  for (int i = 30; i >= 0; --i) {
    if (((static_cast<std::uint32_t>(v) >> i) & 1u) != sign) return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_trailing(std::uint32_t v) {
  for (int i = 0; i < 32; ++i) {
    if ((v >> i) & 1u) return static_cast<std::uint32_t>(i);
  }
  return 0xffffffffu;
}
std::uint32_t ref_extract(std::uint32_t e, std::uint32_t offset, std::uint32_t count,
                          bool is_signed) {
  const std::uint32_t o = std::min(offset, 32u);
  const std::uint32_t c = std::min(count, 32u - o);
  if (c == 0) return 0;
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < c; ++i) r |= ((e >> (o + i)) & 1u) << i;
  if (is_signed && ((r >> (c - 1)) & 1u)) {
    for (std::uint32_t i = c; i < 32; ++i) r |= 1u << i;
  }
  return r;
}
std::uint32_t ref_insert(std::uint32_t e, std::uint32_t nb, std::uint32_t offset,
                         std::uint32_t count) {
  const std::uint32_t o = std::min(offset, 32u);
  const std::uint32_t c = std::min(count, 32u - o);
  std::uint32_t r = e;
  for (std::uint32_t i = 0; i < c; ++i) {
    const std::uint32_t bit = (nb >> i) & 1u;
    r = (r & ~(1u << (o + i))) | (bit << (o + i));
  }
  return r;
}

// --- the kernels ----------------------------------------------------------------

Kernel i32_arithmetic() {
  Kernel k;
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
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Words a = ints({7, -7, 7, -7, kMin, 5, -5, kMax, kMin, 1, -8, 123456789, 0, 3, -1,
                        kMax});
  const Words b = ints({2, 2, -2, -2, -1, 0, 0, 1, 1, 33, 35, 1000, 0, 31, 32, kMax});
  k.groups = {4, 1, 1};
  k.buffers = {{0, 0, a}, {0, 1, b}, {0, 2, zeros(a.size() * 13)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      const std::int32_t y = sint(c.buffers[1][i]);
      const std::uint32_t n = static_cast<std::uint32_t>(y);
      const std::int32_t r[13] = {
          wrap(std::int64_t{x} + y), wrap(std::int64_t{x} - y), wrap(std::int64_t{x} * y),
          ref_div(x, y), ref_rem(x, y), x & y, x | y, x ^ y, ref_shl(x, n),
          ref_shr(x, n), wrap(-std::int64_t{x} - 1), wrap(-std::int64_t{x}),
          (x < y ? 1 : 0) + (x <= y ? 2 : 0) + (x > y ? 4 : 0) + (x >= y ? 8 : 0) +
              (x == y ? 16 : 0) + (x != y ? 32 : 0)};
      for (int j = 0; j < 13; ++j) c.buffers[2][i * 13 + j] = word(r[j]);
    }
  };
  return k;
}

Kernel u32_arithmetic() {
  Kernel k;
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
  const Words pairs = {0xffffffffu, 1u,          5u,  0u,  0u,          7u, 1u,  32u,
                       0x80000000u, 33u,         100u, 7u, 0xdeadbeefu, 3u, 12u, 31u,
                       65536u,      65536u,      3u,  0xffffffffu};
  k.buffers = {{0, 0, pairs}, {0, 1, zeros(pairs.size() / 2 * 11)}};
  k.groups = {2, 1, 1};
  k.expect = [](Contents& c) {
    const Words& p = c.buffers[0];
    for (std::size_t i = 0; i < p.size() / 2; ++i) {
      const std::uint64_t x = p[2 * i];
      const std::uint64_t y = p[2 * i + 1];
      const std::uint64_t m = 0xffffffffu;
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
      for (int j = 0; j < 11; ++j) c.buffers[1][i * 11 + j] = static_cast<std::uint32_t>(r[j]);
    }
  };
  return k;
}

Kernel f32_arithmetic() {
  Kernel k;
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
  const Words a = floats({7.5f, -7.5f, 1.0f, -0.0f, 3.0e38f, 1.0e-30f, 2.0f, 5.25f, inf});
  const Words b = floats({2.0f, 2.0f, 0.0f, 0.0f, 10.0f, 1.0e-20f, 2.0f, -1.5f, 1.0f});
  k.groups = {3, 1, 1};
  k.buffers = {{0, 0, a, kWhole, true}, {0, 1, b, kWhole, true},
               {0, 2, zeros(a.size() * 7), kWhole, true}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const float x = flt(c.buffers[0][i]);
      const float y = flt(c.buffers[1][i]);
      float flags = 0;
      flags += x < y ? 1.0f : 0.0f;
      flags += x <= y ? 2.0f : 0.0f;
      flags += x > y ? 4.0f : 0.0f;
      flags += x >= y ? 8.0f : 0.0f;
      flags += x == y ? 16.0f : 0.0f;
      flags += x != y ? 32.0f : 0.0f;
      const float r[7] = {x + y, x - y, x * y, x / y, x - y * std::trunc(x / y), -x + 0.5f,
                          flags};
      for (int j = 0; j < 7; ++j) c.buffers[2][i * 7 + j] = bits(r[j]);
    }
  };
  return k;
}

Kernel vectors_and_swizzles() {
  Kernel k;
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
  k.buffers = {{0, 0, floats({1.5f, -2.0f, 3.25f, 4.0f, 0.5f, 6.0f, -7.0f, 8.0f, 2.7f, -3.2f,
                              5.9f, 0.0f})},
               {0, 1, zeros(32)}};
  k.expect = [](Contents& c) {
    auto in = [&](int v, int comp) { return flt(c.buffers[0][v * 4 + comp]); };
    auto set = [&](int v, int comp, float x) { c.buffers[1][v * 4 + comp] = bits(x); };
    for (int j = 0; j < 4; ++j) set(0, j, in(0, j) + in(1, j));
    for (int j = 0; j < 4; ++j) set(1, j, in(0, j) * 2.0f - in(1, 3 - j));
    set(2, 0, in(0, 0));
    set(2, 1, 10.0f);
    set(2, 2, in(1, 2) + 1.0f);
    set(2, 3, in(1, 3) * 3.0f);
    for (int j = 0; j < 3; ++j) set(3, j, in(0, 2) / 2.0f);
    set(3, 3, 1.0f / 2.0f);
    const int i3[3] = {ref_f2i(in(2, 0)), ref_f2i(in(2, 1)), ref_f2i(in(2, 2))};
    const int mul[3] = {2, -3, 4};
    for (int j = 0; j < 3; ++j) set(4, j, static_cast<float>(i3[j] * mul[j]));
    set(4, 3, static_cast<float>(i3[0] * i3[0] + i3[1] * i3[1] + i3[2] * i3[2]));
    const std::uint32_t ux = (7 + 1) * 3;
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

Kernel booleans_and_short_circuit() {
  Kernel k;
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
    o[2] = !f + (t & f) * 2u + (t | f) * 4u + (t != f) * 8u + 16u;
    const bool bv[3] = {t, f, t};
    o[3] = (bv[0] && bv[1] && bv[2]) + (bv[0] || bv[1] || bv[2]) * 2u + 4u +
           (!bv[0] || !bv[1] || !bv[2]) * 8u + t * 16u;
    o[4] = (t ? 20u : 10u) + (f ? 2u : 1u);
    o[5] = (f ? 3u : 1u) * 10u + (t ? 4u : 2u);
  };
  return k;
}

Kernel conversions() {
  Kernel k;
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
  // Through vectors: the front end mistypes a scalar bool(e) for now.
  let b = vec2<bool>(vec2f(x, 0.0));
  out[o + 5u] = u32(b.x) + u32(vec2f(b).x == 1.0) * 2u
      + u32(vec2<bool>(vec2i(i32(x), 0)).x) * 4u;
}
)";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Words in = floats({1.5f, -1.5f, -0.7f, 3e9f, -3e9f, 5e9f, nan, inf, -inf,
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
      o[i * 6 + 3] = bits(static_cast<float>(sint(xb ^ 0x80000000u)));
      o[i * 6 + 4] = bits(static_cast<float>(xb));
      const bool b = x != 0.0f;
      o[i * 6 + 5] = b + b * 2u + (ref_f2i(x) != 0) * 4u;
    }
  };
  return k;
}

Kernel control_flow() {
  Kernel k;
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

fn find_pair(target: i32) -> i32 {
  for (var a = 0; a < 10; a++) {
    var b = 0;
    loop {
      if (b >= 10) { break; }
      if (a * b == target) { return a * 10 + b; }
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
  k.groups = {static_cast<std::uint32_t>(in.size()), 1, 1};
  k.buffers = {{0, 0, in}, {0, 1, zeros(in.size() * 8)}};
  k.expect = [](Contents& c) {
    for (std::size_t i = 0; i < c.buffers[0].size(); ++i) {
      const std::int32_t x = sint(c.buffers[0][i]);
      std::int32_t r[8] = {};
      r[0] = x == 0 ? 100 : (x >= 1 && x <= 3) ? 200 : x == 7 ? 700 : 300;
      for (int j = 0; j < x; ++j) {
        if (j % 3 != 0) r[1] += j;
      }
      for (std::int32_t v = x; v > 1 && r[2] < 50; ++r[2]) v = v % 2 == 0 ? v / 2 : 3 * v + 1;
      {
        std::int32_t j = 0;
        std::int32_t acc = 0;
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
      for (int a = 0; a < 10 && r[4] < 0; ++a) {
        for (int b = 0; b < 10; ++b) {
          if (a * b == x) {
            r[4] = a * 10 + b;
            break;
          }
        }
      }
      r[5] = x * 2 * 1000 + x;
      std::int32_t arr[4] = {1, 2, 3, 4};
      for (int j = 0; j < 4; ++j) arr[j] += x * j;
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
void putf(Words& w, std::size_t offset, float v) { w[offset / 4] = bits(v); }
float getf(const Words& w, std::size_t offset) { return flt(w[offset / 4]); }

Kernel struct_layout() {
  Kernel k;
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
  Words params(12, 0);
  putf(params, 0, 1.5f);
  put(params, 4, 7);
  putf(params, 8, 0.25f);
  putf(params, 12, -0.5f);
  for (int j = 0; j < 8; ++j) putf(params, 16 + 4 * j, 0.125f * static_cast<float>(j + 1));
  Words items(kItem * kItems / 4, 0);
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::size_t b = i * kItem;
    const float fi = static_cast<float>(i);
    put(items, b + 0, 10 + static_cast<std::uint32_t>(i));
    for (int j = 0; j < 3; ++j) putf(items, b + 16 + 4 * j, fi + 0.5f * static_cast<float>(j));
    put(items, b + 28, 0xdeadbeef);  // padding after pos: never read
    for (int j = 0; j < 3; ++j) putf(items, b + 32 + 4 * j, 2.0f * fi - static_cast<float>(j));
    putf(items, b + 44, 0.5f + fi);
    putf(items, b + 48, 3.0f);
    putf(items, b + 52, -1.0f * fi);
    put(items, b + 56, static_cast<std::uint32_t>(i));
    put(items, b + 60, 4 + static_cast<std::uint32_t>(i));
  }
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
    const std::size_t n_values = (r.size() * 4 - 16) / 16;
    put(r, 0, static_cast<std::uint32_t>(n_items * 100 + n_values) + p[1]);
    for (std::size_t i = 0; i < n_items; ++i) {
      const std::size_t b = i * kItem;
      const std::size_t v0 = 16 + 16 * (2 * i);
      const std::size_t v1 = v0 + 16;
      const float scale = getf(p, 0);
      for (int j = 0; j < 3; ++j) {
        const float offset = j < 2 ? getf(p, 8 + 4 * j) : 0.0f;
        putf(r, v0 + 4 * j, getf(it, b + 16 + 4 * j) * scale + offset);
      }
      putf(r, v0 + 12, static_cast<float>(it[b / 4]));
      const std::uint32_t tx = it[(b + 56) / 4];
      const std::uint32_t ty = it[(b + 60) / 4];
      for (int j = 0; j < 4; ++j) {
        const float base = j < 3 ? getf(it, b + 32 + 4 * (2 - j)) * getf(it, b + 44)
                                 : getf(it, b + 48) + getf(it, b + 52);
        putf(r, v1 + 4 * j,
             base + getf(p, 16 + 16 * (tx % 2) + 4 * j) + static_cast<float>(ty));
      }
      // The copy holds every member; padding bytes stay as they were (0).
      for (std::size_t off = 0; off < kItem; off += 4) {
        if (off == 4 || off == 8 || off == 12 || off == 28) continue;
        put(copies, b + off, it[(b + off) / 4]);
      }
      put(copies, b + 44, it[(b + 36) / 4]);
    }
  };
  return k;
}

Kernel float_builtins() {
  Kernel k;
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
  const Words in = floats({2.5f, -2.5f, 0.5f, 1.5f, -0.7f, 3.3f, 0.0f, -1.0f, 1e-3f, 0.25f,
                           -3.75f, 1.25f});
  k.groups = {3, 1, 1};
  k.buffers = {{0, 0, in, kWhole, true}, {0, 1, zeros(in.size() * 44), kWhole, true}};
  // Computed here in double from the same f32 arguments and rounded once;
  // the interpreter's f32 results may be a few ULPs away. (The kernel
  // avoids sums that cancel, where f32 rounding of the terms would count
  // for many ULPs.)
  k.ulps = 4;
  k.expect = [](Contents& c) {
    const std::size_t n = c.buffers[0].size();
    for (std::size_t i = 0; i < n; ++i) {
      const double v = flt(c.buffers[0][i]);
      const double w = flt(c.buffers[0][(i + 1) % n]);
      auto clampd = [](double e, double lo, double hi) { return std::min(std::max(e, lo), hi); };
      // An argument the kernel computes in f32 first.
      auto f32 = [](double d) { return static_cast<double>(static_cast<float>(d)); };
      auto smooth = [&](double lo, double hi, double e) {
        const double t = clampd((e - lo) / (hi - lo), 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
      };
      const double nlen = std::sqrt(v * v + (w + 4.0) * (w + 4.0));
      const double r[44] = {std::fabs(v),
                            std::min(v, w),
                            std::max(v, w),
                            clampd(v, -1.0, 2.0),
                            v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0,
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
      for (int j = 0; j < 44; ++j) c.buffers[1][i * 44 + j] = bits(static_cast<float>(r[j]));
    }
  };
  return k;
}

Kernel integer_builtins() {
  Kernel k;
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
  Words in = {0u, 1u, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x00f0f000u, 12345u, 0xfffffff0u,
              40u | (8u << 8) | (4u << 16) | (32u << 24), 31u | (1u << 8) | (31u << 16) | (1u << 24)};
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
          word(s > 0 ? 1 : s < 0 ? -1 : 0),
          ref_popcount(w) + ref_reverse(v),
          word(wrap(std::int64_t{s} * sw + 3 * -2))};
      for (int j = 0; j < 16; ++j) c.buffers[1][i * 16 + j] = r[j];
    }
  };
  return k;
}

Kernel atomic_histogram() {
  Kernel k;
  k.name = "AtomicHistogram";
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>, 256>;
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
  k.groups = {16, 1, 1};
  k.buffers = {{0, 0, values}, {0, 1, zeros(256)}, {0, 2, zeros(16)}};
  k.expect = [](Contents& c) {
    for (std::uint32_t v : c.buffers[0]) {
      ++c.buffers[1][v & 255];
      ++c.buffers[2][v >> 28];
    }
  };
  return k;
}

Kernel atomic_operations() {
  Kernel k;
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
  Words cells = {word(-100), word(100), 0u, 0xffffffffu, 0xffffu, 0x100u, 0x5u, 77u, 0u,
                 word(50)};
  Words cas(8);
  for (std::uint32_t i = 0; i < 8; ++i) cas[i] = i * 2;
  k.buffers = {{0, 0, cells}, {0, 1, cas}, {0, 2, zeros(8)}};
  k.expect = [](Contents& c) {
    Words& cells = c.buffers[0];
    std::int32_t mx = sint(cells[0]);
    std::int32_t mn = sint(cells[1]);
    std::uint32_t xchg = cells[7];
    for (std::uint32_t li = 0; li < 8; ++li) {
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
      c.buffers[2][li] = old * 10 + exchanged + 7 * 1000;
    }
    // The exchanges hand each value on once: what was added up, plus what
    // is left in the cell, is everything that was ever in it.
    cells[8] = xchg + (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7) - 7;
    cells[7] = 7;
    cells[0] = word(mx);
    cells[1] = word(mn);
    cells[3] += 1000;
  };
  return k;
}

Kernel workgroup_reduction() {
  Kernel k;
  k.name = "WorkgroupReduction";
  k.wgsl = R"(
var<workgroup> partial: array<u32, 64>;
@group(0) @binding(0) var<storage, read> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> sums: array<u32>;
@group(0) @binding(2) var<storage, read_write> firsts: array<u32>;

fn sync() {
  workgroupBarrier();
}

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_id) lid: vec3u, @builtin(workgroup_id) wid: vec3u,
        @builtin(global_invocation_id) gid: vec3u) {
  var mine = data[gid.x];
  partial[lid.x] = mine;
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
  firsts[gid.x] = neighbour + mine * 0u;
}
)";
  const Words data = random_words(256, 3);
  Words small = data;
  for (auto& v : small) v &= 0xffffu;
  k.groups = {4, 1, 1};
  k.buffers = {{0, 0, small}, {0, 1, zeros(4)}, {0, 2, zeros(256)}};
  k.expect = [](Contents& c) {
    for (std::size_t g = 0; g < 4; ++g) {
      std::uint32_t s = 0;
      for (std::size_t i = 0; i < 64; ++i) {
        s += c.buffers[0][g * 64 + i];
        c.buffers[2][g * 64 + i] = c.buffers[0][g * 64 + (i + 1) % 64];
      }
      c.buffers[1][g] = s;
    }
  };
  return k;
}

Kernel invocation_builtins() {
  Kernel k;
  k.name = "InvocationBuiltins";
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
  k.groups = {3, 2, 2};
  const std::uint32_t total = 3 * 4 * 2 * 2 * 2 * 3;
  k.buffers = {{0, 0, zeros(total * 13)}};
  k.expect = [groups = k.groups](Contents& c) {
    const std::uint32_t ws[3] = {4, 2, 3};
    const std::uint32_t sx = groups[0] * ws[0];
    const std::uint32_t sy = groups[1] * ws[1];
    for (std::uint32_t wz = 0; wz < groups[2]; ++wz)
      for (std::uint32_t wy = 0; wy < groups[1]; ++wy)
        for (std::uint32_t wx = 0; wx < groups[0]; ++wx)
          for (std::uint32_t lz = 0; lz < ws[2]; ++lz)
            for (std::uint32_t ly = 0; ly < ws[1]; ++ly)
              for (std::uint32_t lx = 0; lx < ws[0]; ++lx) {
                const std::uint32_t g[3] = {wx * ws[0] + lx, wy * ws[1] + ly, wz * ws[2] + lz};
                const std::uint32_t flat = g[0] + sx * (g[1] + sy * g[2]);
                const std::uint32_t r[13] = {g[0], g[1], g[2], lx, ly, lz,
                                             lx + ws[0] * (ly + ws[1] * lz),
                                             wx, wy, wz, groups[0], groups[1], groups[2]};
                for (int j = 0; j < 13; ++j) c.buffers[0][flat * 13 + j] = r[j];
              }
  };
  return k;
}

Kernel overrides() {
  Kernel k;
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
  k.overrides = {{"7", 1.5}, {"offset", -4}, {"wg", 8}};
  k.groups = {2, 1, 1};
  k.buffers = {{0, 0, zeros(17), kWhole, true}};
  k.expect = [](Contents& c) {
    const float scale = 1.5f;
    const float derived = scale * 3.0f;
    for (std::uint32_t i = 0; i < 16; ++i) {
      float v = static_cast<float>(i) * scale + derived;
      v += -4.0f;
      c.buffers[0][i] = bits(v + (derived + 1.0f));
    }
  };
  return k;
}

std::vector<std::uint8_t> float_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::uint8_t ref_unorm8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

Kernel textures() {
  Kernel k;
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
  constexpr std::uint32_t kW = 4;
  constexpr std::uint32_t kH = 3;
  std::vector<std::uint8_t> src8(kW * kH * 4);
  for (std::size_t i = 0; i < src8.size(); ++i) src8[i] = static_cast<std::uint8_t>(i * 21 + 3);
  std::vector<float> src32(kW * kH * 4);
  for (std::size_t i = 0; i < src32.size(); ++i) src32[i] = 0.03125f * static_cast<float>(i);
  std::vector<float> srcr(kW * kH);
  for (std::size_t i = 0; i < srcr.size(); ++i) srcr[i] = -1.5f + static_cast<float>(i);
  k.textures = {{0, 0, TexelFormat::kRgba8unorm, kW, kH, src8},
                {0, 1, TexelFormat::kRgba32float, kW, kH, float_bytes(src32)},
                {0, 2, TexelFormat::kR32float, kW, kH, float_bytes(srcr)},
                {0, 3, TexelFormat::kRgba8unorm, kW, kH, std::vector<std::uint8_t>(kW * kH * 4)},
                {0, 4, TexelFormat::kRgba32float, kW, kH,
                 std::vector<std::uint8_t>(kW * kH * 16)},
                {0, 5, TexelFormat::kR32float, kW, kH, std::vector<std::uint8_t>(kW * kH * 4)},
                {1, 0, TexelFormat::kR32uint, kW, kH, std::vector<std::uint8_t>(kW * kH * 4)}};
  k.buffers = {{1, 1, zeros(4)}};
  k.expect = [](Contents& c) {
    auto rd = [&](int t, std::size_t i) {
      float v = 0;
      std::memcpy(&v, &c.textures[t][i * 4], 4);
      return v;
    };
    auto wr = [&](int t, std::size_t i, float v) { std::memcpy(&c.textures[t][i * 4], &v, 4); };
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::size_t t = y * kW + x;
        const float r = rd(2, t);
        for (int j = 0; j < 4; ++j) {
          const float a = static_cast<float>(c.textures[0][t * 4 + j]) / 255.0f;
          const float b0 = rd(1, t * 4);
          c.textures[3][t * 4 + j] = ref_unorm8(a * 0.5f + (j == 0 ? b0 : 0.0f));
          const float rr = j == 0 ? r : j == 3 ? 1.0f : 0.0f;
          wr(4, t * 4 + j, rd(1, t * 4 + j) + rr);
        }
        wr(5, t, r * 2.0f + 1.0f);
        const std::uint32_t u = x * 16 + y;
        std::memcpy(&c.textures[6][t * 4], &u, 4);
      }
    }
    c.buffers[0] = {kW, kH, kW, kW * 10 + kH};
  };
  return k;
}

Kernel out_of_bounds() {
  Kernel k;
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
  out[3] = small[0].w + small[0].x * 10u;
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
  // rt is bound with 8 bytes (two elements), small with 8 bytes (less
  // than one vec4u): the guards right behind them must hold.
  k.buffers = {{0, 0, zeros(5)},
               {0, 1, zeros(2), 8},
               {0, 2, ints({1000, -5})},
               {0, 3, zeros(10)},
               {0, 4, zeros(2), 8}};
  k.textures = {{0, 5, TexelFormat::kR32uint, 3, 2, std::vector<std::uint8_t>(3 * 2 * 4)},
                {0, 6, TexelFormat::kR32float, 2, 2, float_bytes({10.0f, 20.0f, 30.0f, 40.0f})}};
  k.expect = [](Contents& c) {
    Words& fixed = c.buffers[0];
    fixed[3] = 11;  // index 1000: the last element
    fixed[0] = 22;  // index -5: the first
    c.buffers[1][1] = 44;  // both writes land on the last element
    Words& out = c.buffers[3];
    out[0] = 11;
    out[1] = 1 * 100 + 9;
    out[2] = 5 * 100 + 8;
    // small has no whole element: element 0's x and y are inside the
    // binding, z and w are not (their stores drop, their loads read 0).
    c.buffers[4] = {1, 2};
    out[3] = 0 + 1 * 10;
    out[4] = 0 * 100 + 2;
    out[5] = 11;
    out[6] = 0 + 1 * 1000;  // many[99] was overwritten by index 1000
    out[7] = 5 * 10 + 6;
    const std::uint32_t nine = 9;
    std::memcpy(&c.textures[0][(1 * 3 + 2) * 4], &nine, 4);
    out[8] = 20;  // (1000, -5) clamps to texel (1, 0) of the 2x2 texture
    out[9] = 30;  // (-5, 1000) to texel (0, 1)
  };
  return k;
}

std::vector<Kernel> kernels() {
  return {i32_arithmetic(),      u32_arithmetic(),    f32_arithmetic(),
          vectors_and_swizzles(), booleans_and_short_circuit(), conversions(),
          control_flow(),        struct_layout(),     float_builtins(),
          integer_builtins(),    atomic_histogram(),  atomic_operations(),
          workgroup_reduction(), invocation_builtins(), overrides(),
          textures(),            out_of_bounds()};
}

class KernelTest : public ::testing::TestWithParam<Kernel> {};

TEST_P(KernelTest, MatchesTheComputationInCpp) {
  const Kernel& k = GetParam();
  const Outcome outcome = run_kernel(k);
  ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
  ASSERT_TRUE(outcome.run.ok) << outcome.run.reason.c_str();
  EXPECT_TRUE(outcome.guards_intact) << "a binding's guard bytes were written";
  Contents expected = inputs_of(k);
  k.expect(expected);
  for (std::size_t b = 0; b < expected.buffers.size(); ++b) {
    const Words& want = expected.buffers[b];
    const Words& got = outcome.contents.buffers[b];
    ASSERT_EQ(want.size(), got.size());
    int reported = 0;
    for (std::size_t i = 0; i < want.size() && reported < 8; ++i) {
      const bool same = k.buffers[b].floats ? ulp_distance(flt(want[i]), flt(got[i])) <= k.ulps
                                            : want[i] == got[i];
      if (same) continue;
      ++reported;
      ADD_FAILURE() << "buffer (" << k.buffers[b].group << ", " << k.buffers[b].binding
                    << ") word " << i << ": expected " << want[i] << " (" << flt(want[i])
                    << "), got " << got[i] << " (" << flt(got[i]) << ")";
    }
  }
  for (std::size_t t = 0; t < expected.textures.size(); ++t) {
    EXPECT_EQ(expected.textures[t], outcome.contents.textures[t])
        << "texture (" << k.textures[t].group << ", " << k.textures[t].binding << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::ValuesIn(kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           return info.param.name;
                         });

// --- limits and refusals ------------------------------------------------------------

TEST(InterpreterLimits, AnInfiniteLoopStopsAtTheInstructionBudget) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(2)
fn main(@builtin(local_invocation_index) li: u32) {
  var i = 0u;
  loop {
    out[li] = i;
    i++;
  }
}
)";
  k.buffers = {{0, 0, zeros(2)}};
  RunLimits limits;
  limits.max_instructions = 10000;
  const Outcome outcome = run_kernel(k, limits);
  ASSERT_TRUE(outcome.compile_error.empty()) << outcome.compile_error;
  EXPECT_FALSE(outcome.run.ok);
  EXPECT_NE(std::string(outcome.run.reason.c_str()).find("RunLimits::max_instructions"),
            std::string::npos)
      << outcome.run.reason.c_str();
  EXPECT_EQ(outcome.run.instructions, limits.max_instructions);
  // It ran up to the budget: the first invocation counted up meanwhile.
  EXPECT_GT(outcome.contents.buffers[0][0], 100u);
  EXPECT_TRUE(outcome.guards_intact);
}

TEST(InterpreterLimits, ABudgetLargeEnoughLetsTheSameKernelFinish) {
  Kernel k;
  k.wgsl = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
  for (var i = 0u; i < 1000u; i++) { out[0] += i; }
}
)";
  k.buffers = {{0, 0, zeros(1)}};
  RunLimits limits;
  limits.max_instructions = 100000;
  const Outcome outcome = run_kernel(k, limits);
  ASSERT_TRUE(outcome.run.ok) << outcome.run.reason.c_str() << outcome.compile_error;
  EXPECT_EQ(outcome.contents.buffers[0][0], 999u * 1000u / 2u);
  EXPECT_LT(outcome.run.instructions, limits.max_instructions);
  EXPECT_GT(outcome.run.instructions, 1000u);
}

struct Refusal {
  const char* name;
  std::string wgsl;
  bool bind_texture_as_buffer;
  bool without_math;
  bool skip_binding;
  const char* reason;  // a part of the reason
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, FailsWithAReason) {
  const Refusal& r = GetParam();
  const CompiledKernel compiled = compile_wgsl(r.wgsl);
  std::string reason = compiled.error;
  if (compiled.program != nullptr) {
    std::vector<std::byte> memory(64);
    std::vector<BoundResource> resources;
    if (!r.skip_binding) {
      BoundResource b;
      b.data = memory.data();
      b.size = memory.size();
      resources.push_back(b);
    }
    DispatchBindings bindings;
    bindings.resources = resources;
    bindings.math = r.without_math ? nullptr : &host_math();
    const std::uint32_t groups[3] = {1, 1, 1};
    const RunResult run = run_dispatch(*compiled.program, bindings, groups, {});
    EXPECT_FALSE(run.ok);
    reason = run.reason.c_str();
  }
  EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        Refusal{"MissingBinding",
                "@group(0) @binding(0) var<storage, read_write> o: array<u32>;\n"
                "@compute @workgroup_size(1) fn main() { o[0] = 1u; }",
                false, false, true, "binding (group 0, binding 0) is not bound"},
        Refusal{"BufferForATexture",
                "@group(0) @binding(0) var t: texture_2d<f32>;\n"
                "@compute @workgroup_size(1) fn main() { _ = textureLoad(t, vec2i(0), 0); }",
                true, false, false, "needs a texture, not a buffer"},
        Refusal{"MissingMathFunction",
                "@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
                "@compute @workgroup_size(1) fn main() { o[0] = atan2(o[1], o[2]); }",
                false, true, false, "atan2f"},
        Refusal{"WorkgroupTooLarge",
                "@compute @workgroup_size(64, 32) fn main() {}", false, false, false,
                "invocations per workgroup"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace gpu::software
