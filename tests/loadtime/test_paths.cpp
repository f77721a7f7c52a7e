/*
 * Fills one process-wide set of paths from the command line by matching each argument against a
 * table of prefixes. Readers get the same object as const, so parsing has to come before the first
 * use of a path.
 */
#include "test_paths.h"

#include <string_view>
#include <utility>

namespace loadtime {
namespace {

TestPaths& mutable_paths() {
  static TestPaths paths;
  return paths;
}

}  // namespace

bool parse_test_paths(int argc, char** argv, std::string* error) {
  TestPaths& paths = mutable_paths();
  const std::pair<std::string_view, std::string*> options[] = {
      {"--linkcheck=", &paths.linkcheck},
      {"--probe=", &paths.probe},
      {"--probe-bind-now=", &paths.probe_bind_now},
      {"--probe-no-plt=", &paths.probe_no_plt},
      {"--probe-opencl-1-2=", &paths.probe_opencl_1_2},
      {"--probe-startup-getenv=", &paths.probe_startup_getenv},
      {"--stub-opencl-dir=", &paths.stub_opencl_dir},
      {"--strace=", &paths.strace},
      {"--units=", &paths.units},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    bool known = false;
    // Each prefix ends in '=', so --probe-bind-now=/x does not match --probe= and sets only its
    // own field.
    for (const auto& [prefix, target] : options) {
      if (arg.starts_with(prefix)) {
        *target = std::string(arg.substr(prefix.size()));
        known = true;
      }
    }
    if (!known) {
      *error = "unknown argument " + std::string(arg);
      // Paths taken from earlier arguments stay set.
      return false;
    }
  }
  return true;
}

const TestPaths& test_paths() { return mutable_paths(); }

}  // namespace loadtime
