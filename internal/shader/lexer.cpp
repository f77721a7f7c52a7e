// The WGSL lexer: text to tokens, then template list discovery.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "shader/arena.h"
#include "shader/list_builder.h"
#include "shader/text.h"
#include "shader/token.h"
#include "shader/utf8.h"

namespace shader {
namespace {

// Turns WGSL text into tokens on demand and decides which '<' and '>' are template brackets. Lexer
// walks the text, tracking its offset and the start of the line, and writes one token per next()
// call straight into the caller's slot. TokenStream gathers these tokens in a sliding window, runs
// discover() one token behind the lexer, and holds back tokens whose kind may still change. The
// first error stays in a diagnostic and appears in the stream as an end token, so a consumer must
// check the diagnostic to tell it from the real end. lex() drives a stream through the whole text.
constexpr std::size_t kLongestLiteral = 500;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ascii_word(char c) { return is_ascii_word_start(c) || is_digit(c); }

// Needs a non-empty word, since it switches on w[0]; lex_word() has taken at least one character
// by then. Only a match of the whole word counts, so "format" is compared with the 'f' keywords
// and comes back as kIdent.
Tok keyword(std::string_view w) {
  struct Keyword {
    std::string_view word;
    Tok kind;
  };
  // By first letter, so that a name is compared with few keywords.
  const auto among = [w](std::initializer_list<Keyword> words) {
    for (const Keyword& k : words) {
      if (w == k.word) return k.kind;
    }
    return Tok::kIdent;
  };
  switch (w[0]) {
    case 'a':
      return among({{"alias", Tok::kAlias}});
    case 'b':
      return among({{"break", Tok::kBreak}});
    case 'c':
      return among({{"case", Tok::kCase},
                    {"const", Tok::kConst},
                    {"const_assert", Tok::kConstAssert},
                    {"continue", Tok::kContinue},
                    {"continuing", Tok::kContinuing}});
    case 'd':
      return among({{"default", Tok::kDefault},
                    {"diagnostic", Tok::kDiagnostic},
                    {"discard", Tok::kDiscard}});
    case 'e':
      return among({{"else", Tok::kElse}, {"enable", Tok::kEnable}});
    case 'f':
      return among(
          {{"false", Tok::kFalse}, {"fn", Tok::kFn}, {"for", Tok::kFor}});
    case 'i':
      return among({{"if", Tok::kIf}});
    case 'l':
      return among({{"let", Tok::kLet}, {"loop", Tok::kLoop}});
    case 'o':
      return among({{"override", Tok::kOverride}});
    case 'r':
      return among({{"requires", Tok::kRequires}, {"return", Tok::kReturn}});
    case 's':
      return among({{"struct", Tok::kStruct}, {"switch", Tok::kSwitch}});
    case 't':
      return among({{"true", Tok::kTrue}});
    case 'v':
      return among({{"var", Tok::kVar}});
    case 'w':
      return among({{"while", Tok::kWhile}});
    // Only the bare "_" has a kind of its own; "_a" is an ordinary identifier.
    case '_':
      return among({{"_", Tok::kUnderscore}});
    default:
      return Tok::kIdent;
  }
}

// One code point of UTF-8 at text[at]; length 0 for invalid UTF-8.
bool is_line_break(std::uint32_t cp) {
  // A '\r' counts as a break by itself, so callers that count lines must leave the '\r' of a
  // "\r\n" pair uncounted and let the '\n' count.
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
  // ASCII is refused here because lex_word() tests it separately with is_ascii_word(); accepting
  // it would let '+' or '(' into names.
  if (cp < 0x80) return false;
  if (is_blank(cp)) return false;
  if (cp >= 0x2000 && cp <= 0x206f) return false;  // general punctuation
  if (cp >= 0xe000 && cp <= 0xf8ff) return false;  // private use
  if (cp >= 0xfff0 && cp <= 0xffff) return false;  // specials
  return cp != 0xfeff;
}

}  // namespace

// Lexing may start in the middle of a text. Columns count from 1, so the line start is worked back
// from the given column: offset 40 at column 5 gives a line that starts at 36.
Lexer::Lexer(std::string_view text, LexStart start)
    : text_(text),
      at_(start.offset),
      line_start_(start.offset - (start.pos.column - 1)),
      line_(start.pos.line) {}

// Keeps only the first diagnostic; later calls leave it alone. The constant false lets callers
// write "return fail(...)".
bool Lexer::fail(SourcePos pos, std::string_view a, std::string_view b,
                 std::string_view c) {
  if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c);
  return false;
}

// The length is taken from at_, so the caller must have moved at_ past the token first. The whole
// token is reset, so suffix and value have to be filled in after this call.
bool Lexer::push(Tok kind, std::size_t start, SourcePos pos) {
  Token& t = *out_;
  t = Token{};
  t.kind = kind;
  t.offset = static_cast<std::uint32_t>(start);
  t.length = static_cast<std::uint32_t>(at_ - start);
  t.pos = pos;
  return true;
}

// Skips raw text until the depth braces already open are closed, leaving at_ just after the last
// '}'. No tokens are made and no errors are reported for what is skipped; comments are recognised
// so that braces inside them do not count.
bool Lexer::skip_braces(std::size_t depth) {
  const std::size_t size = text_.size();
  while (at_ < size) {
    const char c = text_[at_];
    if (c == '{') {
      ++depth, ++at_;
    } else if (c == '}') {
      ++at_;
      if (--depth == 0) return true;
    } else if (c == '/' && peek(1) == '/') {
      // Stops before the line break without consuming it, so that the outer loop counts the new
      // line.
      while (at_ < size && text_[at_] != '\n' && text_[at_] != '\r' &&
             text_[at_] != '\v' && text_[at_] != '\f' &&
             static_cast<unsigned char>(text_[at_]) < 0x80) {
        ++at_;
      }
      if (at_ < size && static_cast<unsigned char>(text_[at_]) >= 0x80) {
        // A line comment with non-ASCII text: the lexer's own loop, which
        // knows the other line breaks.
        while (at_ < size) {
          const CodePoint cp = decode_utf8(text_, at_);
          if (cp.length == 0 || is_line_break(cp.value)) break;
          at_ += cp.length;
        }
        if (at_ < size && decode_utf8(text_, at_).length == 0) ++at_;
      }
    } else if (c == '/' && peek(1) == '*') {
      if (!skip_block_comment()) {
        // Unterminated: nothing closes the braces.
        diag_ = Diagnostic();
        at_ = size;
        return false;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      ++at_;
      // at_ is already past c, so peek() is the character after the '\r'. In "\r\n" only the '\n'
      // starts a line.
      if (c == '\n' || c == '\v' || c == '\f' ||
          (c == '\r' && peek() != '\n')) {
        new_line(at_);
      }
    } else {
      const CodePoint cp = decode_utf8(text_, at_);
      // An invalid byte is stepped over singly; adding its length of 0 would loop forever.
      at_ += cp.length == 0 ? 1 : cp.length;
      if (cp.length != 0 && is_line_break(cp.value)) new_line(at_);
    }
  }
  return false;
}

// Block comments nest, so each inner opening needs its own close. An unterminated comment is
// reported at the outermost opening, not at the end of the text.
bool Lexer::skip_block_comment() {
  const SourcePos open = here();
  // Both opening characters are consumed before the loop, so the '*' cannot serve again as the
  // start of a close when a '/' follows directly.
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

// Leaves at_ on the first character of a token or at the end of the text, both with true. False
// means that a diagnostic has been set.
bool Lexer::skip_trivia() {
  while (at_ < text_.size()) {
    // ASCII blankspace first: most of what is skipped.
    const char c = text_[at_];
    if (c == ' ' || c == '\t') {
      ++at_;
      continue;
    }
    if (c == '\n') {
      // The new line begins at the byte after the '\n', hence the increment before the call.
      new_line(++at_);
      continue;
    }
    if (peek() == '/' && peek(1) == '/') {
      while (at_ < text_.size()) {
        const CodePoint cp = decode_utf8(text_, at_);
        if (cp.length == 0) return fail(here(), "invalid UTF-8");
        // The break is left for the blankspace code below, which counts the line.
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
    // Any ASCII character that is not part of a word ends up here too, as is_word_code_point()
    // refuses everything below 0x80. An invalid byte ends the word and is reported by the
    // following next().
    if (cp.length == 0 || !is_word_code_point(cp.value)) break;
    at_ += cp.length;
  }
  const std::string_view word = slice(text_, start, at_ - start);
  // One leading underscore is fine: "_a" passes, "__a" is refused.
  if (word.size() >= 2 && word[0] == '_' && word[1] == '_') {
    return fail(pos, "identifiers must not start with '__': '", word, "'");
  }
  return push(keyword(word), start, pos);
}

// Converts text_[start, end), which excludes the suffix, and stores the result in token->i or
// token->f. The token must have been pushed already, because errors are placed at token->pos.
bool Lexer::number_value(std::size_t start, std::size_t end, bool is_float,
                         bool hex, char suffix, Token* token) {
  const std::string_view digits = slice(text_, start, end - start);
  token->suffix = suffix;
  if (!is_float) {
    std::uint64_t value = 0;
    // Skips the "0x" of a hexadecimal literal.
    for (std::size_t i = hex ? 2 : 0; i < digits.size(); ++i) {
      const char c = digits[i];
      const std::uint64_t d = is_digit(c) ? static_cast<std::uint64_t>(c - '0')
                              : c >= 'a'
                                  ? static_cast<std::uint64_t>(c - 'a' + 10)
                                  : static_cast<std::uint64_t>(c - 'A' + 10);
      const std::uint64_t base = hex ? 16 : 10;
      // Tests before multiplying, so value never exceeds the signed 64-bit maximum. With value
      // 922337203685477580 in base 10, a next digit of 7 is accepted and gives exactly
      // 9223372036854775807; for 8 the limit drops to 922337203685477579 and the literal is
      // refused.
      if (value > (0x7fffffffffffffffull - d) / base) {
        return fail(token->pos, "value ", digits,
                    " cannot be represented as 'abstract-int'");
      }
      value = value * base + d;
    }
    // A minus sign is a token of its own, so the value is never negative here and only the upper
    // bound needs a test.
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
  // lex_number() makes every literal with an 'h' suffix a float, so "1h" is refused here as well
  // as "1.0h".
  if (suffix == 'h') return fail(token->pos, "not supported: f16");
  if (digits.size() > kLongestLiteral) {
    return fail(token->pos,
                "not supported: numeric literal longer than 500 "
                "characters");
  }
  // strtof() and strtod() need a terminating NUL, which a view into the source does not supply;
  // the extra byte holds it.
  char buffer[kLongestLiteral + 1];
  std::memcpy(buffer, digits.data(), digits.size());
  buffer[digits.size()] = '\0';
  if (suffix == 'f') {
    // Parsed directly as float: going through double first would round twice and could give a
    // different last bit.
    const float value = std::strtof(buffer, nullptr);
    // Infinity minus itself is NaN, which compares unequal to 0, so this catches overflow: "1e39f"
    // is beyond the largest float and is refused.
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

// Scans the extent of the literal first, then its suffix, then checks the form, and leaves the
// value to number_value(). A sign is taken only inside an exponent.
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
  // A point needs a digit on at least one side: "2." and ".5" both pass.
  if (peek() == '.' && (int_digits > 0 || digit(peek(1)))) {
    is_float = true;
    ++at_;
    while (digit(peek())) ++at_, ++mantissa_digits;
  }
  bool exponent = false;
  const char e = hex ? 'p' : 'e';
  // e - 32 is the upper-case letter. The exponent is taken only if a digit follows, so "1e" lexes
  // as the integer 1 and then the name "e".
  if ((peek() == e || peek() == e - 32) &&
      (is_digit(peek(1)) ||
       ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
    is_float = exponent = true;
    // Passes the letter and the sign or first digit after it; the loop takes the remaining digits.
    at_ += 2;
    while (is_digit(peek())) ++at_;
  }
  // Catches "0x" with no digits on either side of a point.
  if (hex && mantissa_digits == 0) {
    return fail(pos, "invalid hexadecimal literal");
  }
  // Fixed before the suffix is consumed, so the digits given to number_value() leave it out, while
  // the token's length includes it.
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
  // The push comes first because it resets the token that number_value() then fills through out_.
  if (!push(is_float ? Tok::kFloat : Tok::kInt, start, pos)) return false;
  return number_value(start, end, is_float, hex, suffix, out_);
}

// Takes the longest operator that fits, except that '>' always stands alone: discover() must be
// able to close two lists at ">>". kEnd serves as the mark for "nothing matched".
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
      // For "+=" pick() has chosen the single '+'; this replaces its choice. The cases below with
      // a second or third two-character form work the same way.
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

namespace {

// True if no blankspace or comment lies between the two tokens.
bool adjacent(const Token& a, const Token& b) {
  return a.offset + a.length == b.offset;
}

}  // namespace

// After an error each further call fails at once. At the end of the text each call yields kEnd
// with length 0, so calling again is harmless.
bool Lexer::next(Token* out) {
  out_ = out;
  if (!diag_.empty() || !skip_trivia()) return false;
  if (at_ >= text_.size()) return push(Tok::kEnd, at_, here());
  const char c = peek();
  // A '.' starts a number only before a digit; otherwise it becomes kDot, as in a member access.
  if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return lex_number();
  if (is_ascii_word_start(c) ||
      (static_cast<unsigned char>(c) >= 0x80 &&
       is_word_code_point(decode_utf8(text_, at_).value))) {
    return lex_word();
  }
  return lex_punctuation();
}

// Fills the window at once, so a diagnostic can be present before the first token is taken.
TokenStream::TokenStream(std::string_view text, LexStart start, Arena& arena)
    : text_(text), lexer_(text, start), arena_(arena) {
  end_.kind = Tok::kEnd;
  end_.offset = start.offset;
  end_.pos = start.pos;
  fill();
}

// A token may be read once discovery has passed it and no '<' at or before
// it still waits for its '>'.
bool TokenStream::readable(std::size_t index) const {
  if (ended_) return true;
  return index < discovered_ &&
         (pending_count_ == 0 || pending_[0].token > index);
}

void TokenStream::fill() {
  if (ended_ || readable(at_ + kLookahead)) return;
  // Lexing a few tokens at a time keeps advance() on its short path.
  constexpr std::size_t kBatch = 32;
  // Ends when the batch is readable or the stream has ended. A waiting '<' keeps the loop going
  // past the batch until it is resolved, which is what makes the window grow.
  while (!ended_ && !readable(at_ + kLookahead + kBatch)) {
    if (!lex_one()) return;
  }
}

// Adds one token to the window, then runs discovery on the one before it, which needs its
// successor. Returns false once a diagnostic is set.
bool TokenStream::lex_one() {
  if (count_ == capacity_) {
    // Tokens behind the parser are done with: the window moves up before it
    // grows.
    const std::size_t done = at_ - base_;
    // Moving only when at least half is consumed keeps the copying in proportion to the tokens
    // read. With 64 held and 40 consumed, 24 move to the front and base_ rises by 40, so token
    // indices in pending_ and discovered_ stay valid.
    if (done > 0 && done >= count_ / 2) {
      std::memmove(buffer_, buffer_ + done, (count_ - done) * sizeof(Token));
      count_ -= done;
      base_ = at_;
    } else {
      const std::size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
      Token* bigger = arena_.grow(buffer_, capacity_, grown);
      if (bigger == nullptr) {
        if (diag_.empty()) {
          diag_ = Diagnostic::at(
              count_ > 0 ? buffer_[count_ - 1].pos : end_.pos, "out of memory");
        }
        ended_ = true;
        return false;
      }
      buffer_ = bigger;
      capacity_ = grown;
    }
  }
  Token& t = buffer_[count_];
  if (!lexer_.next(&t)) {
    diag_ = lexer_.diagnostic();
    // What the parser sees from here: the end of the text.
    t = Token{};
    t.kind = Tok::kEnd;
    t.pos = diag_.pos();
  }
  ++count_;
  const std::size_t index = base_ + count_ - 1;
  // The first token has no predecessor to examine.
  if (index > 0) discover(index - 1);
  discovered_ = index;
  if (t.kind == Tok::kEnd) {
    // A '<' still waiting at the end opens no template list.
    ended_ = true;
    pending_count_ = 0;
    // The end token has no successor and needs no discovery, so it is counted as done directly.
    discovered_ = index + 1;
    end_ = t;
  }
  return diag_.empty();
}

// WGSL's template list discovery, one token at a time (index, with the
// token after it lexed): a '<' right after a name opens a candidate list
// that the next '>' at the same bracket depth closes, unless an
// assignment, a statement or block boundary, a closing bracket or a
// short-circuit operator intervenes.
void TokenStream::discover(std::size_t index) {
  // The previous step has already dealt with this token: either the '<' of a candidate or the '='
  // of a ">=".
  if (skip_) {
    skip_ = false;
    return;
  }
  Token& t = at_index(index);
  const Token& next = at_index(index + 1);
  // Drops candidates opened at the current bracket depth or deeper. In "a[b < c] > d" the '<'
  // waits at depth 1, the ']' drops it, and the '>' finds nothing to close.
  const auto pop_nested = [&] {
    while (pending_count_ > 0 && pending_[pending_count_ - 1].depth >= depth_) {
      --pending_count_;
    }
  };
  if ((t.kind == Tok::kIdent || t.kind == Tok::kVar) &&
      next.kind == Tok::kLess) {
    // A deeper candidate than the stack holds cannot be a template list
    // of a valid program that the parser's own limits would accept.
    if (pending_count_ < kMaxPending) {
      // Records the '<', not the name, together with its depth, which the closing '>' must match.
      pending_[pending_count_++] = {index + 1, depth_};
    }
    skip_ = true;
    return;
  }
  switch (t.kind) {
    case Tok::kGreater:
      // In "x < u32(y > 3u)" the '<' waits at depth 0 and the '>' comes at depth 1, so neither is
      // marked.
      if (pending_count_ > 0 && pending_[pending_count_ - 1].depth == depth_) {
        // Changes a token that is already in the window. That works because readable() has kept
        // the '<' from the parser while it was pending.
        at_index(pending_[--pending_count_].token).kind = Tok::kTemplateStart;
        t.kind = Tok::kTemplateEnd;
      } else if (next.kind == Tok::kEqual && adjacent(t, next)) {
        // Without this the '=' would be taken for an assignment on the next step and clear all
        // candidates.
        skip_ = true;  // '>=' compares
      }
      break;
    case Tok::kLeftParen:
    case Tok::kLeftBracket:
      ++depth_;
      break;
    case Tok::kRightParen:
    case Tok::kRightBracket:
      pop_nested();
      // An assignment or semicolon resets the depth even within parentheses, as in "for (i = 0;
      // ...)", so a ')' can arrive at depth 0.
      if (depth_ > 0) --depth_;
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
      depth_ = 0;
      pending_count_ = 0;
      break;
    default:
      break;
  }
}

Token TokenStream::advance_slowly(const Token& t) {
  // Once the stream has ended, at_ stays on the last token, so the end token is never passed.
  if (at_ + 1 < base_ + count_ || !ended_) ++at_;
  fill();
  return t;
}

// Empties the window and keeps the given token as end_, with its kind forced to kEnd. Setting
// ended_ stops fill() from lexing again.
void TokenStream::end_at(const Token& end) {
  end_ = end;
  end_.kind = Tok::kEnd;
  ended_ = true;
  base_ = at_;
  count_ = 0;
  pending_count_ = 0;
}

// Call it with the '{' as the current token. Returns true with the token after the matching '}'
// current, or false if the text ends first.
bool TokenStream::skip_block() {
  std::size_t depth = 0;
  // The tokens lexed already, then the text.
  while (at_ < base_ + count_) {
    const Token& t = at_index(at_);
    // The end token is not consumed, so it stays current.
    if (t.kind == Tok::kEnd) return false;
    ++at_;
    if (t.kind == Tok::kLeftBrace) {
      ++depth;
    } else if (t.kind == Tok::kRightBrace && --depth == 0) {
      fill();
      return true;
    }
  }
  // The lexer stands just after the last token in the window, so the raw scan carries on from
  // there. If the window held "{ a { b", depth is 2 and two more '}' are needed.
  if (!lexer_.skip_braces(depth)) {
    Token t;
    lexer_.next(&t);  // the end of the text
    end_at(t);
    return false;
  }
  // A new window after the '}', in the state discovery has there.
  base_ = at_ = discovered_ = 0;
  // Indices restart at 0, so everything that refers to old ones is cleared with them; buffer_ and
  // its capacity are kept for reuse.
  count_ = 0;
  pending_count_ = 0;
  depth_ = 0;
  skip_ = false;
  fill();
  return true;
}

// Lexes the rest of the text only to find errors; the tokens are overwritten one after another and
// never reach the window. This uses up the lexer, so the stream cannot supply further tokens from
// the text afterwards.
bool TokenStream::lex_to_end() {
  if (!diag_.empty()) return false;
  if (ended_) return true;
  Token t;
  while (lexer_.next(&t)) {
    if (t.kind == Tok::kEnd) return true;
  }
  diag_ = lexer_.diagnostic();
  return false;
}

LexResult lex(std::string_view text, Arena& arena) {
  LexResult result;
  TokenStream stream(text, {}, arena);
  ListBuilder<Token> tokens(arena);
  while (true) {
    const Token& t = stream.peek();
    // Checked before the push, so the end token that stands for an error never enters the list. An
    // error found in the lookahead stops the loop even before its position is reached.
    if (!stream.diagnostic().empty()) break;
    if (!tokens.push(t)) {
      result.diagnostic = Diagnostic::at(t.pos, "out of memory");
      return result;
    }
    // The end token is pushed before leaving, so a successful result always finishes with kEnd.
    if (t.kind == Tok::kEnd) break;
    stream.advance();
  }
  if (!stream.diagnostic().empty()) {
    result.diagnostic = stream.diagnostic();
    return result;
  }
  result.tokens = tokens.span();
  return result;
}

// The text must be the one the token was lexed from, since offset and length index into it. Long
// tokens are cut to kShown.
std::string_view token_text(std::string_view text, const Token& token) {
  if (token.kind == Tok::kEnd) return "end of input";
  constexpr std::size_t kShown = 40;
  return utf8_prefix(slice(text, token.offset, token.length), kShown);
}

}  // namespace shader
