// What the interpreter's two run loops share: the memory regions a run
// sees, why a run loop stopped, and the accesses to memory, textures and the
// math table that both apply per invocation.
//
// Memory words go through load_word / store_word / the atomics below. When a
// dispatch runs on several threads (`shared`), buffer memory is shared by
// them: a shader's atomics are then real atomic read-modify-writes, and its
// plain loads and stores relaxed atomic accesses (a plain mov on x86-64), so
// that a shader that races is still no data race of this program. Alone, or
// on memory no other thread sees (invocation and workgroup memory), they are
// plain accesses.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_MACHINE_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_MACHINE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/scalar_ops.h"

namespace gpu::software::machine {

using ops::u32;

struct Region {
  std::byte* base;
  std::uint64_t size;
  u32 runtime_length;  // buffers ending in a runtime-sized array
  u32 width;           // textures
  u32 height;
  shader::TexelFormat format;
};

// Every region a dispatch can name.
inline constexpr std::uint32_t kRegionSlots =
    kFirstBindingRegion + kMaxBindings;

enum class Stop : std::uint8_t {
  kFinished,
  kBarrier,
  kBudget,
  kLoopBudget,
  kFault,
  kOutOfMemory,
};

std::uint32_t texel_size(shader::TexelFormat format);

// textureLoad of the texel at (x, y): coordinates clamped into the texture
// (WGSL lets an out-of-bounds load return any texel), every level level 0.
void load_texel(const Region& t, u32 x, u32 y, bool is_signed, u32 out[4]);
// textureStore; outside the texture it is dropped.
void store_texel(const Region& t, u32 x, u32 y, bool is_signed, const u32 v[4]);
// textureDimensions of `level` (read as i32 when level_signed).
void texture_size(const Region& t, u32 level, bool level_signed, u32 out[2]);

float math1(const MathFunctions& math, u32 fn, float x);
float math2(const MathFunctions& math, u32 fn, float x, float y);

inline bool aligned4(const std::byte* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & 3u) == 0;
}

inline u32 load_word(const std::byte* p, bool shared) {
  if (shared && aligned4(p)) {
    return __atomic_load_n(reinterpret_cast<const u32*>(p), __ATOMIC_RELAXED);
  }
  u32 v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store_word(std::byte* p, u32 v, bool shared) {
  if (shared && aligned4(p)) {
    __atomic_store_n(reinterpret_cast<u32*>(p), v, __ATOMIC_RELAXED);
    return;
  }
  std::memcpy(p, &v, 4);
}

// The new value of an atomic read-modify-write op (kAtomicAdd ..
// kAtomicXchg) on old with operand v.
inline u32 atomic_result(Op op, u32 old, u32 v) {
  switch (op) {
    case Op::kAtomicAdd:
      return old + v;
    case Op::kAtomicSub:
      return old - v;
    case Op::kAtomicMaxS:
      return ops::lt_s(old, v) ? v : old;
    case Op::kAtomicMaxU:
      return old < v ? v : old;
    case Op::kAtomicMinS:
      return ops::lt_s(v, old) ? v : old;
    case Op::kAtomicMinU:
      return v < old ? v : old;
    case Op::kAtomicAnd:
      return old & v;
    case Op::kAtomicOr:
      return old | v;
    case Op::kAtomicXor:
      return old ^ v;
    default:
      return v;  // kAtomicXchg
  }
}

// Applies the read-modify-write and returns the old value. Shared, the
// operations with a hardware form use it; min and max loop on a
// compare-exchange.
inline u32 atomic_update(Op op, std::byte* p, u32 v, bool shared) {
  if (!shared || !aligned4(p)) {
    u32 old = 0;
    std::memcpy(&old, p, 4);
    const u32 next = atomic_result(op, old, v);
    std::memcpy(p, &next, 4);
    return old;
  }
  u32* w = reinterpret_cast<u32*>(p);
  switch (op) {
    case Op::kAtomicAdd:
      return __atomic_fetch_add(w, v, __ATOMIC_RELAXED);
    case Op::kAtomicSub:
      return __atomic_fetch_sub(w, v, __ATOMIC_RELAXED);
    case Op::kAtomicAnd:
      return __atomic_fetch_and(w, v, __ATOMIC_RELAXED);
    case Op::kAtomicOr:
      return __atomic_fetch_or(w, v, __ATOMIC_RELAXED);
    case Op::kAtomicXor:
      return __atomic_fetch_xor(w, v, __ATOMIC_RELAXED);
    case Op::kAtomicXchg:
      return __atomic_exchange_n(w, v, __ATOMIC_RELAXED);
    default:
      break;
  }
  u32 old = __atomic_load_n(w, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(w, &old, atomic_result(op, old, v),
                                      /*weak=*/true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
  return old;
}

// atomicCompareExchangeWeak, which here never fails spuriously: returns the
// old value, exchanged set when it equalled `expected`.
inline u32 atomic_compare_exchange(std::byte* p, u32 expected, u32 desired,
                                   bool shared, u32& exchanged) {
  if (!shared || !aligned4(p)) {
    u32 old = 0;
    std::memcpy(&old, p, 4);
    exchanged = old == expected ? 1u : 0u;
    if (exchanged != 0) std::memcpy(p, &desired, 4);
    return old;
  }
  u32 old = expected;
  exchanged = __atomic_compare_exchange_n(reinterpret_cast<u32*>(p), &old,
                                          desired, /*weak=*/false,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED)
                  ? 1u
                  : 0u;
  return old;
}

// Instructions a run may still execute, taken from the dispatch's budget.
// Alone, a run holds the whole budget. On several threads the budget is a
// pool each run takes chunks from, so that no thread counts every
// instruction against shared memory; a run that finds the pool too low for
// its next instruction stops (kBudget) holding what it has, and whether the
// dispatch really ran out is decided once every thread has given its
// remainder back.
class Fuel {
 public:
  static constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;

  void hold(std::uint64_t n) { held_ = n; }
  void share(std::uint64_t* pool) { pool_ = pool; }
  std::uint64_t held() const { return held_; }
  // held() reaches at least n, if the pool has enough; false otherwise.
  bool refill(std::uint64_t n);
  // Gives what is held back to the pool.
  void give_back();

 private:
  std::uint64_t held_ = 0;
  std::uint64_t* pool_ = nullptr;
};

// One-at-a-time mode (vm.cpp): every invocation of the dispatch on the
// caller's thread, one after the other, a workgroup with barriers in rounds.
// regions[kWorkgroupRegion] is the workgroup memory, zeroed here for each
// workgroup; instructions is set to what ran, also on failure.
Stop run_one_at_a_time(const Program& program, Region* regions,
                       const MathFunctions& math, const u32 groups[3],
                       const RunLimits& limits, std::uint64_t& instructions);

}  // namespace gpu::software::machine

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_MACHINE_H_
