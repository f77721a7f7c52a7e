// gpu-run's values against the C library's printf with the documented
// conversions (%u, %d, %.9g): every special float (zeros, infinities,
// NaNs of each sign and several payloads, subnormals, the extremes), the
// floats around every power of ten (where %.9g turns from fixed to
// exponent form and its rounding carries into another digit), a stride
// through all 2^32 patterns and a random sample of them, in lists long
// enough to cross many of the formatter's chunks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "values_format.h"

namespace gpu_run {
namespace {

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (const std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
  }
  return bytes;
}

std::string printf_text(ValueType type, std::uint32_t word) {
  char text[64];
  switch (type) {
    case ValueType::kU32:
      std::snprintf(text, sizeof text, "%u", word);
      break;
    case ValueType::kI32:
      std::snprintf(text, sizeof text, "%d", static_cast<std::int32_t>(word));
      break;
    case ValueType::kF32:
      std::snprintf(text, sizeof text, "%.9g",
                    static_cast<double>(std::bit_cast<float>(word)));
      break;
  }
  return text;
}

// Formats all of `words` as one list and compares it, value by value, with
// printf's text (the first few differences are reported).
void expect_as_printf(ValueType type, const std::vector<std::uint32_t>& words) {
  const std::string got = format_values(type, bytes_of(words));
  std::string want;
  want.reserve(got.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) want += ',';
    want += printf_text(type, words[i]);
  }
  if (got == want) return;
  int reported = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size() && reported < 5; ++i) {
    const std::string one = printf_text(type, words[i]);
    const std::size_t end = got.find(',', at);
    const std::string mine =
        got.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (mine != one) {
      ADD_FAILURE() << "word " << i << " (0x" << std::hex << words[i]
                    << std::dec << "): got '" << mine << "', printf '" << one
                    << "'";
      ++reported;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Same values but another joining: a comma lost or doubled.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_GT(reported, 0) << "the lists differ, no single value does";
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::vector<std::uint32_t> special_floats() {
  using L = std::numeric_limits<float>;
  std::vector<std::uint32_t> w = {
      0x00000000u,       0x80000000u,  // +0, -0
      0x7f800000u,       0xff800000u,  // infinities
      0x7fc00000u,       0xffc00000u,  // quiet NaNs
      0x7f800001u,       0xff800001u,  // signalling NaNs
      0x7fffffffu,       0xffffffffu,  // all payload bits
      0x7fa00000u,       0xffd55555u,        0x00000001u,
      0x80000001u,  // the smallest subnormals
      0x00000002u,       0x000003ffu,        0x007fffffu,
      0x807fffffu,  // the largest subnormals
      0x00400000u,       bits(L::min()),     bits(-L::min()),
      bits(L::max()),    bits(-L::max()),    bits(L::epsilon()),
      bits(1.0f),        bits(-1.0f),        bits(0.1f),
      bits(0.5f),        bits(1.0f / 3.0f),  bits(100.0f),
      bits(1e9f),        bits(123456789.0f), bits(999999999.0f),
      bits(99999.9999f), bits(0.0001f),      bits(0.00001f),
      bits(16777216.0f), bits(16777217.0f),  bits(3.14159265f)};
  return w;
}

// Each power of ten a float can approach, and the floats just around it:
// where %.9g changes between fixed and exponent form, and where rounding to
// nine digits carries into a tenth (9.99999999e+k becoming 1e+k+1).
std::vector<std::uint32_t> around_powers_of_ten() {
  std::vector<std::uint32_t> w;
  for (int k = -46; k <= 39; ++k) {
    const float p = static_cast<float>(std::pow(10.0, k));
    for (const float v : {p, -p}) {
      std::uint32_t b = bits(v);
      for (std::uint32_t d = 0; d <= 8; ++d) {
        w.push_back(b + d);
        if (b >= d) w.push_back(b - d);
      }
    }
  }
  return w;
}

TEST(GpuRunValues, F32SpecialValuesAsPrintf) {
  expect_as_printf(ValueType::kF32, special_floats());
}

TEST(GpuRunValues, F32AroundPowersOfTenAsPrintf) {
  expect_as_printf(ValueType::kF32, around_powers_of_ten());
}

// Every 4099th pattern (a prime stride, so every byte value of every
// position turns up) and a random sample besides: about two million.
TEST(GpuRunValues, F32BitPatternsAsPrintf) {
  std::vector<std::uint32_t> w;
  for (std::uint64_t b = 0; b <= 0xffffffffu; b += 4099) {
    w.push_back(static_cast<std::uint32_t>(b));
  }
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 1000000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    w.push_back(static_cast<std::uint32_t>(state >> 32));
  }
  expect_as_printf(ValueType::kF32, w);
}

TEST(GpuRunValues, IntegersAsPrintf) {
  std::vector<std::uint32_t> w = {
      0,           1,           9,           10,          99,
      100,         0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu,
      0xffffffffu, 1000000000u, 999999999u,  4000000000u};
  for (std::uint64_t b = 0; b <= 0xffffffffu; b += 65537) {
    w.push_back(static_cast<std::uint32_t>(b));
  }
  expect_as_printf(ValueType::kU32, w);
  expect_as_printf(ValueType::kI32, w);
}

// A list of one value has no comma; none is empty; bytes past the last
// whole word are left out.
TEST(GpuRunValues, ListEdges) {
  EXPECT_EQ(format_values(ValueType::kU32, {}), "");
  EXPECT_EQ(format_values(ValueType::kI32, bytes_of({0xffffffffu})), "-1");
  EXPECT_EQ(format_values(ValueType::kF32, {0, 0, 0x80, 0x3f, 7, 7}), "1");
  std::string out = "0:1 f32 ";
  append_values(out, ValueType::kF32, bytes_of({bits(2.5f), bits(-0.0f)}));
  EXPECT_EQ(out, "0:1 f32 2.5,-0");
}

}  // namespace
}  // namespace gpu_run
