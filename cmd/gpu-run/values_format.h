// Buffer values printed as gpu-run's output documents them: u32 as %u,
// i32 as %d and f32 as %.9g (which reads back as the same float), joined
// by commas.
#ifndef LINKCHECK_CMD_GPU_RUN_VALUES_FORMAT_H_
#define LINKCHECK_CMD_GPU_RUN_VALUES_FORMAT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gpu_run {

// How a buffer's VALUES are written into its bytes and printed back.
enum class ValueType : std::uint8_t { kU32, kI32, kF32 };

// Appends the little-endian 4-byte words of `bytes` (a partial last word
// is left out) to `out` as "v1,v2,...". The text is made in a fixed buffer
// and appended a large chunk at a time: no allocation per value.
void append_values(std::string& out, ValueType type,
                   std::span<const std::uint8_t> bytes);

// The same as a string of its own.
std::string format_values(ValueType type,
                          const std::vector<std::uint8_t>& bytes);

}  // namespace gpu_run

#endif  // LINKCHECK_CMD_GPU_RUN_VALUES_FORMAT_H_
