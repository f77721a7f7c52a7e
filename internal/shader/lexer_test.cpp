// The lexer on its own: literals, positions, comments and WGSL's template
// list discovery.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "shader/arena.h"
#include "shader/token.h"
#include "shader/translate.h"

namespace shader {
namespace {

std::vector<Token> tokens_of(std::string_view text) {
  Arena arena;
  const LexResult r = lex(text, arena);
  EXPECT_TRUE(r.ok()) << r.diagnostic.message();
  return {r.tokens.begin(), r.tokens.end()};
}

// Template starts and ends as '<T' and 'T>', other tokens by their text.
std::string discovered(std::string_view text) {
  std::string out;
  for (const Token& t : tokens_of(text)) {
    if (t.kind == Tok::kEnd) break;
    if (t.kind == Tok::kTemplateStart) {
      out += "<T";
    } else if (t.kind == Tok::kTemplateEnd) {
      out += "T>";
    } else {
      out += token_text(text, t);
    }
    out += ' ';
  }
  return out;
}

struct Discovery {
  const char* name;
  const char* text;
  const char* marked;
};

class TemplateDiscovery : public ::testing::TestWithParam<Discovery> {};

TEST_P(TemplateDiscovery, MarksTemplateLists) {
  EXPECT_EQ(discovered(GetParam().text), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateDiscovery,
    ::testing::Values(
        Discovery{"Nested", "array<vec4<f32>, 2>",
                  "array <T vec4 <T f32 T> , 2 T> "},
        // The closing ">>" is two template ends.
        Discovery{"ClosingPair", "array<vec2<u32>>",
                  "array <T vec2 <T u32 T> T> "},
        Discovery{"VarTemplate", "var<storage, read_write> x",
                  "var <T storage , read_write T> x "},
        Discovery{"ShortCircuitEndsCandidates", "a < b || c > d",
                  "a < b || c > d "},
        Discovery{"AssignmentEndsCandidates", "x = a < b; y = c > d;",
                  "x = a < b ; y = c > d ; "},
        Discovery{"GreaterEqualCanEnd", "a < b >= c", "a <T b T> = c "},
        Discovery{"ShiftLeftIsNotAStart", "a << b > c", "a << b > c "},
        Discovery{"BracketsPinTheDepth", "a[b < c] > d", "a [ b < c ] > d "},
        // A '>' inside parentheses cannot close a '<' outside them.
        Discovery{"ParenthesesPinTheDepth", "x < u32(y > 3u)",
                  "x < u32 ( y > 3u ) "},
        Discovery{"ComparisonInsideTemplateArgument", "array<u32, u32(3 > 2)>",
                  "array <T u32 , u32 ( 3 > 2 ) T> "},
        Discovery{"TemplateInsideParentheses", "f(a<b>(c > d))",
                  "f ( a <T b T> ( c > d ) ) "},
        Discovery{"TemplateThenComparisonInCall", "vec2<u32>(x > y)",
                  "vec2 <T u32 T> ( x > y ) "},
        // As WGSL has it, a comparison pair inside arguments is a template
        // list: f(a < b, c > d) needs parentheses to compare.
        Discovery{"ArgumentsAreTemplates", "f(a < b, c > d)",
                  "f ( a <T b , c T> d ) "}),
    [](const ::testing::TestParamInfo<Discovery>& info) {
      return std::string(info.param.name);
    });

struct Literal {
  const char* name;
  const char* text;
  Tok kind;
  char suffix;
  std::int64_t i;
  double f;
};

class Literals : public ::testing::TestWithParam<Literal> {};

TEST_P(Literals, HaveTheirValueAndSuffix) {
  const Literal& c = GetParam();
  const std::vector<Token> t = tokens_of(c.text);
  ASSERT_EQ(t.size(), 2u) << c.text;
  EXPECT_EQ(t[0].kind, c.kind);
  EXPECT_EQ(t[0].suffix, c.suffix);
  if (c.kind == Tok::kInt) {
    EXPECT_EQ(t[0].i, c.i);
  } else {
    EXPECT_EQ(t[0].f, c.f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Literals,
    ::testing::Values(
        Literal{"Decimal", "42", Tok::kInt, 0, 42, 0},
        Literal{"Zero", "0", Tok::kInt, 0, 0, 0},
        Literal{"Unsigned", "7u", Tok::kInt, 'u', 7, 0},
        Literal{"Signed", "7i", Tok::kInt, 'i', 7, 0},
        Literal{"Hex", "0x1F", Tok::kInt, 0, 31, 0},
        Literal{"HexUnsigned", "0XffFFffFFu", Tok::kInt, 'u', 4294967295, 0},
        Literal{"Float", "1.5e2", Tok::kFloat, 0, 0, 150.0},
        Literal{"LeadingDot", ".5", Tok::kFloat, 0, 0, 0.5},
        Literal{"TrailingDot", "2.", Tok::kFloat, 0, 0, 2.0},
        Literal{"IntegerWithF", "3f", Tok::kFloat, 'f', 0, 3.0},
        Literal{"FloatLeadingZero", "01.5", Tok::kFloat, 0, 0, 1.5},
        Literal{"F32Rounds", "0.1f", Tok::kFloat, 'f', 0,
                static_cast<double>(0.1f)},
        Literal{"HexFloat", "0x1.8p1", Tok::kFloat, 0, 0, 3.0},
        Literal{"HexFloatSuffix", "0x1p-2f", Tok::kFloat, 'f', 0, 0.25},
        Literal{"HexFloatNoExponent", "0x.8", Tok::kFloat, 0, 0, 0.5}),
    [](const ::testing::TestParamInfo<Literal>& info) {
      return std::string(info.param.name);
    });

TEST(Lexer, PositionsCountLinesAndBytes) {
  const std::string_view text =
      "a\r\n  /* one /* nested */ still */ b // end\n\tc\n\xc3\xa9t\xc3\xa9 d";
  const std::vector<Token> t = tokens_of(text);
  ASSERT_EQ(t.size(), 6u);
  const std::pair<std::uint32_t, std::uint32_t> want[] = {
      {1, 1}, {2, 32}, {3, 2}, {4, 1}, {4, 7}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t[i].pos.line, want[i].first) << i;
    EXPECT_EQ(t[i].pos.column, want[i].second) << i;
  }
  EXPECT_EQ(token_text(text, t[3]), "\xc3\xa9t\xc3\xa9");
}

// The parser sees the comparison: x < u32(y > 3u) is a bool, and a
// template list closed inside the parentheses would be a syntax error.
TEST(TemplateDiscovery, ComparisonWithAConversionInsideChecks) {
  Arena arena;
  const CheckResult r = parse_and_check(
      "fn f(x: u32, y: u32) -> bool { return x < u32(y > 3u); }\n"
      "fn g(y: u32) -> vec2<u32> { return vec2<u32>(u32(y > 3u)); }",
      arena);
  EXPECT_TRUE(r.ok()) << r.diagnostic.line() << ":" << r.diagnostic.column()
                      << ": " << r.diagnostic.message();
}

// Tokens are lexed as the parser reads them; a '<' that waits far ahead for
// its '>' holds back everything after it, and is marked right wherever the
// '>' turns out to be (the window of held tokens grows and moves).
TEST(TemplateDiscovery, CandidatesThatWaitLongAreMarkedRight) {
  for (const bool closed : {true, false}) {
    std::string text = "let x = f(a<b";
    for (int i = 0; i < 3000; ++i) text += ", c" + std::to_string(i);
    text += closed ? ">(1)); vec2<f32>" : "); vec2<f32>";
    const std::vector<Token> t = tokens_of(text);
    ASSERT_GT(t.size(), 6009u);
    EXPECT_EQ(t[6].kind, closed ? Tok::kTemplateStart : Tok::kLess);
    EXPECT_EQ(t[6008].kind, closed ? Tok::kTemplateEnd : Tok::kRightParen);
    EXPECT_EQ(t[t.size() - 4].kind, Tok::kTemplateStart);
    EXPECT_EQ(t[t.size() - 2].kind, Tok::kTemplateEnd);
  }
  // Many candidates in a row: the one '>' after them closes the innermost.
  std::string text = "let x = a<";
  for (int i = 0; i < 200; ++i) text += "b<";
  text += "c>; vec2<f32>";
  const std::vector<Token> t = tokens_of(text);
  EXPECT_EQ(t[4].kind, Tok::kLess);
  EXPECT_EQ(t[t.size() - 11].kind, Tok::kLess);
  EXPECT_EQ(t[t.size() - 9].kind, Tok::kTemplateStart);  // the last b<
  EXPECT_EQ(t[t.size() - 7].kind, Tok::kTemplateEnd);
  EXPECT_EQ(t[t.size() - 4].kind, Tok::kTemplateStart);
}

TEST(Lexer, SplitsEveryGreaterSign) {
  const std::vector<Token> t = tokens_of("a >>= b");
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[1].kind, Tok::kGreater);
  EXPECT_EQ(t[2].kind, Tok::kGreater);
  EXPECT_EQ(t[3].kind, Tok::kEqual);
}

}  // namespace
}  // namespace shader
