// The WGSL lexer: text to tokens, then template list discovery.
#include <cstdlib>
#include <cstring>

#include "shader/arena.h"
#include "shader/text.h"
#include "shader/token.h"
#include "shader/utf8.h"

namespace shader {
namespace {

constexpr std::size_t kLongestLiteral = 500;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ascii_word(char c) { return is_ascii_word_start(c) || is_digit(c); }

Tok keyword(std::string_view w) {
  if (w == "alias") return Tok::kAlias;
  if (w == "break") return Tok::kBreak;
  if (w == "case") return Tok::kCase;
  if (w == "const") return Tok::kConst;
  if (w == "const_assert") return Tok::kConstAssert;
  if (w == "continue") return Tok::kContinue;
  if (w == "continuing") return Tok::kContinuing;
  if (w == "default") return Tok::kDefault;
  if (w == "diagnostic") return Tok::kDiagnostic;
  if (w == "discard") return Tok::kDiscard;
  if (w == "else") return Tok::kElse;
  if (w == "enable") return Tok::kEnable;
  if (w == "false") return Tok::kFalse;
  if (w == "fn") return Tok::kFn;
  if (w == "for") return Tok::kFor;
  if (w == "if") return Tok::kIf;
  if (w == "let") return Tok::kLet;
  if (w == "loop") return Tok::kLoop;
  if (w == "override") return Tok::kOverride;
  if (w == "requires") return Tok::kRequires;
  if (w == "return") return Tok::kReturn;
  if (w == "struct") return Tok::kStruct;
  if (w == "switch") return Tok::kSwitch;
  if (w == "true") return Tok::kTrue;
  if (w == "var") return Tok::kVar;
  if (w == "while") return Tok::kWhile;
  if (w == "_") return Tok::kUnderscore;
  return Tok::kIdent;
}

// One code point of UTF-8 at text[at]; length 0 for invalid UTF-8.
bool is_line_break(std::uint32_t cp) {
  return cp == '\n' || cp == 0x0b || cp == 0x0c || cp == '\r' || cp == 0x85 ||
         cp == 0x2028 || cp == 0x2029;
}

bool is_blank(std::uint32_t cp) {
  return cp == ' ' || cp == '\t' || is_line_break(cp) || cp == 0x200e ||
         cp == 0x200f;
}

// Non-ASCII letters may appear in identifiers. Without Unicode's tables at
// hand, every code point that is not blankspace, punctuation of the
// general blocks or a private-use or special one is taken; the generator
// never copies such bytes into GLSL.
bool is_word_code_point(std::uint32_t cp) {
  if (cp < 0x80) return false;
  if (is_blank(cp)) return false;
  if (cp >= 0x2000 && cp <= 0x206f) return false;  // general punctuation
  if (cp >= 0xe000 && cp <= 0xf8ff) return false;  // private use
  if (cp >= 0xfff0 && cp <= 0xffff) return false;  // specials
  return cp != 0xfeff;
}

class Lexer {
 public:
  Lexer(std::string_view text, Arena& arena) : text_(text), arena_(arena) {}
  LexResult run();

 private:
  SourcePos here() const {
    return {line_, static_cast<std::uint32_t>(at_ - line_start_ + 1)};
  }
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool fail(SourcePos pos, std::string_view a, std::string_view b = {},
            std::string_view c = {}) {
    if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c);
    return false;
  }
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
  Arena& arena_;
  std::size_t at_ = 0;
  std::size_t line_start_ = 0;
  std::uint32_t line_ = 1;
  Token* tokens_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  Diagnostic diag_;
};

bool Lexer::push(Tok kind, std::size_t start, SourcePos pos) {
  if (count_ == capacity_) {
    const std::size_t grown = capacity_ == 0 ? 256 : capacity_ * 2;
    Token* bigger = arena_.grow(tokens_, capacity_, grown);
    if (bigger == nullptr) return fail(pos, "out of memory");
    tokens_ = bigger;
    capacity_ = grown;
  }
  Token& t = tokens_[count_++];
  t = Token{};
  t.kind = kind;
  t.offset = static_cast<std::uint32_t>(start);
  t.length = static_cast<std::uint32_t>(at_ - start);
  t.pos = pos;
  return true;
}

bool Lexer::skip_block_comment() {
  const SourcePos open = here();
  at_ += 2;
  std::uint32_t depth = 1;
  while (depth > 0) {
    if (at_ >= text_.size()) {
      return fail(open, "unterminated block comment");
    }
    if (peek() == '/' && peek(1) == '*') {
      ++depth, at_ += 2;
    } else if (peek() == '*' && peek(1) == '/') {
      --depth, at_ += 2;
    } else {
      const CodePoint cp = decode_utf8(text_, at_);
      if (cp.length == 0) return fail(here(), "invalid UTF-8");
      at_ += cp.length;
      if (is_line_break(cp.value) && !(cp.value == '\r' && peek() == '\n')) {
        new_line(at_);
      }
    }
  }
  return true;
}

bool Lexer::skip_trivia() {
  while (at_ < text_.size()) {
    if (peek() == '/' && peek(1) == '/') {
      while (at_ < text_.size()) {
        const CodePoint cp = decode_utf8(text_, at_);
        if (cp.length == 0) return fail(here(), "invalid UTF-8");
        if (is_line_break(cp.value)) break;
        at_ += cp.length;
      }
      continue;
    }
    if (peek() == '/' && peek(1) == '*') {
      if (!skip_block_comment()) return false;
      continue;
    }
    const CodePoint cp = decode_utf8(text_, at_);
    if (cp.length == 0) return fail(here(), "invalid UTF-8");
    if (!is_blank(cp.value)) return true;
    at_ += cp.length;
    if (is_line_break(cp.value) && !(cp.value == '\r' && peek() == '\n')) {
      new_line(at_);
    }
  }
  return true;
}

bool Lexer::lex_word() {
  const std::size_t start = at_;
  const SourcePos pos = here();
  while (at_ < text_.size()) {
    if (is_ascii_word(peek())) {
      ++at_;
      continue;
    }
    const CodePoint cp = decode_utf8(text_, at_);
    if (cp.length == 0 || !is_word_code_point(cp.value)) break;
    at_ += cp.length;
  }
  const std::string_view word = slice(text_, start, at_ - start);
  if (word.size() >= 2 && word[0] == '_' && word[1] == '_') {
    return fail(pos, "identifiers must not start with '__': '", word, "'");
  }
  return push(keyword(word), start, pos);
}

bool Lexer::number_value(std::size_t start, std::size_t end, bool is_float,
                         bool hex, char suffix, Token* token) {
  const std::string_view digits = slice(text_, start, end - start);
  token->suffix = suffix;
  if (!is_float) {
    std::uint64_t value = 0;
    for (std::size_t i = hex ? 2 : 0; i < digits.size(); ++i) {
      const char c = digits[i];
      const std::uint64_t d = is_digit(c) ? static_cast<std::uint64_t>(c - '0')
                              : c >= 'a'
                                  ? static_cast<std::uint64_t>(c - 'a' + 10)
                                  : static_cast<std::uint64_t>(c - 'A' + 10);
      const std::uint64_t base = hex ? 16 : 10;
      if (value > (0x7fffffffffffffffull - d) / base) {
        return fail(token->pos, "value ", digits,
                    " cannot be represented as 'abstract-int'");
      }
      value = value * base + d;
    }
    if (suffix == 'i' && value > 0x7fffffffull) {
      return fail(token->pos, "value ", digits,
                  " cannot be represented as 'i32'");
    }
    if (suffix == 'u' && value > 0xffffffffull) {
      return fail(token->pos, "value ", digits,
                  " cannot be represented as 'u32'");
    }
    token->i = static_cast<std::int64_t>(value);
    return true;
  }
  if (suffix == 'h') return fail(token->pos, "not supported: f16");
  if (digits.size() > kLongestLiteral) {
    return fail(token->pos,
                "not supported: numeric literal longer than 500 "
                "characters");
  }
  char buffer[kLongestLiteral + 1];
  std::memcpy(buffer, digits.data(), digits.size());
  buffer[digits.size()] = '\0';
  if (suffix == 'f') {
    const float value = std::strtof(buffer, nullptr);
    if (!(value - value == 0.0f)) {
      return fail(token->pos, "value ", digits,
                  " cannot be represented as 'f32'");
    }
    token->f = value;
    return true;
  }
  const double value = std::strtod(buffer, nullptr);
  if (!(value - value == 0.0)) {
    return fail(token->pos, "value ", digits,
                " cannot be represented as 'abstract-float'");
  }
  token->f = value;
  return true;
}

bool Lexer::lex_number() {
  const std::size_t start = at_;
  const SourcePos pos = here();
  const bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
  bool is_float = false;
  std::size_t mantissa_digits = 0;
  const auto digit = [&](char c) {
    return hex ? is_hex_digit(c) : is_digit(c);
  };
  if (hex) at_ += 2;
  const std::size_t int_start = at_;
  while (digit(peek())) ++at_, ++mantissa_digits;
  const std::size_t int_digits = at_ - int_start;
  if (peek() == '.' && (int_digits > 0 || digit(peek(1)))) {
    is_float = true;
    ++at_;
    while (digit(peek())) ++at_, ++mantissa_digits;
  }
  bool exponent = false;
  const char e = hex ? 'p' : 'e';
  if ((peek() == e || peek() == e - 32) &&
      (is_digit(peek(1)) ||
       ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
    is_float = exponent = true;
    at_ += 2;
    while (is_digit(peek())) ++at_;
  }
  if (hex && mantissa_digits == 0) {
    return fail(pos, "invalid hexadecimal literal");
  }
  const std::size_t end = at_;
  char suffix = 0;
  // A hexadecimal float takes a suffix only after its exponent: 'f' is a
  // hex digit.
  if ((peek() == 'f' || peek() == 'h') && (!hex || exponent)) {
    suffix = peek();
    is_float = true;
    ++at_;
  } else if (!is_float && (peek() == 'i' || peek() == 'u')) {
    suffix = peek();
    ++at_;
  }
  // "01.5" and "01e5" are floats; "012", "012u" and "01f" are refused.
  const bool point_or_exponent = end > start + int_digits;
  if (!hex && int_digits > 1 && text_[start] == '0' && !point_or_exponent) {
    return fail(pos, "leading zeros are not allowed: '",
                slice(text_, start, at_ - start), "'");
  }
  if (!push(is_float ? Tok::kFloat : Tok::kInt, start, pos)) return false;
  return number_value(start, end, is_float, hex, suffix, &tokens_[count_ - 1]);
}

bool Lexer::lex_punctuation() {
  const std::size_t start = at_;
  const SourcePos pos = here();
  const char c = peek();
  const char n = peek(1);
  Tok kind = Tok::kEnd;
  std::size_t length = 1;
  const auto pick = [&](char second, Tok two, Tok one) {
    if (n == second) {
      kind = two;
      length = 2;
    } else {
      kind = one;
    }
  };
  switch (c) {
    case '(':
      kind = Tok::kLeftParen;
      break;
    case ')':
      kind = Tok::kRightParen;
      break;
    case '{':
      kind = Tok::kLeftBrace;
      break;
    case '}':
      kind = Tok::kRightBrace;
      break;
    case '[':
      kind = Tok::kLeftBracket;
      break;
    case ']':
      kind = Tok::kRightBracket;
      break;
    case ';':
      kind = Tok::kSemicolon;
      break;
    case ':':
      kind = Tok::kColon;
      break;
    case ',':
      kind = Tok::kComma;
      break;
    case '.':
      kind = Tok::kDot;
      break;
    case '@':
      kind = Tok::kAt;
      break;
    case '~':
      kind = Tok::kTilde;
      break;
    case '>':
      kind = Tok::kGreater;
      break;  // see token.h
    case '=':
      pick('=', Tok::kEqualEqual, Tok::kEqual);
      break;
    case '!':
      pick('=', Tok::kBangEqual, Tok::kBang);
      break;
    case '*':
      pick('=', Tok::kStarEqual, Tok::kStar);
      break;
    case '/':
      pick('=', Tok::kSlashEqual, Tok::kSlash);
      break;
    case '%':
      pick('=', Tok::kPercentEqual, Tok::kPercent);
      break;
    case '^':
      pick('=', Tok::kCaretEqual, Tok::kCaret);
      break;
    case '+':
      pick('+', Tok::kPlusPlus, Tok::kPlus);
      if (n == '=') kind = Tok::kPlusEqual, length = 2;
      break;
    case '-':
      pick('-', Tok::kMinusMinus, Tok::kMinus);
      if (n == '=') kind = Tok::kMinusEqual, length = 2;
      if (n == '>') kind = Tok::kArrow, length = 2;
      break;
    case '&':
      pick('&', Tok::kAmpAmp, Tok::kAmp);
      if (n == '=') kind = Tok::kAmpEqual, length = 2;
      break;
    case '|':
      pick('|', Tok::kPipePipe, Tok::kPipe);
      if (n == '=') kind = Tok::kPipeEqual, length = 2;
      break;
    case '<':
      pick('=', Tok::kLessEqual, Tok::kLess);
      if (n == '<') {
        kind = peek(2) == '=' ? Tok::kShiftLeftEqual : Tok::kShiftLeft;
        length = peek(2) == '=' ? 3 : 2;
      }
      break;
    default:
      break;
  }
  if (kind == Tok::kEnd) {
    const CodePoint cp = decode_utf8(text_, at_);
    if (cp.length == 0) return fail(pos, "invalid UTF-8");
    return fail(pos, "invalid character '", slice(text_, at_, cp.length), "'");
  }
  at_ += length;
  return push(kind, start, pos);
}

bool adjacent(const Token& a, const Token& b) {
  return a.offset + a.length == b.offset;
}

// WGSL's template list discovery over the token stream: a '<' right after
// a name opens a candidate list that the next '>' at the same bracket depth
// closes, unless an assignment, a statement or block boundary, a closing
// bracket or a short-circuit operator intervenes.
void discover_templates(std::span<Token> tokens) {
  struct Candidate {
    std::size_t token;
    std::uint32_t depth;
  };
  constexpr std::size_t kMaxPending = 256;
  Candidate pending[kMaxPending];
  std::size_t count = 0;
  std::uint32_t depth = 0;
  const auto pop_nested = [&] {
    while (count > 0 && pending[count - 1].depth >= depth) --count;
  };
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    Token& t = tokens[i];
    if ((t.kind == Tok::kIdent || t.kind == Tok::kVar) &&
        tokens[i + 1].kind == Tok::kLess) {
      // A deeper candidate than the stack holds cannot be a template list
      // of a valid program that the parser's own limits would accept.
      if (count < kMaxPending) pending[count++] = {i + 1, depth};
      ++i;
      continue;
    }
    switch (t.kind) {
      case Tok::kGreater:
        if (count > 0 && pending[count - 1].depth == depth) {
          tokens[pending[--count].token].kind = Tok::kTemplateStart;
          t.kind = Tok::kTemplateEnd;
        } else if (tokens[i + 1].kind == Tok::kEqual &&
                   adjacent(t, tokens[i + 1])) {
          ++i;  // '>=' compares
        }
        break;
      case Tok::kLeftParen:
      case Tok::kLeftBracket:
        ++depth;
        break;
      case Tok::kRightParen:
      case Tok::kRightBracket:
        pop_nested();
        if (depth > 0) --depth;
        break;
      case Tok::kAmpAmp:
      case Tok::kPipePipe:
        pop_nested();
        break;
      case Tok::kEqual:
      case Tok::kSemicolon:
      case Tok::kLeftBrace:
      case Tok::kColon:
      case Tok::kPlusEqual:
      case Tok::kMinusEqual:
      case Tok::kStarEqual:
      case Tok::kSlashEqual:
      case Tok::kPercentEqual:
      case Tok::kAmpEqual:
      case Tok::kPipeEqual:
      case Tok::kCaretEqual:
      case Tok::kShiftLeftEqual:
        depth = 0;
        count = 0;
        break;
      default:
        break;
    }
  }
}

LexResult Lexer::run() {
  while (true) {
    if (!skip_trivia()) break;
    if (at_ >= text_.size()) {
      push(Tok::kEnd, at_, here());
      break;
    }
    const char c = peek();
    bool ok = false;
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
      ok = lex_number();
    } else if (is_ascii_word_start(c) ||
               (static_cast<unsigned char>(c) >= 0x80 &&
                is_word_code_point(decode_utf8(text_, at_).value))) {
      ok = lex_word();
    } else {
      ok = lex_punctuation();
    }
    if (!ok) break;
  }
  LexResult result;
  if (!diag_.empty()) {
    result.diagnostic = diag_;
    return result;
  }
  result.tokens = std::span<Token>(tokens_, count_);
  discover_templates(result.tokens);
  return result;
}

}  // namespace

LexResult lex(std::string_view text, Arena& arena) {
  return Lexer(text, arena).run();
}

std::string_view token_text(std::string_view text, const Token& token) {
  if (token.kind == Tok::kEnd) return "end of input";
  constexpr std::size_t kShown = 40;
  return utf8_prefix(slice(text, token.offset, token.length), kShown);
}

}  // namespace shader
