/*
 * Reads and writes texels, reports texture dimensions, calls the host's math table and moves
 * instruction budget between a run and a shared pool. Texel channels cross as 32-bit patterns, so
 * float values sit in the same u32 registers as integers. Loads and stores find a texel at (y *
 * width + x) times its size, but loads clamp their coordinates while stores outside are dropped.
 * Fuel draws from the pool by compare-exchange, and what a run has left must be given back before
 * the pool's total means anything.
 */
#include "gpu/software/interpreter/machine.h"

#include <cstdint>
#include <cstring>

namespace gpu::software::machine {
namespace {

using ops::as_bits;
using ops::as_float;
using shader::TexelFormat;

// A texel coordinate clamped into 0 .. extent-1 (extent at least 1).
u32 clamp_coordinate(u32 v, bool is_signed, u32 extent) {
  // Signed -1 becomes 0 here; the same bits read as unsigned are 4294967295 and become extent - 1.
  // An extent of 0 would wrap, so load_texel returns early for an empty texture.
  if (is_signed && ops::lt_s(v, 0)) return 0;
  return v < extent ? v : extent - 1;
}

std::uint8_t unorm8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  // Answering 1.0 and above here, infinity included, keeps the product below within a byte. The
  // rest rounds to nearest: 0.5 gives 127.5 + 0.5, so 128.
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(ops::floor_f(v * 255.0f + 0.5f));
}

}  // namespace

std::uint32_t texel_size(TexelFormat format) {
  switch (format) {
    case TexelFormat::kRgba32float:
      return 16;
    case TexelFormat::kRgba8unorm:
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      return 4;
    case TexelFormat::kNone:
      // Size 0 keeps the texel pointer at the base; the callers switch on the format before they
      // touch it.
      break;
  }
  return 0;
}

void load_texel(const Region& t, u32 x, u32 y, bool is_signed, u32 out[4]) {
  if (t.width == 0 || t.height == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // Out-of-range coordinates read the nearest texel, and every level reads
  // level 0 (the only one): WGSL lets an out-of-bounds load return any
  // texel of the texture.
  const std::uint64_t texel =
      std::uint64_t{clamp_coordinate(y, is_signed, t.height)} * t.width +
      clamp_coordinate(x, is_signed, t.width);
  const std::byte* p = t.base + texel * texel_size(t.format);
  switch (t.format) {
    case TexelFormat::kRgba8unorm:
      for (int i = 0; i < 4; ++i) {
        out[i] = as_bits(static_cast<float>(static_cast<std::uint8_t>(p[i])) /
                         255.0f);
      }
      return;
    case TexelFormat::kRgba32float:
      std::memcpy(out, p, 16);
      return;
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      // One channel is stored; the others read as 0, 0 and 1, the 1 being in the channel's own
      // type.
      std::memcpy(out, p, 4);
      out[1] = out[2] = 0;
      out[3] = t.format == TexelFormat::kR32float ? as_bits(1.0f) : 1u;
      return;
    case TexelFormat::kNone:
      break;
  }
  out[0] = out[1] = out[2] = out[3] = 0;
}

void store_texel(const Region& t, u32 x, u32 y, bool is_signed,
                 const u32 v[4]) {
  // A store outside the texture is dropped.
  if (is_signed && (ops::lt_s(x, 0) || ops::lt_s(y, 0))) return;
  // This also refuses every store to an empty texture, as no coordinate is below 0.
  if (x >= t.width || y >= t.height) return;
  const std::uint64_t texel = std::uint64_t{y} * t.width + x;
  std::byte* p = t.base + texel * texel_size(t.format);
  switch (t.format) {
    case TexelFormat::kRgba8unorm:
      for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::byte>(unorm8(as_float(v[i])));
      return;
    case TexelFormat::kRgba32float:
      std::memcpy(p, v, 16);
      return;
    case TexelFormat::kR32float:
    case TexelFormat::kR32uint:
      std::memcpy(p, v, 4);
      return;
    case TexelFormat::kNone:
      return;
  }
}

void texture_size(const Region& t, u32 level, bool level_signed, u32 out[2]) {
  if (level_signed && ops::lt_s(level, 0)) level = 0;
  if (level == 0) {
    out[0] = t.width;
    out[1] = t.height;
    return;
  }
  // Shifting a u32 by 32 or more is undefined, hence the cap. A width of 256 gives 32 at level 3
  // and stays at 1 from level 8 on.
  const u32 shift = level < 31 ? level : 31;
  out[0] = (t.width >> shift) > 1 ? t.width >> shift : 1;
  out[1] = (t.height >> shift) > 1 ? t.height >> shift : 1;
}

float math1(const MathFunctions& math, u32 fn, float x) {
  float (*f)(float) = nullptr;
  switch (static_cast<MathFn>(fn)) {
    case MathFn::kSin:
      f = math.sin;
      break;
    case MathFn::kCos:
      f = math.cos;
      break;
    case MathFn::kTan:
      f = math.tan;
      break;
    case MathFn::kAsin:
      f = math.asin;
      break;
    case MathFn::kAcos:
      f = math.acos;
      break;
    case MathFn::kAtan:
      f = math.atan;
      break;
    case MathFn::kExp:
      f = math.exp;
      break;
    case MathFn::kExp2:
      f = math.exp2;
      break;
    case MathFn::kLog:
      f = math.log;
      break;
    case MathFn::kLog2:
      f = math.log2;
      break;
    case MathFn::kAtan2:
    case MathFn::kPow:
      break;
  }
  // run_dispatch checked the table against the program's needs; a missing
  // entry still must not be called.
  return f != nullptr ? f(x) : as_float(0x7fc00000u);
}

float math2(const MathFunctions& math, u32 fn, float x, float y) {
  float (*f)(float, float) = nullptr;
  if (static_cast<MathFn>(fn) == MathFn::kAtan2) f = math.atan2;
  if (static_cast<MathFn>(fn) == MathFn::kPow) f = math.pow;
  return f != nullptr ? f(x, y) : as_float(0x7fc00000u);
}

bool Fuel::refill(std::uint64_t n) {
  if (held_ >= n) return true;
  if (pool_ == nullptr) return false;
  std::uint64_t available = __atomic_load_n(pool_, __ATOMIC_RELAXED);
  std::uint64_t take = 0;
  do {
    // The early return above guarantees n > held_, so this cannot wrap. A failed exchange reloads
    // available, so the amount is worked out afresh each time round.
    const std::uint64_t want = n - held_ + kChunk;
    take = available < want ? available : want;
  } while (take != 0 && !__atomic_compare_exchange_n(
                            pool_, &available, available - take,
                            /*weak=*/true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  // Whatever was taken is kept even when it is too little: holding 10, needing 16, with 4 in the
  // pool, leaves 14 held and returns false.
  held_ += take;
  return held_ >= n;
}

void Fuel::give_back() {
  if (pool_ != nullptr && held_ != 0) {
    __atomic_fetch_add(pool_, held_, __ATOMIC_RELAXED);
  }
  held_ = 0;
}

}  // namespace gpu::software::machine
