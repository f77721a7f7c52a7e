// Text that grows inside an Arena, for the GLSL generator: in place (a
// large text is a block of its own that realloc grows), so writing n bytes
// copies none of them again.
#ifndef LINKCHECK_INTERNAL_SHADER_GLSL_TEXT_H_
#define LINKCHECK_INTERNAL_SHADER_GLSL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "shader/arena.h"

namespace shader {

class Text {
 public:
  explicit Text(Arena& arena) : arena_(&arena) {}

  Text& operator<<(std::string_view s) {
    if (s.empty()) return *this;
    if (size_ + s.size() > capacity_ && !grow(s.size())) return *this;
    if (data_ == nullptr) return *this;
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }
  Text& operator<<(char c) { return *this << std::string_view(&c, 1); }
  // s in front of the text: the text grows in place and moves up, so that
  // a large text written first is never held twice.
  Text& prepend(std::string_view s) {
    if (s.empty()) return *this;
    if (size_ + s.size() > capacity_ && !grow(s.size())) return *this;
    if (data_ == nullptr) return *this;
    std::memmove(data_ + s.size(), data_, size_);
    std::memcpy(data_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }
  Text& number(std::int64_t n);
  Text& unsigned_number(std::uint64_t n);

  // False once the arena refused memory; the text is then incomplete.
  bool ok() const { return ok_; }
  std::string_view view() const {
    return {data_ == nullptr ? "" : data_, size_};
  }
  std::size_t size() const { return size_; }

 private:
  bool grow(std::size_t more) {
    // Small to start with: names and helpers are texts of their own. A
    // large text grows by an eighth (realloc moves its pages, so growing
    // often costs little), so that little of it is ever unused.
    std::size_t capacity = capacity_ == 0           ? 64
                           : capacity_ < (1u << 20) ? capacity_ * 2
                                                    : capacity_ + capacity_ / 8;
    while (capacity < size_ + more) capacity *= 2;
    char* bigger = arena_->grow(data_, capacity_, capacity);
    if (bigger == nullptr) {
      ok_ = false;
      return false;
    }
    data_ = bigger;
    capacity_ = capacity;
    return true;
  }

  Arena* arena_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool ok_ = true;
};

inline Text& Text::unsigned_number(std::uint64_t n) {
  char digits[24];
  std::size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  char out[24];
  for (std::size_t i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return *this << std::string_view(out, k);
}

inline Text& Text::number(std::int64_t n) {
  if (n < 0) {
    *this << '-';
    return unsigned_number(0 - static_cast<std::uint64_t>(n));
  }
  return unsigned_number(static_cast<std::uint64_t>(n));
}

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_GLSL_TEXT_H_
