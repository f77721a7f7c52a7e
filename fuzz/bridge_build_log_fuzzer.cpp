// libFuzzer target: get_build_log against the scripted ICD driver, with the
// driver's whole answer to the log query taken from the fuzz input. The same
// property as internal/generator/opencl/bridge_hostile_test.cpp: the bridge
// returns its buffer, holding a NUL within its 4096 bytes, exactly when the
// query succeeds, and the constant empty text otherwise; the text is what
// the driver left in the buffer, cut at min(reported size, 4095). ASan
// reports any byte the bridge writes outside the buffer.
//
// Built and run by fuzz/run, which points OCL_ICD_VENDORS at the driver
// library this target links.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generator/opencl/bridge.h"
#include "icd_driver/test_driver.h"

namespace {

namespace ocl = generator::opencl;

constexpr size_t kBufferSize = 4096;
constexpr size_t kOffered = kBufferSize - 1;
constexpr size_t kEdgeSizes[] = {
    0, 1, 4094, 4095, 4096, 4097, std::numeric_limits<size_t>::max()};

cl_device_id device = nullptr;
cl_program program = nullptr;
const char* constant = nullptr;  // the failed query's text, once seen

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bridge_build_log_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  if (ocl::clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS ||
      count != TEST_DRIVER_PLATFORMS) {
    fail("not the driver's platforms alone; run through fuzz/run");
  }
  if (ocl::clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) !=
      CL_SUCCESS) {
    fail("no driver device");
  }
  cl_int err = CL_INVALID_VALUE;
  cl_context context =
      ocl::clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) fail("no context");
  // Lives as long as the process, like the context.
  program =
      ocl::build_cl_program(context, device, "kernel void k(void) {}", &err);
  if (err != CL_SUCCESS || program == nullptr) fail("no program");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const cl_int status =
      in.ConsumeBool() ? CL_SUCCESS : in.ConsumeIntegral<cl_int>();
  const bool reports = in.ConsumeBool();
  size_t reported = 0;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      reported = in.PickValueInArray(kEdgeSizes);
      break;
    case 1:
      reported = in.ConsumeIntegralInRange<size_t>(0, 2 * kBufferSize);
      break;
    default:
      reported = in.ConsumeIntegral<size_t>();
      break;
  }
  const char fill = in.ConsumeIntegral<char>();
  const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();

  // Find the buffer (the driver's default answer is a successful empty log)
  // and give it known contents.
  test_driver_reset();
  char* buffer = const_cast<char*>(ocl::get_build_log(program, device));
  if (static_cast<void*>(buffer) != test_driver_record().log_param_value) {
    fail("a successful query did not return the buffer it filled");
  }
  std::memset(buffer, fill, kBufferSize);

  test_driver_set_log_answer(
      {status, reports ? 1 : 0, reported, bytes.data(), bytes.size()});
  const char* p = ocl::get_build_log(program, device);
  const TestDriverRecord r = test_driver_record();
  if (r.log_param_value != buffer || r.log_offered_size != kOffered) {
    fail("the query offered other than the buffer's first 4095 bytes");
  }
  if (p == nullptr) fail("null text");

  if (status != CL_SUCCESS) {
    if (p == buffer) fail("a failed query returned the buffer");
    if (p[0] != '\0') fail("a failed query returned non-empty text");
    if (constant == nullptr) constant = p;
    if (p != constant) fail("failed queries returned different texts");
    return 0;
  }
  if (p != buffer) fail("a successful query did not return the buffer");
  if (std::memchr(p, '\0', kBufferSize) == nullptr) {
    fail("no terminator within the buffer");
  }
  std::array<char, kBufferSize> model{};
  model.fill(fill);
  std::copy_n(bytes.begin(), std::min(bytes.size(), kOffered), model.begin());
  model[reports ? std::min(reported, kOffered) : 0] = '\0';
  if (std::strcmp(p, model.data()) != 0) fail("wrong text");
  return 0;
}
