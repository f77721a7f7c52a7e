// UTF-8 as WGSL source text may hold it, decoded one code point at a time:
// the lexer reads source with it, and diagnostics use it to tell valid text
// from bytes to escape.
#ifndef LINKCHECK_INTERNAL_SHADER_UTF8_H_
#define LINKCHECK_INTERNAL_SHADER_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shader {

struct CodePoint {
  std::uint32_t value;
  std::uint32_t length;  // bytes; 0 when the text there is not valid UTF-8
};

// The code point that starts at `at`: no overlong forms, no surrogates,
// nothing above U+10FFFF. A byte past the end reads as 0, so a sequence cut
// short is invalid.
constexpr CodePoint decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> std::uint32_t {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const std::uint32_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::uint32_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if ((b0 & 0xe0) == 0xc0) {
    length = 2, value = b0 & 0x1f, least = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    length = 3, value = b0 & 0x0f, least = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    length = 4, value = b0 & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  for (std::uint32_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    value = (value << 6) | (byte(i) & 0x3f);
  }
  if (value < least || value > 0x10ffff ||
      (value >= 0xd800 && value <= 0xdfff)) {
    return {0, 0};
  }
  return {value, length};
}

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_UTF8_H_
