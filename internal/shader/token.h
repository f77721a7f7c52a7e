// WGSL tokens, as the lexer hands them to the parser.
//
// Template list discovery has already run: a '<' that opens a template list
// (`vec3<f32>`, `var<storage, read>`) is kTemplateStart and its '>' is
// kTemplateEnd. Every other '>' is a kGreater token of its own, also inside
// `>=`, `>>` and `>>=`, so that a '>' can close a template list wherever
// one ends; the parser joins adjacent ones back into those operators.
#ifndef LINKCHECK_INTERNAL_SHADER_TOKEN_H_
#define LINKCHECK_INTERNAL_SHADER_TOKEN_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader/diagnostic.h"

namespace shader {

enum class Tok : std::uint8_t {
  kEnd,
  kIdent,
  kInt,    // suffix 0, 'i' or 'u'; value in Token::i
  kFloat,  // suffix 0, 'f' or 'h'; value in Token::f
  // Keywords.
  kAlias,
  kBreak,
  kCase,
  kConst,
  kConstAssert,
  kContinue,
  kContinuing,
  kDefault,
  kDiagnostic,
  kDiscard,
  kElse,
  kEnable,
  kFalse,
  kFn,
  kFor,
  kIf,
  kLet,
  kLoop,
  kOverride,
  kRequires,
  kReturn,
  kStruct,
  kSwitch,
  kTrue,
  kVar,
  kWhile,
  kUnderscore,  // `_` alone
  // Punctuation.
  kLeftParen,
  kRightParen,
  kLeftBrace,
  kRightBrace,
  kLeftBracket,
  kRightBracket,
  kSemicolon,
  kColon,
  kComma,
  kDot,
  kAt,
  kArrow,
  kEqual,
  kEqualEqual,
  kBang,
  kBangEqual,
  kLess,
  kLessEqual,
  kShiftLeft,
  kShiftLeftEqual,
  kGreater,
  kPlus,
  kPlusPlus,
  kPlusEqual,
  kMinus,
  kMinusMinus,
  kMinusEqual,
  kStar,
  kStarEqual,
  kSlash,
  kSlashEqual,
  kPercent,
  kPercentEqual,
  kAmp,
  kAmpAmp,
  kAmpEqual,
  kPipe,
  kPipePipe,
  kPipeEqual,
  kCaret,
  kCaretEqual,
  kTilde,
  kTemplateStart,
  kTemplateEnd,
};

struct Token {
  Tok kind = {};
  char suffix = {};
  std::uint32_t offset = {};  // bytes into the text
  std::uint32_t length = {};
  SourcePos pos = {};
  std::int64_t i = {};
  double f = {};
};

struct [[nodiscard]] LexResult {
  std::span<Token> tokens;  // ends with one kEnd token
  Diagnostic diagnostic;
  bool ok() const { return diagnostic.empty(); }
};

class Arena;

// Splits text into tokens (in arena), drops blankspace and comments, and
// marks template lists. Errors: invalid characters and UTF-8, malformed or
// unrepresentable literals, unterminated comments.
LexResult lex(std::string_view text, Arena& arena);

// How a token is shown in "found 'x'": its text, cut to a readable length.
std::string_view token_text(std::string_view text, const Token& token);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TOKEN_H_
