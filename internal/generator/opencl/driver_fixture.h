// A fixture for the bridge's tests against the scripted driver
// (tests/icd_driver): the driver's first platform, its one device and a
// context on it, all found through the bridge's bindings, with the driver's
// answers at their defaults. ctest runs these suites with OCL_ICD_VENDORS
// naming the driver library alone.
#ifndef LINKCHECK_INTERNAL_GENERATOR_OPENCL_DRIVER_FIXTURE_H_
#define LINKCHECK_INTERNAL_GENERATOR_OPENCL_DRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include "generator/opencl/bridge.h"
#include "generator/opencl/bridge_test_helpers.h"
#include "icd_driver/test_driver.h"

namespace generator::opencl {

class DriverContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_driver_reset();
    cl_uint count = 0;
    ASSERT_EQ(opencl::clGetPlatformIDs(1, &platform_, &count), CL_SUCCESS);
    ASSERT_EQ(count, cl_uint{TEST_DRIVER_PLATFORMS})
        << "not the driver's platforms alone; check OCL_ICD_VENDORS";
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

#endif  // LINKCHECK_INTERNAL_GENERATOR_OPENCL_DRIVER_FIXTURE_H_
