// Const-expressions: folding with WGSL's rules, and the concretisation of
// abstract values (AbstractInt to i32/u32/f32, AbstractFloat to f32) where
// a concrete type is needed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// Renders a constant as the text that the value column of the table below holds. A composite
// recurses into its elements, so vec3(1, 2.0, 3) becomes "(1, 2, 3)" once its parts are f32.
// Scalars carry no type suffix, which is why a test has to compare the type separately.
std::string value_text(const Module& m, const Constant& c) {
  if (!c.elements.empty()) {
    std::string out = "(";
    for (std::size_t i = 0; i < c.elements.size(); ++i) {
      out += (i ? ", " : "") + value_text(m, c.elements[i]);
    }
    return out + ")";
  }
  // Large enough for both formats: a 64-bit integer takes at most 20 characters, and nine
  // significant digits with sign and exponent take fewer.
  char text[48];
  if (c.type == kF32Type || c.type == kAbstractFloatType) {
    // Nine significant digits tell any two f32 values apart, so 0x40490fdb shows as 3.14159274. An
    // abstract float is wider and can lose digits here.
    std::snprintf(text, sizeof text, "%.9g", c.f);
  } else {
    // Integers and bools share the 64-bit field, so true prints as 1 and ~0u prints as 4294967295
    // rather than -1. The cast makes the argument match %lld whichever type std::int64_t is.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(c.i));
  }
  return text;
}

struct Folded {
  const char* name;
  const char* expression;
  const char* type;   // after concretisation; "" for an error
  const char* value;  // or the diagnostic's message
};

class ConstFolding : public ::testing::TestWithParam<Folded> {};

// `var<private> x = e;` concretises e and keeps it as its initializer.
TEST_P(ConstFolding, FoldsAndConcretises) {
  // The declaration names no type, so the variable's type follows from the expression alone: "1 +
  // 2.5" has to become f32 by itself.
  const Folded& c = GetParam();
  const std::string text =
      std::string("var<private> x = ") + c.expression + ";";
  // Declared before the result so that it is destroyed after it; the module is built with this
  // arena.
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  // An error row compares the whole message, so rewording a diagnostic means changing its row too.
  // The return keeps the code below from reading the module of a failed check.
  if (std::string_view(c.type).empty()) {
    ASSERT_FALSE(r.ok()) << c.expression;
    EXPECT_EQ(r.diagnostic.message(), c.value);
    return;
  }
  ASSERT_TRUE(r.ok()) << test_helpers::describe(r.diagnostic);
  // The source declares a single global, so index 0 is the variable under test.
  const Expr* init = r.module->globals[0].initializer;
  // Shows that the expression was folded and not left as an operation tree, and guards the read of
  // init->constant below.
  ASSERT_EQ(init->kind, ExprKind::kConstant);
  char type[64];
  format_type(*r.module, init->type, type, sizeof type);
  EXPECT_EQ(std::string_view(type), c.type);
  EXPECT_EQ(value_text(*r.module, *init->constant), c.value);
}

// Some rows depend on exact limits. "(1 << 40) >> 38" gives 4 only if the intermediate is wider
// than 32 bits. The saturated conversions stop at the largest f32 below the type's limit: 2^32 -
// 256 = 4294967040 for u32 and 2^31 - 128 = 2147483520 for i32. extractBits at offset 4 with count
// 40 is cut to 28 bits, so 0xf0 gives 15; insertBits at offset 28 with count 8 keeps 4 bits, so
// 0xf << 28 = 4026531840.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstFolding,
    ::testing::Values(
        // Concretisation of literals and of mixed abstract operations.
        Folded{"AbstractIntToI32", "1 + 2", "i32", "3"},
        Folded{"AbstractIntMeetsFloat", "1 + 2.5", "f32", "3.5"},
        Folded{"AbstractIntMeetsU32", "1u + 2", "u32", "3"},
        Folded{"AbstractIntTooLargeForI32", "3000000000", "",
               "value 3000000000 cannot be represented as 'i32'"},
        Folded{"AbstractIntermediateIsWide", "(1 << 40) >> 38", "i32", "4"},
        Folded{"MostNegativeI32", "-2147483648", "i32", "-2147483648"},
        Folded{"InferredVector", "vec3(1, 2.0, 3)", "vec3<f32>", "(1, 2, 3)"},
        Folded{"VectorTimesScalar", "vec2(1, 2) * 3", "vec2<i32>", "(3, 6)"},
        // Comparisons at their boundaries, on integers and on floats.
        Folded{"LessOfEqualIntegers", "2 < 2", "bool", "0"},
        Folded{"LessEqualOfEqualFloats", "2.5 <= 2.5", "bool", "1"},
        Folded{"GreaterOfEqualU32", "1u > 1u", "bool", "0"},
        Folded{"GreaterEqualOfNegatives", "-1 >= -2", "bool", "1"},
        Folded{"NotEqualFloats", "0.5 != 0.25", "bool", "1"},
        Folded{"Swizzle", "vec4(1.0, 2.0, 3.0, 4.0).wzx", "vec3<f32>",
               "(4, 3, 1)"},
        Folded{"ArrayIndex", "array(1, 2, 3)[1]", "i32", "2"},
        Folded{"F32Rounding", "f32(16777217)", "f32", "16777216"},
        // Integer arithmetic: truncating division, remainder with the
        // sign of the dividend, and errors where a constant overflows.
        Folded{"DivisionTruncates", "7 / -2", "i32", "-3"},
        Folded{"RemainderSign", "-7 % 2", "i32", "-1"},
        Folded{"RemainderNegativeDivisor", "7 % -2", "i32", "1"},
        Folded{"FloatRemainderTruncates", "-7.5 % 2", "f32", "-1.5"},
        Folded{"U32Underflow", "1u - 2u", "",
               "value -1 cannot be represented as 'u32'"},
        Folded{"LeftShiftOverflow", "1 << 63", "",
               "left shift overflows its type in a constant"},
        Folded{"F32DivisionByZero", "1.0f / 0.0f", "",
               "value inf cannot be represented as 'f32'"},
        Folded{"Complement", "~0u", "u32", "4294967295"},
        // Conversions: float to integer truncates and saturates at the
        // largest f32 each type holds.
        Folded{"TruncatesTowardZero", "i32(-3.9f)", "i32", "-3"},
        Folded{"SaturatesAtZero", "u32(-1.5f)", "u32", "0"},
        Folded{"SaturatesHighU32", "u32(5e9f)", "u32", "4294967040"},
        Folded{"SaturatesHighI32", "i32(3e9f)", "i32", "2147483520"},
        Folded{"ReinterpretsSign", "u32(-1i)", "u32", "4294967295"},
        Folded{"BoolFromNumber", "bool(0.5)", "bool", "1"},
        Folded{"BitcastToU32", "bitcast<u32>(1.0f)", "u32", "1065353216"},
        Folded{"BitcastToF32", "bitcast<f32>(0x40490fdbu)", "f32",
               "3.14159274"},
        // Built-ins the folder evaluates.
        Folded{"Select", "select(1, 2, true)", "i32", "2"},
        Folded{"AbsOfMostNegative", "abs(-2147483647i - 1i)", "i32",
               "-2147483648"},
        Folded{"MaxMixesTypes", "max(-1.5, 2)", "f32", "2"},
        Folded{"Clamp", "clamp(5, 0, 3)", "i32", "3"},
        Folded{"ClampLowAboveHigh", "clamp(1, 3, 2)", "",
               "clamp: low is greater than high"},
        Folded{"RoundHalfToEven",
               "vec4(round(2.5), round(3.5), round(-2.5), round(0.5))",
               "vec4<f32>", "(2, 4, -2, 0)"},
        Folded{"FloorCeilTruncFract",
               "vec4(floor(-1.5), ceil(1.2), trunc(-1.7), fract(-0.25))",
               "vec4<f32>", "(-2, 2, -1, 0.75)"},
        Folded{"CountOneBits", "countOneBits(0xffu)", "u32", "8"},
        Folded{"ReverseBits", "reverseBits(1u)", "u32", "2147483648"},
        Folded{"FirstLeadingBitSigned",
               "vec3(firstLeadingBit(-1), firstLeadingBit(-16), "
               "firstLeadingBit(256))",
               "vec3<i32>", "(-1, 3, 8)"},
        Folded{"FirstLeadingBitUnsigned", "firstLeadingBit(0x80u)", "u32", "7"},
        Folded{"FirstTrailingBitOfZero", "firstTrailingBit(0u)", "u32",
               "4294967295"},
        Folded{"ExtractBitsClampsCount", "extractBits(0xf0u, 4u, 40u)", "u32",
               "15"},
        Folded{"ExtractBitsSignExtends", "extractBits(-16, 4u, 4u)", "i32",
               "-1"},
        Folded{"InsertBitsClampsCount", "insertBits(0u, 0xffu, 28u, 8u)", "u32",
               "4026531840"},
        Folded{"InsertBitsOffsetPastWidth", "insertBits(5u, 1u, 40u, 8u)",
               "u32", "5"},
        Folded{"IntegerDot", "dot(vec2(1, 2), vec2(3, 4))", "i32", "11"},
        Folded{
            "AllAny",
            "vec2(all(vec2(true, false)), any(vec3<bool>(false, false, true)))",
            "vec2<bool>", "(0, 1)"},
        // Overflow in a constant of concrete type is an error, not a wrap.
        Folded{"I32Overflow", "2147483647i * 2i", "",
               "value 4294967294 cannot be represented as 'i32'"}),
    [](const ::testing::TestParamInfo<Folded>& info) {
      // GoogleTest makes this the last part of the test's name, so row names must be unique and
      // hold only letters, digits and underscores.
      return std::string(info.param.name);
    });

// Abstract values keep their precision until they meet a concrete type:
// const_assert holds on the abstract result.
TEST(ConstFolding, AbstractValuesKeepTheirPrecision) {
  // The checks are in the shader source itself. 1 << 40 does not fit in 32 bits, 3000000000
  // exceeds i32 before the division brings it back in range, and 0.1 + 0.2 equals
  // 0.30000000000000004 in double precision. The same sum with f suffixes is rounded to f32, where
  // it equals 0.3f.
  Arena arena;
  const Module* m = test_helpers::checked(
      "const big = 1 << 40;\n"
      "const_assert big == 1099511627776;\n"
      "const_assert big / 1024 / 1024 / 1024 / 1024 == 1;\n"
      "const_assert 0.1 + 0.2 == 0.30000000000000004;\n"
      "const_assert 0.1f + 0.2f == 0.3f;\n"
      "const_assert 3000000000 / 3 == 1000000000;\n",
      arena);
  // A false const_assert is a shader-creation error in WGSL, so this one check covers all of them.
  EXPECT_NE(m, nullptr);
}

// Runtime expressions keep their operands: only the abstract literals are
// concretised, to the type the other operand asks for.
TEST(ConstFolding, RuntimeOperandsConcretiseLiterals) {
  Arena arena;
  const Module* m = test_helpers::checked(
      "@group(0) @binding(0) var<storage, read_write> u: u32;\n"
      "@compute @workgroup_size(1) fn main() { u = u * 3 + 1; }",
      arena);
  // Stops the test here, since the lines below walk the module's tree.
  ASSERT_NE(m, nullptr);
  const Stmt* assign = m->functions[0].body->statements[0];
  ASSERT_EQ(assign->kind, StmtKind::kAssign);
  // Multiplication binds tighter, so the tree is (u * 3) + 1: the sum is the outer node, with the
  // product as operand 0 and the literal 1 as operand 1.
  const Expr* sum = assign->value;
  ASSERT_EQ(sum->kind, ExprKind::kBinary);
  EXPECT_EQ(sum->type, kU32Type);
  ASSERT_EQ(sum->operands[1]->kind, ExprKind::kConstant);
  // Without a u32 beside it, the literal 1 would become i32.
  EXPECT_EQ(sum->operands[1]->type, kU32Type);
  const Expr* product = sum->operands[0];
  ASSERT_EQ(product->kind, ExprKind::kBinary);
  // Reading u is an explicit load, whose value is known only at run time, so the product stays a
  // binary node.
  EXPECT_EQ(product->operands[0]->kind, ExprKind::kLoad);
  // The 3 takes its type from the loaded u, one level below the sum, so concretisation has to
  // reach nested operands as well.
  EXPECT_EQ(product->operands[1]->type, kU32Type);
}

}  // namespace
}  // namespace shader
