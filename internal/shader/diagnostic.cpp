#include "shader/diagnostic.h"

#include "shader/text_format.h"

namespace shader {

Diagnostic Diagnostic::at(SourcePos pos, std::string_view a, std::string_view b,
                          std::string_view c, std::string_view d,
                          std::string_view e, std::string_view f,
                          std::string_view g, std::string_view h) {
  Diagnostic out;
  out.pos_ = pos;
  for (std::string_view part : {a, b, c, d, e, f, g, h}) out.append(part);
  return out;
}

void Diagnostic::append(std::string_view part) {
  // Piece by piece, so that a cut falls between UTF-8 sequences and
  // escapes, and the message stays text.
  for (std::size_t at = 0; at < part.size();) {
    const EscapedPiece piece = escape_next(part, at);
    if (piece.size > kCapacity - size_) return;
    for (std::uint8_t i = 0; i < piece.size; ++i) {
      text_[size_++] = piece.text[i];
    }
    at += piece.consumed;
  }
}

}  // namespace shader
