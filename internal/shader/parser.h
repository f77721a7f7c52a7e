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

// Parses the tokens of text (from lex(), ending in kEnd) into a tree
// allocated in arena, whose names point into text.
ParseResult parse(std::string_view text, std::span<const Token> tokens,
                  Arena& arena);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_PARSER_H_
