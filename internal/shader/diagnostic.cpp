#include "shader/diagnostic.h"

#include "shader/text.h"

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
  // Cut at a UTF-8 boundary so that the message stays text.
  part = utf8_prefix(part, kCapacity - size_);
  for (char ch : part) text_[size_++] = ch;
}

}  // namespace shader
