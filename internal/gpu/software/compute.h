// The software backend's compute: pipelines compiled by the shader
// interpreter, and command lists executed on the caller's thread over the
// backend's host memory (memory.h).
//
// Execution runs every workgroup of a dispatch one after the other on the
// calling thread: linkcheck may not start threads (its import allowlist has
// no pthread_create), and one thread makes every result independent of
// scheduling. Each dispatch may execute at most
// kDefaultInstructionBudget instructions (interpreter.h: about two seconds);
// a dispatch that reaches the budget, an endless loop for instance, fails
// its submission with kExecutionFailed and a reason naming the limit. Each
// invocation may also take at most kLoopIterationBudget loop back-edges
// (backend_support.h), as on the GPU backends, so that all three fail the
// same kernels.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_COMPUTE_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_COMPUTE_H_

#include "gpu/backend.h"
#include "gpu/gpu.h"

namespace gpu::software {

// Sets the descriptor's compute entries (backend.h).
void describe_compute(BackendDescriptor& descriptor);

// Frees every pipeline still held for `device`.
void release_pipelines_of(Device device);

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_COMPUTE_H_
