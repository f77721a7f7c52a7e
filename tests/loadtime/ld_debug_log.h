// Reads the trace that glibc's loader writes under LD_DEBUG=bindings,files
// with LD_DEBUG_OUTPUT=PREFIX (one file PREFIX.<pid> per process).
#ifndef LINKCHECK_TESTS_LOADTIME_LD_DEBUG_LOG_H_
#define LINKCHECK_TESTS_LOADTIME_LD_DEBUG_LOG_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace loadtime {

struct SymbolBinding {
  std::string from;  // the object whose reference was bound
  std::string to;    // the object that supplied the definition
  std::string symbol;
  std::string version;  // empty for an unversioned reference
};

struct LdDebugLog {
  std::vector<SymbolBinding> bindings;
  // Objects whose initialisers ran ("calling init:"), and whether the loader
  // handed control to the program ("transferring control:").
  std::vector<std::string> initialised;
  bool transferred_control = false;
  // "binding file" lines that did not have the expected shape.
  std::vector<std::string> unreadable;
};

LdDebugLog parse_ld_debug_log(std::string_view text);

// Parses and merges every PREFIX.<pid> file in the directory of `prefix`.
LdDebugLog read_ld_debug_output(const std::filesystem::path& prefix);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_LD_DEBUG_LOG_H_
