// printf-style formatting into a caller's buffer, for numbers the translator
// writes (literals, type sizes, diagnostics), and the escaping that makes
// any text safe to put into a message.
//
// Out of line, and built without _FORTIFY_SOURCE, on purpose: fortified,
// snprintf becomes __snprintf_chk (or __vsnprintf_chk), whose GLIBC_2.3.4
// version node the system loader then checks at every start of a program
// that links the translator (about 700 instructions in linkcheck, which
// imports nothing else at that version). Callers pass their buffer's own
// capacity, so the check would add nothing.
#ifndef LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_
#define LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shader/utf8.h"

namespace shader {

// One step of showing text in a message: what the text at `at` is shown
// as, and how many of its bytes that stands for.
struct EscapedPiece {
  char text[10];
  std::uint8_t size;
  std::uint8_t consumed;
};

// How messages show text that came from outside (a source fragment, a
// driver's log), so that printing one can neither drive a terminal nor end
// early: printable ASCII and valid UTF-8 stay as they are; a control byte
// (C0, DEL) or a byte that is not part of valid UTF-8 becomes \xNN; a C1
// control (U+0080 to U+009F, which some terminals obey) or a bidirectional
// formatting character (which reorders what the line shows) becomes
// \u{NNNN}. A backslash stays as it is, so that escaping is idempotent:
// text escaped once is shown unchanged when it is escaped again, as a
// diagnostic is when the GPU layer puts it into a reason.
// at < text.size().
constexpr EscapedPiece escape_next(std::string_view text, std::size_t at) {
  constexpr char kHex[] = "0123456789abcdef";
  EscapedPiece piece = {{}, 0, 1};
  const auto byte = [&](std::size_t i) -> std::uint32_t {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const auto hex_byte = [&](std::uint32_t b) {
    piece.text[0] = '\\';
    piece.text[1] = 'x';
    piece.text[2] = kHex[b >> 4];
    piece.text[3] = kHex[b & 0xf];
    piece.size = 4;
    piece.consumed = 1;
    return piece;
  };
  const std::uint32_t b0 = byte(0);
  if (b0 < 0x80) {
    if (b0 < 0x20 || b0 == 0x7f) return hex_byte(b0);
    piece.text[0] = static_cast<char>(b0);
    piece.size = 1;
    return piece;
  }
  // UTF-8 as the lexer accepts it.
  const CodePoint cp = decode_utf8(text, at);
  if (cp.length == 0) return hex_byte(b0);
  const std::uint32_t length = cp.length;
  const std::uint32_t value = cp.value;
  const bool c1_control = value <= 0x9f;
  const bool bidi_format = value == 0x061c || value == 0x200e ||
                           value == 0x200f ||
                           (value >= 0x202a && value <= 0x202e) ||
                           (value >= 0x2066 && value <= 0x2069);
  piece.consumed = static_cast<std::uint8_t>(length);
  if (!c1_control && !bidi_format) {
    for (std::uint32_t i = 0; i < length; ++i) {
      piece.text[i] = static_cast<char>(byte(i));
    }
    piece.size = static_cast<std::uint8_t>(length);
    return piece;
  }
  // At most U+2069: four hex digits.
  piece.text[0] = '\\';
  piece.text[1] = 'u';
  piece.text[2] = '{';
  std::uint8_t n = 3;
  int shift = 12;
  while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) piece.text[n++] = kHex[(value >> shift) & 0xf];
  piece.text[n++] = '}';
  piece.size = n;
  return piece;
}

// As snprintf: at most capacity - 1 characters and a NUL (capacity > 0);
// returns the length the whole text would have, or a negative value on an
// encoding error.
[[gnu::format(printf, 3, 4)]] int format_to(char* out, std::size_t capacity,
                                            const char* format, ...);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_
