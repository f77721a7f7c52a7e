// build_cl_program called from several threads at once, many times each,
// against the scripted driver through the real ICD loader. Every source
// names the status its build answers ("//status:<n>"), so each call can
// check that it got its own. This suite runs under ThreadSanitizer: the
// bridge, the driver and the test are instrumented, and only the loader in
// between is not.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generator/opencl/bridge.h"
#include "generator/opencl/driver_fixture.h"
#include "icd_driver/test_driver.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;

constexpr size_t kThreads = 8;
constexpr size_t kCallsPerThread = 2000;
constexpr cl_int kStatuses[] = {CL_SUCCESS, CL_BUILD_PROGRAM_FAILURE,
                                CL_INVALID_BUILD_OPTIONS, CL_OUT_OF_RESOURCES,
                                -9999};

cl_int status_for(size_t thread, size_t call) {
  return kStatuses[(thread + call) % std::size(kStatuses)];
}

// Runs `body(thread)` on kThreads threads that start together.
template <typename Body>
void on_all_threads(Body body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start, &body, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& th : threads) th.join();
}

class DriverThreadsTest : public ocl::DriverContextTest {
 protected:
  void SetUp() override {
    DriverContextTest::SetUp();
    // Whatever a source does not name, a build must not answer.
    test_driver_set_build_status(kUntouched);
  }
};

TEST_F(DriverThreadsTest, EveryCallGetsItsOwnProgramAndStatus) {
  const size_t live_before = test_driver_record().live_programs;
  std::vector<std::vector<cl_program>> programs(kThreads);
  std::vector<size_t> wrong_status(kThreads, 0);
  std::vector<size_t> null_program(kThreads, 0);

  on_all_threads([&](size_t t) {
    for (size_t i = 0; i < kCallsPerThread; ++i) {
      const cl_int want = status_for(t, i);
      const std::string src = "//status:" + std::to_string(want) +
                              "\nkernel void k" + std::to_string(t) +
                              "(void) {}\n";
      cl_int err = kUntouched;
      cl_program prog =
          ocl::build_cl_program(context_, device_, src.c_str(), &err);
      if (prog == nullptr) {
        ++null_program[t];
        continue;
      }
      programs[t].push_back(prog);
      if (err != want) ++wrong_status[t];
    }
  });

  std::set<cl_program> distinct;
  size_t total = 0;
  for (size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(null_program[t], 0u);
    EXPECT_EQ(wrong_status[t], 0u);
    distinct.insert(programs[t].begin(), programs[t].end());
    total += programs[t].size();
  }
  EXPECT_EQ(distinct.size(), total) << "two calls got the same program";

  TestDriverRecord r = test_driver_record();
  EXPECT_EQ(r.create_calls, kThreads * kCallsPerThread);
  EXPECT_EQ(r.build_calls, kThreads * kCallsPerThread);
  EXPECT_EQ(r.program_releases, 0u) << "the bridge released a program";
  EXPECT_EQ(r.live_programs, live_before + total);

  // Released at once from every thread too, through the bridge.
  std::vector<size_t> failed_releases(kThreads, 0);
  on_all_threads([&](size_t t) {
    for (cl_program p : programs[t]) {
      if (ocl::clReleaseProgram(p) != CL_SUCCESS) ++failed_releases[t];
    }
  });
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(failed_releases[t], 0u);
  r = test_driver_record();
  EXPECT_EQ(r.program_releases, total);
  EXPECT_EQ(r.live_programs, live_before);
}

}  // namespace
