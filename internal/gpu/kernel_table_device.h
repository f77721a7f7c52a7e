// One row of the kernel table (kernel_table.h) run on an open device through
// the public API: the buffers and textures made from the row's inputs, bound
// as its bindings say, one dispatch of its workgroups, and what the
// bindings hold afterwards read back. Shared by the kernel table on every
// backend (compute_kernels_test.cpp) and by the software device's
// worker-count comparison (software/device_threads_test.cpp).
#ifndef LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_DEVICE_H_
#define LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_DEVICE_H_

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"
#include "gpu/kernel_table.h"

namespace gpu::compute_test {

// The software backend runs the interpreter; Vulkan and OpenGL ES run the
// GLSL the translator generates.
kernel_table::Executor executor_of(BackendKind kind);

// Runs `row` on `device` and fills `got` with every buffer's words and
// every texture's texels after the dispatch. A step the layer refuses
// fails the test (check HasFatalFailure() after it).
void run_kernel_row(TestDevice& device, const kernel_table::KernelRow& row,
                    kernel_table::Contents* got);

}  // namespace gpu::compute_test

#endif  // LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_DEVICE_H_
