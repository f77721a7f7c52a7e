// Every construct of the WGSL subset, translated for both GLSL targets and
// compiled by the reference GLSL front end (glslangValidator), which must
// accept it; the GLSL 4.50 output is also turned into SPIR-V and checked by
// spirv-val.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"
#include "support/scratch_dir.h"

namespace shader {
namespace {

using test_helpers::describe;

// Puts a table of WGSL kernels through the parser, the checker and the GLSL generator, then hands
// the resulting text to external compilers run as child processes. The fixture's compile method
// does all of this for one kernel; the tests below differ only in the GLSL dialect and loop budget
// they pass to it. The validator's path comes from the environment through tool, and run starts
// the command and collects its exit status and messages. No shader is executed, so a pass shows
// that the output is accepted, not that it computes the right values.
struct Kernel {
  // Serves both as the suffix of the test's name and as the stem of its scratch files. GoogleTest
  // accepts only letters, digits and underscores here and requires the names in one instantiation
  // to differ.
  const char* name;
  // A complete WGSL module. It may declare several entry points, and each is translated and
  // compiled separately, so it needs at least one for the test to compile anything. An override
  // without a default must be called offset, since that is the one name compile supplies a value
  // for.
  const char* wgsl;
};

// The kernels; each names what it covers.
constexpr Kernel kKernels[] = {
    {"ElementwiseArithmetic", R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read> b: array<i32>;
@group(0) @binding(2) var<storage, read_write> out_f: array<f32>;
@group(0) @binding(3) var<storage, read_write> out_i: array<i32>;
@group(0) @binding(4) var<storage, read_write> out_u: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  out_f[i] = a[i] * 2.0 + 1.5 - a[i] / 3.0;
  out_f[i] = out_f[i] % 2.5;
  out_i[i] = b[i] + 1 - b[i] * -3;
  out_i[i] = b[i] / 7 + b[i] % -2;
  out_u[i] = u32(b[i]) / 3u + u32(b[i]) % 5u;
  out_u[i] = ~out_u[i] ^ 0xffu;
  out_i[i] = -out_i[i];
}
)"},
    {"IntegerEdgeCases", R"(
@group(0) @binding(0) var<storage, read_write> i32s: array<i32>;
@group(0) @binding(1) var<storage, read_write> u32s: array<u32>;
@compute @workgroup_size(1)
fn main() {
  i32s[0] = i32s[1] / i32s[2];
  i32s[3] = i32s[4] % i32s[5];
  i32s[6] = i32s[7] << u32s[0];
  i32s[8] = i32s[9] >> u32s[1];
  u32s[2] = u32s[3] << u32s[4];
  u32s[5] = u32s[6] >> 33u;
  let v = vec3<i32>(i32s[0], i32s[1], i32s[2]);
  let w = vec3<i32>(i32s[3], 0, -1);
  let q = v / w + v % w;
  let s = vec2<u32>(u32s[0], u32s[1]) << vec2<u32>(40u, 2u);
  i32s[10] = q.x + q.y + q.z + i32(s.x);
  i32s[11] = -2147483647 - 1;
}
)"},
    {"CompoundAssignment", R"(
@group(0) @binding(0) var<storage, read_write> data: array<i32, 16>;
@group(0) @binding(1) var<storage, read_write> f: vec4<f32>;
fn index() -> u32 { return 3u; }
@compute @workgroup_size(1)
fn main() {
  var x = data[0];
  x += 1; x -= 2; x *= 3; x /= 4; x %= 5;
  x &= 6; x |= 7; x ^= 8; x <<= 9u; x >>= 2u;
  x++; x--;
  data[index()] /= x;
  data[index()] %= 3;
  var b = true;
  b &= data[1] > 0;
  b |= false;
  var v = vec3<bool>(true, false, b);
  v &= vec3<bool>(b);
  f *= 2.0;
  f /= vec4<f32>(1.0, 2.0, 3.0, 4.0);
  f.x += 1.0;
  f %= 2.0;
  if (v.y) { data[2] = x; }
}
)"},
    {"ControlFlow", R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8)
fn main(@builtin(local_invocation_index) li: u32) {
  var acc = 0u;
  if (li == 0u) { acc = 1u; } else if (li == 1u) { acc = 2u; } else { acc = 3u; }
  switch (li) {
    case 0u, 1u: { acc += 10u; }
    case 2u, default: { acc += 20u; }
    case 3u: { if (acc > 5u) { break; } acc = 0u; }
  }
  for (var k = 0u; k < 4u; k++) {
    if (k == 1u) { continue; }
    if (k == 3u) { break; }
    acc += k;
  }
  var n = 10u;
  while (n > 0u) { n -= 1u; if (n == 5u) { continue; } acc ^= n; }
  var m = 0u;
  loop {
    m += 1u;
    if (m == 2u) { continue; }
    switch (m) {
      case 3u: { continue; }
      default: {}
    }
    acc += m;
    continuing {
      let twice = m * 2u;
      acc += twice;
      break if m >= 6u;
    }
  }
  loop {
    if (acc > 1000u) { break; }
    acc *= 3u;
  }
  for (;;) { break; }
  out[li] = acc;
  if (acc == 7u) { return; }
  out[li + 1u] = 0u;
}
)"},
    {"StructsAndArrays", R"(
struct Inner { a: vec3<f32>, b: f32, c: array<vec4<u32>, 3> }
struct Params {
  scale: vec4<f32>,
  count: u32,
  inner: Inner,
  offsets: array<vec4<i32>, 2>,
}
struct Item { position: vec3<f32>, flags: u32 }
struct Items { header: vec2<u32>, items: array<Item> }
alias Grid = array<array<f32, 4>, 3>;
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read_write> items: Items;
@group(1) @binding(0) var<storage, read_write> grid: Grid;
@compute @workgroup_size(4, 4)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  var item = items.items[i];
  item.position += params.inner.a * params.scale.xyz;
  item.flags = params.inner.c[i % 3u].y + params.count;
  items.items[i] = item;
  items.header = vec2<u32>(arrayLength(&items.items), 0u);
  var g: Grid;
  g[gid.y % 3u][i % 4u] = params.inner.b;
  grid = g;
  let copy = params.inner;
  grid[0][1] = copy.b + f32(params.offsets[1].w);
  let local = array<i32, 3>(1, 2, 3);
  grid[1][2] = f32(local[i]);
}
)"},
    {"SwizzlesAndVectors", R"(
@group(0) @binding(0) var<storage, read_write> v4: array<vec4<f32>>;
@compute @workgroup_size(1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  var v = v4[gid.x];
  v.x = v.w;
  v = v.wzyx;
  let c = v.rgb + v.bgr;
  var u = vec2<u32>(gid.xy);
  u[gid.z] = 7u;
  let k = vec4(c, 1.0);
  let s = vec3f(2.0);
  let mixed = vec4<f32>(v.xy, 1.0, 2);
  v4[gid.x] = k + mixed + vec4<f32>(s, f32(u.y)) + vec4f(v[gid.x % 4u]);
  let lt = v < mixed;
  let eq = c == s;
  if ((any(lt) && all(eq)) || !any(eq)) { v4[0] = vec4<f32>(); }
}
)"},
    {"ConstructorsAndConversions", R"(
struct Pair { a: i32, b: f32 }
@group(0) @binding(0) var<storage, read_write> f: array<f32>;
@group(0) @binding(1) var<storage, read_write> i: array<i32>;
@group(0) @binding(2) var<storage, read_write> u: array<u32>;
@compute @workgroup_size(1)
fn main() {
  i[0] = i32(f[0]);
  u[0] = u32(f[1]);
  f[2] = f32(i[1]) + f32(u[1]) + f32(true);
  i[2] = i32(u[2]);
  u[3] = u32(i[3]);
  let b = bool(i[4]);
  u[4] = u32(b) + u32(bool(f[3]));
  let fv = vec3<f32>(vec3<i32>(i[5], 2, 3));
  let iv = vec3<i32>(fv);
  let uv = vec2<u32>(vec2<f32>(f[4], f[5]));
  i[6] = iv.x + i32(uv.y);
  u[5] = bitcast<u32>(f[6]);
  f[7] = bitcast<f32>(u[6]) + bitcast<f32>(i[7]);
  i[8] = bitcast<i32>(u[7]);
  let bv = bitcast<vec2<u32>>(vec2<f32>(f[8], 1.0));
  u[8] = bv.x;
  let p = Pair(i[9], f[9]);
  let z = Pair();
  let arr = array(1.0, 2.0, f[10]);
  let zeros = array<vec2<i32>, 2>();
  f[11] = p.b + f32(z.a) + arr[2] + f32(zeros[1].y) + fv.x;
}
)"},
    {"FloatBuiltins", R"(
@group(0) @binding(0) var<storage, read_write> f: array<f32>;
@group(0) @binding(1) var<storage, read_write> v: array<vec3<f32>>;
@compute @workgroup_size(1)
fn main() {
  let x = f[0];
  let y = f[1];
  let a = v[0];
  let b = v[1];
  f[2] = abs(x) + min(x, y) + max(x, y) + clamp(x, 0.0, 1.0) + sign(x);
  f[3] = sqrt(x) + inverseSqrt(y) + floor(x) + ceil(x) + round(x) + trunc(x) + fract(x);
  f[4] = exp(x) + exp2(x) + log(y) + log2(y) + pow(x, y);
  f[5] = sin(x) + cos(x) + tan(x) + asin(x) + acos(x) + atan(x) + atan2(y, x);
  f[6] = dot(a, b) + length(a) + distance(a, b);
  v[2] = cross(a, b) + normalize(a) + mix(a, b, 0.25) + mix(a, b, b);
  v[3] = step(a, b) + smoothstep(a, b, vec3<f32>(0.5)) + fma(a, b, a);
  f[7] = select(x, y, x < y) + fma(x, y, 1.0) + smoothstep(0.0, 1.0, x);
  v[4] = select(a, b, a < b) + select(a, b, true) + abs(a) + clamp(a, b, b);
}
)"},
    {"IntegerBuiltins", R"(
@group(0) @binding(0) var<storage, read_write> i: array<i32>;
@group(0) @binding(1) var<storage, read_write> u: array<u32>;
@compute @workgroup_size(1)
fn main() {
  let x = i[0];
  let y = u[0];
  i[1] = countOneBits(x) + reverseBits(x) + firstLeadingBit(x) + firstTrailingBit(x);
  u[1] = countOneBits(y) + reverseBits(y) + firstLeadingBit(y) + firstTrailingBit(y);
  i[2] = extractBits(x, 3u, 5u) + insertBits(x, 7, u[2], 4u);
  u[2] = extractBits(y, u[3], u[4]) + insertBits(y, 1u, 2u, 40u);
  let iv = vec2<i32>(x, 3);
  let uv = vec4<u32>(y);
  i[3] = dot(iv, iv) + abs(x) + min(x, 3) + max(x, -3) + clamp(x, -1, 1) + sign(x);
  u[3] = dot(uv, uv) + abs(y) + min(y, 3u) + max(y, 4u) + clamp(y, 1u, 9u);
  let bits = countOneBits(uv) + firstLeadingBit(uv) + extractBits(uv, 1u, 2u);
  let ibits = firstTrailingBit(iv) + insertBits(iv, iv, 1u, 3u);
  u[4] = bits.w + u32(ibits.x);
  u[5] = select(1u, 2u, y > 3u);
}
)"},
    {"Atomics", R"(
struct Counters { hits: atomic<u32>, total: atomic<i32> }
@group(0) @binding(0) var<storage, read_write> counters: Counters;
@group(0) @binding(1) var<storage, read_write> histogram: array<atomic<u32>, 256>;
@group(0) @binding(2) var<storage, read> values: array<u32>;
@group(0) @binding(3) var<storage, read_write> results: array<u32>;
var<workgroup> local_bins: array<atomic<u32>, 16>;
var<workgroup> flag: atomic<i32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3<u32>,
        @builtin(local_invocation_index) li: u32) {
  let v = values[gid.x];
  atomicAdd(&histogram[v % 256u], 1u);
  atomicAdd(&local_bins[v % 16u], 1u);
  _ = atomicSub(&counters.total, 2);
  atomicMax(&counters.hits, v);
  atomicMin(&counters.hits, v);
  atomicAnd(&counters.hits, 0xffu);
  atomicOr(&counters.hits, 1u);
  atomicXor(&counters.hits, 2u);
  let old = atomicExchange(&flag, 5);
  atomicStore(&flag, old + 1);
  let r = atomicCompareExchangeWeak(&counters.hits, 3u, 4u);
  if (r.exchanged) { results[0] = r.old_value; }
  let ir = atomicCompareExchangeWeak(&flag, 6, 7);
  workgroupBarrier();
  results[li + 1u] = atomicLoad(&local_bins[li % 16u]) + u32(atomicLoad(&flag)) + u32(ir.old_value);
  storageBarrier();
}
)"},
    {"WorkgroupReduction", R"(
const kSize = 64u;
var<workgroup> partial: array<f32, kSize>;
var<workgroup> ready: bool;
@group(0) @binding(0) var<storage, read> input: array<f32>;
@group(0) @binding(1) var<storage, read_write> output: array<f32>;
@compute @workgroup_size(kSize)
fn main(@builtin(local_invocation_id) lid: vec3<u32>,
        @builtin(workgroup_id) wid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>,
        @builtin(global_invocation_id) gid: vec3<u32>) {
  partial[lid.x] = input[gid.x];
  workgroupBarrier();
  for (var stride = kSize / 2u; stride > 0u; stride >>= 1u) {
    if (lid.x < stride) { partial[lid.x] += partial[lid.x + stride]; }
    workgroupBarrier();
  }
  if (lid.x == 0u) {
    ready = true;
    output[wid.x + wid.y * groups.x] = partial[0];
  }
}
)"},
    // Workgroup memory of every shape its zeroing takes apart: more
    // elements than invocations (a loop), fewer (a guard), as many (a
    // plain store), nested arrays, structures holding arrays and atomics.
    {"WorkgroupMemoryShapes", R"(
struct Cell { vals: array<vec2<u32>, 3>, count: atomic<i32>, tag: f32 }
struct Outer { cells: array<Cell, 2>, flags: array<array<bool, 2>, 3> }
var<workgroup> big: array<u32, 70>;
var<workgroup> small: array<f32, 5>;
var<workgroup> cube: array<array<array<i32, 3>, 4>, 5>;
var<workgroup> nested: array<Outer, 3>;
var<workgroup> total: atomic<u32>;
var<workgroup> row: array<vec4<f32>, 24>;
var<workgroup> one: array<u32, 1>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(6, 2, 2)
fn main(@builtin(local_invocation_index) li: u32) {
  atomicAdd(&total, 1u);
  atomicAdd(&nested[li % 3u].cells[li % 2u].count, 1);
  workgroupBarrier();
  out[li] = big[li] + u32(small[li]) + u32(cube[li][li][li]) +
            nested[li].cells[li].vals[li].y + u32(nested[li].flags[li][1]) +
            u32(atomicLoad(&nested[li].cells[li].count)) +
            atomicLoad(&total) + u32(row[li].z) + one[0];
}
)"},
    {"Textures", R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst_rgba8: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var dst_rgba32: texture_storage_2d<rgba32float, write>;
@group(0) @binding(3) var dst_r32f: texture_storage_2d<r32float, write>;
@group(0) @binding(4) var dst_r32u: texture_storage_2d<r32uint, write>;
@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  let size = textureDimensions(src);
  let level1 = textureDimensions(src, 1);
  if (gid.x >= size.x || gid.y >= size.y) { return; }
  let texel = textureLoad(src, gid.xy, 0);
  let other = textureLoad(src, vec2<i32>(gid.xy) - vec2<i32>(1, 1), 0u);
  textureStore(dst_rgba8, gid.xy, texel);
  textureStore(dst_rgba32, vec2<i32>(gid.xy), other + vec4<f32>(f32(level1.x)));
  textureStore(dst_r32f, gid.xy, vec4<f32>(texel.r, 0.0, 0.0, 1.0));
  textureStore(dst_r32u, gid.xy, vec4<u32>(textureDimensions(dst_r32u), 0u, 1u));
}
)"},
    {"OverridesAndConstants", R"(
@id(7) override block_size: u32 = 32;
override gain: f32 = 1.5;
override enabled: bool = true;
override doubled = block_size * 2u;
override offset: i32;
const kScale = 2.5;
const kLimits = array<u32, 3>(1u, 2u, 3u);
const kMask = (1 << 4) - 1;
const_assert kMask == 15;
alias Float = f32;
var<private> counter: u32 = doubled + 1u;
var<private> scratch: array<Float, 4>;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(block_size, 2, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  const local_const = kScale * 2;
  counter += kLimits[gid.x % 3u];
  scratch[1] = gain;
  if (enabled) { out[gid.x] = f32(counter) * local_const + scratch[1] + f32(offset); }
  out[0] = f32(kMask) + f32(doubled);
}
)"},
    {"FunctionsAndPointers", R"(
struct State { value: f32, steps: u32 }
var<private> state: State;
fn bump(p: ptr<function, u32>, by: u32) { *p = *p + by; }
fn bump_twice(p: ptr<function, u32>) { bump(p, 1u); bump(p, 2u); }
fn step_state(s: ptr<private, State>) -> f32 {
  (*s).steps += 1u;
  s.value = s.value * 0.5;
  return s.value;
}
fn square(x: f32) -> f32 { return x * x; }
fn pick(a: i32, b: i32) -> i32 {
  if (a > b) { return a; } else { return b; }
}
fn forever(n: u32) -> u32 {
  loop {
    if (n > 3u) { return n; }
    return 0u;
  }
}
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main() {
  var n = 0u;
  bump_twice(&n);
  bump(&n, n);
  state.value = 8.0;
  out[0] = step_state(&state) + square(f32(n)) + f32(pick(1, 2)) + f32(forever(n));
}
@compute @workgroup_size(2)
fn second() {
  out[1] = square(3.0);
}
)"},
    {"ExpressionsAndStatements", R"(
@group(0) @binding(0) var<storage, read_write> out: array<i32>;
fn side(x: i32) -> i32 { out[1] = x; return x; }
@compute @workgroup_size(1)
fn main() {
  let a = out[0];
  let t = a > 0 && side(a) > 1;
  let f = a < 0 || side(-a) < 1;
  let both = t & f;
  let either = t | !f;
  let bv = vec2<bool>(t, f) & vec2<bool>(either, both);
  _ = side(3);
  _ = bv;
  side(4);
  let hex = 0x1F + 0x10i + i32(0xffu);
  let big = 3000000000 / 2;
  let float_hex = 0x1.8p1;
  let e = 1e3 + 2.5e-1f + .5;
  out[2] = hex + big + i32(float_hex + e) + (a & 3) + (a | 4) + (a ^ 5) + ~a;
  out[3] = select(0, 1, bv.x) + i32(a != 2) + i32(a >= 1) + i32(a <= -1) + i32(a == 0);
}
)"},
    {"StructureOfInputs", R"(
struct Ids { @builtin(local_invocation_index) li: u32, @builtin(global_invocation_id) gid: vec3<u32> }
struct Groups { @builtin(num_workgroups) count: vec3<u32>, @builtin(workgroup_id) id: vec3<u32> }
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
fn total(ids: Ids) -> u32 { return ids.li + ids.gid.x + ids.gid.y + ids.gid.z; }
@compute @workgroup_size(8, 2)
fn main(ids: Ids, @builtin(local_invocation_id) lid: vec3<u32>, groups: Groups) {
  out[ids.gid.x] = total(ids) + lid.y + groups.count.x * groups.id.z;
}
)"},
    {"NamesGlslReserves", R"(
struct sampler2D { texture: f32, gl_Position: f32, a_b: f32, a__b: f32 }
@group(0) @binding(0) var<storage, read_write> buffer: array<sampler2D>;
var<private> gl_FragColor: f32 = 1.0;
var<workgroup> inout: f32;
fn texture(input: f32, output: f32) -> f32 { return input + output; }
fn float_(uniform: f32) -> f32 { return uniform; }
@compute @workgroup_size(1)
fn main() {
  let int = 3.0;
  var sample = buffer[0];
  sample.texture = texture(int, gl_FragColor);
  sample.gl_Position = float_(sample.a_b + sample.a__b);
  let ünïcödé = 2.0;
  let 変数 = ünïcödé + inout;
  sample.a_b = 変数;
  buffer[0] = sample;
}
)"},
    {"AggregatesAndLvalues", R"(
struct Cell { hits: atomic<u32>, tag: u32 }
struct Pair { a: array<f32, 2>, b: vec3<f32> }
struct Box { p: Pair, q: array<Pair, 2> }
@group(0) @binding(0) var<storage, read_write> out: array<Box>;
@group(0) @binding(1) var<uniform> u: array<vec4<i32>, 4>;
var<workgroup> cells: array<Cell, 8>;
var<private> flags: array<bool, 3>;
fn make(x: f32) -> Pair { return Pair(array(x, x + 1.0), vec3(x)); }
fn bump(p: ptr<function, f32>) { *p += 1.0; }
fn twice(v: array<f32, 2>) -> array<f32, 2> { return array(v[0] * 2.0, v[1] * 2.0); }
fn idx() -> u32 { return 1u; }
fn main() -> u32 { return 3u; }
@compute @workgroup_size(8)
fn cs(@builtin(local_invocation_index) li: u32) {
  var b: Box;
  b.p = make(f32(li));
  b.q[idx()] = b.p;
  bump(&b.p.a[li % 2u]);
  b.p.a = twice(b.p.a);
  b.p.b.x += 1.0;
  b.q[0].b.y -= 2.0;
  var arr = array<u32, 4>(1u, 2u, 3u, 4u);
  arr[idx()]++;
  arr[idx() + 1u] *= 3u;
  atomicAdd(&cells[li].hits, 1u);
  cells[li].tag = li;
  flags[li % 3u] = li > 2u;
  let same = vec2<bool>(true, flags[0]) == vec2<bool>(flags[1], false);
  let eq = flags[0] == flags[1];
  switch (i32(li) - 3) {
    case -1, -2: { b.p.b.z = 1.0; }
    case 0: { }
    default: { if (same.x || eq) { break; } b.p.b.z = 2.0; }
  }
  for (var k = 0u; k < 3u; k = k + idx()) {
    loop {
      if (k > 1u) { break; }
      continue;
      continuing { break if true; }
    }
  }
  let neg = vec2(-1.0, 2.0);
  let w = (neg + neg)[1] + f32(u[li % 4u].w) + f32(main());
  out[li] = b;
  out[li].p.b.x = w;
  _ = &arr;
  let ü = 1.0;
  let ñ = 2.0;
  out[0].p.a[0] = ü + ñ;
  const big = array<u32, 64>();
  out[1].q[1].a[1] = f32(big[li] + arr[li % 4u]);
}
)"},
};

// Runs a command; returns its exit status and combined output.
std::pair<int, std::string> run(const std::string& command) {
  // Grows with each chunk read below, so the length of the tool's messages isn't limited by the
  // buffer.
  std::string output;
  // The command goes through the shell, which is what makes the redirection work. popen captures
  // standard output only, so without 2>&1 anything a tool writes to standard error would be
  // missing from the failure message.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // A null pipe means the child could not be started at all. The status -1 can't be mistaken for
  // success, as callers compare with 0. A program the shell can't find is a different case: popen
  // succeeds and the shell exits with 127.
  if (pipe == nullptr) return {-1, "popen failed"};
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // Reads until fread returns 0 at the end of the output. With 5000 bytes of output the loop
  // appends 4096, then 904, then stops. Draining the pipe before pclose matters: a child that is
  // still writing would otherwise meet a full or closed pipe.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    // Appends by count because the buffer has no terminating zero, and a short last chunk leaves
    // bytes of the previous one behind it.
    output.append(buffer.data(), n);
  }
  // Waits for the child to finish, so the files it writes are complete when run returns. The value
  // is a wait status, not an exit code, and needs the macros below to decode it.
  const int status = ::pclose(pipe);
  // An exit code of 2, for example, is packed into other bits of the wait status, and WEXITSTATUS
  // brings back the 2. That macro is meaningful only after a normal exit, so a process ended by a
  // signal is reported as -1 instead.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Looks up a tool's path in an environment variable. An unset variable and one set to nothing both
// give an empty string.
std::string tool(const char* variable) {
  const char* path = std::getenv(variable);
  // getenv returns null for an unset variable, and a std::string must not be built from a null
  // pointer.
  return path != nullptr ? path : "";
}

// Holds no members of its own: each test takes its kernel from GetParam and keeps everything else
// local to compile, so tests don't depend on one another or on their order. The parameter is a
// copy of two pointers to string literals, which live as long as the program.
class GlslCompiles : public ::testing::TestWithParam<Kernel> {
 protected:
  // Must return void, because the ASSERT macros leave the function with a plain return. They leave
  // only compile and not the test that called it, which is enough here since the call is all each
  // test body does. The default budget is a value-initialised LoopBudget, used by the two tests
  // that pass none.
  void compile(GlslDialect dialect, const LoopBudget& budget = {}) {
    const std::string validator = tool("GLSLANG_VALIDATOR");
    // An unset variable fails the test rather than skipping it, so a machine without the validator
    // can't show a green run that checked nothing.
    ASSERT_FALSE(validator.empty()) << "GLSLANG_VALIDATOR is not set";
    // Shaders and their SPIR-V go to a directory of this test's own,
    // removed with it whether it passes or not.
    const test_support::ScratchDir dir("shader_glsl_test");
    ASSERT_FALSE(dir.path().empty()) << "no scratch directory";
    // Shared by the checker and by the generator for all entry points. It is declared before the
    // results that are produced with it, so it is destroyed after them.
    Arena arena;
    const CheckResult checked = parse_and_check(GetParam().wgsl, arena);
    // Has to stop the test here, since the code below dereferences checked.module. A failure at
    // this point concerns the kernel's WGSL or the front end, not the generated GLSL.
    ASSERT_TRUE(checked.ok()) << describe(checked.diagnostic);
    // Overrides without a default need a value at pipeline creation.
    const OverrideValue values[] = {{"offset", -3.0}};
    bool has_offset = false;
    // Finds out whether this kernel declares the override that the value above is meant for.
    // OverridesAndConstants does, with "override offset: i32;" and no default; kernels that don't
    // declare it get an empty span below, not a value for a name they lack.
    for (const Override& o : checked.module->overrides) {
      has_offset = has_offset || o.name == "offset";
    }
    // A GLSL compute shader has a single main, so every entry point becomes a shader of its own,
    // selected by its index. FunctionsAndPointers has two, main and second, and so goes through
    // the loop twice.
    for (std::uint32_t e = 0; e < checked.module->entry_points.size(); ++e) {
      const GlslResult g =
          generate_glsl(*checked.module, e, dialect,
                        has_offset ? std::span<const OverrideValue>(values)
                                   : std::span<const OverrideValue>(),
                        budget, arena);
      // A generator failure ends the test, leaving later entry points untried, as there is no text
      // to compile. The compilers' verdicts below use EXPECT instead, so a rejected shader doesn't
      // hide the result for the next entry point.
      ASSERT_TRUE(g.ok()) << describe(g.diagnostic);
      // The index keeps the entry points' files apart: the second one of FunctionsAndPointers gets
      // the stem FunctionsAndPointers1 followed by the dialect's name. The source and the SPIR-V
      // share this stem and differ in their extension.
      const std::string base = (dir / GetParam().name).string() +
                               std::to_string(e) +
                               std::string(dialect_name(dialect));
      // The stream is a temporary, so it is flushed and closed at the end of this statement. That
      // has to happen before the validator starts; a named stream could still hold the text in its
      // buffer while the tool reads the file.
      std::ofstream(base + ".comp") << g.text;
      const bool vulkan = dialect == GlslDialect::kGlsl450;
      std::string command = validator;
      // Names the shader stage as compute. The spaces at both ends separate the option from the
      // tool's path and from whatever follows, which is either the Vulkan options or the source
      // file.
      command += " -S comp ";
      // With a Vulkan target the validator applies Vulkan's rules for GLSL and writes a SPIR-V
      // binary to the file after -o. For GLSL ES these options are left out, so the command only
      // parses and checks the source and its exit status is the whole result.
      if (vulkan)
        command.append("--target-env vulkan1.1 -o ")
            .append(base)
            .append(".spv ");
      command.append(base).append(".comp");
      const auto [status, output] = run(command);
      // Prints the generated shader along with the tool's messages, because those refer to lines
      // of that text and the scratch directory is gone once the test ends.
      EXPECT_EQ(status, 0) << output << "\n" << g.text;
      // A rejected shader leaves no usable SPIR-V, so running the second tool would only add a
      // misleading failure to the one already reported.
      if (vulkan && status == 0) {
        // A second, independent check: the first tool accepts GLSL source, while this one checks
        // the binary made from it against the rules of SPIR-V.
        const auto [valid, message] =
            run(tool("SPIRV_VAL") + " " + base + ".spv");
        EXPECT_EQ(valid, 0) << message;
      }
    }
  }
};

// Stops at the validator's verdict, since this dialect takes the path without SPIR-V.
TEST_P(GlslCompiles, AsGlslEs310) { compile(GlslDialect::kEs310); }
// Takes the longer path, in which the SPIR-V is produced and validated as well.
TEST_P(GlslCompiles, AsGlsl450ForVulkan) { compile(GlslDialect::kGlsl450); }

// With the GPU backends' loop budget: every loop in general form with its
// back-edge counter, and the status buffer where the backends bind it.
constexpr LoopBudget kBackendsBudget = {65000, 4, 8};
// Runs the same kernels, including those without loops. ControlFlow is the hardest on rewritten
// loops: it has a continue inside a switch, a continuing block that ends in break if, and a for
// with an empty header.
TEST_P(GlslCompiles, AsGlslEs310WithALoopBudget) {
  compile(GlslDialect::kEs310, kBackendsBudget);
}
// The budget and the SPIR-V check together, so code added for the budget must also survive
// translation to a valid binary.
TEST_P(GlslCompiles, AsGlsl450ForVulkanWithALoopBudget) {
  compile(GlslDialect::kGlsl450, kBackendsBudget);
}

// Runs each of the four tests once per kernel, so an entry added to kKernels gains four tests with
// no other change. ValuesIn copies the table's entries.
INSTANTIATE_TEST_SUITE_P(Kernels, GlslCompiles, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                           // Replaces GoogleTest's default suffix, the parameter's index, so a
                           // failure reads Kernels/GlslCompiles.AsGlslEs310/ControlFlow rather
                           // than ending in a 3, and a filter on a kernel's name still works after
                           // the table is reordered.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace shader
