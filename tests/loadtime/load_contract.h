// linkcheck's load-time contract, one predicate per clause. Each predicate
// returns one readable line per breach and nothing when the clause holds, so
// that a test can show what broke, and so that the same predicate can be fed
// a program that breaks the clause on purpose to show that it notices.
#ifndef LINKCHECK_TESTS_LOADTIME_LOAD_CONTRACT_H_
#define LINKCHECK_TESTS_LOADTIME_LOAD_CONTRACT_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "elf_facts.h"
#include "ld_debug_log.h"
#include "process.h"
#include "strace_log.h"

namespace loadtime {

inline constexpr std::string_view kOpenClLibrary = "libOpenCL.so.1";
inline constexpr std::string_view kCLibrary = "libc.so.6";
inline constexpr std::string_view kOpenCl10 = "OPENCL_1.0";
inline constexpr std::string_view kOpenCl20 = "OPENCL_2.0";

struct EntryPoint {
  std::string_view name;
  std::string_view version;
};

// Every OpenCL entry point linkcheck binds, at the version it must bind.
inline constexpr std::array<EntryPoint, 20> kOpenClEntryPoints = {{
    {"clGetPlatformIDs", kOpenCl10},
    {"clGetDeviceIDs", kOpenCl10},
    {"clCreateContext", kOpenCl10},
    {"clCreateCommandQueue", kOpenCl10},
    {"clCreateCommandQueueWithProperties", kOpenCl20},
    {"clCreateBuffer", kOpenCl10},
    {"clCreateKernel", kOpenCl10},
    {"clSetKernelArg", kOpenCl10},
    {"clEnqueueNDRangeKernel", kOpenCl10},
    {"clEnqueueMapBuffer", kOpenCl10},
    {"clEnqueueUnmapMemObject", kOpenCl10},
    {"clFinish", kOpenCl10},
    {"clReleaseMemObject", kOpenCl10},
    {"clReleaseKernel", kOpenCl10},
    {"clReleaseProgram", kOpenCl10},
    {"clReleaseCommandQueue", kOpenCl10},
    {"clReleaseContext", kOpenCl10},
    {"clCreateProgramWithSource", kOpenCl10},
    {"clBuildProgram", kOpenCl10},
    {"clGetProgramBuildInfo", kOpenCl10},
}};

// OpenCL's own naming: "cl" and a capital (so not clock_gettime or close).
bool is_opencl_style_name(std::string_view symbol);

// DT_NEEDED is exactly {libOpenCL.so.1, libc.so.6}.
std::vector<std::string> needed_breaches(const ElfFacts& facts);

// `entry` is one undefined dynamic symbol, versioned from libOpenCL.so.1 at
// entry.version. Empty when it is.
std::string entry_point_breach(const ElfFacts& facts, const EntryPoint& entry);

// The versions needed from libOpenCL.so.1 are exactly OPENCL_1.0 and
// OPENCL_2.0, every entry point of kOpenClEntryPoints is bound as
// entry_point_breach() wants, and nothing else is bound from the library.
std::vector<std::string> opencl_version_breaches(const ElfFacts& facts);

// Nothing asks the loader to bind everything at start (DF_BIND_NOW,
// DF_1_NOW, DT_BIND_NOW), and every relocation against an OpenCL symbol is a
// PLT slot, bound on first call; every entry point has one.
std::vector<std::string> eager_binding_breaches(const ElfFacts& facts);

// The loader's binding trace of a run of `program` shows the program's own
// references being bound (so the trace worked) and no OpenCL symbol bound.
std::vector<std::string> opencl_binding_breaches(const LdDebugLog& log,
                                                 std::string_view program);

// The run started, exited with status 0 and wrote nothing to either stream.
std::vector<std::string> quiet_run_breaches(const RunResult& run);

// The system-call trace of a run of `program`: one process that execs the
// program, opens nothing but the loader's cache and the two needed
// libraries, starts no thread or process, writes nothing and exits 0.
std::vector<std::string> syscall_breaches(const StraceLog& log,
                                          std::string_view program);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_LOAD_CONTRACT_H_
