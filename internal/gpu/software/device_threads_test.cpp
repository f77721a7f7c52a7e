// The software device's worker count (DeviceOptions::cpu_threads): how a
// request resolves, that it reaches the device's workers, and that a
// device with one worker and a device with several run the kernel table
// alike, word for word, each as its oracle says. Labelled tsan: with
// several workers a dispatch's workgroups run on the device's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"
#include "gpu/kernel_table.h"
#include "gpu/kernel_table_device.h"
#include "gpu/software/backend_software.h"
#include "gpu/software/worker_pool.h"

namespace gpu::software {
namespace {

using compute_test::TestDevice;
using kernel_table::kernel_rows;
using kernel_table::KernelRow;

// Several workers even on a machine (or an affinity mask) of one CPU:
// results must not depend on the count, so more than the CPUs is allowed.
constexpr std::uint32_t kSeveral = 4;

TEST(DeviceThreads, RequestsResolveToTheirWorkerCount) {
  const std::uint32_t cpus = available_cpus();
  struct Case {
    std::uint32_t requested;
    std::uint32_t workers;
  };
  const Case cases[] = {
      {0, std::min(cpus, kDefaultCpuThreadLimit)},
      {1, 1},
      {2, 2},
      {kSeveral, kSeveral},
      {kMaxCpuThreads - 1, kMaxCpuThreads - 1},
      {kMaxCpuThreads, kMaxCpuThreads},
      {kMaxCpuThreads + 1, kMaxCpuThreads},
      {0xffffffffu, kMaxCpuThreads},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_count(DeviceOptions{c.requested}), c.workers)
        << "cpu_threads " << c.requested;
  }
}

// The device's workers are as many as its options asked for, and a device
// that is gone has the caller alone.
TEST(DeviceThreads, TheDeviceHasTheWorkersItsOptionsAskFor) {
  for (const std::uint32_t requested : {0u, 1u, kSeveral, kMaxCpuThreads}) {
    TestDevice d;
    std::string why;
    ASSERT_TRUE(d.open(BackendKind::kSoftware, &why, {requested})) << why;
    const Workers workers = device_workers(d.device());
    EXPECT_EQ(workers.count, worker_count(DeviceOptions{requested}))
        << "cpu_threads " << requested;
    EXPECT_NE(workers.run, nullptr);
  }
  EXPECT_EQ(device_workers(Device{BackendKind::kSoftware, 0x1234}).count, 1u);
}

// Words a row's kernel races on (several invocations store to them): any
// of their values is right, so they may differ from run to run.
bool raced(const kernel_table::Contents& expected, std::size_t buffer,
           std::size_t word) {
  return std::any_of(expected.any_of.begin(), expected.any_of.end(),
                     [&](const kernel_table::AnyOf& a) {
                       return a.buffer == buffer && a.word == word;
                     });
}

class OneAndSeveralWorkers : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(one_.open(BackendKind::kSoftware, &why, {1})) << why;
    ASSERT_TRUE(several_.open(BackendKind::kSoftware, &why, {kSeveral})) << why;
  }
  TestDevice one_;
  TestDevice several_;
};

TEST_P(OneAndSeveralWorkers, RunTheKernelTableAlike) {
  const KernelRow& row = kernel_rows()[GetParam()];
  kernel_table::Contents alone;
  compute_test::run_kernel_row(one_, row, &alone);
  if (HasFatalFailure()) return;
  kernel_table::Contents spread;
  compute_test::run_kernel_row(several_, row, &spread);
  if (HasFatalFailure()) return;
  kernel_table::Contents expected = kernel_table::inputs_of(row);
  row.expect(expected);
  ASSERT_EQ(alone.buffers.size(), spread.buffers.size());
  for (std::size_t b = 0; b < alone.buffers.size(); ++b) {
    ASSERT_EQ(alone.buffers[b].size(), spread.buffers[b].size());
    int reported = 0;
    for (std::size_t w = 0; w < alone.buffers[b].size() && reported < 4; ++w) {
      if (raced(expected, b, w)) continue;
      if (alone.buffers[b][w] != spread.buffers[b][w]) {
        ADD_FAILURE() << "buffer " << b << " word " << w << ": "
                      << alone.buffers[b][w] << " with one worker, "
                      << spread.buffers[b][w] << " with " << kSeveral;
        ++reported;
      }
    }
  }
  EXPECT_EQ(alone.textures, spread.textures);
  const kernel_table::Executor executor =
      compute_test::executor_of(BackendKind::kSoftware);
  kernel_table::expect_results(row, executor, alone);
  kernel_table::expect_results(row, executor, spread);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneAndSeveralWorkers,
    ::testing::ValuesIn(compute_test::indices(kernel_rows().size())),
    [](const auto& info) { return kernel_rows()[info.param].name; });

}  // namespace
}  // namespace gpu::software
