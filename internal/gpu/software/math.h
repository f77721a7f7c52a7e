// The transcendental functions the interpreter calls, taken from the C
// maths library at run time. linkcheck must not need libm to start (its
// needed libraries are exactly libOpenCL and libc), so the library is
// opened with dlopen the first time a pipeline that uses one of them is
// created, and stays loaded for the life of the process.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_MATH_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_MATH_H_

#include "gpu/reason.h"
#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {

inline constexpr const char* kMathLibrary = "libm.so.6";

// Opens `library` and fills every entry of `table` from it. False, with
// the reason (the loader's message, or the missing symbol), when the
// library does not open or lacks a function; the library is then closed
// again. On success it stays open.
bool load_math(const char* library, MathFunctions* table, Reason* why);

// The process's table from kMathLibrary, loaded on the first call (tried
// once; later calls return the same answer). Null with the reason when it
// could not be loaded. Safe to call from several threads.
const MathFunctions* process_math(Reason* why);

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_MATH_H_
