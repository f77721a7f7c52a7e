// A region of memory that a translation allocates from and frees as a whole.
//
// Every stage of the translator (tokens, syntax tree, checked module,
// generated text) lives in an Arena: nothing is freed one object at a time,
// nothing uses operator new, and a hostile input cannot make the translator
// hold more than the arena's limit. Memory comes from malloc in chunks that
// grow geometrically; allocate() hands out zero-filled storage, so the
// objects placed there are trivial types that start out as all zeros.
//
// An Arena is not thread-safe; a module that several threads only read is.
#ifndef LINKCHECK_INTERNAL_SHADER_ARENA_H_
#define LINKCHECK_INTERNAL_SHADER_ARENA_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>

namespace shader {

class Arena {
 public:
  // The default limit: far above any real shader (a 1 MiB shader needs a
  // few tens of MiB), low enough that a fuzzer's input cannot exhaust the
  // machine.
  static constexpr std::size_t kDefaultLimit = std::size_t{256} << 20;

  explicit Arena(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  ~Arena() { release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Zero-filled storage for size bytes aligned to align (a power of two no
  // larger than alignof(std::max_align_t)), or null when the limit would be
  // exceeded or malloc fails. A null result leaves the arena usable.
  void* allocate(std::size_t size, std::size_t align);

  // count value-initialised objects of T, or null on failure (including a
  // count whose byte size overflows). T is never destroyed: it must be
  // trivially destructible, and trivially copyable so that lists of it can
  // grow by copying bytes.
  template <typename T>
  T* make(std::size_t count = 1) {
    static_assert(std::is_trivially_destructible_v<T> &&
                  std::is_trivially_copyable_v<T>);
    constexpr std::size_t kSize =
        sizeof(T);  // NOLINT(bugprone-sizeof-expression): T may be a pointer
    if (count > static_cast<std::size_t>(-1) / kSize) return nullptr;
    T* objects = static_cast<T*>(allocate(kSize * count, alignof(T)));
    if (objects == nullptr) return nullptr;
    // Constructing in place allocates nothing; on zero-filled storage it
    // compiles to (almost) no code.
    for (std::size_t i = 0; i < count; ++i) std::construct_at(objects + i);
    return objects;
  }

  // A copy of text inside the arena (not NUL-terminated), or an empty view
  // with a null data pointer on failure.
  std::string_view copy(std::string_view text);

  // Frees every chunk; the arena can be used again afterwards.
  void release();

  // Bytes obtained from malloc so far (chunk headers included).
  std::size_t bytes_reserved() const { return reserved_; }
  std::size_t limit() const { return limit_; }

 private:
  struct Chunk;
  bool grow(std::size_t at_least);

  Chunk* head_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t limit_;
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_ARENA_H_
