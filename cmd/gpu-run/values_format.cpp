#include "values_format.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace gpu_run {
namespace {

// Room for one value and its comma: "-2147483648" is 11 characters and
// %.9g of a float at most 15 ("-1.17549435e-38", "-0.000123456789"), so
// 32 leaves a margin.
constexpr std::size_t kValueRoom = 32;
// Text gathered before it is appended to the output.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// One value at `first`, with room for kValueRoom characters. std::to_chars
// with a precision formats as printf does with that precision, %.9g here
// (not the shortest text that reads back, which is what it gives without
// one), and without printf's parsing of a format and its locale.
char* put_value(char* first, ValueType type, std::uint32_t word) {
  char* const last = first + kValueRoom;
  std::to_chars_result r{};
  switch (type) {
    case ValueType::kU32:
      r = std::to_chars(first, last, word);
      break;
    case ValueType::kI32:
      r = std::to_chars(first, last, static_cast<std::int32_t>(word));
      break;
    case ValueType::kF32: {
      float f = 0;
      std::memcpy(&f, &word, sizeof f);
      r = std::to_chars(first, last, static_cast<double>(f),
                        std::chars_format::general, 9);
      break;
    }
  }
  return r.ec == std::errc() ? r.ptr : first;
}

}  // namespace

void append_values(std::string& out, ValueType type,
                   std::span<const std::uint8_t> bytes) {
  const std::size_t words = bytes.size() / 4;
  // Most values take fewer than 12 characters: one reservation up front
  // keeps the appends from copying the output again and again.
  out.reserve(out.size() + words * 12);
  char chunk[kChunk];
  char* p = chunk;
  for (std::size_t i = 0; i < words; ++i) {
    if (static_cast<std::size_t>(chunk + kChunk - p) < kValueRoom + 1) {
      out.append(chunk, static_cast<std::size_t>(p - chunk));
      p = chunk;
    }
    if (i != 0) *p++ = ',';
    std::uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = word << 8 | bytes[i * 4 + b];
    p = put_value(p, type, word);
  }
  out.append(chunk, static_cast<std::size_t>(p - chunk));
}

std::string format_values(ValueType type,
                          const std::vector<std::uint8_t>& bytes) {
  std::string out;
  append_values(out, type, bytes);
  return out;
}

}  // namespace gpu_run
