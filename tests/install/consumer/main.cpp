// Calls the installed bridge with null handles. No OpenCL driver is involved:
// the ICD loader rejects null handles itself, so the statuses below come back
// through the real loader on any machine, and the bridge must pass them on.
#include <CL/cl.h>

#include <cstdio>

#include "generator/opencl/bridge.h"

int main() {
  cl_int err = CL_SUCCESS;
  cl_program prog = generator::opencl::build_cl_program(
      nullptr, nullptr, "kernel void k(global int* x) { x[0] = 1; }", &err);
  if (prog != nullptr || err != CL_INVALID_CONTEXT) {
    std::fprintf(stderr,
                 "consumer: build_cl_program(null context) gave program %p and "
                 "status %d; expected null and CL_INVALID_CONTEXT (%d)\n",
                 static_cast<void*>(prog), err, CL_INVALID_CONTEXT);
    return 1;
  }
  // A failed log query yields the constant empty text, never null.
  const char* log = generator::opencl::get_build_log(nullptr, nullptr);
  if (log == nullptr || log[0] != '\0') {
    std::fprintf(stderr,
                 "consumer: get_build_log(null program) gave %s; expected an "
                 "empty text\n",
                 log == nullptr ? "null" : "a non-empty text");
    return 1;
  }
  return 0;
}
