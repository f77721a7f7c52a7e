// A fixed-capacity pool of backend objects addressed by handle ids.
//
// Backends keep their adapters, devices and buffers here instead of on the
// heap. Pools are meant to be constinit namespace-scope objects, so T must
// be constant-default-constructible and trivially destructible: then a pool
// costs nothing at start-up and registers no destructor at exit.
//
// An id packs a slot index (low 8 bits) and the slot's generation (the rest).
// A slot's generation is odd while it is in use and moves on at every acquire
// and release, so an id of a released object no longer matches and a zero id
// never names a live one.
#ifndef LINKCHECK_INTERNAL_GPU_HANDLE_POOL_H_
#define LINKCHECK_INTERNAL_GPU_HANDLE_POOL_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gpu {

template <typename T, std::size_t N>
class HandlePool {
  static_assert(N > 0 && N <= 255, "slot index must fit the id's low 8 bits");
  static_assert(std::is_trivially_destructible_v<T>,
                "a constinit pool must not need a destructor at exit");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Claims a free slot, resets its value to T{} and returns its id; returns
  // 0 when every slot is in use.
  std::uint32_t acquire() {
    for (std::size_t i = 0; i < N; ++i) {
      Slot& slot = slots_[i];
      std::uint32_t generation =
          slot.generation.load(std::memory_order_relaxed);
      if ((generation & 1) != 0) continue;
      if (slot.generation.compare_exchange_strong(generation, generation + 1,
                                                  std::memory_order_acquire)) {
        slot.value = T{};
        return make_id(i, generation + 1);
      }
    }
    return 0;
  }

  // The live object `id` names, or null for 0, a released or an unknown id.
  T* get(std::uint32_t id) {
    const std::size_t index = id & kIndexMask;
    if (id == 0 || index >= N) return nullptr;
    Slot& slot = slots_[index];
    const std::uint32_t generation =
        slot.generation.load(std::memory_order_acquire);
    if ((generation & 1) == 0 || make_id(index, generation) != id) {
      return nullptr;
    }
    return &slot.value;
  }

  // Frees the slot `id` names; false when `id` names no live object.
  bool release(std::uint32_t id) {
    const std::size_t index = id & kIndexMask;
    if (id == 0 || index >= N) return false;
    Slot& slot = slots_[index];
    std::uint32_t generation = slot.generation.load(std::memory_order_relaxed);
    if ((generation & 1) == 0 || make_id(index, generation) != id) return false;
    return slot.generation.compare_exchange_strong(generation, generation + 1,
                                                   std::memory_order_release);
  }

  // Calls `visit(std::uint32_t id, T& value)` for every live object.
  template <typename Visit>
  void for_each(Visit&& visit) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::uint32_t generation =
          slots_[i].generation.load(std::memory_order_acquire);
      if ((generation & 1) != 0) visit(make_id(i, generation), slots_[i].value);
    }
  }

 private:
  static constexpr std::uint32_t kIndexBits = 8;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;

  static constexpr std::uint32_t make_id(std::size_t index,
                                         std::uint32_t generation) {
    return (generation << kIndexBits) | static_cast<std::uint32_t>(index);
  }

  struct Slot {
    std::atomic<std::uint32_t> generation{0};
    T value{};
  };
  std::array<Slot, N> slots_{};
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_HANDLE_POOL_H_
