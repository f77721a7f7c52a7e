// The bridge against the real ICD loader and PoCL's CPU device. Raw ::cl*
// calls appear only where a test needs the driver's own answer to compare the
// bridge's with.
#include "generator/opencl/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "generator/opencl/bridge_test_helpers.h"

namespace {

namespace ocl = generator::opencl;
using ocl::kUntouched;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCleanSource =
    "kernel void copy(global const int* a, global int* c) {\n"
    "  c[get_global_id(0)] = a[get_global_id(0)];\n"
    "}\n";

// PoCL reports the undeclared name once, with the file position before it,
// so the log grows with the name's length; leading blanks move the column.
std::string undeclared_source(const std::string& name, std::size_t blanks = 0) {
  return "kernel void f(global int* a) {\n" + std::string(blanks, ' ') +
         "a[0] = " + name + ";\n}\n";
}

// The log as the driver has it, read into a buffer far larger than any log
// here, bypassing the bridge.
std::string raw_log(cl_program prog, cl_device_id dev) {
  std::vector<char> big(1 << 16, '\0');
  size_t n = 0;
  EXPECT_EQ(::clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG,
                                    big.size() - 1, big.data(), &n),
            CL_SUCCESS);
  return std::string(big.data());
}

// The size the driver reports for the log, terminator included.
size_t raw_log_size(cl_program prog, cl_device_id dev) {
  size_t n = 0;
  EXPECT_EQ(
      ::clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG, 0, nullptr, &n),
      CL_SUCCESS);
  return n;
}

// Releases through the bridge and insists the release worked.
class Program {
 public:
  explicit Program(cl_program p = nullptr) : p_(p) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (p_ != nullptr) {
      EXPECT_EQ(ocl::clReleaseProgram(p_), CL_SUCCESS);
    }
  }
  cl_program get() const { return p_; }

 private:
  cl_program p_;
};

// Builds and calibrates programs on the shared PoCL context.
class PoclTest : public ocl::PoclContextTest {
 protected:
  // Builds through the bridge and checks the status it hands back.
  cl_program build(const std::string& src, cl_int expected) {
    cl_int err = kUntouched;
    cl_program prog =
        ocl::build_cl_program(context_, device_, src.c_str(), &err);
    EXPECT_NE(prog, nullptr);
    EXPECT_EQ(err, expected);
    return prog;
  }

  // Where the bridge keeps a successful log: the answer for a clean build.
  const char* log_buffer() {
    Program clean(build(kCleanSource, CL_SUCCESS));
    return ocl::get_build_log(clean.get(), device_);
  }

  // Strlen of PoCL's log for a program built outside the bridge.
  size_t measure(std::size_t name_length, std::size_t blanks) {
    const std::string src =
        undeclared_source(std::string(name_length, 'q'), blanks);
    const char* text = src.c_str();
    cl_int err = kUntouched;
    cl_program prog =
        ::clCreateProgramWithSource(context_, 1, &text, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    EXPECT_EQ(::clBuildProgram(prog, 1, &device_, nullptr, nullptr, nullptr),
              CL_BUILD_PROGRAM_FAILURE);
    const size_t length = raw_log(prog, device_).size();
    EXPECT_EQ(raw_log_size(prog, device_), length + 1);
    EXPECT_EQ(::clReleaseProgram(prog), CL_SUCCESS);
    return length;
  }

  // A program, built through the bridge, whose real log is exactly `target`
  // characters. The log's length is linear in the name's length; when its
  // step does not divide the distance, a wider column number shifts the
  // base by one character.
  cl_program build_log_of_length(size_t target) {
    constexpr std::size_t kProbe = 100;
    const size_t at_probe = measure(kProbe, 0);
    const size_t step = measure(kProbe + 1, 0) - at_probe;
    if (step == 0 || at_probe < kProbe * step) {
      ADD_FAILURE() << "log length does not grow with the name: step " << step;
      return nullptr;
    }
    // Columns 8, 10, 100, 1000: one more digit each.
    for (std::size_t blanks : {0, 2, 92, 992}) {
      const size_t base =
          (blanks == 0 ? at_probe : measure(kProbe, blanks)) - kProbe * step;
      if (target <= base || (target - base) % step != 0) continue;
      const std::size_t name_length = (target - base) / step;
      cl_program prog =
          build(undeclared_source(std::string(name_length, 'q'), blanks),
                CL_BUILD_PROGRAM_FAILURE);
      if (prog != nullptr && raw_log(prog, device_).size() == target) {
        return prog;
      }
      ADD_FAILURE() << "calibrated log missed " << target << " characters";
      if (prog != nullptr) ocl::clReleaseProgram(prog);
      return nullptr;
    }
    ADD_FAILURE() << "no name length gives a " << target << "-character log";
    return nullptr;
  }
};

TEST_F(PoclTest, CompileErrorKeepsProgramAndLogNamesTheError) {
  Program prog(build(undeclared_source("undeclared_linkcheck_name"),
                     CL_BUILD_PROGRAM_FAILURE));
  ASSERT_NE(prog.get(), nullptr);

  // The build really ran for this device and failed there.
  cl_build_status status = CL_BUILD_NONE;
  ASSERT_EQ(
      ::clGetProgramBuildInfo(prog.get(), device_, CL_PROGRAM_BUILD_STATUS,
                              sizeof status, &status, nullptr),
      CL_SUCCESS);
  EXPECT_EQ(status, CL_BUILD_ERROR);

  const std::string log = ocl::get_build_log(prog.get(), device_);
  EXPECT_THAT(log, HasSubstr("undeclared_linkcheck_name"));
  EXPECT_EQ(log, raw_log(prog.get(), device_));
}

TEST_F(PoclTest, FailedCreationReturnsNullWithCreationStatus) {
  cl_int err = kUntouched;
  // A build attempt on the null program would overwrite the status with
  // CL_INVALID_PROGRAM.
  EXPECT_EQ(ocl::build_cl_program(nullptr, device_, kCleanSource, &err),
            nullptr);
  EXPECT_EQ(err, CL_INVALID_CONTEXT);
}

TEST_F(PoclTest, EmptyLogOfCleanBuildIsTheBufferNotTheConstant) {
  Program clean(build(kCleanSource, CL_SUCCESS));
  ASSERT_EQ(raw_log_size(clean.get(), device_), 1u)
      << "PoCL's log for a clean build is not empty";
  Program broken(
      build(undeclared_source("fills_the_buffer"), CL_BUILD_PROGRAM_FAILURE));
  const char* failed = ocl::get_build_log(nullptr, device_);

  const char* buffer = ocl::get_build_log(broken.get(), device_);
  ASSERT_THAT(buffer, HasSubstr("fills_the_buffer"));
  const char* empty = ocl::get_build_log(clean.get(), device_);
  EXPECT_EQ(empty, buffer);
  EXPECT_NE(empty, failed);
  EXPECT_STREQ(empty, "");
}

TEST_F(PoclTest, FailedQueriesReturnTheConstant) {
  Program built(build(kCleanSource, CL_SUCCESS));
  const char* text = kCleanSource;
  cl_int err = kUntouched;
  Program unbuilt(
      ::clCreateProgramWithSource(context_, 1, &text, nullptr, &err));
  ASSERT_EQ(err, CL_SUCCESS);

  // Not a program: a dispatchable block that routes the query to PoCL.
  // PoCL checks handles only against null and reads any non-null one as a
  // program, so a cast context or buffer would be read far past its end
  // (a context even answers CL_SUCCESS). Zeros, larger than PoCL's
  // program, make it a program with no devices.
  std::vector<void*> not_a_program(1 << 13, nullptr);
  not_a_program[0] = *reinterpret_cast<void**>(context_);

  const struct {
    const char* what;
    cl_program prog;
    cl_device_id dev;
  } kCases[] = {
      {"null program", nullptr, device_},
      {"program never built", unbuilt.get(), device_},
      {"null device", built.get(), nullptr},
      {"handle that is not a program",
       reinterpret_cast<cl_program>(not_a_program.data()), device_},
  };
  const char* buffer = log_buffer();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    char scratch[4096];
    size_t n = 0;
    ASSERT_NE(::clGetProgramBuildInfo(c.prog, c.dev, CL_PROGRAM_BUILD_LOG,
                                      sizeof scratch - 1, scratch, &n),
              CL_SUCCESS);
    const char* log = ocl::get_build_log(c.prog, c.dev);
    EXPECT_STREQ(log, "");
    EXPECT_NE(log, buffer);
  }
}

struct Boundary {
  size_t log_length;
  bool whole;
};

void PrintTo(const Boundary& b, std::ostream* os) {
  *os << b.log_length << (b.whole ? " whole" : " too long");
}

class PoclLogSizeTest : public PoclTest,
                        public ::testing::WithParamInterface<Boundary> {};

TEST_P(PoclLogSizeTest, LogUpTo4094CharactersComesBackWhole) {
  const Boundary b = GetParam();
  Program prog(build_log_of_length(b.log_length));
  ASSERT_NE(prog.get(), nullptr);
  const std::string full = raw_log(prog.get(), device_);
  ASSERT_EQ(full.size(), b.log_length);
  const char* buffer = log_buffer();

  const char* log = ocl::get_build_log(prog.get(), device_);
  if (b.whole) {
    EXPECT_EQ(log, buffer);
    EXPECT_EQ(std::strlen(log), b.log_length);
    EXPECT_EQ(log, full);
  } else {
    EXPECT_NE(log, buffer);
    EXPECT_STREQ(log, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PoclLogSizeTest,
                         ::testing::Values(Boundary{4093, true},
                                           Boundary{4094, true},
                                           Boundary{4095, false},
                                           Boundary{4096, false},
                                           Boundary{5000, false}));

TEST_F(PoclTest, SuccessiveLogsShareOneBuffer) {
  Program first(
      build(undeclared_source("first_missing_name"), CL_BUILD_PROGRAM_FAILURE));
  Program second(build(undeclared_source("second_missing_name"),
                       CL_BUILD_PROGRAM_FAILURE));

  const char* a = ocl::get_build_log(first.get(), device_);
  ASSERT_THAT(a, HasSubstr("first_missing_name"));
  const char* b = ocl::get_build_log(second.get(), device_);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::string(a), raw_log(second.get(), device_));
  EXPECT_THAT(a, Not(HasSubstr("first_missing_name")));
}

TEST_F(PoclTest, BindingsPassDriverErrorsThrough) {
  Program prog(build(kCleanSource, CL_SUCCESS));
  cl_int err = kUntouched;
  cl_kernel kernel = ocl::clCreateKernel(prog.get(), "copy", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_command_queue queue =
      ocl::clCreateCommandQueueWithProperties(context_, device_, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);

  struct Objects {
    cl_platform_id platform;
    cl_context context;
    cl_program program;
    cl_kernel kernel;
    cl_command_queue queue;
  };
  const Objects objects{platform_, context_, prog.get(), kernel, queue};
  const struct {
    const char* what;
    cl_int expected;
    bool null_handle;  // the call also returns a handle, which must be null
    cl_int (*call)(const Objects&, void** handle);
  } kCases[] = {
      {"kernel name that does not exist", CL_INVALID_KERNEL_NAME, true,
       [](const Objects& o, void** handle) {
         cl_int e = kUntouched;
         *handle = ocl::clCreateKernel(o.program, "no_such_kernel", &e);
         return e;
       }},
      {"argument index past the last", CL_INVALID_ARG_INDEX, false,
       [](const Objects& o, void**) {
         const cl_int value = 0;
         return ocl::clSetKernelArg(o.kernel, 7, sizeof value, &value);
       }},
      {"device type PoCL lacks", CL_DEVICE_NOT_FOUND, false,
       [](const Objects& o, void**) {
         cl_device_id d = nullptr;
         cl_uint n = 0;
         return ocl::clGetDeviceIDs(o.platform, CL_DEVICE_TYPE_ACCELERATOR, 1,
                                    &d, &n);
       }},
      {"empty buffer", CL_INVALID_BUFFER_SIZE, true,
       [](const Objects& o, void** handle) {
         cl_int e = kUntouched;
         *handle =
             ocl::clCreateBuffer(o.context, CL_MEM_READ_WRITE, 0, nullptr, &e);
         return e;
       }},
      {"zero work dimensions", CL_INVALID_WORK_DIMENSION, false,
       [](const Objects& o, void**) {
         const size_t global = 1;
         return ocl::clEnqueueNDRangeKernel(o.queue, o.kernel, 0, nullptr,
                                            &global, nullptr, 0, nullptr,
                                            nullptr);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    void* handle = &err;  // anything but null
    EXPECT_EQ(c.call(objects, &handle), c.expected);
    if (c.null_handle) {
      EXPECT_EQ(handle, nullptr);
    }
  }

  EXPECT_EQ(ocl::clReleaseCommandQueue(queue), CL_SUCCESS);
  EXPECT_EQ(ocl::clReleaseKernel(kernel), CL_SUCCESS);
}

}  // namespace
