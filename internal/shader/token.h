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

// Where lexing starts: the start of the text, or a token the parser saw
// before (a function body's '{', which ends every template list).
struct LexStart {
  std::uint32_t offset = 0;
  SourcePos pos = {1, 1};
};

// Splits text into tokens one at a time: drops blankspace and comments,
// reads literals. Errors: invalid characters and UTF-8, malformed or
// unrepresentable literals, unterminated comments.
class Lexer {
 public:
  Lexer(std::string_view text, LexStart start);
  // The next token into *out (kEnd at the end of the text); false on an
  // error, which diagnostic() then holds.
  bool next(Token* out);
  const Diagnostic& diagnostic() const { return diag_; }
  // Passes over text to just after the '}' that closes depth open braces,
  // reading only comments and line breaks (braces in WGSL are never inside
  // anything else): no tokens, no errors; the text passed over is lexed
  // when it is parsed. False when the text ends first.
  bool skip_braces(std::size_t depth);

 private:
  SourcePos here() const {
    return {line_, static_cast<std::uint32_t>(at_ - line_start_ + 1)};
  }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool fail(SourcePos pos, std::string_view a, std::string_view b = {},
            std::string_view c = {});
  bool skip_trivia();
  bool skip_block_comment();
  void new_line(std::size_t after) {
    ++line_;
    line_start_ = after;
  }
  bool push(Tok kind, std::size_t start, SourcePos pos);
  bool lex_word();
  bool lex_number();
  bool lex_punctuation();
  bool number_value(std::size_t start, std::size_t end, bool is_float, bool hex,
                    char suffix, Token* token);

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
  Token* out_ = nullptr;
  Diagnostic diag_;
};

// The tokens of a text as the parser reads them, lexed on demand: only the
// tokens from the parser's position to the furthest one that WGSL's
// template list discovery must see before it can mark a '<' are held (a
// few, except inside long template candidates such as `f(a < b, ...)`),
// so memory does not grow with the text.
class TokenStream {
 public:
  // Tokens the parser may look at beyond the current one.
  static constexpr std::size_t kLookahead = 2;

  TokenStream(std::string_view text, LexStart start, Arena& arena);

  // The token ahead tokens after the current one (ahead <= kLookahead);
  // the kEnd token past the end or after an error. Valid until the next
  // advance().
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = at_ + ahead - base_;
    return i < count_ ? buffer_[i] : end_;
  }
  Token advance() {
    const Token t = peek();
    // Most tokens: the lookahead is lexed and discovered already.
    if (at_ + 1 + kLookahead < discovered_ && pending_count_ == 0 &&
        at_ + 1 + kLookahead < base_ + count_) {
      ++at_;
      return t;
    }
    return advance_slowly(t);
  }

  // Passes over the block that the current token ('{') opens, to the token
  // after its matching '}', by Lexer::skip_braces (a '}' that closes a
  // valid block ends every template list candidate). The tokens inside are
  // not checked: whoever skips parses them later. False when the text ends
  // first; the stream is then at its end.
  bool skip_block();

  // A lexical error (or running out of memory for the window) ends the
  // stream with a kEnd token; this holds it, else empty.
  const Diagnostic& diagnostic() const { return diag_; }
  // Lexes the rest of the text for its first error, so that an error in
  // the tokens outranks one in the grammar wherever it is; false when one
  // is found (diagnostic() holds it).
  bool lex_to_end();

 private:
  struct Candidate {
    std::size_t token;  // absolute index of the '<'
    std::uint32_t depth;
  };
  static constexpr std::size_t kMaxPending = 256;

  Token advance_slowly(const Token& t);
  bool readable(std::size_t index) const;
  void end_at(const Token& end);
  void fill();
  bool lex_one();
  void discover(std::size_t index);
  Token& at_index(std::size_t index) { return buffer_[index - base_]; }

  std::string_view text_;
  Lexer lexer_;
  Arena& arena_;
  Token* buffer_ = nullptr;  // tokens base_ .. base_ + count_
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::size_t base_ = 0;
  std::size_t at_ = 0;          // the parser's token
  std::size_t discovered_ = 0;  // tokens before this one are discovered
  bool skip_ = false;           // discovery passes over the next token
  bool ended_ = false;          // kEnd (or an error) is in the buffer
  Token end_ = {};
  Candidate pending_[kMaxPending] = {};
  std::size_t pending_count_ = 0;
  std::uint32_t depth_ = 0;
  Diagnostic diag_;
};

// Every token of text (in arena), ending with kEnd, template lists marked.
LexResult lex(std::string_view text, Arena& arena);

// How a token is shown in "found 'x'": its text, cut to a readable length.
std::string_view token_text(std::string_view text, const Token& token);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TOKEN_H_
