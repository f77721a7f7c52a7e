// The translator's limits on its input, which keep hostile text from
// exhausting the stack or memory.
#ifndef LINKCHECK_INTERNAL_SHADER_LIMITS_H_
#define LINKCHECK_INTERNAL_SHADER_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace shader {

// Inputs larger than this are refused (a diagnostic at 1:1).
inline constexpr std::size_t kMaxSourceBytes = std::size_t{16} << 20;
// What a translation may hold, per byte of the largest input, in an Arena
// of the default limit (512 MiB): a generated shader needs under 16 bytes
// per byte from text to GLSL, and denser text (short names, no blanks)
// several times that.
inline constexpr std::size_t kArenaBytesPerSourceByte = 32;
// Blocks, parentheses, template lists and prefix operators nest at most
// this deep.
inline constexpr std::uint32_t kMaxNestingDepth = 64;
// An expression tree is at most this tall (`a + b + ... ` with 256 terms
// is), so that every stage can walk it recursively.
inline constexpr std::uint32_t kMaxExpressionHeight = 256;
// A folded constant holds at most this many scalars (array<u32, 4096>()).
inline constexpr std::uint32_t kMaxConstantScalars = 4096;

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_LIMITS_H_
