// The files the loadtime tests work on. CTest passes them as arguments
// (--linkcheck=PATH and so on, see CMakeLists.txt), so that the tests always
// look at the files this build tree made.
#ifndef LINKCHECK_TESTS_LOADTIME_TEST_PATHS_H_
#define LINKCHECK_TESTS_LOADTIME_TEST_PATHS_H_

#include <string>

namespace loadtime {

struct TestPaths {
  std::string linkcheck;         // the built linkcheck
  std::string probe;             // probe.c, built plain
  std::string probe_bind_now;    // probe.c linked with -z now
  std::string probe_no_plt;      // probe.c compiled with -fno-plt
  std::string probe_opencl_1_2;  // probe.c binding an OpenCL 1.2 entry point
  std::string probe_startup_getenv;  // probe.c reading the environment at start
  std::string stub_opencl_dir;       // holds the OPENCL_1.0-only libOpenCL.so.1
  std::string strace;                // empty when strace was not found
  std::string units;  // the units linkcheck must hold (linked_units.h)
};

// Takes the --name=PATH arguments that are left after GoogleTest took its
// own. Returns false, naming the argument, on one it does not know.
bool parse_test_paths(int argc, char** argv, std::string* error);

const TestPaths& test_paths();

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_TEST_PATHS_H_
