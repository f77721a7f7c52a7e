// get_build_log against a driver that answers the log query with anything at
// all: any status, any reported size, any bytes. The scripted driver writes
// no more than the bridge offers, so every byte past that is the bridge's own
// terminator; the ASan build turns a terminator written past the buffer into
// a report, and the checks below hold in every build.
//
// The cases are a fixed table of edge answers plus a seeded random table.
// A failure names the seed and the case; the same seed replays the same
// cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generator/opencl/bridge.h"
#include "generator/opencl/bridge_test_helpers.h"
#include "generator/opencl/driver_fixture.h"
#include "icd_driver/test_driver.h"

namespace {

namespace ocl = generator::opencl;

constexpr std::uint64_t kSeed = 0x6c696e6b63686b31;
constexpr size_t kRandomCases = 10000;
constexpr size_t kBufferSize = 4096;  // the bridge's log buffer
constexpr size_t kOffered = kBufferSize - 1;
constexpr size_t kMaxReported = 20;  // failures spelled out, the rest counted

struct LogCase {
  cl_int status;
  bool reports;       // whether the driver stores a size at all
  size_t reported;    // the size it stores
  std::string bytes;  // what it has; it writes min(bytes.size(), offered)
  char fill;          // what the buffer held before the query
};

std::string describe(const LogCase& c) {
  std::ostringstream os;
  os << "status " << c.status << ", size "
     << (c.reports ? std::to_string(c.reported) : "never stored") << ", "
     << c.bytes.size() << " bytes";
  const size_t nul = c.bytes.find('\0');
  if (nul == std::string::npos) {
    os << " without a NUL";
  } else {
    os << " with the first NUL at " << nul << " of "
       << std::count(c.bytes.begin(), c.bytes.end(), '\0');
  }
  os << ", buffer filled with " << static_cast<int>(c.fill);
  return os.str();
}

// The text a correct bridge hands back for a successful query: the buffer as
// the driver left it, cut where the reported size says, up to its first NUL.
std::string expected_text(const LogCase& c) {
  std::array<char, kBufferSize> model{};
  model.fill(c.fill);
  std::memcpy(model.data(), c.bytes.data(), std::min(c.bytes.size(), kOffered));
  // A size never stored leaves the bridge's own zero.
  const size_t cut = c.reports ? std::min(c.reported, kOffered) : 0;
  model[cut] = '\0';
  return std::string(model.data());
}

const cl_int kStatuses[] = {CL_SUCCESS,
                            CL_INVALID_VALUE,
                            CL_INVALID_PROGRAM,
                            CL_INVALID_DEVICE,
                            CL_OUT_OF_HOST_MEMORY,
                            1,
                            -9999,
                            std::numeric_limits<cl_int>::min(),
                            std::numeric_limits<cl_int>::max()};

const size_t kSizes[] = {0,
                         1,
                         2,
                         4093,
                         4094,
                         4095,
                         4096,
                         4097,
                         8192,
                         std::numeric_limits<size_t>::max(),
                         std::numeric_limits<size_t>::max() - 1};

// The contents every edge case is tried with.
std::vector<std::string> edge_contents() {
  std::vector<std::string> contents = {
      "",
      std::string(1, '\0'),
      "short, no terminator",
      std::string("short and terminated\0", 21),
      std::string("embedded\0NULs\0here", 18),
      std::string(4094, 'x') + std::string(1, '\0'),
      std::string(4095, 'x'),
      std::string(4096, 'x'),
      std::string(5000, 'x'),
      std::string(4095, '\0'),
  };
  std::string late_nul(4095, 'y');
  late_nul[4093] = '\0';
  contents.push_back(late_nul);
  return contents;
}

std::vector<LogCase> edge_cases() {
  std::vector<LogCase> cases;
  for (const std::string& bytes : edge_contents()) {
    for (cl_int status : kStatuses) {
      cases.push_back({status, false, 0, bytes, 'Z'});
      for (size_t size : kSizes)
        cases.push_back({status, true, size, bytes, 'Z'});
    }
  }
  return cases;
}

std::vector<LogCase> random_cases(std::mt19937_64& rng, size_t count) {
  auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  std::vector<LogCase> cases;
  cases.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    LogCase c{};
    // Half succeed, so that both paths see thousands of answers.
    if (pick(2) == 0) {
      c.status = CL_SUCCESS;
    } else if (pick(2) == 0) {
      c.status = kStatuses[pick(std::size(kStatuses))];
    } else {
      c.status =
          static_cast<cl_int>(std::uniform_int_distribution<std::int64_t>(
              std::numeric_limits<cl_int>::min(),
              std::numeric_limits<cl_int>::max())(rng));
    }
    c.reports = pick(10) != 0;
    switch (pick(3)) {
      case 0:
        c.reported = kSizes[pick(std::size(kSizes))];
        break;
      case 1:
        c.reported = pick(5001);
        break;
      default:
        c.reported = std::uniform_int_distribution<size_t>()(rng);
        break;
    }
    const size_t length = pick(4) == 0 ? 4090 + pick(12) : pick(5001);
    // Any bytes but NUL, eight from each draw; then from none to about
    // half of them NULs.
    c.bytes.resize(length);
    std::uint64_t word = 0;
    for (size_t j = 0; j < length; ++j) {
      if (j % 8 == 0) word = rng();
      const auto b = static_cast<unsigned char>(word >> (8 * (j % 8)));
      c.bytes[j] = static_cast<char>(b == 0 ? 1 : b);
    }
    const size_t nul_shares[] = {0, 4096, 64, 2};  // one NUL in so many
    const size_t share = nul_shares[pick(std::size(nul_shares))];
    const size_t nuls = (share == 0 || length == 0) ? 0 : 1 + length / share;
    for (size_t j = 0; j < nuls; ++j) c.bytes[pick(length)] = '\0';
    c.fill = static_cast<char>(pick(256));
    cases.push_back(std::move(c));
  }
  return cases;
}

// Leaves non-zero bytes where the bridge's frame will be, so that a size the
// bridge forgot to clear before the query is not zero by luck.
[[gnu::noinline]] void paint_stack() {
  volatile unsigned char junk[1 << 14];
  for (auto& b : junk) b = 0xa5;
}

class HostileDriverTest : public ocl::DriverContextTest {
 protected:
  void SetUp() override {
    DriverContextTest::SetUp();
    if (HasFatalFailure()) return;
    cl_int err = ocl::kUntouched;
    program_ = ocl::build_cl_program(context_, device_,
                                     "kernel void k(void) {}", &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_NE(program_, nullptr);
  }

  void TearDown() override {
    test_driver_reset();
    if (program_ != nullptr) {
      EXPECT_EQ(ocl::clReleaseProgram(program_), CL_SUCCESS);
    }
    DriverContextTest::TearDown();
  }

  // Empty when the bridge's answer to `c` holds; otherwise what is wrong.
  std::string check(const LogCase& c) {
    // The buffer is wherever the driver was asked to write: the default
    // answer is a successful empty log.
    test_driver_reset();
    char* buffer = const_cast<char*>(ocl::get_build_log(program_, device_));
    if (static_cast<void*>(buffer) != test_driver_record().log_param_value) {
      return "a successful query did not return the buffer it filled";
    }
    std::memset(buffer, c.fill, kBufferSize);
    test_driver_set_log_answer({c.status, c.reports ? 1 : 0, c.reported,
                                c.bytes.data(), c.bytes.size()});
    if (!c.reports) paint_stack();

    const char* p = ocl::get_build_log(program_, device_);

    const TestDriverRecord r = test_driver_record();
    if (r.log_queries != 2) return "the log was not queried exactly once";
    if (r.log_param_value != buffer || r.log_offered_size != kOffered) {
      return "the query offered " + std::to_string(r.log_offered_size) +
             " bytes somewhere other than the buffer";
    }
    if (p == nullptr) return "null text";
    if (c.status != CL_SUCCESS) {
      if (p == buffer) return "a failed query returned the buffer";
      if (p[0] != '\0') return "a failed query returned non-empty text";
      if (failed_ == nullptr) failed_ = p;
      if (p != failed_) return "failed queries returned different texts";
      return "";
    }
    if (p != buffer) return "a successful query did not return the buffer";
    if (std::memchr(p, '\0', kBufferSize) == nullptr) {
      return "no terminator within the buffer";
    }
    const std::string want = expected_text(c);
    const std::string got(p);
    if (got != want) {
      return "text of " + std::to_string(got.size()) + " bytes, expected " +
             std::to_string(want.size());
    }
    return "";
  }

  void run(const std::vector<LogCase>& cases, const char* table) {
    size_t failures = 0;
    size_t successes = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].status == CL_SUCCESS) ++successes;
      const std::string wrong = check(cases[i]);
      if (wrong.empty()) continue;
      if (++failures <= kMaxReported) {
        ADD_FAILURE() << table << " case " << i << " (seed 0x" << std::hex
                      << kSeed << std::dec << "): " << describe(cases[i])
                      << ": " << wrong;
      }
    }
    EXPECT_EQ(failures, 0u)
        << "of " << cases.size() << " " << table << " cases";
    // Both answers of the bridge must have been tried many times.
    EXPECT_GT(successes, cases.size() / 10) << table;
    EXPECT_GT(cases.size() - successes, cases.size() / 10) << table;
  }

  cl_program program_ = nullptr;
  const char* failed_ = nullptr;  // the constant, once seen
};

TEST_F(HostileDriverTest, EdgeAnswersStayInsideTheBuffer) {
  run(edge_cases(), "edge");
}

TEST_F(HostileDriverTest, RandomAnswersStayInsideTheBuffer) {
  std::mt19937_64 rng(kSeed);
  run(random_cases(rng, kRandomCases), "random");
}

}  // namespace
