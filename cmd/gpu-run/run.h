// What gpu-run does once its command line is read: the shader through the
// GPU layer, on one backend, with one buffer per --buffer.
#ifndef LINKCHECK_CMD_GPU_RUN_RUN_H_
#define LINKCHECK_CMD_GPU_RUN_RUN_H_

#include <string>
#include <string_view>

#include "options.h"

namespace gpu_run {

inline constexpr int kExitOk = 0;
inline constexpr int kExitShader = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnavailable = 3;
inline constexpr int kExitLimit = 4;

struct RunOutput {
  int exit_code = kExitOk;
  std::string out;  // the buffer lines
  std::string err;  // diagnostics and messages, each ending in a newline
};

// Runs `source` (the WGSL text of `file_name`) as `options` say, saying
// at each phase's start where it is (enter_phase in supervisor.h).
RunOutput run(const Options& options, std::string_view file_name,
              std::string_view source);

}  // namespace gpu_run

#endif  // LINKCHECK_CMD_GPU_RUN_RUN_H_
