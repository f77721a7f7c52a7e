// The WGSL parser: tokens to a syntax tree, by recursive descent over
// WGSL's grammar.
//
// Recursion is bounded: blocks, parentheses, template lists and prefix
// operators nest at most kMaxNestingDepth deep and expression trees are at
// most kMaxExpressionHeight tall, so hostile input ends in a diagnostic
// rather than a stack overflow. `else if` chains and operator chains are
// read iteratively. The first error ends the parse.
#ifndef LINKCHECK_INTERNAL_SHADER_PARSER_H_
#define LINKCHECK_INTERNAL_SHADER_PARSER_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader/diagnostic.h"
#include "shader/syntax.h"
#include "shader/token.h"

namespace shader {

class Arena;

struct [[nodiscard]] ParseResult {
  const syntax::TranslationUnit* unit = nullptr;
  Diagnostic diagnostic;
  bool ok() const { return unit != nullptr; }
};

// Lexes (on demand, token.h's TokenStream) and parses text into a tree
// allocated in arena, whose names point into text. An error in the tokens
// (an invalid character, a malformed literal) is reported before any error
// in the grammar, wherever the two are.
// Function bodies are read for their grammar only (Global::body_start).
ParseResult parse(std::string_view text, Arena& arena);

struct [[nodiscard]] BodyResult {
  const syntax::Stmt* body = nullptr;  // a kBlock
  Diagnostic diagnostic;
  bool lexical = false;  // the diagnostic is about the tokens
  bool ok() const { return body != nullptr; }
};

// The syntax tree of the function body at start (a Global::body_start of
// the same text, which parse() accepted), in arena.
BodyResult parse_function_body(std::string_view text, LexStart start,
                               Arena& arena);

// The first errors in the function bodies at starts (in text order), each
// parsed and dropped: the first lexical one and the first in the grammar.
// Bodies are lexed only when parsed, so these rank above the errors found
// elsewhere as if the whole text had been lexed, then parsed, first.
struct BodyErrors {
  Diagnostic lexical;
  Diagnostic grammar;
};
BodyErrors body_errors(std::string_view text, std::span<const LexStart> starts,
                       Arena& arena);

// What a reader of statements (read_function_body) does with what was
// allocated for one: drop it (the statement's tree and whatever the reader
// put in the arena meanwhile), keep it (a declaration that later
// statements refer to), or stop reading (an error of the reader's).
enum class StatementUse : std::uint8_t { kDrop, kKeep, kStop };

struct StatementReader {
  StatementUse (*read)(void* context, const syntax::Stmt* statement);
  void* context;
};

struct [[nodiscard]] BodyReadResult {
  bool ok = false;
  SourcePos pos = {};     // the body's block, as parse_function_body's
  Diagnostic diagnostic;  // a grammar error; empty when the reader stopped
};

// The function body at start, one top-level statement at a time: each is
// parsed into arena and handed to reader, and dropped after it unless the
// reader keeps it, so that the tree held is one statement's, not the whole
// body's.
BodyReadResult read_function_body(std::string_view text, LexStart start,
                                  Arena& arena, StatementReader reader);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_PARSER_H_
