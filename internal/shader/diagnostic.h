// Positions in WGSL text and the one error a translation reports.
//
// The translator stops at the first error, so a result carries at most one
// Diagnostic. An error whose cause lies elsewhere (a barrier refused because
// of a condition and the built-in that condition reads) carries up to
// kMaxNotes notes, each with its own place, in the order a reader follows
// them. Its message is held inline (no allocation) and reads as a
// WGSL user expects: "expected ';', found 'x'", "unknown identifier 'foo'",
// "type mismatch: cannot add 'i32' and 'f32'", "not supported: ...".
// Every part is escaped as it is put into the message (escape_next in
// text_format.h), so that a quoted source fragment with an ESC or a NUL in
// it reads "invalid character '\x1b'" and the message is safe to print.
#ifndef LINKCHECK_INTERNAL_SHADER_DIAGNOSTIC_H_
#define LINKCHECK_INTERNAL_SHADER_DIAGNOSTIC_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shader {

// 1-based line and column; the column counts bytes of UTF-8 from the start
// of the line. A zero line means "no position" (e.g. an error about an
// override value given at generation time).
struct SourcePos {
  std::uint32_t line;
  std::uint32_t column;
};

class Diagnostic {
 public:
  // Long enough for any message the translator writes with two quoted type
  // names; longer text is cut at a UTF-8 boundary, never inside an
  // escape.
  static constexpr std::size_t kCapacity = 200;
  static constexpr std::size_t kMaxNotes = 3;
  static constexpr std::size_t kNoteCapacity = 120;

  Diagnostic() = default;

  // A diagnostic whose message is the concatenation of the parts.
  static Diagnostic at(SourcePos pos, std::string_view a,
                       std::string_view b = {}, std::string_view c = {},
                       std::string_view d = {}, std::string_view e = {},
                       std::string_view f = {}, std::string_view g = {},
                       std::string_view h = {});

  // Adds a note (the concatenation of the parts) after those already
  // there; past kMaxNotes it is dropped, so that the error itself and its
  // nearest causes are what is kept.
  void add_note(SourcePos pos, std::string_view a, std::string_view b = {},
                std::string_view c = {}, std::string_view d = {},
                std::string_view e = {});

  std::size_t note_count() const { return note_count_; }
  SourcePos note_pos(std::size_t i) const { return notes_[i].pos; }
  std::string_view note_message(std::size_t i) const {
    return {notes_[i].text, notes_[i].size};
  }

  SourcePos pos() const { return pos_; }
  std::uint32_t line() const { return pos_.line; }
  std::uint32_t column() const { return pos_.column; }
  std::string_view message() const { return {text_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  struct Note {
    SourcePos pos = {0, 0};
    std::uint8_t size = 0;
    char text[kNoteCapacity] = {};
  };

  SourcePos pos_ = {0, 0};
  std::uint16_t size_ = 0;
  char text_[kCapacity] = {};
  std::uint8_t note_count_ = 0;
  Note notes_[kMaxNotes] = {};
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_DIAGNOSTIC_H_
