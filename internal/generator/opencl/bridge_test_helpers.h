// What the bridge's test suites share: the sentinel every out-status starts
// from, and the fixture of the suites that run on PoCL. ctest runs those with
// OCL_ICD_VENDORS naming PoCL's ICD file alone and POCL_CACHE_DIR inside the
// build tree.
#ifndef LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_TEST_HELPERS_H_
#define LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_TEST_HELPERS_H_

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "generator/opencl/bridge.h"

namespace generator::opencl {

// No OpenCL status has this value, so a status still holding it after a call
// was never written.
inline constexpr cl_int kUntouched = 0x7eadbeef;

// PoCL's platform, its CPU device and a context on it, all found through
// the bridge's bindings.
class PoclContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl_uint count = 0;
    ASSERT_EQ(opencl::clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
    std::vector<cl_platform_id> platforms(count);
    ASSERT_EQ(opencl::clGetPlatformIDs(count, platforms.data(), nullptr),
              CL_SUCCESS);
    for (cl_platform_id p : platforms) {
      char name[256] = {};
      if (::clGetPlatformInfo(p, CL_PLATFORM_NAME, sizeof name - 1, name,
                              nullptr) == CL_SUCCESS &&
          std::strstr(name, "Portable Computing Language") != nullptr) {
        platform_ = p;
      }
    }
    ASSERT_NE(platform_, nullptr) << "no PoCL platform; check OCL_ICD_VENDORS";
    ASSERT_EQ(opencl::clGetDeviceIDs(platform_, CL_DEVICE_TYPE_CPU, 1, &device_,
                                     nullptr),
              CL_SUCCESS);
    cl_int err = kUntouched;
    context_ =
        opencl::clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_NE(context_, nullptr);
  }

  void TearDown() override {
    if (context_ != nullptr) {
      EXPECT_EQ(opencl::clReleaseContext(context_), CL_SUCCESS);
    }
  }

  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
};

}  // namespace generator::opencl

#endif  // LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_TEST_HELPERS_H_
