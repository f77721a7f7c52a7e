// One compute round trip on PoCL's CPU device, from discovery to release
// through the bridge's bindings alone: PoCL is the only platform the test's
// environment offers. It is also what scripts/check-memcheck runs on PoCL.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "generator/opencl/bridge.h"
#include "generator/opencl/bridge_test_helpers.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;

// Host data goes into one buffer, a kernel fills the other, and the mapped result is checked
// against the same arithmetic done on the host. Setup steps use ASSERT because each later call
// needs the handle the earlier one produced.
TEST(PoclRoundTripTest, ComputesThroughTheBindings) {
  constexpr size_t kCount = size_t{1} << 20;
  constexpr const char* kSource =
      "kernel void scale(global const int* a, global int* c, int k) {\n"
      "  size_t i = get_global_id(0);\n"
      "  c[i] = a[i] * k + (int)i;\n"
      "}\n";

  cl_platform_id platform = nullptr;
  ASSERT_EQ(ocl::clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  cl_device_id device = nullptr;
  ASSERT_EQ(
      ocl::clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr),
      CL_SUCCESS);
  // Starts as a sentinel, so a context creation that never stores a status fails the check below.
  cl_int err = kUntouched;
  cl_context context =
      ocl::clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);

  cl_command_queue legacy = ocl::clCreateCommandQueue(context, device, 0, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  // A name, its value, then the terminating zero: no property bits, so this queue runs in order
  // like the legacy one.
  const cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, 0, 0};
  cl_command_queue modern =
      ocl::clCreateCommandQueueWithProperties(context, device, props, &err);
  ASSERT_EQ(err, CL_SUCCESS);

  std::vector<cl_int> a(kCount);
  // Values run from 1 to 1021. The + 1 keeps zero out: the two passes differ by 8 * a[i], so a
  // zero element would give the same result in both and hide a stale one.
  for (size_t i = 0; i < kCount; ++i) a[i] = static_cast<cl_int>(i % 1021) + 1;
  // The driver copies the data at creation, so the vector stays the host's own reference for the
  // check.
  cl_mem in =
      ocl::clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                          kCount * sizeof(cl_int), a.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem out = ocl::clCreateBuffer(context, CL_MEM_WRITE_ONLY,
                                   kCount * sizeof(cl_int), nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);

  cl_program program = ocl::build_cl_program(context, device, kSource, &err);
  ASSERT_EQ(err, CL_SUCCESS) << ocl::get_build_log(program, device);
  cl_kernel kernel = ocl::clCreateKernel(program, "scale", &err);
  ASSERT_EQ(err, CL_SUCCESS);

  // Each queue dispatches once and maps the other's result; the factors
  // differ so that a result left from the first pass fails the second.
  const struct {
    cl_command_queue dispatch;
    cl_command_queue map;
    cl_int k;
  } kPasses[] = {{legacy, modern, 3}, {modern, legacy, -5}};
  for (const auto& pass : kPasses) {
    SCOPED_TRACE(pass.k);
    ASSERT_EQ(ocl::clSetKernelArg(kernel, 0, sizeof(cl_mem), &in), CL_SUCCESS);
    ASSERT_EQ(ocl::clSetKernelArg(kernel, 1, sizeof(cl_mem), &out), CL_SUCCESS);
    ASSERT_EQ(ocl::clSetKernelArg(kernel, 2, sizeof pass.k, &pass.k),
              CL_SUCCESS);
    const size_t global = kCount;
    ASSERT_EQ(
        ocl::clEnqueueNDRangeKernel(pass.dispatch, kernel, 1, nullptr, &global,
                                    nullptr, 0, nullptr, nullptr),
        CL_SUCCESS);
    // The map goes to the other queue, and queues do not order their commands against each other.
    // Without this wait it could read the buffer before the kernel has finished.
    ASSERT_EQ(ocl::clFinish(pass.dispatch), CL_SUCCESS);

    void* mapped = ocl::clEnqueueMapBuffer(pass.map, out, CL_TRUE, CL_MAP_READ,
                                           0, kCount * sizeof(cl_int), 0,
                                           nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_NE(mapped, nullptr);
    const cl_int* c = static_cast<const cl_int*>(mapped);
    // Mismatches are counted and reported once, since a broken kernel could otherwise log a
    // million failures.
    size_t wrong = 0;
    size_t first_wrong = kCount;
    for (size_t i = 0; i < kCount; ++i) {
      // Element 1021 holds 1, so it must read 3 + 1021 = 1024 in the first pass and -5 + 1021 =
      // 1016 in the second.
      if (c[i] != a[i] * pass.k + static_cast<cl_int>(i)) {
        if (wrong++ == 0) first_wrong = i;
      }
    }
    EXPECT_EQ(wrong, 0u) << "first wrong element " << first_wrong;
    ASSERT_EQ(ocl::clEnqueueUnmapMemObject(pass.map, out, mapped, 0, nullptr,
                                           nullptr),
              CL_SUCCESS);
    // The unmap must complete before the next pass, whose kernel writes this buffer from the other
    // queue.
    ASSERT_EQ(ocl::clFinish(pass.map), CL_SUCCESS);
  }

  EXPECT_EQ(ocl::clReleaseKernel(kernel), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseProgram(program), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseMemObject(out), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseMemObject(in), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseCommandQueue(modern), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseCommandQueue(legacy), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseContext(context), CL_SUCCESS);
}

}  // namespace
