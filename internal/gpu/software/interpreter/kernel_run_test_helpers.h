// A row of the kernel table (gpu/kernel_table.h) run by the interpreter
// through the real front end, every binding between guard bytes, for the
// interpreter's tests: the row's WGSL compiled, its buffers and textures
// bound, one dispatch in the execution asked for, and what the bindings
// hold afterwards.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_KERNEL_RUN_TEST_HELPERS_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_KERNEL_RUN_TEST_HELPERS_H_

#include <string>

#include "gpu/kernel_table.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"

namespace gpu::software::interp_testing {

struct Outcome {
  RunResult run;
  kernel_table::Contents contents;
  bool guards_intact = true;
  std::string compile_error;
  std::string listing;  // the compiled program's bytecode
};

Outcome run_kernel(const kernel_table::KernelRow& k,
                   const RunLimits& limits = {},
                   const MathFunctions* math = &host_math(),
                   const Execution& execution = {},
                   Uniformity uniformity = Uniformity::kChecked);

}  // namespace gpu::software::interp_testing

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_KERNEL_RUN_TEST_HELPERS_H_
