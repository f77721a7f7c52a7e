// The software backend's compute: pipelines compiled by the shader
// interpreter, and command lists executed on the caller's thread over the
// backend's host memory (memory.h).
//
// A dispatch's workgroups run on the device's workers (worker_pool.h;
// DeviceOptions::cpu_threads sizes them), the submitting thread among them:
// the interpreter hands the workgroups out to them, and results do not
// depend on how many there are. Each dispatch may execute at most
// kDefaultInstructionBudget instructions (interpreter.h: seconds of work);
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
