// WGSL's 32-bit scalar semantics (scalar_semantics.h) at their boundaries,
// and the constant folder giving the same bits as those functions, which
// the interpreter runs, for the built-ins it folds.
#include "shader/scalar_semantics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

using scalar::u32;

// The bit pattern with only the top bit set: -2147483648 as i32, 2147483648 as u32.
constexpr u32 kMin = 0x80000000u;
constexpr u32 kAll = 0xffffffffu;  // also -1 as i32

// One check. `got` is the result of a scalar call written in the row itself, so it is computed
// while the parameter list is built, before the test body runs.
struct Row {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  u32 got;
  u32 want;
};

class ScalarSemantics : public ::testing::TestWithParam<Row> {};

TEST_P(ScalarSemantics, GivesWgslBits) {
  EXPECT_EQ(GetParam().got, GetParam().want);
}

// Negative operands and results are written as wrapped u32 values, `0u - 7u` for -7.
// ExtractSignedSignExtends, for one: offset 4 and count 4 of 0x80 give the field 8, whose top bit
// is set, so (8 ^ 8) - 8 is -8, written `kAll - 7u`.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ScalarSemantics,
    ::testing::Values(
        // Division by zero and the one overflowing quotient.
        Row{"DivByZeroIsDividend", scalar::div_s(7, 0), 7},
        Row{"MinDivMinusOneIsMin", scalar::div_s(kMin, kAll), kMin},
        Row{"SignedDivTruncates", scalar::div_s(0u - 7u, 2), 0u - 3u},
        Row{"RemByZeroIsZero", scalar::rem_s(7, 0), 0},
        Row{"MinRemMinusOneIsZero", scalar::rem_s(kMin, kAll), 0},
        Row{"RemHasDividendSign", scalar::rem_s(0u - 7u, 2), kAll},
        Row{"UnsignedDivByZero", scalar::div_u(9, 0), 9},
        Row{"UnsignedRemByZero", scalar::rem_u(9, 0), 0},
        // Shift counts modulo 32: exactly 32 is 0, 31 the last real one.
        Row{"ShiftLeftBy32IsBy0", scalar::shl(3, 32), 3},
        Row{"ShiftLeftBy31", scalar::shl(3, 31), kMin},
        Row{"ShiftRightSignedBy31", scalar::shr_s(kMin, 31), kAll},
        Row{"ShiftRightSignedBy33", scalar::shr_s(kMin, 33), 0xc0000000u},
        Row{"ShiftRightUnsignedBy31", scalar::shr_u(kMin, 31), 1},
        Row{"AbsOfMinIsMin", scalar::abs_s(kMin), kMin},
        Row{"SignOfMinusOne", scalar::sign_s(kAll), kAll},
        // Bit counts and positions.
        Row{"CountOneBitsAll", scalar::count_one_bits(kAll), 32},
        Row{"CountOneBitsZero", scalar::count_one_bits(0), 0},
        Row{"ReverseBitsOne", scalar::reverse_bits(1), kMin},
        Row{"FirstLeadingBitUZero", scalar::first_leading_bit_u(0), kAll},
        Row{"FirstLeadingBitUTop", scalar::first_leading_bit_u(kMin), 31},
        Row{"FirstLeadingBitSMinusOne", scalar::first_leading_bit_s(kAll),
            kAll},
        Row{"FirstLeadingBitSMin", scalar::first_leading_bit_s(kMin), 30},
        Row{"FirstLeadingBitSOne", scalar::first_leading_bit_s(1), 0},
        Row{"FirstTrailingBitZero", scalar::first_trailing_bit(0), kAll},
        Row{"FirstTrailingBitTop", scalar::first_trailing_bit(kMin), 31},
        // extractBits/insertBits: offset and count clamped to 32 bits.
        Row{"ExtractWholeWord", scalar::extract_bits_u(0x12345678u, 0, 32),
            0x12345678u},
        Row{"ExtractCountPastTheEnd", scalar::extract_bits_u(kAll, 28, 8),
            0xfu},
        Row{"ExtractAtOffset32", scalar::extract_bits_u(kAll, 32, 1), 0},
        Row{"ExtractSignedSignExtends", scalar::extract_bits_s(0x80u, 4, 4),
            kAll - 7u},
        Row{"ExtractSignedWholeWord", scalar::extract_bits_s(kMin, 0, 32),
            kMin},
        Row{"ExtractSignedZeroCount", scalar::extract_bits_s(kAll, 3, 0), 0},
        Row{"InsertWholeWord", scalar::insert_bits(1, 0xabcdu, 0, 32), 0xabcdu},
        Row{"InsertPastTheEnd", scalar::insert_bits(0, kAll, 30, 8),
            0xc0000000u},
        Row{"InsertAtOffset32", scalar::insert_bits(5, kAll, 32, 4), 5},
        // f32 to integer: saturated at the largest f32 below 2^31 and 2^32.
        Row{"F32ToI32Max", scalar::f32_to_i32(3e9f), 2147483520u},
        Row{"F32ToI32Min", scalar::f32_to_i32(-3e9f), kMin},
        Row{"F32ToI32NaN", scalar::f32_to_i32(__builtin_nanf("")), 0},
        Row{"F32ToI32Truncates", scalar::f32_to_i32(-2.75f), 0u - 2u},
        Row{"F32ToU32Max", scalar::f32_to_u32(5e9f), 4294967040u},
        Row{"F32ToU32Negative", scalar::f32_to_u32(-1.5f), 0},
        // Index clamps: a negative i32 to the first element.
        Row{"ClampIndexNegative", scalar::clamp_index_s(kAll, 4), 0},
        Row{"ClampIndexPastTheEnd", scalar::clamp_index_u(4, 4), 3},
        Row{"ClampIndexLast", scalar::clamp_index_s(3, 4), 3}),
    [](const ::testing::TestParamInfo<Row>& info) {
      return std::string(info.param.name);
    });

// The folded value of `e` (an i32 or u32 const-expression) as 32 bits.
u32 folded_bits(const std::string& e) {
  // Declared outside the parse because the module read below has its nodes here.
  Arena arena;
  // The variable has no declared type, so it takes that of `e`; the literals' suffixes therefore
  // decide between i32 and u32.
  const std::string text = "var<private> x = " + e + ";";
  const CheckResult r = parse_and_check(text, arena);
  EXPECT_TRUE(r.ok()) << test_helpers::describe(r.diagnostic) << "\n" << text;
  // EXPECT_TRUE records the failure but does not leave the function, so this return keeps a
  // refused text from being read as a module.
  if (!r.ok()) return 0xdeadbeefu;
  // The conversion to u32 is modulo 2^32, so a constant held as -1 and one held as 4294967295 both
  // compare as 0xffffffff.
  return static_cast<u32>(r.module->globals[0].initializer->constant->i);
}

std::string i32_literal(u32 bits) {
  // The most negative i32 has no literal; write it as an expression.
  if (bits == kMin) return "(-2147483647i - 1i)";
  char text[32];
  // The bits are printed as a signed number: 0xffffffff becomes `-1i`.
  std::snprintf(text, sizeof text, "%di", static_cast<int>(bits));
  return text;
}

std::string u32_literal(u32 bits) { return std::to_string(bits) + "u"; }

// "fn(a, b, ...)".
std::string call(const char* fn, std::initializer_list<std::string> args) {
  std::string text = fn;
  text += '(';
  for (const std::string& a : args) {
    // An opening parenthesis at the end means no argument has been added yet, so only later ones
    // get a comma before them.
    if (text.back() != '(') text += ", ";
    text += a;
  }
  text += ')';
  return text;
}

constexpr u32 kOperands[] = {0, 1, 0x80u, 0x7fffffffu, kMin, kAll, 0x0ff0f00fu};
// Used as both offset and count, so the pairs include fields that run past bit 31: offset 31 with
// count 4 is clamped to count 1, and offset 33 to 32, leaving count 0.
constexpr u32 kFields[] = {0, 1, 4, 31, 32, 33};

// The expected side calls the scalar functions themselves, so this shows that the folder agrees
// with them; the hand-written results are in the Boundaries rows.
TEST(FolderMatchesRunTime, BitBuiltinsOnEveryBoundary) {
  for (const u32 v : kOperands) {
    const std::string s = i32_literal(v);
    const std::string u = u32_literal(v);
    EXPECT_EQ(folded_bits("countOneBits(" + u + ")"),
              scalar::count_one_bits(v));
    EXPECT_EQ(folded_bits("reverseBits(" + s + ")"), scalar::reverse_bits(v));
    // The suffix must select the right form: for 0x80000000 the i32 answer is 30 and the u32
    // answer 31.
    EXPECT_EQ(folded_bits("firstLeadingBit(" + s + ")"),
              scalar::first_leading_bit_s(v));
    EXPECT_EQ(folded_bits("firstLeadingBit(" + u + ")"),
              scalar::first_leading_bit_u(v));
    EXPECT_EQ(folded_bits("firstTrailingBit(" + s + ")"),
              scalar::first_trailing_bit(v));
    for (const u32 o : kFields) {
      for (const u32 c : kFields) {
        const std::string os = u32_literal(o);
        const std::string cs = u32_literal(c);
        // Signedness matters here too: bit 31 of 0x80000000 taken alone is -1 as i32 and 1 as u32.
        const std::string es = call("extractBits", {s, os, cs});
        EXPECT_EQ(folded_bits(es), scalar::extract_bits_s(v, o, c)) << es;
        const std::string eu = call("extractBits", {u, os, cs});
        EXPECT_EQ(folded_bits(eu), scalar::extract_bits_u(v, o, c)) << eu;
        // The inserted pattern mixes ones and zeros, so a misplaced field shows: into 0 at offset
        // 4 with count 4 it gives 0x50.
        const std::string iu = call("insertBits", {u, "0xa5a5a5a5u", os, cs});
        EXPECT_EQ(folded_bits(iu), scalar::insert_bits(v, 0xa5a5a5a5u, o, c))
            << iu;
      }
    }
  }
}

TEST(FolderMatchesRunTime, F32ConversionsSaturateAlike) {
  // Both sides of each limit, then fractions that must truncate toward zero: -1.75 is -1 as i32,
  // and 0 as u32 like every negative.
  constexpr float kValues[] = {2147483520.0f,  2147483648.0f, -2147483648.0f,
                               -2147483904.0f, 4294967040.0f, 4294967296.0f,
                               -0.5f,          -1.75f,        3.99f};
  for (const float f : kValues) {
    char literal[48];
    // Nine significant digits are enough to read back the same f32: 2^32 is printed as
    // 4.2949673e+09, which rounds to 4294967296 again.
    std::snprintf(literal, sizeof literal, "%.9gf", static_cast<double>(f));
    EXPECT_EQ(folded_bits(std::string("i32(") + literal + ")"),
              scalar::f32_to_i32(f))
        << literal;
    EXPECT_EQ(folded_bits(std::string("u32(") + literal + ")"),
              scalar::f32_to_u32(f))
        << literal;
  }
}

}  // namespace
}  // namespace shader
