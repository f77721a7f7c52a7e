// A fixed-capacity pool of backend objects addressed by handle ids.
//
// Backends keep their adapters, devices and buffers here instead of on the
// heap. Pools are meant to be constinit namespace-scope objects, so T must
// be constant-default-constructible and trivially destructible: then a pool
// costs nothing at start-up and registers no destructor at exit. Values are
// copied in and out whole, so T is trivially copyable as well.
//
// An id packs a slot index (low 8 bits) and the slot's generation (the other
// 24), which moves on at every acquire and is never 0, so an id of a
// released object no longer matches and a zero id never names a live one.
//
// Threads. A slot is free, reserved or live. acquire() reserves a free slot,
// writes the value and only then publishes the slot as live, so no other
// thread ever sees a value being written. A live value is never written
// again (get() hands out a const pointer); the next write to the slot is the
// acquire() that reuses it. for_each() reads slots that other threads own,
// and those may be released and reused meanwhile, so it pins each slot while
// it reads it, and acquire() takes only a slot that is free and pinned by
// nobody. A released slot that a visit still pins is therefore unavailable
// until the visit moves on.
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
  static_assert(std::is_trivially_copyable_v<T>,
                "values are copied in and out of their slots whole");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Stores `value` in a free slot and returns its id; returns 0 when no slot
  // is free.
  std::uint32_t acquire(const T& value) {
    for (std::size_t i = 0; i < N; ++i) {
      Slot& slot = slots_[i];
      std::uint64_t state = slot.state.load(std::memory_order_relaxed);
      if ((state & (kPhaseMask | kPinMask)) != kFree) continue;
      const std::uint32_t generation = next_generation(generation_of(state));
      // Acquire: the last visit's reads of the old value (each unpin is a
      // release) happen before the value is overwritten.
      if (slot.state.compare_exchange_strong(
              state, make_state(generation, kReserved),
              std::memory_order_acquire, std::memory_order_relaxed)) {
        slot.value = value;
        // Nothing else changes a reserved slot's state, so a plain store
        // publishes it; release, so that whoever sees it live sees the value.
        slot.state.store(make_state(generation, kLive),
                         std::memory_order_release);
        return make_id(i, generation);
      }
    }
    return 0;
  }

  // The live object `id` names, or null for 0, a released or an unknown id.
  // The pointer stays valid until the object is released.
  const T* get(std::uint32_t id) const {
    const Slot* slot = slot_of(id);
    if (slot == nullptr) return nullptr;
    const std::uint64_t state = slot->state.load(std::memory_order_acquire);
    return names_live(state, id) ? &slot->value : nullptr;
  }

  // Frees the slot `id` names and, when `value` is not null, copies what it
  // held there; false (and nothing copied) when `id` names no live object,
  // so that of two threads releasing one id only one gets the value.
  bool release(std::uint32_t id, T* value = nullptr) {
    Slot* slot = slot_of(id);
    if (slot == nullptr || !pin(*slot, id)) return false;
    T held = slot->value;
    std::uint64_t state = slot->state.load(std::memory_order_relaxed);
    do {
      if (!names_live(state, id)) {
        unpin(*slot);
        return false;
      }
      // Our pin goes with the release: the next acquire then happens after
      // the copy above.
    } while (!slot->state.compare_exchange_weak(
        state, (state - kPin) & ~kPhaseMask,  // kFree
        std::memory_order_release, std::memory_order_relaxed));
    if (value != nullptr) *value = held;
    return true;
  }

  // Calls `visit(std::uint32_t id, const T& value)` for every object live
  // when its slot is reached. The visit may release the object it is given.
  template <typename Visit>
  void for_each(Visit&& visit) {
    for (std::size_t i = 0; i < N; ++i) {
      Slot& slot = slots_[i];
      const std::uint64_t state = slot.state.load(std::memory_order_relaxed);
      if ((state & kPhaseMask) != kLive) continue;
      const std::uint32_t id = make_id(i, generation_of(state));
      if (!pin(slot, id)) continue;
      visit(id, static_cast<const T&>(slot.value));
      unpin(slot);
    }
  }

 private:
  static constexpr std::uint32_t kIndexBits = 8;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kGenerationMask = 0xFFFFFFu;

  // A slot's state word: the phase in bits 0-1, the number of visits that
  // pin the slot in bits 2-31, the generation above.
  static constexpr std::uint64_t kPhaseMask = 0x3;
  static constexpr std::uint64_t kFree = 0;
  static constexpr std::uint64_t kReserved = 1;
  static constexpr std::uint64_t kLive = 2;
  static constexpr std::uint64_t kPin = 0x4;
  static constexpr std::uint64_t kPinMask = 0xFFFFFFFCu;
  static constexpr unsigned kGenerationShift = 32;

  struct Slot {
    std::atomic<std::uint64_t> state{0};
    T value{};
  };

  static constexpr std::uint32_t make_id(std::size_t index,
                                         std::uint32_t generation) {
    return (generation << kIndexBits) | static_cast<std::uint32_t>(index);
  }
  static constexpr std::uint64_t make_state(std::uint32_t generation,
                                            std::uint64_t phase) {
    return (std::uint64_t{generation} << kGenerationShift) | phase;
  }
  static constexpr std::uint32_t generation_of(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> kGenerationShift);
  }
  static constexpr std::uint32_t next_generation(std::uint32_t generation) {
    const std::uint32_t next = (generation + 1) & kGenerationMask;
    return next == 0 ? 1 : next;
  }
  static constexpr bool names_live(std::uint64_t state, std::uint32_t id) {
    return (state & kPhaseMask) == kLive &&
           generation_of(state) == id >> kIndexBits;
  }

  Slot* slot_of(std::uint32_t id) {
    const std::size_t index = id & kIndexMask;
    return id != 0 && index < N ? &slots_[index] : nullptr;
  }
  const Slot* slot_of(std::uint32_t id) const {
    const std::size_t index = id & kIndexMask;
    return id != 0 && index < N ? &slots_[index] : nullptr;
  }

  // Pins the slot if it still holds the live object `id`. Acquire: the
  // value written before the slot was published is what the pinner reads.
  static bool pin(Slot& slot, std::uint32_t id) {
    std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
      if (!names_live(state, id)) return false;
    } while (!slot.state.compare_exchange_weak(state, state + kPin,
                                               std::memory_order_acquire,
                                               std::memory_order_relaxed));
    return true;
  }
  // Release: what the pinner read happens before the slot is reused.
  static void unpin(Slot& slot) {
    slot.state.fetch_sub(kPin, std::memory_order_release);
  }

  std::array<Slot, N> slots_{};
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_HANDLE_POOL_H_
