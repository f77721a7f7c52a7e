// Positions in WGSL text and the one error a translation reports.
//
// The translator stops at the first error, so a result carries at most one
// Diagnostic. Its message is held inline (no allocation) and reads as a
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

  Diagnostic() = default;

  // A diagnostic whose message is the concatenation of the parts.
  static Diagnostic at(SourcePos pos, std::string_view a,
                       std::string_view b = {}, std::string_view c = {},
                       std::string_view d = {}, std::string_view e = {},
                       std::string_view f = {}, std::string_view g = {},
                       std::string_view h = {});

  SourcePos pos() const { return pos_; }
  std::uint32_t line() const { return pos_.line; }
  std::uint32_t column() const { return pos_.column; }
  std::string_view message() const { return {text_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  void append(std::string_view part);

  SourcePos pos_ = {0, 0};
  std::uint16_t size_ = 0;
  char text_[kCapacity] = {};
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_DIAGNOSTIC_H_
