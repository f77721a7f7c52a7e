// Dispatches whose total workgroup count (x * y * z) is beyond what Mesa's
// CPU drivers count: they keep the total in 32 bits, so 65535 x 65535 x
// 32768 would run 32768 workgroups and report success. The Vulkan and
// OpenGL ES backends refuse such a dispatch, direct or indirect, before any
// of it runs; totals they can count run in full. (Totals just under 2^32
// take minutes on a CPU driver, so the accept side here is a few million;
// the exact boundary is backend_support_test.cpp's.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::TestDevice;
using compute_test::values_of;
using compute_test::Verdict;
namespace bu = buffer_usage;

constexpr std::string_view kCountWorkgroups = R"(
@group(0) @binding(0) var<storage, read_write> hits: atomic<u32>;
@compute @workgroup_size(1)
fn main() { atomicAdd(&hits, 1u); }
)";

struct TotalCase {
  const char* name;
  std::uint32_t counts[3];
  bool fits;
};

// The over cases wrap, modulo 2^32, to 0 or 32768 workgroups: a driver
// left to count them would succeed having run nothing or a sliver.
// The fitting cases put the most workgroups one dimension takes on each
// axis in turn; the largest total that fits (2^32 - 1) is checked where
// the rule is written (backend_support_test.cpp), since no CPU driver runs
// it in a test's time. (Under AddressSanitizer lavapipe holds about 10 KiB
// per workgroup until the dispatch ends, so larger totals here would take
// gigabytes.)
constexpr TotalCase kTotalCases[] = {
    {"XCarriesTheTotal", {65535, 1, 1}, true},
    {"YCarriesTheTotal", {1, 65535, 1}, true},
    {"ZCarriesTheTotal", {1, 1, 65535}, true},
    {"ExactlyTwoToThe32", {32768, 32768, 4}, false},
    {"ExactlyTwoToThe32FromY", {4, 32768, 32768}, false},
    {"ExactlyTwoToThe32FromX", {32768, 4, 32768}, false},
    {"WrapsToASliver", {65535, 65535, 32768}, false},
};

// Software runs any total (bounded only by its instruction budget, which
// an over case would take minutes to reach), so its runs are the fitting
// cases only.
constexpr BackendKind kCountingBackends[] = {BackendKind::kVulkan,
                                             BackendKind::kOpenGlEs};

class DispatchTotal
    : public ::testing::TestWithParam<std::tuple<BackendKind, TotalCase>> {
 protected:
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
    pipeline_ = device_.pipeline(kCountWorkgroups);
    ASSERT_TRUE(pipeline_);
    counter_ = device_.buffer(4, bu::kStorage | bu::kCopySrc);
    BindGroupEntry entry;
    entry.binding = 0;
    entry.buffer = counter_;
    group_ = device_.bind_group(pipeline_, 0, {entry}).handle;
    ASSERT_TRUE(group_);
  }

  std::uint32_t workgroups_run() {
    return values_of<std::uint32_t>(device_.read(counter_, 4)).at(0);
  }

  void expect(const TotalCase& c, const Verdict& got) {
    if (c.fits) {
      ASSERT_EQ(got.status, Status::kOk) << got.reason;
      EXPECT_EQ(workgroups_run(), c.counts[0] * c.counts[1] * c.counts[2]);
      return;
    }
    const std::uint64_t total =
        std::uint64_t{c.counts[0]} * c.counts[1] * c.counts[2];
    EXPECT_EQ(got.status, Status::kExecutionFailed) << got.reason;
    EXPECT_NE(got.reason.find("dispatch of " + std::to_string(total) +
                              " workgroups exceeds what this device runs at "
                              "once (2^32 - 1)"),
              std::string::npos)
        << got.reason;
    EXPECT_EQ(workgroups_run(), 0u);
  }

  TestDevice device_;
  ComputePipeline pipeline_;
  Buffer counter_;
  BindGroup group_;
};

TEST_P(DispatchTotal, DirectDispatchRunsWholeOrIsRefused) {
  const TotalCase& c = std::get<1>(GetParam());
  expect(c, device_.dispatch(pipeline_, {group_}, c.counts[0], c.counts[1],
                             c.counts[2]));
}

// The counts are read where the dispatch runs, so the check is there too.
TEST_P(DispatchTotal, IndirectDispatchRunsWholeOrIsRefused) {
  const TotalCase& c = std::get<1>(GetParam());
  const std::vector<std::uint32_t> counts(c.counts, c.counts + 3);
  const Buffer args = device_.buffer(12, bu::kIndirect | bu::kCopyDst,
                                     compute_test::bytes_of(counts));
  expect(c, device_.dispatch_indirect(pipeline_, {group_}, args, 0));
}

std::string case_name(
    const ::testing::TestParamInfo<std::tuple<BackendKind, TotalCase>>& info) {
  return std::string(to_string(std::get<0>(info.param))) + "_" +
         std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    DriverBackends, DispatchTotal,
    ::testing::Combine(::testing::ValuesIn(kCountingBackends),
                       ::testing::ValuesIn(kTotalCases)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Software, DispatchTotal,
    ::testing::Combine(::testing::Values(BackendKind::kSoftware),
                       ::testing::Values(kTotalCases[0], kTotalCases[1],
                                         kTotalCases[2])),
    case_name);

}  // namespace
}  // namespace gpu
