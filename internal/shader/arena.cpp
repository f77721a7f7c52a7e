#include "shader/arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace shader {

struct Arena::Chunk {
  Chunk* next;
  std::size_t size;  // bytes after the header
};

namespace {

constexpr std::size_t kFirstChunk = std::size_t{16} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
constexpr std::size_t kMaxAlign = alignof(std::max_align_t);

constexpr std::size_t header_size() {
  return (sizeof(void*) * 2 + kMaxAlign - 1) & ~(kMaxAlign - 1);
}

}  // namespace

bool Arena::grow(std::size_t at_least) {
  std::size_t want = head_ != nullptr ? head_->size * 2 : kFirstChunk;
  if (want > kLargestChunk) want = kLargestChunk;
  if (want < at_least) want = at_least;
  const std::size_t room = reserved_ < limit_ ? limit_ - reserved_ : 0;
  if (room < header_size() || want > room - header_size()) {
    if (room < header_size() || at_least > room - header_size()) return false;
    want = at_least;
  }
  void* raw = std::malloc(header_size() + want);
  if (raw == nullptr) return false;
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->next = head_;
  chunk->size = want;
  head_ = chunk;
  next_ = static_cast<char*>(raw) + header_size();
  end_ = next_ + want;
  reserved_ += header_size() + want;
  // Chunks are handed out zero-filled; clearing the whole chunk once is
  // cheaper than clearing every allocation.
  std::memset(next_, 0, want);
  return true;
}

void* Arena::allocate(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  if (align == 0 || align > kMaxAlign || (align & (align - 1)) != 0) {
    return nullptr;
  }
  if (size > limit_) return nullptr;
  auto aligned = [&]() -> char* {
    if (next_ == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(next_);
    const std::uintptr_t padding =
        (align - (address & (align - 1))) & (align - 1);
    if (static_cast<std::size_t>(end_ - next_) < padding + size) {
      return nullptr;
    }
    return next_ + padding;
  };
  char* at = aligned();
  if (at == nullptr) {
    if (!grow(size + align)) return nullptr;
    at = aligned();
  }
  next_ = at + size;
  return at;
}

std::string_view Arena::copy(std::string_view text) {
  // An empty copy still has a non-null data pointer: null means failure.
  static constexpr char kEmpty[] = "";
  if (text.empty()) return std::string_view(kEmpty);
  char* to = make<char>(text.size());
  if (to == nullptr) return {};
  std::memcpy(to, text.data(), text.size());
  return {to, text.size()};
}

void Arena::release() {
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    std::free(head_);
    head_ = next;
  }
  next_ = nullptr;
  end_ = nullptr;
  reserved_ = 0;
}

}  // namespace shader
