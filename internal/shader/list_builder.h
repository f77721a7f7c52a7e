// A list that grows inside an Arena while it is being built, then hands
// out its elements as a span. Growth doubles the capacity: in place when
// the list is the arena's latest allocation or a large block of its own
// (Arena::resize), otherwise by a copy that abandons the old block to the
// arena, so building wastes at most as much again as the list holds.
#ifndef LINKCHECK_INTERNAL_SHADER_LIST_BUILDER_H_
#define LINKCHECK_INTERNAL_SHADER_LIST_BUILDER_H_

#include <cstddef>
#include <span>

#include "shader/arena.h"

namespace shader {

template <typename T>
class ListBuilder {
 public:
  explicit ListBuilder(Arena& arena) : arena_(&arena) {}

  // False (and the list unchanged) when the arena is out of memory.
  bool push(const T& value) {
    if (size_ == capacity_ && !grow()) return false;
    data_[size_++] = value;
    return true;
  }

  std::size_t size() const { return size_; }
  // i < size(), so there is storage.
  T& operator[](std::size_t i) {
    return data_[i];  // NOLINT(clang-analyzer-core.uninitialized.UndefReturn)
  }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  void pop() { --size_; }
  std::span<T> span() const { return {data_, size_}; }
  std::span<const T> view() const { return {data_, size_}; }

 private:
  bool grow() {
    const std::size_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
    T* bigger = arena_->grow(data_, capacity_, grown);
    if (bigger == nullptr) return false;
    data_ = bigger;
    capacity_ = grown;
    return true;
  }

  Arena* arena_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_LIST_BUILDER_H_
