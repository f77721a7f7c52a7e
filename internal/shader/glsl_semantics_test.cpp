// The generated GLSL keeps WGSL's meaning where GLSL's differs: each row
// is a kernel and the GLSL it must contain (the construct that carries the
// WGSL semantics) and must not contain (the GLSL operation that would lose
// them). glsl_compile_test.cpp checks that all of it compiles.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

struct Semantics {
  const char* name;
  const char* wgsl;
  GlslDialect dialect;
  std::vector<std::string> contains;
  std::vector<std::string> lacks;
};

constexpr GlslDialect kEs = GlslDialect::kEs310;
constexpr GlslDialect kVk = GlslDialect::kGlsl450;

// One storage buffer of each scalar type, and an entry point around body.
std::string kernel(std::string_view body) {
  return "@group(0) @binding(0) var<storage, read_write> i: array<i32, 4>;\n"
         "@group(0) @binding(1) var<storage, read_write> u: array<u32>;\n"
         "@group(0) @binding(2) var<storage, read_write> f: vec4<f32>;\n"
         "@compute @workgroup_size(1) fn main() {\n" +
         std::string(body) + "\n}\n";
}

class GlslSemantics : public ::testing::TestWithParam<Semantics> {};

TEST_P(GlslSemantics, CarriesWgslMeaning) {
  const Semantics& c = GetParam();
  const std::string text = test_helpers::glsl(c.wgsl, c.dialect);
  ASSERT_FALSE(text.empty());
  for (const std::string& s : c.contains) {
    EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n"
                                               << text;
  }
  for (const std::string& s : c.lacks) {
    EXPECT_EQ(text.find(s), std::string::npos) << "unexpected: " << s << "\n"
                                               << text;
  }
}

const std::string kDivision = kernel("i[0] = i[1] / i[2]; i[3] = i[1] % i[2];");
const std::string kUnsigned = kernel("u[0] = u[1] / u[2]; u[3] = u[1] % u[2];");
const std::string kVectorDivision = kernel(
    "let v = vec2<i32>(i[0], i[1]) / vec2<i32>(i[2], i[3]); i[0] = v.x;");
const std::string kShifts =
    kernel("i[0] = i[1] << u[0]; u[1] = u[2] >> u[3]; u[4] <<= u[5];");
const std::string kFloatRemainder =
    kernel("f = f % vec4<f32>(f.w); f.x %= 2.0;");
const std::string kIndices = kernel(
    "var a = array<f32, 4>(); let k = i[0]; f.x = a[k] + f32(u[k]) + f[u[1]];"
    " f.y = a[2];");
const std::string kSelect = kernel(
    "f.x = select(f.y, f.z, f.w > 0.0);"
    " f = select(f, vec4<f32>(1.0), f.x > 0.0);");
const std::string kBitCounts = kernel(
    "u[0] = countOneBits(u[1]) + firstLeadingBit(u[2]) + "
    "firstTrailingBit(u[3]);"
    " i[0] = countOneBits(i[1]) + firstLeadingBit(i[2]);");
const std::string kBitFields = kernel(
    "u[0] = extractBits(u[1], u[2], u[3]); i[0] = insertBits(i[1], i[2], u[4], "
    "u[5]);");
const std::string kConversions = kernel(
    "i[0] = i32(f.x); u[0] = u32(f.y); f.z = f32(i[1]); u[1] = u32(i[2]);");
const std::string kFma = kernel("f.x = fma(f.y, f.z, f.w);");
const std::string kBoolOps = kernel(
    "let a = f.x > 0.0; let b = f.y > 0.0; let c = a & b; let d = a | b;"
    " if (c || d) { f.x = 1.0; }");
const std::string kLengths = kernel("u[0] = arrayLength(&u);");

const char* const kAtomics = R"(
@group(0) @binding(0) var<storage, read_write> a: atomic<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() {
  atomicStore(&a, 1u);
  out[0] = atomicLoad(&a);
  out[1] = atomicSub(&a, 3u);
  let r = atomicCompareExchangeWeak(&a, 4u, 5u);
  out[2] = r.old_value + u32(r.exchanged);
}
)";

const char* const kTextures = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(1) @binding(3) var dst: texture_storage_2d<rgba8unorm, write>;
@group(1) @binding(4) var ids: texture_storage_2d<r32uint, write>;
@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) g: vec3<u32>) {
  textureStore(dst, g.xy, textureLoad(src, g.xy, 0));
  textureStore(ids, g.xy, vec4<u32>(textureDimensions(src), 0u, 0u));
}
)";

const char* const kWorkgroup = R"(
var<workgroup> tile: array<f32, 8>;
var<private> seed: u32 = 7u;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) li: u32) {
  tile[li] = f32(seed);
  workgroupBarrier();
  out[li] = tile[7u - li];
}
)";

// A piece with more elements than the 12 invocations (and not a multiple
// of 12), one with fewer, a 3-D array, a structure of an array and a
// scalar, an atomic, one of more than 32 rounds and one of exactly 12.
const char* const kWorkgroupShapes = R"(
struct Cell { vals: array<vec2<u32>, 3>, count: atomic<i32> }
var<workgroup> big: array<u32, 13>;
var<workgroup> small: array<f32, 5>;
var<workgroup> cube: array<array<array<i32, 3>, 4>, 5>;
var<workgroup> cells: array<Cell, 2>;
var<workgroup> total: atomic<u32>;
var<workgroup> wide: array<u32, 400>;
var<workgroup> row: array<bool, 12>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(3, 2, 2) fn main(@builtin(local_invocation_index) li: u32) {
  out[li] = big[li] + u32(small[li]) + u32(cube[li][li][li]) +
            cells[li].vals[li].y + u32(atomicLoad(&cells[li].count)) +
            atomicLoad(&total) + wide[li] + u32(row[li]);
}
)";

const char* const kOverrides = R"(
override width: u32 = 4u;
@id(2) override scale: f32;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(width) fn main() { out[0] = scale * f32(width); }
)";

const char* const kLoops = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() {
  var k = 0u;
  loop {
    if (k == 3u) { continue; }
    out[k] = k;
    continuing {
      k += 1u;
      break if k >= 8u;
    }
  }
}
)";

const char* const kNames = R"(
struct texture { gl_Position: f32, a__b: f32, sampler2D: f32 }
@group(0) @binding(0) var<storage, read_write> output: texture;
fn main_(float_: f32) -> f32 { let int = float_; return int; }
@compute @workgroup_size(1) fn main() { output.a__b = main_(output.gl_Position); }
)";

INSTANTIATE_TEST_SUITE_P(
    Cases, GlslSemantics,
    ::testing::Values(
        // x / 0 is x, MIN / -1 is MIN, x % 0 and MIN % -1 are 0; GLSL's %
        // is undefined for negative operands, so it is not used.
        Semantics{
            "SignedDivision",
            kDivision.c_str(),
            kEs,
            {"h_div(",
             "(b == 0 || (a == (-2147483647 - 1) && b == -1)) ? a : a / b",
             "0 : a - b * (a / b)"},
            {" % "}},
        Semantics{"UnsignedDivision",
                  kUnsigned.c_str(),
                  kVk,
                  {"b == 0u ? a : a / b", "b == 0u ? 0u : a % b"},
                  {}},
        Semantics{"VectorDivision",
                  kVectorDivision.c_str(),
                  kEs,
                  {"ivec2 h_div(ivec2 a, ivec2 b)", "h_div(a.x, b.x)",
                   "int h_div(int a, int b)"},
                  {}},
        Semantics{"ShiftsMaskTheCount",
                  kShifts.c_str(),
                  kEs,
                  {" << (", " >> (", "& 31u))", "<<= ("},
                  {}},
        Semantics{"FloatRemainderTruncates",
                  kFloatRemainder.c_str(),
                  kVk,
                  {"a - b * trunc(a / b)", "h_assign_4("},
                  {" mod("}},
        // Fixed arrays, runtime-sized arrays and vectors: clamped indices.
        Semantics{"IndicesAreClamped",
                  kIndices.c_str(),
                  kEs,
                  {"[min(uint(max(l1_k, 0)), 3u)]",
                   "[min(uint(max(l1_k, 0)), uint(g1_u.v.length()) - 1u)]",
                   "[min(g1_u.v[", "), 3u)]", "l0_a[2]"},
                  {}},
        // select(f, t, c) is t where c holds: GLSL's mix(f, t, c).
        Semantics{"SelectArgumentOrder",
                  kSelect.c_str(),
                  kEs,
                  {"mix(g2_f.v.y, g2_f.v.z, (g2_f.v.w > 0.0))",
                   "mix(g2_f.v, vec4(1.0, 1.0, 1.0, 1.0), bvec4("},
                  {" ? "}},
        Semantics{"BitCountsKeepTheOperandType",
                  kBitCounts.c_str(),
                  kEs,
                  {"uint(bitCount(", "uint(findMSB(", "uint(findLSB(",
                   "(bitCount(g0_i.v"},
                  {}},
        Semantics{
            "BitFieldsClampOffsetAndCount",
            kBitFields.c_str(),
            kVk,
            {"uint o = min(offset, 32u);", "uint c = min(count, 32u - o);",
             "bitfieldExtract(e, int(o), int(c))",
             "bitfieldInsert(e, newbits, int(o), int(c))"},
            {}},
        // Saturated, NaN to 0 (GLSL leaves clamp of a NaN undefined), and
        // the integer 0 to +0.0 whatever the driver folds float(int(x)) to.
        Semantics{"FloatToIntegerSaturatesNanToZero",
                  kConversions.c_str(),
                  kEs,
                  {"h_f2i(g2_f.v.x)", "h_f2u(g2_f.v.y)", "h_i2f(g0_i.v[1])",
                   "isnan(x) ? 0 : int(clamp(x, -2147483648.0, 2147483520.0))",
                   "x > 0.0 ? uint(min(x, 4294967040.0)) : 0u",
                   "i == 0 ? 0.0 : float(i)"},
                  {"int(clamp(g2_f", "float(g0_i"}},
        Semantics{"NoFmaInGlslEs", kFma.c_str(), kEs, {") * ("}, {"fma("}},
        Semantics{"FmaInGlsl450", kFma.c_str(), kVk, {"fma("}, {}},
        // & and | on bool evaluate both sides.
        Semantics{"BoolAndOrEvaluateBothSides",
                  kBoolOps.c_str(),
                  kEs,
                  {"bool(uint(l0_a) & uint(l1_b))",
                   "bool(uint(l0_a) | uint(l1_b))", "(l2_c || l3_d)"},
                  {}},
        Semantics{"ArrayLength",
                  kLengths.c_str(),
                  kEs,
                  {"uint(g1_u.v.length())"},
                  {}},
        Semantics{
            "AtomicsWithoutGlslEquivalents",
            kAtomics,
            kEs,
            {"atomicExchange(g0_a.v, 1u)", "atomicOr(g0_a.v, 0u)",
             "atomicAdd(g0_a.v, 0u - (3u))", "atomicCompSwap(g0_a.v, 4u, 5u)",
             "(old_value, old_value == comparand)"},
            {}},
        Semantics{
            "TexturesEs",
            kTextures,
            kEs,
            {"layout(binding = 0) uniform highp sampler2D g0_src;",
             "layout(rgba8, binding = 0) writeonly uniform highp image2D",
             "layout(r32ui, binding = 1) writeonly uniform highp uimage2D",
             "texelFetch(t, clamp(c, ivec2(0), last), l)", "imageStore(",
             "uvec2(textureSize(g0_src, 0))"},
            {}},
        Semantics{
            "TexturesVulkan",
            kTextures,
            kVk,
            {"GL_EXT_samplerless_texture_functions",
             "layout(set = 0, binding = 0) uniform texture2D g0_src;",
             "layout(set = 1, binding = 3, rgba8) writeonly uniform image2D",
             "textureQueryLevels(t)"},
            {}},
        // Workgroup memory starts at zero, private variables at their
        // initializer. Each invocation zeroes its own elements in place:
        // no invocation stores a whole array, none through a function.
        Semantics{"MemoryStartsInitialised",
                  kWorkgroup,
                  kEs,
                  {"shared float[8] g0_tile;",
                   "\n  g0_tile[gl_LocalInvocationIndex] = 0.0;\n",
                   "g1_seed = 7u;", "memoryBarrierShared(); barrier();"},
                  {"h_zero_", "g0_tile = ", "gl_LocalInvocationIndex == 0u"}},
        // Each piece of every shape gets its elements' share from each of
        // the 12 invocations: one store a round of 12 elements, guarded
        // where the round reaches past the piece's count; beyond 32 rounds
        // a loop of 32 stores an iteration. Each array's index comes from
        // the element number.
        Semantics{
            "WorkgroupMemoryZeroedInShares",
            kWorkgroupShapes,
            kVk,
            {"\n  g0_big[gl_LocalInvocationIndex] = 0u;\n",
             std::string("\n  if (gl_LocalInvocationIndex + 12u < 13u) { ") +
                 "g0_big[gl_LocalInvocationIndex + 12u] = 0u; }\n",
             std::string("\n  if (gl_LocalInvocationIndex < 5u) { ") +
                 "g1_small[gl_LocalInvocationIndex] = 0.0; }\n",
             std::string("\n  g2_cube[gl_LocalInvocationIndex / 12u]") +
                 "[gl_LocalInvocationIndex / 3u % 4u]" +
                 "[gl_LocalInvocationIndex % 3u] = 0;\n",
             std::string("\n  g2_cube[(gl_LocalInvocationIndex + 48u) / 12u]") +
                 "[(gl_LocalInvocationIndex + 48u) / 3u % 4u]" +
                 "[(gl_LocalInvocationIndex + 48u) % 3u] = 0;\n",
             std::string("\n  if (gl_LocalInvocationIndex < 6u) { ") +
                 "g3_cells[gl_LocalInvocationIndex / 3u].m0_vals" +
                 "[gl_LocalInvocationIndex % 3u] = uvec2(0u); }\n",
             std::string("\n  if (gl_LocalInvocationIndex < 2u) { ") +
                 "g3_cells[gl_LocalInvocationIndex].m1_count = 0; }\n",
             "\n  if (gl_LocalInvocationIndex < 1u) { g4_total = 0u; }\n",
             std::string("\n  for (uint h_z = gl_LocalInvocationIndex; ") +
                 "h_z < 400u; h_z += 384u) {\n    g5_wide[h_z] = 0u;\n" +
                 "    if (h_z + 12u < 400u) { g5_wide[h_z + 12u] = 0u; }\n",
             std::string("    if (h_z + 372u < 400u) { ") +
                 "g5_wide[h_z + 372u] = 0u; }\n  }\n",
             std::string("\n  g6_row[gl_LocalInvocationIndex] = false;\n") +
                 "  memoryBarrierShared();\n  barrier();\n"},
            {"h_zero_", "h_loops", "g2_cube[gl_LocalInvocationIndex + 12u]",
             "if (gl_LocalInvocationIndex + 48u", "h_z + 384u"}},
        Semantics{"LoopContinuingRunsOnContinue",
                  kLoops,
                  kVk,
                  {"for (;;) {",
                   "l0_k += 1u;\n        if ((l0_k >= 8u)) { break; }\n"
                   "        continue;"},
                  {}},
        // Every WGSL name gets a prefix that no GLSL name has.
        Semantics{"NamesCannotCollide",
                  kNames,
                  kEs,
                  {"struct S", "_texture {", "m0_gl_Position", "m1_a_b",
                   "f0_main_(float p0_float_)", "l0_int"},
                  {"__", " texture {", " gl_Position;"}}),
    [](const ::testing::TestParamInfo<Semantics>& info) {
      return std::string(info.param.name);
    });

// The lines of the entry point's body.
std::vector<std::string> main_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = text.find("void main() {\n");
  if (at == std::string::npos) return lines;
  at += 14;
  std::size_t end = text.find('\n', at);
  while (end != std::string::npos) {
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
    end = text.find('\n', at);
  }
  return lines;
}

// Every invocation zeroes its share of workgroup memory, and each must
// finish before any other reads or writes it: a barrier sits right after
// the last zeroing store, ahead of the entry point's first statement, also
// where the shader itself has no barrier, and whether the stores are
// plain, guarded (fewer elements than invocations) or a loop (more).
TEST(GlslWorkgroupMemory, ZeroingIsFollowedByABarrier) {
  const char* const kNoUserBarrier = R"(
var<workgroup> tile: array<u32, 8>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) li: u32) {
  tile[li] = li;
  out[li] = tile[li];
}
)";
  const char* const kMoreThanInvocations = R"(
var<workgroup> tile: array<u32, 21>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  out[li] = tile[li * 5u];
  tile[li] = li;
}
)";
  const char* const kManyRounds = R"(
var<workgroup> tile: array<u32, 300>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  out[li] = tile[li * 70u];
}
)";
  const char* const kFewerThanInvocations = R"(
var<workgroup> tile: array<u32, 3>;
var<workgroup> other: array<u32, 40>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(32) fn main(@builtin(local_invocation_index) li: u32) {
  out[li] = tile[li] + other[li];
}
)";
  for (const char* wgsl : {kWorkgroup, kNoUserBarrier, kMoreThanInvocations,
                           kManyRounds, kFewerThanInvocations}) {
    for (const GlslDialect dialect : {kEs, kVk}) {
      const std::string text = test_helpers::glsl(wgsl, dialect);
      const std::vector<std::string> lines = main_lines(text);
      // The zeroing stores come first (in loops or not), then the barrier,
      // then the first line of the entry point's own that touches
      // workgroup memory.
      std::size_t last_zeroing = lines.size();
      std::size_t first_use = lines.size();
      for (std::size_t i = 0; i < lines.size() && first_use == lines.size();
           ++i) {
        const std::string& l = lines[i];
        const bool touches = l.find("g0_tile") != std::string::npos ||
                             l.find("g1_other") != std::string::npos;
        const bool zeroing = l.find("] = 0u;") != std::string::npos ||
                             l.find("] = 0.0;") != std::string::npos;
        if (touches && zeroing) last_zeroing = i;
        if (touches && !zeroing) first_use = i;
      }
      ASSERT_LT(last_zeroing, lines.size()) << text;
      ASSERT_LT(first_use, lines.size()) << text;
      std::size_t barrier = last_zeroing + 1;
      // A zeroing loop's end.
      if (barrier < lines.size() && lines[barrier] == "  }") ++barrier;
      ASSERT_LT(barrier + 1, first_use) << text;
      EXPECT_EQ(lines[barrier], "  memoryBarrierShared();") << text;
      EXPECT_EQ(lines[barrier + 1], "  barrier();") << text;
    }
  }
}

// The zeroing loops are the generator's, bounded by constants: they count
// no back-edges against a loop budget, as the interpreter's zeroing runs no
// loop at all (compute_loop_budget_test.cpp runs a kernel that zeroes at
// the budget's edge).
TEST(GlslWorkgroupMemory, ZeroingTakesNoPartInTheLoopBudget) {
  const char* const wgsl = R"(
var<workgroup> tile: array<u32, 4000>;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  for (var i = 0u; i < 4u; i++) { out[li] += tile[li * 4u + i]; }
}
)";
  Arena arena;
  const Module* m = test_helpers::checked(wgsl, arena);
  ASSERT_NE(m, nullptr);
  const LoopBudget budget = {65000, 4, 8};
  for (const GlslDialect dialect : {kEs, kVk}) {
    const GlslResult g = generate_glsl(*m, 0, dialect, {}, budget, arena);
    ASSERT_TRUE(g.ok()) << test_helpers::describe(g.diagnostic);
    const std::string text(g.text);
    const std::size_t zeroing = text.find(
        "\n  for (uint h_z = gl_LocalInvocationIndex; h_z < 4000u; "
        "h_z += 128u) {\n    g0_tile[h_z] = 0u;\n");
    ASSERT_NE(zeroing, std::string::npos) << text;
    const std::size_t barrier = text.find("  barrier();\n", zeroing);
    ASSERT_NE(barrier, std::string::npos) << text;
    const std::string zeroing_text = text.substr(zeroing, barrier - zeroing);
    EXPECT_EQ(zeroing_text.find("h_loops"), std::string::npos) << text;
    EXPECT_EQ(zeroing_text.find("h_status"), std::string::npos) << text;
    // The shader's own loop still counts.
    EXPECT_NE(text.find("h_loops++;", barrier), std::string::npos) << text;
  }
}

TEST(GlslOverrides, ValuesAreSubstitutedAtGeneration) {
  const OverrideValue values[] = {{"width", 16.0}, {"2", 0.25}};
  const std::string text =
      test_helpers::glsl(kOverrides, GlslDialect::kEs310, values);
  EXPECT_NE(text.find("local_size_x = 16"), std::string::npos) << text;
  EXPECT_NE(text.find("(0.25 * float(16u))"), std::string::npos) << text;
}

TEST(GlslOverrides, AMissingValueIsAnError) {
  Arena arena;
  const Module* m = test_helpers::checked(kOverrides, arena);
  ASSERT_NE(m, nullptr);
  const GlslResult g = generate_glsl(*m, 0, GlslDialect::kEs310, {}, arena);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.diagnostic.message(),
            "override 'scale' has no value and no default");
}

// Sizes GLSL compilers refuse are a diagnostic, never a shader that fails
// to compile; an override may be what makes a dimension too large.
TEST(GlslWorkgroupSize, BeyondWhatGlslAcceptsIsAnError) {
  struct Case {
    const char* wgsl;
    std::span<const OverrideValue> values;
    const char* message;
  };
  static constexpr OverrideValue kWide[] = {{"w", 2000.0}};
  const Case cases[] = {
      {"@compute @workgroup_size(1025) fn main() {}",
       {},
       "not supported: workgroup size 1025 in x (GLSL allows at most 1024)"},
      {"@compute @workgroup_size(1, 1, 65) fn main() {}",
       {},
       "not supported: workgroup size 65 in z (GLSL allows at most 64)"},
      {"override w: u32 = 2; @compute @workgroup_size(1, w) fn main() {}",
       kWide,
       "not supported: workgroup size 2000 in y (GLSL allows at most 1024)"},
  };
  for (const Case& c : cases) {
    Arena arena;
    const Module* m = test_helpers::checked(c.wgsl, arena);
    ASSERT_NE(m, nullptr) << c.wgsl;
    for (GlslDialect d : {GlslDialect::kEs310, GlslDialect::kGlsl450}) {
      const GlslResult g = generate_glsl(*m, 0, d, c.values, arena);
      ASSERT_FALSE(g.ok()) << c.wgsl;
      EXPECT_EQ(g.diagnostic.message(), c.message) << c.wgsl;
    }
  }
  Arena arena;
  const Module* m = test_helpers::checked(
      "@compute @workgroup_size(1024, 1, 64) fn main() {}", arena);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(generate_glsl(*m, 0, GlslDialect::kEs310, {}, arena).ok());
}

TEST(GlslHeaders, VersionPrecisionAndBindingsPerTarget) {
  const char* const wgsl =
      "@group(1) @binding(2) var<storage, read> a: array<f32>;\n"
      "@group(0) @binding(7) var<storage, read_write> b: array<f32>;\n"
      "@group(3) @binding(0) var<uniform> c: vec4<f32>;\n"
      "@compute @workgroup_size(2, 3, 4) fn main() { b[0] = a[0] + c.x; }";
  const std::string es = test_helpers::glsl(wgsl, GlslDialect::kEs310);
  EXPECT_EQ(es.rfind("#version 310 es\nprecision highp float;\n"
                     "precision highp int;\n",
                     0),
            0u)
      << es;
  EXPECT_NE(es.find("layout(local_size_x = 2, local_size_y = 3, "
                    "local_size_z = 4) in;"),
            std::string::npos);
  // OpenGL ES numbers each class from 0 in (group, binding) order.
  EXPECT_NE(es.find("layout(std430, binding = 0) buffer B1_b"),
            std::string::npos)
      << es;
  EXPECT_NE(es.find("layout(std430, binding = 1) readonly buffer B0_a"),
            std::string::npos);
  EXPECT_NE(es.find("layout(std140, binding = 0) uniform B2_c"),
            std::string::npos);
  const std::string vk = test_helpers::glsl(wgsl, GlslDialect::kGlsl450);
  EXPECT_EQ(vk.rfind("#version 450\n", 0), 0u);
  EXPECT_NE(vk.find("layout(std430, set = 1, binding = 2) readonly buffer"),
            std::string::npos)
      << vk;
  EXPECT_NE(vk.find("layout(std140, set = 3, binding = 0) uniform"),
            std::string::npos);
}

}  // namespace
}  // namespace shader
