// A growable array of trivially copyable values on the C heap, for the layer's
// command lists. It has no destructor (it lives inside pool records, which
// must be trivially copyable): whoever owns it calls reset() once.
#ifndef LINKCHECK_INTERNAL_GPU_CORE_ARRAY_H_
#define LINKCHECK_INTERNAL_GPU_CORE_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

namespace gpu::core {

template <typename T>
struct Array {
  static_assert(std::is_trivially_copyable_v<T>);

  T* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;

  // False, leaving the array as it was, when memory runs out or the array
  // would pass 2^31 elements.
  bool push(const T& value) {
    if (size == capacity && !grow()) return false;
    std::memcpy(static_cast<void*>(data + size), &value, sizeof(T));
    ++size;
    return true;
  }

  std::span<const T> view() const { return {data, size}; }

  void reset() {
    std::free(data);
    data = nullptr;
    size = capacity = 0;
  }

 private:
  bool grow() {
    constexpr std::uint32_t kMaxCapacity = 1u << 31;
    if (capacity >= kMaxCapacity) return false;
    const std::uint32_t next = capacity == 0 ? 8 : capacity * 2;
    T* bigger = static_cast<T*>(std::calloc(next, sizeof(T)));
    if (bigger == nullptr) return false;
    if (size != 0)
      std::memcpy(static_cast<void*>(bigger), data, sizeof(T) * size);
    std::free(data);
    data = bigger;
    capacity = next;
    return true;
  }
};

}  // namespace gpu::core

#endif  // LINKCHECK_INTERNAL_GPU_CORE_ARRAY_H_
