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

namespace gpu {

class Reason {
 public:
  static constexpr std::size_t kCapacity = 192;

  constexpr Reason() = default;
  constexpr explicit Reason(const char* text) { append(text); }

  constexpr Reason& append(const char* text) {
    for (; text != nullptr && *text != '\0' && length_ + 1 < kCapacity;
         ++text) {
      text_[length_++] = *text;
    }
    text_[length_] = '\0';
    return *this;
  }

  // Text that is not NUL-terminated, such as a translator diagnostic.
  constexpr Reason& append(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && length_ + 1 < kCapacity; ++i) {
      if (text[i] == '\0') break;
      text_[length_++] = text[i];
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
