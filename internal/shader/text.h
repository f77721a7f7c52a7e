// Small helpers on text that never throw.
//
// std::string_view::substr checks its position and throws out_of_range,
// which would link the exception runtime into linkcheck; these clamp.
#ifndef LINKCHECK_INTERNAL_SHADER_TEXT_H_
#define LINKCHECK_INTERNAL_SHADER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shader {

// Up to count bytes of text from at (clamped to the text).
inline std::string_view slice(std::string_view text, std::size_t at,
                              std::size_t count = std::string_view::npos) {
  if (at > text.size()) at = text.size();
  if (count > text.size() - at) count = text.size() - at;
  return {text.data() + at, count};
}

// The first count bytes of text, cut back to a UTF-8 boundary.
inline std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  if (count >= text.size()) return text;
  while (count > 0 &&
         (static_cast<unsigned char>(text[count]) & 0xc0u) == 0x80u) {
    --count;
  }
  return {text.data(), count};
}

// A number spelled in decimal, held by value (for diagnostics).
class Decimal {
 public:
  explicit Decimal(std::int64_t n) {
    char reversed[24];
    std::size_t k = 0;
    std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n)
                            : static_cast<std::uint64_t>(n);
    do {
      reversed[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (n < 0) text_[size_++] = '-';
    while (k > 0) text_[size_++] = reversed[--k];
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[24] = {};
  std::size_t size_ = 0;
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TEXT_H_
