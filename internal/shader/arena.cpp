/*
 * Cuts small requests in order from the newest malloc'd chunk and gives those of 64 KiB or more a
 * block of their own on a second list. Bytes, headers included, are charged to the arena and its
 * ancestors before malloc, and refunded when malloc fails or the memory is freed. The latest small
 * allocation grows in place and large blocks grow by realloc; anything else is copied. Rewinding
 * pops both lists back to a mark.
 */
#include "shader/arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace shader {

// A chunk, or a large block of one allocation; the storage follows the
// header.
struct Arena::Chunk {
  Chunk* next;
  Chunk* prev;       // large blocks only (realloc moves them)
  std::size_t size;  // bytes after the header
};

namespace {

// The floor for every chunk's usual size, not just the first one's.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10;
constexpr std::size_t kLargestChunk = std::size_t{256} << 10;
constexpr std::size_t kMaxAlign = alignof(std::max_align_t);

constexpr std::size_t header_size() {
  // Rounded up so that storage after the header keeps malloc's alignment: with 8-byte pointers and
  // kMaxAlign 16, 24 becomes 32.
  return (sizeof(void*) * 3 + kMaxAlign - 1) & ~(kMaxAlign - 1);
}

char* storage_of(void* chunk) {
  return static_cast<char*>(chunk) + header_size();
}

}  // namespace

// Checks the whole chain before changing any counter, so a refusal leaves no ancestor partly
// charged.
bool Arena::charge(std::size_t bytes) {
  for (const Arena* a = this; a != nullptr; a = a->parent_) {
    // Testing reserved_ first keeps the subtraction from wrapping.
    if (a->reserved_ > a->limit_ || bytes > a->limit_ - a->reserved_) {
      return false;
    }
  }
  for (Arena* a = this; a != nullptr; a = a->parent_) {
    a->reserved_ += bytes;
    if (a->reserved_ > a->peak_) a->peak_ = a->reserved_;
  }
  return true;
}

void Arena::refund(std::size_t bytes) {
  for (Arena* a = this; a != nullptr; a = a->parent_) a->reserved_ -= bytes;
}

bool Arena::grow_chunk(std::size_t at_least) {
  // A quarter of what the arena holds: few chunks for a large translation,
  // and the unused end of the newest one stays a small part of the whole.
  std::size_t want = reserved_ / 4;
  // With 40 KiB reserved a quarter is 10 KiB, raised to 16; with 2 MiB it is 512 KiB, cut to 256.
  if (want < kFirstChunk) want = kFirstChunk;
  if (want > kLargestChunk) want = kLargestChunk;
  if (want < at_least) want = at_least;
  if (!charge(header_size() + want)) {
    // Near the limit, settle for just what the request needs.
    want = at_least;
    if (!charge(header_size() + want)) return false;
  }
  void* raw = std::malloc(header_size() + want);
  if (raw == nullptr) {
    refund(header_size() + want);
    return false;
  }
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->next = head_;
  chunk->prev = nullptr;
  chunk->size = want;
  head_ = chunk;
  next_ = storage_of(raw);
  end_ = next_ + want;
  // The previous latest allocation lies in an older chunk, so it must not be measured against the
  // new end_.
  last_ = nullptr;
  return true;
}

void* Arena::large(std::size_t size) {
  if (!charge(header_size() + size)) return nullptr;
  void* raw = std::malloc(header_size() + size);
  if (raw == nullptr) {
    refund(header_size() + size);
    return nullptr;
  }
  auto* block = static_cast<Chunk*>(raw);
  block->next = large_;
  block->prev = nullptr;
  block->size = size;
  if (large_ != nullptr) large_->prev = block;
  large_ = block;
  ++large_blocks_;
  return storage_of(raw);
}

// Matches only the start of a block's storage; null tells resize() that data lies in a chunk.
Arena::Chunk* Arena::large_block(const void* data) const {
  for (Chunk* b = large_; b != nullptr; b = b->next) {
    if (storage_of(b) == data) return b;
  }
  return nullptr;
}

void* Arena::allocate_slowly(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  if (align == 0 || align > kMaxAlign || (align & (align - 1)) != 0) {
    return nullptr;
  }
  if (size > limit_) return nullptr;
  if (size >= kLargeAllocation) return large(size);
  auto aligned = [&]() -> char* {
    if (next_ == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(next_);
    // The outer mask turns a full align into 0: for align 8, an address ending in 5 gives 3, an
    // aligned one 0.
    const std::uintptr_t padding =
        (align - (address & (align - 1))) & (align - 1);
    if (static_cast<std::size_t>(end_ - next_) < padding + size) {
      return nullptr;
    }
    return next_ + padding;
  };
  char* at = aligned();
  if (at == nullptr) {
    // Adding align covers the worst padding, so the second aligned() cannot fail.
    if (!grow_chunk(size + align)) return nullptr;
    at = aligned();
  }
  next_ = at + size;
  last_ = at;
  return at;
}

void* Arena::resize(void* data, std::size_t old_size, std::size_t new_size,
                    std::size_t align) {
  if (data == nullptr || old_size == 0) return allocate(new_size, align);
  if (new_size <= old_size) return data;
  if (data == last_ && new_size < kLargeAllocation &&
      new_size <= static_cast<std::size_t>(end_ - last_)) {
    // The latest allocation of the chunk grows into the chunk's free end.
    next_ = last_ + new_size;
    return data;
  }
  if (Chunk* block = large_block(data); block != nullptr) {
    // The block may already hold more than old_size says.
    if (new_size <= block->size) return data;
    // Only the difference is charged: 64 KiB growing to 100 KiB adds 36 KiB.
    const std::size_t more = new_size - block->size;
    if (!charge(more)) return nullptr;
    void* raw = std::realloc(block, header_size() + new_size);
    if (raw == nullptr) {
      refund(more);
      return nullptr;
    }
    auto* moved = static_cast<Chunk*>(raw);
    // realloc may have moved the header, so whatever pointed at the old address is relinked.
    if (moved->prev != nullptr) moved->prev->next = moved;
    if (moved->next != nullptr) moved->next->prev = moved;
    if (large_ == block) large_ = moved;
    char* storage = storage_of(raw);
    moved->size = new_size;
    return storage;
  }
  // Growth past 64 KiB lands here too, moving a chunk allocation into a large block.
  void* bigger = allocate(new_size, align);
  if (bigger == nullptr) return nullptr;
  std::memcpy(bigger, data, old_size);
  return bigger;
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

void Arena::rewind(const Mark& mark) {
  std::size_t freed = 0;
  // A count suffices because blocks are added at the front and keep their place when realloc moves
  // them.
  while (large_blocks_ > mark.large_blocks && large_ != nullptr) {
    Chunk* next = large_->next;
    freed += header_size() + large_->size;
    std::free(large_);
    large_ = next;
    if (large_ != nullptr) large_->prev = nullptr;
    --large_blocks_;
  }
  // mark.chunk must still be in the list, hence newest mark first; a null one empties the list.
  while (head_ != mark.chunk) {
    Chunk* next = head_->next;
    freed += header_size() + head_->size;
    std::free(head_);
    head_ = next;
  }
  refund(freed);
  if (head_ == nullptr) {
    next_ = end_ = last_ = nullptr;
    return;
  }
  next_ = mark.next;
  last_ = mark.last;
  // Recomputed because a later chunk may have replaced end_.
  end_ = storage_of(head_) + head_->size;
}

void Arena::release() {
  std::size_t freed = 0;
  for (Chunk** list : {&head_, &large_}) {
    while (*list != nullptr) {
      Chunk* next = (*list)->next;
      freed += header_size() + (*list)->size;
      std::free(*list);
      *list = next;
    }
  }
  // Also walks the ancestors, so a parent must outlive its children; peak_ is kept.
  refund(freed);
  next_ = nullptr;
  end_ = nullptr;
  last_ = nullptr;
  large_blocks_ = 0;
}

}  // namespace shader
