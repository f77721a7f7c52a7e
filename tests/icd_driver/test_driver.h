/* Control side of the scripted OpenCL vendor driver (libtest_icd_driver.so).
 *
 * The real ICD loader loads the driver like any vendor library; a test links
 * the same library, so these functions reach the very driver the loader
 * dispatches to. The test sets what the driver answers and reads back what
 * the caller passed. The driver offers two platforms: the first with one CPU
 * device, the second with none (so that a call which loses its platform
 * argument, and gets the loader's default, is told apart). It really
 * implements only device discovery, context creation,
 * clCreateProgramWithSource, clBuildProgram, clGetProgramBuildInfo and the
 * two releases. Every other entry point the bridge binds exists only to be
 * scripted (test_driver_script_next_call); unscripted, it answers
 * CL_INVALID_OPERATION.
 *
 * Every function here is safe to call while other threads call into the
 * driver. Answers are global, not per thread.
 *
 * The OpenCL level comes from the build (the bridge's own
 * CL_TARGET_OPENCL_VERSION): the dispatch table's 2.0 slots exist only from
 * level 200 on.
 */
#ifndef LINKCHECK_TESTS_ICD_DRIVER_TEST_DRIVER_H_
#define LINKCHECK_TESTS_ICD_DRIVER_TEST_DRIVER_H_

#include <CL/cl.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEST_DRIVER_PLATFORMS 2

/* What clCreateProgramWithSource does. */
typedef struct TestDriverCreateAnswer {
  cl_int status;     /* written through errcode_ret (when not null) */
  int return_handle; /* non-zero: return a new program even when status is
                        an error; zero: return one only on CL_SUCCESS */
} TestDriverCreateAnswer;

/* What a CL_PROGRAM_BUILD_LOG query does. Other build-info queries answer
 * CL_INVALID_VALUE. */
typedef struct TestDriverLogAnswer {
  cl_int status;        /* returned */
  int report_size;      /* non-zero: store reported_size through
                           param_value_size_ret (when not null) */
  size_t reported_size; /* any value, SIZE_MAX included */
  const void* bytes;    /* copied when the answer is set */
  size_t byte_count;    /* min(byte_count, param_value_size) of them are
                           written when param_value is not null; never more
                           than the caller offered */
} TestDriverLogAnswer;

/* What the driver saw, counted since the last reset. */
typedef struct TestDriverRecord {
  size_t create_calls;
  size_t build_calls;
  size_t log_queries; /* CL_PROGRAM_BUILD_LOG queries only */
  size_t program_releases;
  size_t context_releases;
  size_t live_programs; /* created and not yet released, ever */

  /* Last clCreateProgramWithSource. */
  cl_context create_context;
  cl_uint create_count;
  const char* create_first_string; /* strings[0] when count > 0 */
  const size_t* create_lengths;
  cl_int* create_errcode_ret;
  cl_program create_result; /* what it returned, null included */

  /* Last clBuildProgram. */
  cl_program build_program;
  cl_uint build_num_devices;
  const cl_device_id* build_device_list;
  cl_device_id build_first_device; /* device_list[0] when there is one */
  const char* build_options;
  void(CL_CALLBACK* build_notify)(cl_program, void*);
  void* build_user_data;

  /* Last CL_PROGRAM_BUILD_LOG query. */
  cl_program log_program;
  cl_device_id log_device;
  size_t log_offered_size; /* param_value_size */
  void* log_param_value;
  size_t* log_size_ret;
} TestDriverRecord;

/* Back to the defaults and a zeroed record (live_programs excepted).
 * Defaults: creation CL_SUCCESS with a handle, build CL_SUCCESS, log query
 * CL_SUCCESS reporting size 1 and writing one NUL (an empty log). */
void test_driver_reset(void);

void test_driver_set_create_answer(TestDriverCreateAnswer answer);
/* The status clBuildProgram returns, except for a program whose source text
 * starts with "//status:" and a decimal number: that one always builds with
 * the status it names (e.g. "//status:-11\nkernel ..."). */
void test_driver_set_build_status(cl_int status);
void test_driver_set_log_answer(TestDriverLogAnswer answer);

/* A consistent snapshot of the record. */
TestDriverRecord test_driver_record(void);

/* What one scripted call answers. */
typedef struct TestDriverAnswer {
  cl_int status;       /* returned, or written through errcode_ret when the
                          entry point returns a handle or pointer */
  void* result;        /* returned when the entry point returns a handle or
                          pointer */
  cl_event event;      /* written through event (when not null) */
  cl_device_id device; /* written to devices[0] (clGetDeviceIDs, when devices
                          is not null and num_entries is not zero) */
  cl_uint count;       /* written through num_devices (when not null) */
} TestDriverAnswer;

#define TEST_DRIVER_MAX_ARGS 10

/* What reached the scripted entry points since the last reset or script.
 * They are every OpenCL entry point the bridge binds except
 * clGetPlatformIDs, which the loader answers itself. */
typedef struct TestDriverCall {
  size_t calls;      /* scripted entry points reached, answered or not */
  const char* entry; /* the scripted one's name ("clFinish"); null until a
                        script is taken */
  size_t arg_count;
  /* Its arguments as received, each as test_driver_word gives it. */
  uint64_t args[TEST_DRIVER_MAX_ARGS];
} TestDriverCall;

/* The next call to reach a scripted entry point does nothing but record its
 * arguments and answer `answer`, whatever its handles are; calls after it
 * behave as usual again. test_driver_reset() drops a script not yet taken. */
void test_driver_script_next_call(TestDriverAnswer answer);
TestDriverCall test_driver_scripted_call(void);

/* Handles the loader dispatches to this driver, for scripted calls: distinct
 * from each other and from every handle the driver creates, valid for the
 * whole process, never to be released. `index` < TEST_DRIVER_OBJECTS. */
#define TEST_DRIVER_OBJECTS 16
void* test_driver_object(size_t index);

#ifdef __cplusplus
}

#include <type_traits>

/* How TestDriverCall stores an argument: integers widened, pointers (data,
 * handles and callbacks) as their addresses. */
template <typename T>
uint64_t test_driver_word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>,
                  "no signed or non-integer argument is recorded");
    return value;
  }
}
#endif

#endif /* LINKCHECK_TESTS_ICD_DRIVER_TEST_DRIVER_H_ */
