// The command line of gpu-run, parsed into what the run needs. Buffer
// values are turned into their bytes here, so that everything the command
// line can get wrong is a usage error before any GPU object exists.
#ifndef LINKCHECK_CMD_GPU_RUN_OPTIONS_H_
#define LINKCHECK_CMD_GPU_RUN_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu.h"
#include "values_format.h"

namespace gpu_run {

std::string_view type_name(ValueType type);

// One --buffer G:B=TYPE:VALUES.
struct BufferArg {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  ValueType type = ValueType::kU32;
  // The initial contents, little-endian, 4 bytes per value.
  std::vector<std::uint8_t> bytes;
  // The argument as given, for messages.
  std::string text;
};

// One --override NAME=VALUE, VALUE read as a number (true and false are 1
// and 0); the layer converts it to the override's type.
struct OverrideArg {
  std::string key;
  double value = 0;
};

struct Options {
  bool help = false;
  gpu::BackendKind backend = gpu::BackendKind::kSoftware;
  std::optional<std::string> entry;
  std::vector<OverrideArg> overrides;
  std::uint32_t dispatch[3] = {1, 1, 1};
  std::vector<BufferArg> buffers;
  double time_limit = 60;  // seconds
  // Megabytes of resident memory; absent: default_memory_bytes().
  std::optional<std::uint64_t> memory_limit_mb;
  std::string file;  // a path, or "-" for standard input
};

struct ParseResult {
  Options options;
  std::string error;  // a usage error when not empty
};

// Reads argv[1..argc). --help anywhere wins over every other argument.
ParseResult parse_options(int argc, const char* const* argv);

// Parses "TYPE:VALUES" (VALUES a comma-separated list or zeros:N) into
// `arg`; false with `error` set otherwise.
bool parse_values(std::string_view text, BufferArg* arg, std::string* error);

// The summary printed with a usage error, and the manual of --help.
std::string_view usage_text();
std::string_view help_text();

}  // namespace gpu_run

#endif  // LINKCHECK_CMD_GPU_RUN_OPTIONS_H_
