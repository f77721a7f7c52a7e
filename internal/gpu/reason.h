// A short, fixed-capacity text that says why an operation did not succeed.
//
// Results carry their reason by value so that a failure never needs the heap
// and the text stays valid after the library that produced it (dlerror) has
// moved on. Text beyond the capacity is cut off, never overflowed.
#ifndef LINKCHECK_INTERNAL_GPU_REASON_H_
#define LINKCHECK_INTERNAL_GPU_REASON_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shader/text_format.h"

namespace gpu {

class Reason {
 public:
  static constexpr std::size_t kCapacity = 192;

  constexpr Reason() = default;
  constexpr explicit Reason(const char* text) { append(text); }

  constexpr Reason& append(const char* text) {
    // Never more than fits is looked at: each byte shows as at least one
    // character. (Bounded, the scan is also not strlen, which the software
    // backend's interpreter must not import.)
    std::size_t size = 0;
    while (text != nullptr && size < kCapacity && text[size] != '\0') ++size;
    return append(std::string_view(text, size));
  }

  // Text that is not NUL-terminated, such as a translator diagnostic.
  // Reasons are printed, and hold what drivers and the translator say
  // (source fragments among it): every byte that could drive a terminal
  // or end the text early is escaped (shader::escape_next), and the text
  // is cut between escapes and UTF-8 sequences.
  constexpr Reason& append(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
      const shader::EscapedPiece piece = shader::escape_next(text, at);
      if (length_ + piece.size + 1 > kCapacity) break;
      for (std::uint8_t i = 0; i < piece.size; ++i) {
        text_[length_++] = piece.text[i];
      }
      at += piece.consumed;
    }
    text_[length_] = '\0';
    return *this;
  }

  // Hexadecimal with a 0x prefix: API status codes (EGL errors, VkResult
  // bits) are documented that way.
  constexpr Reason& append_hex(std::uint64_t value) {
    char digits[19] = "0x";
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 0xF) == 0) shift -= 4;
    std::size_t n = 2;
    for (; shift >= 0; shift -= 4) {
      digits[n++] = "0123456789abcdef"[(value >> shift) & 0xF];
    }
    digits[n] = '\0';
    return append(digits);
  }

  constexpr Reason& append_int(std::int64_t value) {
    char digits[21] = {};
    std::size_t n = sizeof digits - 1;
    // Work on the magnitude as unsigned so that the most negative value
    // does not overflow when negated.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    do {
      digits[--n] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--n] = '-';
    return append(digits + n);
  }

  constexpr const char* c_str() const { return text_; }
  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }

 private:
  char text_[kCapacity] = {};
  std::size_t length_ = 0;
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_REASON_H_
