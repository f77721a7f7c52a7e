// The words WGSL reserves for later use: no WGSL module may spell one, so
// none can name a declaration. Keywords (`fn`, `let`, ...) are the lexer's
// tokens and not listed here.
//
// The words are inline character arrays sorted by byte value, searched by
// halving: no pointer in constant data, so linkcheck's loader has nothing
// to relocate, and a static_assert keeps the order the search needs.
#ifndef LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_
#define LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shader {

// The longest word ("compile_fragment", "demote_to_helper",
// "reinterpret_cast") has 16 bytes; each entry is NUL-terminated.
inline constexpr char kReservedWords[][17] = {
    "NULL",
    "Self",
    "abstract",
    "active",
    "alignas",
    "alignof",
    "as",
    "asm",
    "asm_fragment",
    "async",
    "attribute",
    "auto",
    "await",
    "become",
    "cast",
    "catch",
    "class",
    "co_await",
    "co_return",
    "co_yield",
    "coherent",
    "column_major",
    "common",
    "compile",
    "compile_fragment",
    "concept",
    "const_cast",
    "consteval",
    "constexpr",
    "constinit",
    "crate",
    "debugger",
    "decltype",
    "delete",
    "demote",
    "demote_to_helper",
    "do",
    "dynamic_cast",
    "enum",
    "explicit",
    "export",
    "extends",
    "extern",
    "external",
    "fallthrough",
    "filter",
    "final",
    "finally",
    "friend",
    "from",
    "fxgroup",
    "get",
    "goto",
    "groupshared",
    "highp",
    "impl",
    "implements",
    "import",
    "inline",
    "instanceof",
    "interface",
    "layout",
    "lowp",
    "macro",
    "macro_rules",
    "match",
    "mediump",
    "meta",
    "mod",
    "module",
    "move",
    "mut",
    "mutable",
    "namespace",
    "new",
    "nil",
    "noexcept",
    "noinline",
    "nointerpolation",
    "non_coherent",
    "noncoherent",
    "noperspective",
    "null",
    "nullptr",
    "of",
    "operator",
    "package",
    "packoffset",
    "partition",
    "pass",
    "patch",
    "pixelfragment",
    "precise",
    "precision",
    "premerge",
    "priv",
    "protected",
    "pub",
    "public",
    "readonly",
    "ref",
    "regardless",
    "register",
    "reinterpret_cast",
    "require",
    "resource",
    "restrict",
    "self",
    "set",
    "shared",
    "sizeof",
    "smooth",
    "snorm",
    "static",
    "static_assert",
    "static_cast",
    "std",
    "subroutine",
    "super",
    "target",
    "template",
    "this",
    "thread_local",
    "throw",
    "trait",
    "try",
    "type",
    "typedef",
    "typeid",
    "typename",
    "typeof",
    "union",
    "unless",
    "unorm",
    "unsafe",
    "unsized",
    "use",
    "using",
    "varying",
    "virtual",
    "volatile",
    "wgsl",
    "where",
    "with",
    "writeonly",
    "yield",
};
inline constexpr std::size_t kReservedWordCount =
    sizeof kReservedWords / sizeof kReservedWords[0];

constexpr bool reserved_words_sorted() {
  for (std::size_t i = 1; i < kReservedWordCount; ++i) {
    if (!(std::string_view(kReservedWords[i - 1]) <
          std::string_view(kReservedWords[i]))) {
      return false;
    }
  }
  return true;
}
static_assert(reserved_words_sorted(),
              "kReservedWords must be sorted by byte value, each word once");

// Where the words of each first byte begin: the words starting with byte c
// are kReservedWords[kReservedFrom[c] .. kReservedFrom[c + 1]). Derived from
// the sorted table, so that a look-up scans one first letter's few words.
inline constexpr std::array<std::uint8_t, 129> kReservedFrom = [] {
  std::array<std::uint8_t, 129> from{};
  std::size_t i = 0;
  for (std::size_t c = 0; c <= 128; ++c) {
    while (i < kReservedWordCount &&
           static_cast<unsigned char>(kReservedWords[i][0]) < c) {
      ++i;
    }
    from[c] = static_cast<std::uint8_t>(i);
  }
  return from;
}();
static_assert(kReservedWordCount < 256 && kReservedWords[0][0] > 0);

// Whether name is one of WGSL's reserved words (case matters: `NULL` and
// `null` are both listed, `Null` is a name). Called for every name the
// parser reads, so it compares lengths (each entry ends in NUL at its
// length) before bytes.
constexpr bool is_reserved_word(std::string_view name) {
  constexpr std::size_t kLongest = sizeof kReservedWords[0] - 1;
  if (name.empty() || name.size() > kLongest) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (first >= 128) return false;
  for (std::size_t i = kReservedFrom[first]; i < kReservedFrom[first + 1];
       ++i) {
    const char* word = kReservedWords[i];
    if (word[name.size()] == '\0' &&
        std::string_view(word, name.size()) == name) {
      return true;
    }
  }
  return false;
}

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_
