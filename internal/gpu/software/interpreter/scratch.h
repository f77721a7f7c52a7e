// A growable array of trivial values in malloc'd memory, for the
// compiler's working lists (instructions, constants, pending jumps). It
// never throws: a failed growth sets failed() and drops the value, and the
// caller checks once at the end.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCRATCH_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace gpu::software {

template <typename T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T> &&
                std::is_trivially_default_constructible_v<T>);

 public:
  Scratch() = default;
  ~Scratch() { std::free(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Index of the new element, or size() unchanged when memory ran out.
  std::size_t push(const T& value) {
    if (size_ == capacity_ && !grow(size_ + 1)) return size_;
    data_[size_] = value;
    return size_++;
  }

  // Makes the array count long, new elements zero; false when out of
  // memory.
  bool resize(std::size_t count) {
    if (count > capacity_ && !grow(count)) return false;
    if (count > size_) std::memset(data_ + size_, 0, (count - size_) * sizeof(T));
    size_ = count;
    return true;
  }

  std::size_t size() const { return size_; }
  bool failed() const { return failed_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  bool grow(std::size_t at_least) {
    std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    if (capacity < at_least) capacity = at_least;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(T)) {
      failed_ = true;
      return false;
    }
    void* bigger = std::realloc(data_, capacity * sizeof(T));
    if (bigger == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<T*>(bigger);
    capacity_ = capacity;
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_SCRATCH_H_
