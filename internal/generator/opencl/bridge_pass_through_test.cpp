// Every bound entry point against the scripted driver, one table row per
// call. The driver records what reached it and answers what the row says;
// the same call is also made straight to the loader, and the bridge must
// produce exactly what that direct call produced: the same result, the same
// out-parameters, the same arguments at the driver. Every out-parameter is
// reset to a sentinel before each of the two calls, and the arguments and
// answers are distinctive (statuses that fail, handles the call did not
// get), so a binding that drops, forces or substitutes an argument, rewrites
// its result, or keeps an out-status to itself fails its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "generator/opencl/bridge.h"
#include "generator/opencl/bridge_test_helpers.h"
#include "generator/opencl/driver_fixture.h"
#include "icd_driver/test_driver.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;

// An address no driver or loader hands out, for handles nothing wrote.
template <typename T>
T untouched_handle() {
  static char never_a_handle;
  return reinterpret_cast<T>(&never_a_handle);
}

// Where every row's out-parameters point.
struct Outs {
  cl_int err;
  cl_event event;
  cl_platform_id platforms[2];
  cl_device_id devices[2];
  cl_uint count;

  bool operator==(const Outs&) const = default;
};

Outs untouched_outs() {
  const auto p = untouched_handle<cl_platform_id>();
  const auto d = untouched_handle<cl_device_id>();
  return {kUntouched, untouched_handle<cl_event>(), {p, p}, {d, d}, kUntouched};
}

void PrintTo(const Outs& o, std::ostream* os) {
  *os << "err " << o.err << ", event " << o.event << ", platforms "
      << o.platforms[0] << " " << o.platforms[1] << ", devices " << o.devices[0]
      << " " << o.devices[1] << ", count " << o.count;
}

// A result as one comparable word: statuses sign-extended, handles and
// mapped pointers as their addresses.
template <typename R>
std::int64_t result_word(R r) {
  if constexpr (std::is_pointer_v<R>) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(r));
  } else {
    return r;
  }
}

// What reached the driver, comparable.
struct Received {
  std::size_t calls;
  std::string entry;  // empty: no scripted call
  std::vector<std::uint64_t> args;

  bool operator==(const Received&) const = default;
};

Received received() {
  const TestDriverCall c = test_driver_scripted_call();
  return {c.calls, c.entry == nullptr ? "" : c.entry,
          std::vector<std::uint64_t>(c.args, c.args + c.arg_count)};
}

void PrintTo(const Received& r, std::ostream* os) {
  *os << r.calls << " calls, " << (r.entry.empty() ? "none" : r.entry)
      << " scripted with";
  for (std::uint64_t a : r.args) *os << " 0x" << std::hex << a << std::dec;
}

struct Outcome {
  std::int64_t result = 0;
  Outs outs = untouched_outs();
  Received received;
};

struct Row {
  std::string binding;
  // What the driver answers; rows without one are answered by the loader.
  std::optional<TestDriverAnswer> answer;
  std::int64_t scripted_result;     // what the answer makes the call return
  std::vector<std::uint64_t> args;  // what the driver must receive
  std::function<std::int64_t()> via_bridge;
  std::function<std::int64_t()> direct;
};

// A row that calls `bridge` and the loader's `direct` (one signature, so the
// binding's parameters are the entry point's) with the same arguments.
// BINDING(clFinish) names both and the entry point the driver must see.
#define BINDING(name) #name, ocl::name, ::name

template <typename R, typename... P>
Row row(const char* binding, R (*bridge)(P...), R (*direct)(P...),
        std::optional<TestDriverAnswer> answer,
        std::type_identity_t<P>... args) {
  std::int64_t scripted = 0;
  if (answer.has_value()) {
    scripted = std::is_pointer_v<R> ? result_word(answer->result)
                                    : result_word(answer->status);
  }
  return {binding,
          answer,
          scripted,
          {test_driver_word(args)...},
          [=] { return result_word(bridge(args...)); },
          [=] { return result_word(direct(args...)); }};
}

class PassThroughTest : public ocl::DriverContextTest {
 protected:
  template <typename T>
  static T object(std::size_t index) {
    return static_cast<T>(test_driver_object(index));
  }

  Outcome run(const Row& r, const std::function<std::int64_t()>& call) {
    test_driver_reset();
    if (r.answer.has_value()) test_driver_script_next_call(*r.answer);
    outs_ = untouched_outs();
    const std::int64_t result = call();
    return {result, outs_, received()};
  }

  Outs outs_ = untouched_outs();
};

// Work sizes, a kernel argument and a kernel name: the driver must see their
// addresses; nothing reads what they hold.
constexpr size_t kOffset[3] = {1, 2, 3};
constexpr size_t kGlobal[3] = {64, 32, 16};
constexpr size_t kLocal[3] = {8, 4, 2};
constexpr char kArgValue[24] = {};
constexpr char kKernelName[] = "kernel_name_nobody_declared";
void CL_CALLBACK notify(const char*, const void*, size_t, void*) {}
// Distinctive sizes and offsets, beyond 32 bits.
constexpr size_t kBigSize = size_t{0x123456789};
constexpr size_t kBigOffset = size_t{0x10000000a};
constexpr cl_int kVendorStatus = -9999;  // a status no header names

TEST_F(PassThroughTest, EveryBindingPassesArgumentsResultAndStatusOn) {
  const auto queue = object<cl_command_queue>(0);
  const auto mem = object<cl_mem>(1);
  const auto kernel = object<cl_kernel>(2);
  const auto program = object<cl_program>(3);
  const auto context = object<cl_context>(4);
  const cl_event wait[2] = {object<cl_event>(5), object<cl_event>(6)};
  // The platform without devices: the loader answers a null platform with
  // the first one, platform_.
  cl_platform_id platforms[TEST_DRIVER_PLATFORMS] = {};
  ASSERT_EQ(::clGetPlatformIDs(TEST_DRIVER_PLATFORMS, platforms, nullptr),
            CL_SUCCESS);
  const cl_platform_id empty_platform = platforms[1];
  ASSERT_NE(empty_platform, platform_);
  // What the driver hands back: handles none of the arguments are.
  void* const made = test_driver_object(7);
  const auto event = object<cl_event>(8);
  const auto device = object<cl_device_id>(9);

  const cl_context_properties context_props[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform_),
      0};
  const cl_device_id devices[3] = {device_, device_, device_};
  const cl_queue_properties queue_props[] = {CL_QUEUE_PROPERTIES,
                                             CL_QUEUE_PROFILING_ENABLE, 0};
  constexpr cl_command_queue_properties kQueueBits =
      CL_QUEUE_PROFILING_ENABLE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  int host_memory = 0;
  void* const mapped = &host_memory;

  // Mostly failing statuses, each row its own, and a success or two.
  auto answer = [&](cl_int status) {
    return TestDriverAnswer{status, made, event, device, 7};
  };
  const std::optional<TestDriverAnswer> loader;
  Outs& o = outs_;

  const Row rows[] = {
      row(BINDING(clGetPlatformIDs), loader, 1, o.platforms, &o.count),
      row(BINDING(clGetPlatformIDs), loader, 0, o.platforms, &o.count),
      row(BINDING(clGetPlatformIDs), loader, 0, nullptr, &o.count),
      row(BINDING(clGetDeviceIDs), answer(CL_DEVICE_NOT_FOUND), empty_platform,
          CL_DEVICE_TYPE_ACCELERATOR | CL_DEVICE_TYPE_CUSTOM, 2, o.devices,
          &o.count),
      row(BINDING(clCreateContext), answer(CL_INVALID_PROPERTY), context_props,
          3, devices, notify, &host_memory, &o.err),
      row(BINDING(clCreateCommandQueue), answer(CL_INVALID_QUEUE_PROPERTIES),
          context, device_, kQueueBits, &o.err),
      row(BINDING(clCreateCommandQueue), answer(CL_SUCCESS), context, device_,
          0, nullptr),
      row(BINDING(clCreateCommandQueueWithProperties),
          answer(CL_INVALID_DEVICE), context, device_, queue_props, &o.err),
      row(BINDING(clCreateBuffer), answer(CL_INVALID_BUFFER_SIZE), context,
          CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, kBigSize, mapped, &o.err),
      row(BINDING(clCreateBuffer), answer(CL_SUCCESS), context,
          CL_MEM_WRITE_ONLY, 16, nullptr, nullptr),
      row(BINDING(clCreateKernel), answer(CL_INVALID_KERNEL_NAME), program,
          kKernelName, &o.err),
      row(BINDING(clSetKernelArg), answer(CL_INVALID_ARG_SIZE), kernel, 5,
          sizeof kArgValue, kArgValue),
      row(BINDING(clEnqueueNDRangeKernel), answer(CL_INVALID_WORK_GROUP_SIZE),
          queue, kernel, 3, kOffset, kGlobal, kLocal, 2, wait, &o.event),
      row(BINDING(clEnqueueMapBuffer), answer(CL_MAP_FAILURE), queue, mem,
          CL_FALSE, CL_MAP_WRITE_INVALIDATE_REGION, kBigOffset, kBigSize, 2,
          wait, &o.event, &o.err),
      row(BINDING(clEnqueueMapBuffer), answer(CL_SUCCESS), queue, mem, CL_TRUE,
          CL_MAP_READ, 0, 16, 0, nullptr, nullptr, nullptr),
      row(BINDING(clEnqueueUnmapMemObject), answer(CL_INVALID_MEM_OBJECT),
          queue, mem, mapped, 2, wait, &o.event),
      row(BINDING(clEnqueueUnmapMemObject), answer(CL_SUCCESS), queue, mem,
          mapped, 0, nullptr, nullptr),
      row(BINDING(clFinish), answer(CL_OUT_OF_RESOURCES), queue),
      row(BINDING(clReleaseMemObject), answer(kVendorStatus), mem),
      row(BINDING(clReleaseKernel), answer(CL_INVALID_KERNEL), kernel),
      row(BINDING(clReleaseProgram), answer(CL_INVALID_PROGRAM), program),
      row(BINDING(clReleaseCommandQueue), answer(CL_INVALID_COMMAND_QUEUE),
          queue),
      row(BINDING(clReleaseContext), answer(CL_OUT_OF_HOST_MEMORY), context),
  };

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + r.binding);
    const Outcome want = run(r, r.direct);
    const Outcome got = run(r, r.via_bridge);

    EXPECT_EQ(got.result, want.result) << "result";
    EXPECT_EQ(got.outs, want.outs) << "out-parameters";
    EXPECT_EQ(got.received, want.received) << "what reached the driver";
    if (r.answer.has_value()) {
      // The row is distinctive only if the driver answered it: the direct
      // call came back with the scripted result, and the driver saw the
      // row's own arguments, once.
      EXPECT_EQ(want.result, r.scripted_result) << "direct result";
      EXPECT_EQ(got.received, (Received{1, r.binding, r.args}));
    } else {
      EXPECT_EQ(got.received, Received{}) << "the loader answers this itself";
    }
  }
}

}  // namespace
