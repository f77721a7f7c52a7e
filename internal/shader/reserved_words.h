// The words WGSL reserves for later use: no WGSL module may spell one, so
// none can name a declaration. Keywords (`fn`, `let`, ...) are the lexer's
// tokens and not listed here.
//
// The words are inline character arrays sorted by byte value, searched by
// halving: no pointer in constant data, so linkcheck's loader has nothing
// to relocate, and a static_assert keeps the order the search needs.
#ifndef LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_
#define LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_

#include <cstddef>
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

// Whether name is one of WGSL's reserved words (case matters: `NULL` and
// `null` are both listed, `Null` is a name).
constexpr bool is_reserved_word(std::string_view name) {
  std::size_t low = 0;
  std::size_t high = kReservedWordCount;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::string_view word(kReservedWords[mid]);
    if (word == name) return true;
    if (word < name) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_RESERVED_WORDS_H_
