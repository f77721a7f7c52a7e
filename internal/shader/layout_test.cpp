// Memory layout and reflection, against values worked out by hand from
// WGSL's layout rules: AlignOf/SizeOf of vectors (vec3 aligned to 16),
// array strides, member offsets, structure sizes, and the bindings an entry
// point reports (with GL binding points per resource class).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// Checks the layouts and reflection data computed for checked WGSL modules against literal
// expected values. The two parameterized suites build a small module for each table row and
// compare one type's alignment, size, and member offsets or stride. The reflection tests look at
// entry points instead: their bindings, their functions, and the overrides that feed the workgroup
// size. Modules are built through test_helpers::checked with an Arena local to the test, and a
// null result ends the test before anything is read from it. Override tests run in two stages,
// since the values from resolve_overrides are the input of evaluate_workgroup_size.
const Type* find_struct(const Module& m, std::string_view name) {
  for (const Type& t : m.types) {
    // The result points into the module's own type list, so it is usable only while the module is.
    // A name with no matching structure gives null, which callers have to check.
    if (t.kind == TypeKind::kStruct && t.name == name) return &t;
  }
  return nullptr;
}

// One row of the structure table. The name serves twice, as the structure to look up and as the
// suffix of the test's name, so it must match the declaration in wgsl exactly. The offsets stand
// in declaration order, one for each member.
struct StructLayout {
  const char* name;
  const char* wgsl;  // declares the structure `name`
  std::uint32_t align;
  std::uint32_t size;
  std::vector<std::uint32_t> offsets;
};

class StructLayouts : public ::testing::TestWithParam<StructLayout> {};

TEST_P(StructLayouts, MatchWgslRules) {
  const StructLayout& c = GetParam();
  Arena arena;
  const Module* m = test_helpers::checked(c.wgsl, arena);
  ASSERT_NE(m, nullptr);
  // Looked up by name because a row may declare helper structures as well: in the Out row, In
  // comes first and must not be the one measured.
  const Type* s = find_struct(*m, c.name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->align, c.align);
  EXPECT_EQ(s->size, c.size);
  // Fatal on a mismatch, because the loop below takes its bound from the expected offsets and
  // would otherwise index past the members.
  ASSERT_EQ(s->members.size(), c.offsets.size());
  for (std::size_t i = 0; i < c.offsets.size(); ++i) {
    EXPECT_EQ(s->members[i].offset, c.offsets[i]) << "member " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructLayouts,
    ::testing::Values(
        // a@0; vec3 aligned to 16 at 16, 12 bytes; c right after it at 28.
        StructLayout{"Vec3Padding",
                     "struct Vec3Padding { a: f32, b: vec3<f32>, c: f32 }",
                     16,
                     32,
                     {0, 16, 28}},
        // vec2 8/8, vec3 16/12 at 16, vec4 at 32, u32 at 48; size rounds
        // 52 up to 64.
        StructLayout{"Vectors",
                     "struct Vectors { a: vec2<f32>, b: vec3<u32>, c: "
                     "vec4<i32>, d: u32 }",
                     16,
                     64,
                     {0, 16, 32, 48}},
        // array<vec3<f32>, 3>: stride 16, 48 bytes; y at 48; size 64.
        StructLayout{"ArrayOfVec3",
                     "struct ArrayOfVec3 { x: array<vec3<f32>, 3>, y: f32 }",
                     16,
                     64,
                     {0, 48}},
        // In is 16/16; Out: a@0, i@16, b@32, size 48.
        StructLayout{"Out",
                     "struct In { v: vec3<f32> }\n"
                     "struct Out { a: u32, i: In, b: u32 }",
                     16,
                     48,
                     {0, 16, 32}},
        // Runtime-sized: data aligned to 8 at 8; counted as one element,
        // the size is 16.
        StructLayout{"Runtime",
                     "struct Runtime { n: u32, data: array<vec2<f32>> }",
                     8,
                     16,
                     {0, 8}},
        // Atomics are 4/4: bins at 4, four of them, size 20.
        StructLayout{"Histogram",
                     "struct Histogram { count: atomic<u32>, bins: "
                     "array<atomic<u32>, 4> }",
                     4,
                     20,
                     {0, 4}},
        // array<array<vec2<f32>, 3>, 2>: inner stride 8 (24 bytes), outer
        // stride 24 (48 bytes); then a vec3 at 48.
        StructLayout{
            "Nested",
            "struct Nested { g: array<array<vec2<f32>, 3>, 2>, v: vec3<f32> }",
            16,
            64,
            {0, 48}},
        // A valid uniform layout: the array and the structure start at
        // multiples of 16 and d is 16 bytes past c; size 68 rounds to 80.
        StructLayout{"Uniform",
                     "struct In { v: vec3<f32> }\n"
                     "struct Uniform { a: vec4<f32>, b: array<vec4<f32>, 2>, "
                     "c: In, d: f32 }\n"
                     "@group(0) @binding(0) var<uniform> u: Uniform;",
                     16,
                     80,
                     {0, 16, 48, 64}}),
    [](const ::testing::TestParamInfo<StructLayout>& info) {
      // GoogleTest wants parameter names that are unique within the suite and made of letters,
      // digits and underscores, so a new row's structure name has to fit that too.
      return std::string(info.param.name);
    });

// One row of the array table. The stride is the element's size rounded up to its alignment, and
// the size is the count times the stride: a vec3<u32> takes 12 bytes, rounded up to 16, so two of
// them take 32.
struct ArrayLayout {
  const char* name;
  const char* type;
  std::uint32_t align;
  std::uint32_t stride;
  std::uint32_t size;
};

class ArrayLayouts : public ::testing::TestWithParam<ArrayLayout> {};

TEST_P(ArrayLayouts, MatchWgslRules) {
  const ArrayLayout& c = GetParam();
  Arena arena;
  // The array is the type of a module variable, so no enclosing structure adds its own alignment
  // or padding. It is the sole declaration, which is why globals[0] below is the right one.
  const std::string text = std::string("var<private> x: ") + c.type + ";";
  const Module* m = test_helpers::checked(text, arena);
  ASSERT_NE(m, nullptr);
  const Type& t = m->type(m->globals[0].type);
  EXPECT_EQ(t.align, c.align);
  EXPECT_EQ(t.stride, c.stride);
  EXPECT_EQ(t.size, c.size);
}

// OfArrays shows that nested arrays gain no extra padding: the inner array<f32, 3> is 12 bytes
// aligned to 4, so the outer stride stays 12 and two elements take 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayLayouts,
    ::testing::Values(ArrayLayout{"Floats", "array<f32, 5>", 4, 4, 20},
                      ArrayLayout{"Vec2", "array<vec2<i32>, 3>", 8, 8, 24},
                      ArrayLayout{"Vec3", "array<vec3<u32>, 2>", 16, 16, 32},
                      ArrayLayout{"Vec4", "array<vec4<f32>, 2>", 16, 16, 32},
                      ArrayLayout{"OfArrays", "array<array<f32, 3>, 2>", 4, 12,
                                  24}),
    [](const ::testing::TestParamInfo<ArrayLayout>& info) {
      return std::string(info.param.name);
    });

// Shared by the next two tests, so an edit here can change the expectations of both. The bindings
// are declared out of group and binding order, which makes the sorting observable, and the
// overrides' order fixes their indices.
constexpr const char* kResources = R"(
struct Params { scale: f32, count: u32 }
struct Particles { header: vec4<f32>, items: array<vec3<f32>> }
@group(0) @binding(2) var<storage, read_write> particles: Particles;
@group(0) @binding(0) var<uniform> params: Params;
@group(1) @binding(0) var<storage, read> weights: array<f32>;
@group(0) @binding(5) var color: texture_2d<f32>;
@group(2) @binding(1) var target_image: texture_storage_2d<r32uint, write>;
@group(2) @binding(0) var<uniform> more: vec4<u32>;
@group(3) @binding(0) var<storage, read> unused: array<u32>;
var<workgroup> tile: array<f32, 10>;
var<workgroup> flag: u32;
@id(3) override tile_x: u32 = 8;
override gain = 2.0;
@compute @workgroup_size(tile_x, 2)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  tile[gid.x % 10u] = weights[gid.x] * params.scale + f32(more.x);
  flag = 1u;
  particles.items[gid.x] = textureLoad(color, gid.xy, 0).xyz * gain;
  textureStore(target_image, gid.xy, vec4<u32>(params.count));
}
@compute @workgroup_size(1)
fn other() { _ = unused[0]; }
)";

// The order is by group, then by binding. GL binding points are numbered from 0 separately in each
// class, following that order: the storage buffers at (0, 2) and (1, 0) get 0 and 1, and so do the
// uniform buffers at (0, 0) and (2, 0).
TEST(Reflection, BindingsSortedWithKindsSizesAndGlBindingPoints) {
  Arena arena;
  const Module* m = test_helpers::checked(kResources, arena);
  ASSERT_NE(m, nullptr);
  const std::uint32_t e = find_entry_point(*m, "main");
  ASSERT_NE(e, kNone);
  const std::span<const ResourceBinding> b = m->entry_points[e].bindings;
  // Fatal, because the loop runs to b.size() and reads the same index from the six expected rows.
  ASSERT_EQ(b.size(), 6u);  // `unused` belongs to the other entry point
  // The last two numbers of the middle group describe a runtime-sized array and are both 0 where
  // there is none. An offset of 0 alone does not mean that: weights is itself such an array, with
  // offset 0 and stride 4.
  struct Row {
    std::uint32_t group, binding;
    ResourceKind kind;
    std::uint32_t min_size, rt_offset, rt_stride;
    GlBindingClass gl;
    std::uint32_t gl_binding;
  };
  const Row rows[] = {
      // Params: 4 + 4 bytes.
      {0, 0, ResourceKind::kUniformBuffer, 8, 0, 0,
       GlBindingClass::kUniformBuffer, 0},
      // Particles: items at 16, stride 16, one element: 32.
      {0, 2, ResourceKind::kStorageBufferReadWrite, 32, 16, 16,
       GlBindingClass::kShaderStorageBuffer, 0},
      {0, 5, ResourceKind::kTexture2d, 0, 0, 0, GlBindingClass::kTextureUnit,
       0},
      {1, 0, ResourceKind::kStorageBufferRead, 4, 0, 4,
       GlBindingClass::kShaderStorageBuffer, 1},
      {2, 0, ResourceKind::kUniformBuffer, 16, 0, 0,
       GlBindingClass::kUniformBuffer, 1},
      {2, 1, ResourceKind::kStorageTexture2d, 0, 0, 0,
       GlBindingClass::kImageUnit, 0},
  };
  for (std::size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b[i].group, rows[i].group);
    EXPECT_EQ(b[i].binding, rows[i].binding);
    EXPECT_EQ(b[i].kind, rows[i].kind);
    EXPECT_EQ(b[i].min_binding_size, rows[i].min_size);
    EXPECT_EQ(b[i].runtime_array_offset, rows[i].rt_offset);
    EXPECT_EQ(b[i].runtime_array_stride, rows[i].rt_stride);
    EXPECT_EQ(b[i].gl_class, rows[i].gl);
    EXPECT_EQ(b[i].gl_binding, rows[i].gl_binding);
  }
  // These indices are positions after sorting: 5 is target_image, 3 is weights and 1 is particles.
  EXPECT_EQ(b[5].format, TexelFormat::kR32uint);
  EXPECT_EQ(b[3].access, AccessMode::kRead);
  EXPECT_EQ(b[1].access, AccessMode::kReadWrite);
  // 40 bytes of tile and 4 of flag, each rounded up to 16.
  EXPECT_EQ(m->entry_points[e].workgroup_storage_size, 48u + 16u);
}

TEST(Reflection, WorkgroupSizeAndOverrides) {
  Arena arena;
  const Module* m = test_helpers::checked(kResources, arena);
  ASSERT_NE(m, nullptr);
  // Overrides are indexed in declaration order below, tile_x first and gain second.
  ASSERT_EQ(m->overrides.size(), 2u);
  EXPECT_EQ(m->overrides[0].name, "tile_x");
  EXPECT_EQ(m->overrides[0].id, 3u);
  EXPECT_EQ(m->overrides[0].type, kU32Type);
  EXPECT_EQ(m->overrides[1].name, "gain");
  // An override without an @id reports kNone rather than a number made up for it.
  EXPECT_EQ(m->overrides[1].id, kNone);
  // gain declares no type; its initializer 2.0 is an abstract float, which becomes f32.
  EXPECT_EQ(m->overrides[1].type, kF32Type);
  // The kind is asserted first because the next line reads the constant through a pointer.
  ASSERT_EQ(m->overrides[1].initializer->kind, ExprKind::kConstant);
  EXPECT_EQ(m->overrides[1].initializer->constant->f, 2.0);

  const std::uint32_t e = find_entry_point(*m, "main");
  const EntryPoint& entry = m->entry_points[e];
  // The first dimension depends on tile_x, so it is kept as an expression until override values
  // are known, while the literal 2 is already a value.
  EXPECT_NE(entry.workgroup_size[0].expr, nullptr);
  EXPECT_EQ(entry.workgroup_size[1].value, 2u);
  // Keyed by @id where there is one, by name otherwise.
  const OverrideValue given[] = {{"3", 16.0}, {"gain", 0.5}};
  const OverrideResult values = resolve_overrides(*m, given, arena);
  ASSERT_TRUE(values.ok()) << test_helpers::describe(values.diagnostic);
  // tile_x was given as 16 under its id "3", so the size is 16 by 2, and the third dimension, left
  // out of the attribute, is 1.
  const WorkgroupSizeResult size =
      evaluate_workgroup_size(*m, e, values.values);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.size[0], 16u);
  EXPECT_EQ(size.size[1], 2u);
  EXPECT_EQ(size.size[2], 1u);
  // With nothing given, tile_x falls back to its initializer, and the first dimension becomes 8.
  const OverrideResult defaults = resolve_overrides(*m, {}, arena);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(evaluate_workgroup_size(*m, e, defaults.values).size[0], 8u);
}

// n has no default and k has an @id, so the cases can cover a missing value, a negative and a
// fractional one for a u32, and a wrong key. k must be addressed as "1", so giving it by name is
// an error even though n is valid in that case.
TEST(Reflection, OverrideValuesAreChecked) {
  Arena arena;
  const Module* m = test_helpers::checked(
      "override n: u32;\n@id(1) override k: i32 = 1;\n"
      "@compute @workgroup_size(n) fn main() {}",
      arena);
  ASSERT_NE(m, nullptr);
  struct Case {
    std::vector<OverrideValue> given;
    const char* message;
  };
  const Case cases[] = {
      {{}, "override 'n' has no value and no default"},
      {{{"n", -1.0}}, "override 'n': out of range for 'u32'"},
      {{{"n", 1.5}}, "override 'n': not a whole number"},
      {{{"n", 4.0}, {"k", 2.0}}, "no override is called 'k'"},
      {{{"n", 0.0}}, "@workgroup_size values must be at least 1"},
  };
  for (const Case& c : cases) {
    const OverrideResult values = resolve_overrides(*m, c.given, arena);
    // Holds the first stage's message, and is replaced by the second stage's only if the overrides
    // resolved. Each case can therefore expect an error from either stage; n = 0 fits a u32 yet is
    // no valid workgroup size.
    std::string message(values.diagnostic.message());
    if (values.ok()) {
      const WorkgroupSizeResult size =
          evaluate_workgroup_size(*m, 0, values.values);
      message = size.diagnostic.message();
    }
    EXPECT_EQ(message, c.message);
  }
}

// leaf is reached both from main and through middle but must be listed once, ahead of both
// callers. unused is called by nobody and must not appear.
TEST(Reflection, EntryPointsListFunctionsCalleesFirst) {
  Arena arena;
  const Module* m = test_helpers::checked(
      "fn leaf() -> u32 { return 1u; }\n"
      "fn middle() -> u32 { return leaf() + 1u; }\n"
      "fn unused() {}\n"
      "@compute @workgroup_size(1) fn main() { _ = middle() + leaf(); }",
      arena);
  ASSERT_NE(m, nullptr);
  const EntryPoint& e = m->entry_points[0];
  std::vector<std::string_view> names;
  for (const std::uint32_t f : e.functions)
    names.push_back(m->functions[f].name);
  // Comparing whole vectors checks the order, the absence of duplicates and the absence of unused
  // in one step.
  EXPECT_EQ(names, (std::vector<std::string_view>{"leaf", "middle", "main"}));
}

}  // namespace
}  // namespace shader
