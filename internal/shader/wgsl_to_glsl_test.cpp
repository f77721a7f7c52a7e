/*
 * Checks the WGSL to GLSL ES name lookups from both sides: listed names must give the exact GLSL
 * spelling, and names that need more than a rename must give nothing. Hand-written pairs fix the
 * expected meanings, while a walk over the whole tables shows that the search reaches each entry.
 * A further test compares operand masks, since the name lookup alone doesn't tell for which
 * argument kinds a rename holds. The tables are constant and the tests share no mutable state, so
 * they can run in any order.
 */
#include "shader/wgsl_to_glsl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace shader {
namespace {

// Both views point at string literals, which live as long as the program, so copies of a case stay
// valid.
struct Rename {
  std::string_view wgsl;
  std::string_view glsl;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "vec2<f32>"
// becomes "vec2_f32_". Only the angle brackets are replaced: a name with a comma or blank needs
// more than this.
std::string case_name(std::string_view wgsl) {
  std::string name;
  for (char c : wgsl) {
    name += (c == '<' || c == '>') ? '_' : c;
  }
  return name;
}

// Types and built-ins have separate fixtures because a TEST_P body runs for every value
// instantiated on its fixture; a shared one would look up type names among the functions.
class TypeRename : public ::testing::TestWithParam<Rename> {};

TEST_P(TypeRename, MapsToTheGlslSpelling) {
  const auto glsl = glsl_type_name(GetParam().wgsl);
  // Must be an ASSERT: it leaves the test before the empty optional is dereferenced below.
  ASSERT_TRUE(glsl.has_value()) << GetParam().wgsl;
  EXPECT_EQ(*glsl, GetParam().glsl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeRename,
    ::testing::Values(
        Rename{"f32", "float"}, Rename{"i32", "int"}, Rename{"u32", "uint"},
        Rename{"bool", "bool"}, Rename{"vec2<f32>", "vec2"},
        Rename{"vec3<f32>", "vec3"}, Rename{"vec4<f32>", "vec4"},
        Rename{"vec2f", "vec2"}, Rename{"vec4f", "vec4"},
        Rename{"vec3<i32>", "ivec3"}, Rename{"vec3i", "ivec3"},
        Rename{"vec4<u32>", "uvec4"}, Rename{"vec2u", "uvec2"},
        Rename{"vec2<bool>", "bvec2"}, Rename{"vec4<bool>", "bvec4"},
        Rename{"mat4x4<f32>", "mat4"}, Rename{"mat4x4f", "mat4"},
        Rename{"mat2x2f", "mat2"}, Rename{"mat3x3<f32>", "mat3"},
        // C columns of R rows on both sides: no swap.
        Rename{"mat2x3<f32>", "mat2x3"}, Rename{"mat3x2f", "mat3x2"},
        Rename{"mat4x3<f32>", "mat4x3"}, Rename{"mat3x4f", "mat3x4"}),
    [](const ::testing::TestParamInfo<Rename>& info) {
      return case_name(info.param.wgsl);
    });

class BuiltinRename : public ::testing::TestWithParam<Rename> {};

// Only the name is compared here. "abs" yields a name although its entry excludes u32; the masks
// have their own test.
TEST_P(BuiltinRename, MapsToTheGlslFunction) {
  const auto glsl = glsl_builtin_name(GetParam().wgsl);
  ASSERT_TRUE(glsl.has_value()) << GetParam().wgsl;
  EXPECT_EQ(*glsl, GetParam().glsl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinRename,
    ::testing::Values(
        Rename{"inverseSqrt", "inversesqrt"}, Rename{"dpdx", "dFdx"},
        Rename{"dpdy", "dFdy"}, Rename{"fwidth", "fwidth"},
        Rename{"faceForward", "faceforward"}, Rename{"atan2", "atan"},
        Rename{"round", "roundEven"}, Rename{"reverseBits", "bitfieldReverse"},
        Rename{"pack4x8snorm", "packSnorm4x8"},
        Rename{"pack4x8unorm", "packUnorm4x8"},
        Rename{"pack2x16float", "packHalf2x16"},
        Rename{"unpack2x16snorm", "unpackSnorm2x16"},
        Rename{"unpack4x8unorm", "unpackUnorm4x8"},
        Rename{"unpack2x16float", "unpackHalf2x16"}, Rename{"mix", "mix"},
        Rename{"clamp", "clamp"}, Rename{"smoothstep", "smoothstep"},
        Rename{"ldexp", "ldexp"}, Rename{"determinant", "determinant"},
        Rename{"all", "all"}, Rename{"abs", "abs"}, Rename{"exp2", "exp2"}),
    [](const ::testing::TestParamInfo<Rename>& info) {
      return case_name(info.param.wgsl);
    });

// Names a generator must rewrite rather than rename, names that are not
// WGSL at all, and near misses in spelling.
class NotARename : public ::testing::TestWithParam<std::string_view> {};

// A lower-bound search lands on a neighbour when the name is missing, so these cases depend on the
// equality check after it. "vec3" stops at "vec3<bool>", and "zzz" runs off the end of both
// tables.
TEST_P(NotARename, IsAbsentFromBothTables) {
  EXPECT_FALSE(glsl_type_name(GetParam()).has_value());
  EXPECT_FALSE(glsl_builtin_name(GetParam()).has_value());
  EXPECT_EQ(find_builtin(GetParam()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotARename,
    ::testing::Values(
        "select", "arrayLength", "saturate", "fma", "frexp", "modf",
        "countOneBits", "firstLeadingBit", "firstTrailingBit", "extractBits",
        "insertBits", "dpdxFine", "fwidthCoarse", "quantizeToF16",
        "textureSample", "atomicAdd", "workgroupBarrier", "bitcast", "f16",
        "vec2h", "vec3<f16>", "vec2b", "atomic<u32>", "array<f32,4>", "sampler",
        "texture_2d<f32>", "float", "vec3", "inversesqrt", "InverseSqrt",
        "inverseSqrt ", "vec3< f32 >", "", "zzz", "a"),
    [](const ::testing::TestParamInfo<std::string_view>& info) {
      // Appended piece by piece: g++ 12 at -O3 sees "n" + std::string (an
      // insert at the front) as a possibly overlapping memcpy and raises a
      // false -Wrestrict.
      std::string name = "n";
      // The index keeps names distinct even if two inputs become the same text once replaced:
      // "vec3< f32 >", at index 31, becomes "n31_vec3__f32__".
      name += std::to_string(info.index);
      name += '_';
      for (char c : info.param) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9');
        name.push_back(plain ? c : '_');
      }
      return name;
    });

TEST(BuiltinOperands, MarkWhereTheRenameStopsBeingDirect) {
  struct Case {
    std::string_view wgsl;
    std::uint8_t operands;
  };
  const Case cases[] = {
      // GLSL dot is float-only; WGSL's also takes integer vectors.
      {"dot", operand::kF32},
      // GLSL abs has no uint overload.
      {"abs", operand::kF32 | operand::kI32},
      {"sign", operand::kF32 | operand::kI32},
      {"min", operand::kF32 | operand::kI32 | operand::kU32},
      {"clamp", operand::kF32 | operand::kI32 | operand::kU32},
      {"reverseBits", operand::kI32 | operand::kU32},
      // GLSL all/any need a bvec; WGSL also accepts a scalar bool.
      {"any", operand::kBoolVector},
      {"unpack4x8snorm", operand::kU32},
      {"pack2x16unorm", operand::kF32},
  };
  for (const Case& c : cases) {
    const BuiltinName* entry = find_builtin(c.wgsl);
    ASSERT_NE(entry, nullptr) << c.wgsl;
    // The whole mask must match, so a surplus kind fails as well as a missing one: kF32 | kI32 is
    // 3, and adding kU32 would make it 7.
    EXPECT_EQ(entry->operands, c.operands) << c.wgsl;
  }
}

// The lookups search by halves: every entry must be reachable, including
// the first and the last.
TEST(Tables, EveryEntryIsFoundByItsOwnName) {
  // Without these two checks, an empty table would pass, as the loops below would never run.
  ASSERT_FALSE(type_names().empty());
  ASSERT_FALSE(builtin_names().empty());
  for (const TypeName& t : type_names()) {
    const auto glsl = glsl_type_name(t.wgsl);
    ASSERT_TRUE(glsl.has_value()) << t.wgsl.view();
    EXPECT_EQ(*glsl, t.glsl.view());
  }
  for (const BuiltinName& b : builtin_names()) {
    // Compares addresses, so the loop variable must be a reference: a copy would never equal the
    // pointer into the table.
    EXPECT_EQ(find_builtin(b.wgsl), &b) << b.wgsl.view();
  }
}

TEST(Defaults, TargetGlslEs310) {
  EXPECT_EQ(kDefaultGlslTarget.version, 310);
  EXPECT_TRUE(kDefaultGlslTarget.es);
  EXPECT_EQ(kDefaultGlslTarget.version_directive, "#version 310 es");
  // A substring search, so other declarations may stand around this one.
  EXPECT_NE(
      kDefaultGlslTarget.precision_preamble.find("precision highp float;"),
      std::string_view::npos);
}

}  // namespace
}  // namespace shader
