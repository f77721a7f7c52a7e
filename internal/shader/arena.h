// A region of memory that a translation allocates from and frees as a whole.
//
// Every stage of the translator (syntax tree, checked module, generated
// text) lives in an Arena: nothing is freed one object at a time, nothing
// uses operator new, and a hostile input cannot make the translator hold
// more than the arena's limit. Memory comes from malloc in chunks that grow
// with what the arena already holds (a quarter of it, up to 256 KiB, so that
// little of it is ever unused); a large allocation gets a block of its own,
// which resize() can grow in place. Storage is not cleared: make() value-
// initialises the trivial objects placed there, and lists and texts write
// before they read.
//
// A child arena (Arena(parent)) draws on its parent's limit and counts in
// its parent's high-water mark, so that a phase's scratch memory is bounded
// and measured with the result it builds, and freed on its own.
//
// An Arena is not thread-safe; a module that several threads only read is.
#ifndef LINKCHECK_INTERNAL_SHADER_ARENA_H_
#define LINKCHECK_INTERNAL_SHADER_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "shader/limits.h"

namespace shader {
class Arena {
 public:
  // The default limit: what a shader of the largest accepted size
  // (kMaxSourceBytes) may need at kArenaBytesPerSourceByte, several times
  // what real shaders need (under 16 bytes per byte of WGSL), and low
  // enough that a fuzzer's input cannot exhaust the machine.
  static constexpr std::size_t kDefaultLimit =
      kMaxSourceBytes * kArenaBytesPerSourceByte;

  explicit Arena(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  explicit Arena(Arena& parent) : parent_(&parent), limit_(parent.limit_) {}
  ~Arena() { release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Storage for size bytes aligned to align (a power of two no larger than
  // alignof(std::max_align_t)), uninitialised, or null when the limit would
  // be exceeded or malloc fails. A null result leaves the arena usable.
  void* allocate(std::size_t size, std::size_t align) {
    // The common case inline: a small allocation that fits the chunk.
    if (size - 1 < kLargeAllocation - 1 && next_ != nullptr) {
      const auto address = reinterpret_cast<std::uintptr_t>(next_);
      const std::uintptr_t padding = (0 - address) & (align - 1);
      if (padding + size <= static_cast<std::size_t>(end_ - next_) &&
          align - 1 < kMaxAlign && (align & (align - 1)) == 0) {
        char* at = next_ + padding;
        next_ = at + size;
        last_ = at;
        return at;
      }
    }
    return allocate_slowly(size, align);
  }

  // Storage of new_size bytes that starts with the old_size bytes at data
  // (an allocation of this arena, or null with old_size 0), the rest
  // uninitialised: data itself when it was the latest allocation
  // of its chunk, or a block of its own, and room is there or can be made
  // (realloc, no copy for a large block); otherwise a copy, the old storage
  // left to the arena. Null on failure, data unchanged.
  void* resize(void* data, std::size_t old_size, std::size_t new_size,
               std::size_t align);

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
    // Constructing in place allocates nothing.
    for (std::size_t i = 0; i < count; ++i) std::construct_at(objects + i);
    return objects;
  }

  // objects (count of them, from make or grow) as new_count objects, the
  // added ones uninitialised (to be written before they are read); see
  // resize. Null on failure.
  template <typename T>
  T* grow(T* objects, std::size_t count, std::size_t new_count) {
    static_assert(std::is_trivially_destructible_v<T> &&
                  std::is_trivially_copyable_v<T>);
    constexpr std::size_t kSize =
        sizeof(T);  // NOLINT(bugprone-sizeof-expression): T may be a pointer
    if (new_count > static_cast<std::size_t>(-1) / kSize) return nullptr;
    return static_cast<T*>(
        resize(objects, kSize * count, kSize * new_count, alignof(T)));
  }

  // A copy of text inside the arena (not NUL-terminated), or an empty view
  // with a null data pointer on failure.
  std::string_view copy(std::string_view text);

  // Frees every chunk; the arena can be used again afterwards.
  void release();

  // A point to go back to: rewind(mark()) frees everything allocated after
  // it (the chunk it was in is handed out again), so that one part of a
  // phase (a function body's syntax tree) can be dropped once it is done
  // with.
  // Storage from before the mark stays; a large block from before it that
  // grew afterwards keeps its size. Marks are rewound newest first.
  struct Mark {
    const void* chunk;
    char* next;
    char* last;
    std::size_t large_blocks;
  };
  // Storage from before the mark no longer grows in place: rewinding would
  // cut it back.
  Mark mark() {
    const Mark m = {head_, next_, last_, large_blocks_};
    last_ = nullptr;
    return m;
  }
  void rewind(const Mark& mark);

  // Bytes obtained from malloc so far and not released (chunk headers
  // included), this arena's children included.
  std::size_t bytes_reserved() const { return reserved_; }
  // The most bytes_reserved() has been since the arena was made.
  std::size_t peak_reserved() const { return peak_; }
  std::size_t limit() const { return limit_; }

 private:
  struct Chunk;
  // From this size up an allocation gets a block of its own: a chunk does
  // not strand a large tail when one does not fit, and a growing list or
  // text grows by realloc, which moves pages rather than copying bytes.
  static constexpr std::size_t kLargeAllocation = std::size_t{64} << 10;
  static constexpr std::size_t kMaxAlign = alignof(std::max_align_t);
  void* allocate_slowly(std::size_t size, std::size_t align);
  bool charge(std::size_t bytes);
  void refund(std::size_t bytes);
  bool grow_chunk(std::size_t at_least);
  void* large(std::size_t size);
  Chunk* large_block(const void* data) const;

  Arena* parent_ = nullptr;
  Chunk* head_ = nullptr;   // chunks, newest first
  Chunk* large_ = nullptr;  // blocks of one allocation each, newest first
  char* next_ = nullptr;
  char* end_ = nullptr;
  char* last_ = nullptr;  // the latest allocation in head_
  std::size_t large_blocks_ = 0;
  std::size_t reserved_ = 0;
  std::size_t peak_ = 0;
  std::size_t limit_;
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_ARENA_H_
