// What linkcheck may take from other libraries, and what its start-up may
// have the loader bind. Two tables: every symbol the executable may import
// (beyond the OpenCL entry points of load_contract.h), each with what needs
// it; and the few of them, plus the loader's own look-ups, that a run binds.
// An import outside the first table (getenv, fopen, pthread_create, a stream
// function such as fwrite) is a capability nothing in linkcheck is meant to
// have; a binding outside the second is start-up work nothing is meant to do.
#ifndef LINKCHECK_TESTS_LOADTIME_STARTUP_IMPORTS_H_
#define LINKCHECK_TESTS_LOADTIME_STARTUP_IMPORTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "elf_facts.h"
#include "ld_debug_log.h"

namespace loadtime {

struct SanctionedSymbol {
  std::string_view name;
  std::string_view needed_by;
};

// Derived from the executable as built (nm -D --undefined-only), each entry
// traced to the object that references it. A new entry needs a reason here.
// (Kept out of clang-format so that the columns stay aligned.)
// clang-format off
inline constexpr SanctionedSymbol kSanctionedImports[] = {
    // name                          needed by
    {"__libc_start_main",           "crt1.o: _start calls main through it"},
    {"__cxa_finalize",              "crtbeginS.o: runs the exit handlers"},
    {"__gmon_start__",              "crti.o: profiling hook (weak)"},
    {"_ITM_deregisterTMCloneTable", "crtbeginS.o: transactional memory (weak)"},
    {"_ITM_registerTMCloneTable",   "crtbeginS.o: transactional memory (weak)"},
    {"malloc",                      "shader: arena chunks, on request"},
    {"calloc",                      "gpu: records, buffers, on request"},
    {"realloc",                     "gpu_software_interpreter: code lists; shader: large arena blocks"},
    {"free",                        "gpu, shader: what they allocated"},
    {"memcpy",                      "gpu, shader, foreign_call, libffi"},
    {"memmove",                     "shader, gpu: copies that may overlap"},
    {"memset",                      "shader, gpu: zero-filled storage"},
    {"memcmp",                      "shader: finding a name in its tables"},
    {"memchr",                      "shader: scanning WGSL text"},
    {"strlen",                      "gpu, shader: C strings given by callers"},
    {"strtod",                      "shader: WGSL float literals"},
    {"strtof",                      "shader: WGSL f32 literals"},
    {"vsnprintf",                   "shader: numbers in GLSL and messages"},
    {"strstr",                      "gpu_gles: extension string, on request"},
    {"dlopen",                      "gpu: Vulkan and EGL, on request"},
    {"dlsym",                       "gpu: Vulkan and EGL, on request"},
    {"dlclose",                     "gpu: Vulkan and EGL, on request"},
    {"dlerror",                     "gpu: why a library did not open"},
    {"write",                       "gpu: a failed registration, to fd 2"},
    {"abort",                       "gpu: a failed registration; libffi"},
    {"__stack_chk_fail",            "-fstack-protector-strong; libffi"},
};
// clang-format on

// What a run of linkcheck has the loader bind for it: start-up and exit
// themselves, nothing a unit asks for.
// clang-format off
inline constexpr SanctionedSymbol kStartupBindings[] = {
    // name                          why the loader binds it
    {"__libc_start_main",           "GLOB_DAT: _start jumps through it"},
    {"__cxa_finalize",              "GLOB_DAT: the exit path calls it"},
    {"__gmon_start__",              "GLOB_DAT, weak: only if defined"},
    {"_ITM_deregisterTMCloneTable", "GLOB_DAT, weak: only if defined"},
    {"_ITM_registerTMCloneTable",   "GLOB_DAT, weak: only if defined"},
    // The loader looks the allocator up in the program itself, in case it
    // brings its own, before any of the program's code runs.
    {"malloc",                      "the loader's allocator look-up"},
    {"calloc",                      "the loader's allocator look-up"},
    {"realloc",                     "the loader's allocator look-up"},
    {"free",                        "the loader's allocator look-up"},
};
// clang-format on

// Every symbol taken from another library (undefined in .dynsym, or data
// copied in at a needed version) is an OpenCL entry point
// (kOpenClEntryPoints) or in kSanctionedImports. One line per other import,
// naming it, its version and the library it is taken from.
std::vector<std::string> import_breaches(const ElfFacts& facts);

// The loader's binding trace of a run of `program` shows __libc_start_main
// bound for it (so the trace saw the start) and nothing bound for it that
// kStartupBindings does not hold. One line per other binding, naming it.
std::vector<std::string> startup_binding_breaches(const LdDebugLog& log,
                                                  std::string_view program);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_STARTUP_IMPORTS_H_
