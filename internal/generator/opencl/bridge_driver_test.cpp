// The bridge against the real ICD loader and the scripted driver in
// tests/icd_driver, for the answers no real driver gives on demand: chosen
// creation failures, sizes past what the bridge offered, arbitrary statuses.
//
// ctest runs these with OCL_ICD_VENDORS naming the driver library alone; the
// test links the same library, so test_driver.h steers the loaded driver.
#include "generator/opencl/bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "generator/opencl/driver_fixture.h"
#include "icd_driver/test_driver.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;

constexpr cl_int kVendorStatus = -9999;  // a status no header names
constexpr const char* kSource = "kernel void k(void) {}";

// With the programs a test holds released, and counted, at tear-down.
class DriverTest : public ocl::DriverContextTest {
 protected:
  void SetUp() override {
    DriverContextTest::SetUp();
    if (HasFatalFailure()) return;
    programs_before_ = test_driver_record().live_programs;
  }

  void TearDown() override {
    for (cl_program p : held_) {
      EXPECT_EQ(ocl::clReleaseProgram(p), CL_SUCCESS);
    }
    DriverContextTest::TearDown();
    EXPECT_EQ(test_driver_record().live_programs, programs_before_)
        << "a program was left unreleased";
  }

  // Released at tear-down, through the bridge.
  cl_program hold(cl_program prog) {
    if (prog != nullptr) held_.push_back(prog);
    return prog;
  }

  // A program the driver created and built with its default answers.
  cl_program program() {
    cl_int err = kUntouched;
    cl_program prog =
        hold(ocl::build_cl_program(context_, device_, kSource, &err));
    EXPECT_EQ(err, CL_SUCCESS);
    EXPECT_NE(prog, nullptr);
    return prog;
  }

  size_t programs_before_ = 0;
  std::vector<cl_program> held_;
};

struct CreateCase {
  cl_int status;
  bool returns_handle;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.status << (c.returns_handle ? " with a handle" : " without one");
}

class DriverCreateTest : public DriverTest,
                         public ::testing::WithParamInterface<CreateCase> {};

TEST_P(DriverCreateTest, CreationFailureSkipsBuildAndReleasesNothing) {
  const CreateCase c = GetParam();
  test_driver_set_create_answer({c.status, c.returns_handle ? 1 : 0});

  cl_int err = kUntouched;
  EXPECT_EQ(ocl::build_cl_program(context_, device_, kSource, &err), nullptr);
  EXPECT_EQ(err, c.status);

  const TestDriverRecord r = test_driver_record();
  EXPECT_EQ(r.create_calls, 1u);
  EXPECT_EQ(r.create_context, context_);
  EXPECT_EQ(r.build_calls, 0u);
  EXPECT_EQ(r.program_releases, 0u);
  EXPECT_EQ(r.create_result != nullptr, c.returns_handle);
  // The bridge may not release it; the driver's handle is the test's to drop.
  hold(r.create_result);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DriverCreateTest,
                         ::testing::Values(CreateCase{CL_OUT_OF_HOST_MEMORY,
                                                      false},
                                           CreateCase{CL_INVALID_VALUE, true},
                                           CreateCase{kVendorStatus, false},
                                           CreateCase{kVendorStatus, true}));

class DriverBuildTest : public DriverTest,
                        public ::testing::WithParamInterface<cl_int> {};

TEST_P(DriverBuildTest, CreatesFromOneStringAndKeepsProgramWhateverTheBuild) {
  const cl_int build_status = GetParam();
  test_driver_set_build_status(build_status);

  cl_int err = kUntouched;
  const char* src = kSource;
  cl_program prog = hold(ocl::build_cl_program(context_, device_, src, &err));
  EXPECT_EQ(err, build_status);

  const TestDriverRecord r = test_driver_record();
  ASSERT_NE(prog, nullptr);
  EXPECT_EQ(prog, r.create_result);
  EXPECT_EQ(r.create_calls, 1u);
  EXPECT_EQ(r.create_context, context_);
  EXPECT_EQ(r.create_count, 1u);
  EXPECT_EQ(r.create_first_string, src);
  EXPECT_EQ(r.create_lengths, nullptr);
  EXPECT_EQ(r.create_errcode_ret, &err);
  EXPECT_EQ(r.build_calls, 1u);
  EXPECT_EQ(r.build_program, prog);
  EXPECT_EQ(r.build_num_devices, 1u);
  EXPECT_EQ(r.build_first_device, device_);
  EXPECT_EQ(r.build_options, nullptr);
  EXPECT_EQ(r.build_notify, nullptr);
  EXPECT_EQ(r.build_user_data, nullptr);
  EXPECT_EQ(r.program_releases, 0u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DriverBuildTest,
                         ::testing::Values(CL_SUCCESS, CL_BUILD_PROGRAM_FAILURE,
                                           CL_INVALID_BUILD_OPTIONS,
                                           CL_OUT_OF_RESOURCES, kVendorStatus));

TEST_F(DriverTest, LogQueryOffers4095BytesOfTheBuffer) {
  cl_program prog = program();
  const char text[] = "a short log";
  test_driver_set_log_answer({CL_SUCCESS, 1, sizeof text, text, sizeof text});

  const char* log = ocl::get_build_log(prog, device_);
  const TestDriverRecord r = test_driver_record();
  EXPECT_EQ(r.log_queries, 1u);
  EXPECT_EQ(r.log_program, prog);
  EXPECT_EQ(r.log_device, device_);
  EXPECT_EQ(r.log_offered_size, 4095u);
  EXPECT_EQ(r.log_param_value, log);
  EXPECT_NE(r.log_size_ret, nullptr);
  EXPECT_STREQ(log, text);
}

struct SuccessCase {
  const char* what;
  size_t chars;     // non-NUL bytes the driver has; it writes what fits
  bool terminated;  // a NUL follows them
  bool reports;     // whether it stores a size at all
  size_t reported;
  size_t expected;  // where the terminator must land
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.what; }

// Leaves non-zero bytes where the next call's frame will be, so that a size
// the bridge forgot to clear before the query is not zero by luck.
[[gnu::noinline]] void paint_stack() {
  volatile unsigned char junk[1 << 14];
  for (auto& b : junk) b = 0xa5;
}

class DriverSuccessTest : public DriverTest,
                          public ::testing::WithParamInterface<SuccessCase> {};

// Every byte of the buffer is poisoned first, so the terminator is where the
// bridge put it; the ASan build catches a write past the buffer's end.
TEST_P(DriverSuccessTest, TerminatorLandsInsideTheBuffer) {
  const SuccessCase c = GetParam();
  cl_program prog = program();
  char* buffer = const_cast<char*>(ocl::get_build_log(prog, device_));
  ASSERT_EQ(static_cast<void*>(buffer), test_driver_record().log_param_value);
  std::memset(buffer, 'Z', 4096);

  const std::string bytes =
      std::string(c.chars, 'x') + (c.terminated ? std::string(1, '\0') : "");
  test_driver_set_log_answer(
      {CL_SUCCESS, c.reports ? 1 : 0, c.reported, bytes.data(), bytes.size()});
  paint_stack();
  const char* log = ocl::get_build_log(prog, device_);

  EXPECT_EQ(test_driver_record().log_offered_size, 4095u);
  ASSERT_EQ(log, buffer);
  ASSERT_EQ(log[c.expected], '\0');
  EXPECT_EQ(std::strlen(log), c.expected);
  EXPECT_EQ(std::string(log), std::string(c.expected, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DriverSuccessTest,
    ::testing::Values(
        SuccessCase{"SizeBelowWritten", 100, false, true, 10, 10},
        SuccessCase{"SizeZero", 100, false, true, 0, 0},
        SuccessCase{"SizeNeverStored", 4095, false, false, 0, 0},
        SuccessCase{"Conforming4094", 4094, true, true, 4095, 4094},
        SuccessCase{"Unterminated4095", 4095, false, true, 4095, 4095},
        SuccessCase{"Claims4096", 5000, false, true, 4096, 4095},
        SuccessCase{"Claims4097", 5000, false, true, 4097, 4095},
        SuccessCase{"ClaimsSizeMax", 5000, false, true, SIZE_MAX, 4095}));

class DriverFailureTest : public DriverTest,
                          public ::testing::WithParamInterface<cl_int> {};

TEST_P(DriverFailureTest, FailedQueryGivesTheConstantWhateverTheDriverWrote) {
  const cl_int status = GetParam();
  cl_program prog = program();
  const std::string bytes(4095, 'x');
  test_driver_set_log_answer({status, 1, 10, bytes.data(), bytes.size()});

  const char* log = ocl::get_build_log(prog, device_);
  const TestDriverRecord r = test_driver_record();
  EXPECT_EQ(r.log_queries, 1u);
  EXPECT_NE(log, r.log_param_value);
  EXPECT_STREQ(log, "");
}

INSTANTIATE_TEST_SUITE_P(Statuses, DriverFailureTest,
                         ::testing::Values(CL_INVALID_VALUE, CL_INVALID_PROGRAM,
                                           CL_INVALID_DEVICE,
                                           CL_OUT_OF_HOST_MEMORY, kVendorStatus,
                                           7));

}  // namespace
