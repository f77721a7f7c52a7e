// The reserved-word table (reserved_words.h) against WGSL's own list: every
// word is refused as a name, with its position, and names that only look
// like one (a letter more or less, another case) are accepted.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "shader/reserved_words.h"
#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// WGSL's reserved words as the language lists them, copied here on their
// own so that a word dropped from (or added to) the table shows.
constexpr const char* kWgslReservedWords =
    "NULL Self abstract active alignas alignof as asm asm_fragment async "
    "attribute auto await become cast catch class co_await co_return "
    "co_yield coherent column_major common compile compile_fragment concept "
    "const_cast consteval constexpr constinit crate debugger decltype delete "
    "demote demote_to_helper do dynamic_cast enum explicit export extends "
    "extern external fallthrough filter final finally friend from fxgroup "
    "get goto groupshared highp impl implements import inline instanceof "
    "interface layout lowp macro macro_rules match mediump meta mod module "
    "move mut mutable namespace new nil noexcept noinline nointerpolation "
    "non_coherent noncoherent noperspective null nullptr of operator package "
    "packoffset partition pass patch pixelfragment precise precision "
    "premerge priv protected pub public readonly ref regardless register "
    "reinterpret_cast require resource restrict self set shared sizeof "
    "smooth snorm static static_assert static_cast std subroutine super "
    "target template this thread_local throw trait try type typedef typeid "
    "typename typeof union unless unorm unsafe unsized use using varying "
    "virtual volatile wgsl where with writeonly yield";

std::set<std::string> wgsl_words() {
  std::set<std::string> words;
  std::istringstream in(kWgslReservedWords);
  std::string w;
  while (in >> w) words.insert(w);
  return words;
}

TEST(ReservedWords, TheTableHoldsExactlyWgslsList) {
  const std::set<std::string> words = wgsl_words();
  EXPECT_EQ(words.size(), 146u);
  EXPECT_EQ(kReservedWordCount, words.size());
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    EXPECT_EQ(words.count(kReservedWords[i]), 1u)
        << "'" << kReservedWords[i] << "' is not reserved in WGSL";
  }
}

TEST(ReservedWords, EveryWordIsRefusedAsANameAtItsPosition) {
  for (const std::string& w : wgsl_words()) {
    EXPECT_TRUE(is_reserved_word(w)) << w;
    const std::string text = "fn f() {\n  let " + w + " = 1;\n}";
    Arena arena;
    const CheckResult r = parse_and_check(text, arena);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.diagnostic.message(),
              "reserved word '" + w + "' cannot be used as a name");
    EXPECT_EQ(r.diagnostic.line(), 2u) << w;
    EXPECT_EQ(r.diagnostic.column(), 7u) << w;
  }
}

// Each of these differs from a reserved word by one letter, a case or a
// prefix, or sorts before the first word or after the last.
TEST(ReservedWords, NamesThatOnlyLookReservedAreAccepted) {
  constexpr const char* kNames[] = {
      "A",       "NUL",   "NULLS",    "Null",   "SELF",  "Selfie", "a",
      "abstrac", "as_",   "asm_",     "asyncs", "b",     "co",     "co_",
      "demote_", "dos",   "mutables", "nul",    "nulls", "s",      "sel",
      "selfs",   "this_", "typ",      "types",  "wgsl2", "yiel",   "yields",
      "z",       "zzz",   "_self",    "self_",
  };
  for (const char* name : kNames) {
    EXPECT_FALSE(is_reserved_word(name)) << name;
    const std::string text = std::string("fn f() -> i32 {\n  let ") + name +
                             " = 1;\n  return " + name + ";\n}";
    Arena arena;
    const CheckResult r = parse_and_check(text, arena);
    EXPECT_TRUE(r.ok()) << name << ": " << test_helpers::describe(r.diagnostic);
  }
}

}  // namespace
}  // namespace shader
