// build_cl_program called from several threads at once on PoCL's CPU device,
// through the real ICD loader. OpenCL lets any thread create and build
// programs in a shared context; the bridge must keep each caller's program
// and status apart.
//
// ctest runs these with OCL_ICD_VENDORS naming PoCL's ICD file alone and
// POCL_CACHE_DIR inside the build tree. PoCL's own threads are not
// instrumented, so this suite is not run under ThreadSanitizer; the scripted
// driver's variant is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generator/opencl/bridge.h"
#include "generator/opencl/bridge_test_helpers.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;
using ::testing::HasSubstr;
constexpr size_t kThreads = 8;

// Each thread's own source; odd threads use a name nothing declares, so
// their logs must name it.
std::string missing_name(size_t thread) {
  return "missing_in_thread_" + std::to_string(thread) + "_";
}

bool breaks(size_t thread) { return thread % 2 == 1; }

std::string source_for(size_t thread) {
  const std::string n = std::to_string(thread);
  const std::string value = breaks(thread) ? missing_name(thread) : n;
  return "kernel void f" + n + "(global int* a) {\n  a[0] = " + value +
         ";\n}\n";
}

struct Result {
  cl_program program = nullptr;
  cl_int status = kUntouched;
};

using PoclThreadsTest = ocl::PoclContextTest;

TEST_F(PoclThreadsTest, EachThreadGetsItsOwnProgramStatusAndLog) {
  std::vector<std::string> sources;
  for (size_t t = 0; t < kThreads; ++t) sources.push_back(source_for(t));
  std::vector<Result> results(kThreads);

  // Every thread waits until all have started, so the builds overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t].program = ocl::build_cl_program(
          context_, device_, sources[t].c_str(), &results[t].status);
    });
  }
  for (std::thread& th : threads) th.join();

  std::set<cl_program> distinct;
  for (size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    ASSERT_NE(results[t].program, nullptr);
    distinct.insert(results[t].program);
    EXPECT_EQ(results[t].status,
              breaks(t) ? CL_BUILD_PROGRAM_FAILURE : CL_SUCCESS);
  }
  EXPECT_EQ(distinct.size(), kThreads) << "two threads got the same program";

  // One at a time: the log buffer is shared.
  for (size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const std::string log = ocl::get_build_log(results[t].program, device_);
    for (size_t other = 0; other < kThreads; ++other) {
      if (other == t || !breaks(other)) continue;
      EXPECT_THAT(log, ::testing::Not(HasSubstr(missing_name(other))));
    }
    if (breaks(t)) {
      EXPECT_THAT(log, HasSubstr(missing_name(t)));
    }
    EXPECT_EQ(ocl::clReleaseProgram(results[t].program), CL_SUCCESS);
  }
}

}  // namespace
