#include "shader/diagnostic.h"

#include "shader/text_format.h"

namespace shader {
namespace {

// Appends part to text (size bytes used of capacity), piece by piece, so
// that a cut falls between UTF-8 sequences and escapes and the message
// stays text.
template <typename Size>
void append(std::string_view part, char* text, Size& size,
            std::size_t capacity) {
  for (std::size_t at = 0; at < part.size();) {
    const EscapedPiece piece = escape_next(part, at);
    if (piece.size > capacity - size) return;
    for (std::uint8_t i = 0; i < piece.size; ++i) text[size++] = piece.text[i];
    at += piece.consumed;
  }
}

}  // namespace

Diagnostic Diagnostic::at(SourcePos pos, std::string_view a, std::string_view b,
                          std::string_view c, std::string_view d,
                          std::string_view e, std::string_view f,
                          std::string_view g, std::string_view h) {
  Diagnostic out;
  out.pos_ = pos;
  for (std::string_view part : {a, b, c, d, e, f, g, h}) {
    append(part, out.text_, out.size_, kCapacity);
  }
  return out;
}

void Diagnostic::add_note(SourcePos pos, std::string_view a, std::string_view b,
                          std::string_view c, std::string_view d,
                          std::string_view e) {
  if (note_count_ == kMaxNotes) return;
  Note& note = notes_[note_count_++];
  note.pos = pos;
  for (std::string_view part : {a, b, c, d, e}) {
    append(part, note.text, note.size, kNoteCapacity);
  }
}

}  // namespace shader
