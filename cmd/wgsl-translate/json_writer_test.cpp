/*
 * Pins the exact text of the JSON writer. One parameterized test runs append_json_string over a
 * table of inputs, from short escapes to malformed UTF-8, and compares the output byte for byte.
 * Two plain tests drive a JsonWriter through whole documents and compare text() at the end, so
 * indentation, commas and the final newline are checked along with the values.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace wgsl_translate {
namespace {

struct EscapeCase {
  const char* name;
  // A std::string rather than a const char*, as OtherControls begins with a NUL byte, which would
  // end a C string.
  std::string text;
  std::string json;
};

class JsonStringTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, EscapesAndKeepsValidUtf8) {
  std::string out;
  append_json_string(out, GetParam().text);
  EXPECT_EQ(out, GetParam().json);
}

const std::string kReplacement = "\xef\xbf\xbd";

// Malformed input expects one U+FFFD per bad byte, not one per sequence: Truncated holds e2 82, a
// good start of a three-byte character, and still expects two marks.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    testing::Values(
        EscapeCase{"Plain", "main", "\"main\""},
        EscapeCase{"Empty", "", "\"\""},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        EscapeCase{"OtherControls", std::string("\x00\x01\x1f", 3),
                   R"("\u0000\u0001\u001f")"},
        EscapeCase{"DeleteIsNotAControl", "\x7f", "\"\x7f\""},
        EscapeCase{"SlashStaysPlain", "a/b.wgsl", "\"a/b.wgsl\""},
        EscapeCase{"Utf8Kept", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e",
                   "\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\""},
        EscapeCase{"LoneContinuation", "a\x80z", "\"a" + kReplacement + "z\""},
        EscapeCase{"OverlongTwoBytes", "\xc0\xaf",
                   "\"" + kReplacement + kReplacement + "\""},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf",
                   "\"" + kReplacement + kReplacement + kReplacement + "\""},
        EscapeCase{"Surrogate", "\xed\xa0\x80",
                   "\"" + kReplacement + kReplacement + kReplacement + "\""},
        EscapeCase{"AboveU10FFFF", "\xf4\x90\x80\x80",
                   "\"" + kReplacement + kReplacement + kReplacement +
                       kReplacement + "\""},
        EscapeCase{"Truncated", "\xe2\x82",
                   "\"" + kReplacement + kReplacement + "\""}),
    [](const testing::TestParamInfo<EscapeCase>& info) {
      // Becomes part of the test's name, so it must be unique in the table and hold only letters,
      // digits or underscores.
      return std::string(info.param.name);
    });

TEST(JsonWriterTest, NestsIndentsAndSeparates) {
  JsonWriter json;
  json.begin_object();
  json.key("a");
  json.begin_array();
  // A bare 1 is an int, which converts equally well to int64_t and double, so the call would be
  // ambiguous.
  json.number(std::int64_t{1});
  json.number(std::numeric_limits<std::int64_t>::min());
  json.boolean(false);
  json.null();
  json.end_array();
  json.key("empty_array");
  json.begin_array();
  json.end_array();
  json.key("empty_object");
  json.begin_object();
  json.end_object();
  json.key("f");
  json.number(0.1);
  json.key("nan");
  json.number(std::numeric_limits<double>::quiet_NaN());
  json.key("s");
  json.string("x");
  json.end_object();
  EXPECT_EQ(json.text(), R"({
  "a": [
    1,
    -9223372036854775808,
    false,
    null
  ],
  "empty_array": [],
  "empty_object": {},
  "f": 0.1,
  "nan": null,
  "s": "x"
}
)");
}

TEST(JsonWriterTest, FloatsTakeTheShortestDigitsThatReadBack) {
  JsonWriter json;
  json.begin_array();
  json.number_f32(1.1f);
  json.number_f32(16777217.0f);  // rounds to 2^24
  json.number_f32(-0.0f);
  // Widened to double first, the value needs more digits to read back than it did as an f32 above.
  json.number(static_cast<double>(1.1f));
  json.number(1e30);
  json.number(-std::numeric_limits<double>::infinity());
  json.end_array();
  EXPECT_EQ(json.text(),
            "[\n  1.1,\n  16777216,\n  -0,\n  1.100000023841858,\n  1e+30,\n"
            "  null\n]\n");
}

}  // namespace
}  // namespace wgsl_translate
