// A vendor driver for the ICD loader whose answers the tests script through
// test_driver.h. Only the ICD entry points (clIcdGetPlatformIDsKHR,
// clGetExtensionFunctionAddress) and the control functions are exported:
// anything else named like an OpenCL entry point would interpose on the
// loader's own symbols in a process that links both.
#include "icd_driver/test_driver.h"

#include <CL/cl_icd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

// C linkage gives these functions the unmangled names that the header declares and that a symbol
// lookup asks for. The visibility attribute keeps them exported even in a build that hides symbols
// by default.
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

// The loader reaches every object through the dispatch pointer it starts
// with; the kind tag lets the driver tell its own objects apart.
enum class Kind { kPlatform, kDevice, kContext, kProgram, kScripted };

// The CL headers only declare these handle types, so a driver is free to lay them out. The
// dispatch pointer has to stay the first member of each, because the loader reads it at offset
// zero without knowing the rest.
struct _cl_platform_id {
  const cl_icd_dispatch* dispatch;
  Kind kind;
};
struct _cl_device_id {
  const cl_icd_dispatch* dispatch;
  Kind kind;
};
struct _cl_context {
  const cl_icd_dispatch* dispatch;
  Kind kind;
};
struct _cl_program {
  const cl_icd_dispatch* dispatch;
  Kind kind;
  cl_context context;
  bool names_status;  // its source started with kStatusPrefix
  // Means something only when names_status is true; otherwise it holds the CL_SUCCESS that
  // creation started from.
  cl_int named_status;
};

namespace {

constexpr char kStatusPrefix[] = "//status:";

// A source text that starts with kStatusPrefix and a decimal number names the
// status its build answers, so that calls made at once from several threads
// can each expect their own.
bool named_status(const char* src, cl_int* status) {
  // The array's size counts its terminating NUL: sizeof is 10, the prefix to compare is 9
  // characters.
  constexpr size_t kPrefixLength = sizeof kStatusPrefix - 1;
  if (src == nullptr || std::strncmp(src, kStatusPrefix, kPrefixLength) != 0) {
    return false;
  }
  const char* digits = src + kPrefixLength;
  char* end = nullptr;
  const long value = std::strtol(digits, &end, 10);
  // An unmoved end pointer means no number followed the prefix. The range test keeps the cast to
  // the 32-bit cl_int from changing the value, so a text naming 3000000000 counts as naming no
  // status.
  if (end == digits || value < INT32_MIN || value > INT32_MAX) return false;
  *status = static_cast<cl_int>(value);
  return true;
}

// The defaults test_driver_reset() restores.
struct State {
  // Guards every other field here; the entry points and control functions take it before touching
  // them. It is not recursive, so a function that holds it must not call take_script, which locks
  // it too.
  std::mutex mutex;
  TestDriverCreateAnswer create{CL_SUCCESS, 1};
  cl_int build_status = CL_SUCCESS;
  TestDriverLogAnswer log{CL_SUCCESS, 1, 1, nullptr, 1};
  // The driver's own copy of the log text. The parentheses matter: they make one NUL character,
  // where braces would make a list of two elements.
  std::vector<char> log_bytes = std::vector<char>(1, '\0');
  TestDriverRecord record{};
  // True from the moment a script is set until a call takes it or a reset drops it. The script
  // field is read only while this is set, so old contents there do no harm.
  bool script_waiting = false;
  TestDriverAnswer script{};
  TestDriverCall call{};
};

// A function-local static is built on first use, and the language makes that one-time construction
// hold even when several threads arrive together.
State& state() {
  static State s;
  return s;
}

// Serves both halves of the usual OpenCL query: with a null param_value only the size is reported,
// otherwise the value is copied. A buffer that is too small gets an error with nothing written,
// the size included.
cl_int answer_info(const void* value, size_t size, size_t param_value_size,
                   void* param_value, size_t* param_value_size_ret) {
  if (param_value != nullptr) {
    if (param_value_size < size) return CL_INVALID_VALUE;
    std::memcpy(param_value, value, size);
  }
  if (param_value_size_ret != nullptr) *param_value_size_ret = size;
  return CL_SUCCESS;
}

cl_int answer_text(const char* text, size_t param_value_size, void* param_value,
                   size_t* param_value_size_ret) {
  // The NUL is part of the answer, so "linkcheck" needs 10 bytes and a caller offering 9 gets
  // CL_INVALID_VALUE.
  return answer_info(text, std::strlen(text) + 1, param_value_size, param_value,
                     param_value_size_ret);
}

// Declared ahead of its definition to break a cycle: the objects below hold the table's address,
// the entry points use those objects, and the table can be filled only once the entry points are
// declared.
extern const cl_icd_dispatch kDispatch;
_cl_platform_id the_platform{&kDispatch, Kind::kPlatform};
// Offered after the_platform, with no devices: a call that loses its
// platform argument lands on the loader's default (the first) instead.
_cl_platform_id empty_platform{&kDispatch, Kind::kPlatform};
_cl_device_id the_device{&kDispatch, Kind::kDevice};

// What test_driver_object hands out: something the loader can dispatch on
// and nothing else; no entry point ever reads past its dispatch pointer.
struct ScriptObject {
  const cl_icd_dispatch* dispatch;
  Kind kind;
};
using ScriptObjects = std::array<ScriptObject, TEST_DRIVER_OBJECTS>;

// Can run at compile time because it takes only the address of kDispatch, never its contents,
// which are not defined yet at this point.
constexpr ScriptObjects make_script_objects() {
  ScriptObjects objects{};
  for (ScriptObject& o : objects) o = {&kDispatch, Kind::kScripted};
  return objects;
}

// constinit makes the build fail if this ever needed code to run at load time, so the handles can
// be dispatched on before any dynamic initializer has run.
constinit ScriptObjects script_objects = make_script_objects();

// Compares addresses and never reads through the handle, so it can be asked about a pointer of
// unknown type. The release functions ask it before they look at an object's kind.
bool is_script_object(const void* handle) {
  return std::any_of(script_objects.begin(), script_objects.end(),
                     [handle](const ScriptObject& o) { return &o == handle; });
}

// Counts a call to a scripted entry point. When a script waits, takes it into
// `answer`, records the call as `entry` with `args` and returns true: the
// caller then answers from `answer` alone.
template <typename... Args>
bool take_script(const char* entry, TestDriverAnswer* answer, Args... args) {
  // Guards the copy into the fixed args array below. clEnqueueMapBuffer passes exactly 10
  // arguments, so the limit is already fully used.
  static_assert(sizeof...(Args) <= TEST_DRIVER_MAX_ARGS);
  State& s = state();
  // The flag is tested and cleared under one lock, so when several threads race for a waiting
  // script exactly one of them gets it.
  const std::lock_guard lock(s.mutex);
  TestDriverCall& c = s.call;
  // Counted before the script test, so calls that go on to their ordinary behaviour are included.
  ++c.calls;
  if (!s.script_waiting) return false;
  s.script_waiting = false;
  *answer = s.script;
  // Only the pointer is kept. The callers pass string literals, which live as long as the driver
  // stays loaded.
  c.entry = entry;
  c.arg_count = sizeof...(Args);
  // test_driver_word rejects signed and non-integer arguments at compile time. Slots past
  // arg_count stay zero, because setting the script cleared the whole record.
  const uint64_t words[] = {test_driver_word(args)...};
  std::copy(std::begin(words), std::end(words), c.args);
  return true;
}

// The scripted answer of an entry point that returns a handle or pointer.
template <typename Result>
Result answer_result(const TestDriverAnswer& a, cl_int* errcode_ret) {
  if (errcode_ret != nullptr) *errcode_ret = a.status;
  return static_cast<Result>(a.result);
}

void answer_event(const TestDriverAnswer& a, cl_event* event) {
  if (event != nullptr) *event = a.event;
}

// An entry point that only exists to be scripted, called unscripted.
template <typename Result>
Result not_implemented(cl_int* errcode_ret) {
  if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_OPERATION;
  return nullptr;
}

constexpr cl_device_type kDeviceType = CL_DEVICE_TYPE_CPU;

cl_int CL_API_CALL get_platform_info(cl_platform_id platform,
                                     cl_platform_info param_name,
                                     size_t param_value_size, void* param_value,
                                     size_t* param_value_size_ret) {
  if (platform != &the_platform && platform != &empty_platform) {
    return CL_INVALID_PLATFORM;
  }
  // Both platforms answer alike except for the name, which lets a test see which of the two a call
  // reached.
  const bool empty = platform == &empty_platform;
  const char* text = nullptr;
  switch (param_name) {
    case CL_PLATFORM_PROFILE:
      text = "FULL_PROFILE";
      break;
    case CL_PLATFORM_VERSION:
      text = "OpenCL 2.0 linkcheck test driver";
      break;
    case CL_PLATFORM_NAME:
      text =
          empty ? "linkcheck test driver, no devices" : "linkcheck test driver";
      break;
    case CL_PLATFORM_VENDOR:
      text = "linkcheck";
      break;
    // Naming cl_khr_icd is how a platform declares ICD support, and that extension is what defines
    // the suffix query below.
    case CL_PLATFORM_EXTENSIONS:
      text = "cl_khr_icd";
      break;
    case CL_PLATFORM_ICD_SUFFIX_KHR:
      text = "LCTEST";
      break;
    default:
      return CL_INVALID_VALUE;
  }
  return answer_text(text, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL get_device_ids(cl_platform_id platform,
                                  cl_device_type device_type,
                                  cl_uint num_entries, cl_device_id* devices,
                                  cl_uint* num_devices) {
  TestDriverAnswer a{};
  if (take_script("clGetDeviceIDs", &a, platform, device_type, num_entries,
                  devices, num_devices)) {
    // Only the first slot is written, whatever count the script reports: with a count of 3 the
    // caller's devices[1] and devices[2] stay as they were.
    if (devices != nullptr && num_entries > 0) devices[0] = a.device;
    if (num_devices != nullptr) *num_devices = a.count;
    return a.status;
  }
  if (platform != &the_platform && platform != &empty_platform) {
    return CL_INVALID_PLATFORM;
  }
  // Either the caller offers no room for a list it wants, or it asks for nothing at all. Passing
  // this test also means that a non-null devices has at least one slot.
  if ((num_entries == 0 && devices != nullptr) ||
      (devices == nullptr && num_devices == nullptr)) {
    return CL_INVALID_VALUE;
  }
  // The type is a bit mask, so CPU combined with GPU matches while GPU alone does not. The empty
  // platform never matches, whatever type is asked for.
  const bool match = platform == &the_platform &&
                     (device_type == CL_DEVICE_TYPE_ALL ||
                      (device_type & (kDeviceType | CL_DEVICE_TYPE_DEFAULT)));
  if (!match) {
    if (num_devices != nullptr) *num_devices = 0;
    return CL_DEVICE_NOT_FOUND;
  }
  if (devices != nullptr) devices[0] = &the_device;
  if (num_devices != nullptr) *num_devices = 1;
  return CL_SUCCESS;
}

cl_int CL_API_CALL get_device_info(cl_device_id device,
                                   cl_device_info param_name,
                                   size_t param_value_size, void* param_value,
                                   size_t* param_value_size_ret) {
  if (device != &the_device) return CL_INVALID_DEVICE;
  switch (param_name) {
    case CL_DEVICE_TYPE:
      return answer_info(&kDeviceType, sizeof kDeviceType, param_value_size,
                         param_value, param_value_size_ret);
    case CL_DEVICE_PLATFORM: {
      // answer_info copies from an address, so the handle needs a variable of its own; the caller
      // receives the pointer value, not the platform object.
      const cl_platform_id p = &the_platform;
      return answer_info(&p, sizeof(cl_platform_id), param_value_size,
                         param_value, param_value_size_ret);
    }
    case CL_DEVICE_NAME:
      return answer_text("linkcheck test device", param_value_size, param_value,
                         param_value_size_ret);
    default:
      return CL_INVALID_VALUE;
  }
}

cl_context CL_API_CALL create_context(
    const cl_context_properties* properties, cl_uint num_devices,
    const cl_device_id* devices,
    void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
    void* user_data, cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clCreateContext", &a, properties, num_devices, devices,
                  pfn_notify, user_data, errcode_ret)) {
    return answer_result<cl_context>(a, errcode_ret);
  }
  // Both checks run to the end and the later one wins: a wrong device together with a bad property
  // reports CL_INVALID_PROPERTY.
  cl_int status = CL_SUCCESS;
  if (num_devices != 1 || devices == nullptr || devices[0] != &the_device) {
    status = CL_INVALID_DEVICE;
  }
  // The list holds name and value pairs and ends at a zero name, hence the step of two. A null
  // list is accepted and means no properties.
  for (const cl_context_properties* p = properties; p != nullptr && p[0] != 0;
       p += 2) {
    if (p[0] != CL_CONTEXT_PLATFORM ||
        p[1] != reinterpret_cast<cl_context_properties>(&the_platform)) {
      status = CL_INVALID_PROPERTY;
    }
  }
  if (errcode_ret != nullptr) *errcode_ret = status;
  if (status != CL_SUCCESS) return nullptr;
  // The caller owns the context until clReleaseContext deletes it. There is no reference count, so
  // a single release ends its life.
  return new _cl_context{&kDispatch, Kind::kContext};
}

cl_int CL_API_CALL release_context(cl_context context) {
  TestDriverAnswer a{};
  if (take_script("clReleaseContext", &a, context)) return a.status;
  // The order of the tests matters: null and scripted handles are turned away before kind is read
  // through the pointer.
  if (context == nullptr || is_script_object(context) ||
      context->kind != Kind::kContext) {
    return CL_INVALID_CONTEXT;
  }
  {
    // The inner block ends the lock before the delete; take_script above has already taken and
    // dropped the same lock by itself.
    State& s = state();
    const std::lock_guard lock(s.mutex);
    ++s.record.context_releases;
  }
  delete context;
  return CL_SUCCESS;
}

// Never takes a script: it answers from the create settings and is counted in the record instead.
// The context is stored as given, without a check, so a test can see exactly what arrived.
cl_program CL_API_CALL create_program_with_source(cl_context context,
                                                  cl_uint count,
                                                  const char** strings,
                                                  const size_t* lengths,
                                                  cl_int* errcode_ret) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  TestDriverRecord& r = s.record;
  ++r.create_calls;
  r.create_context = context;
  r.create_count = count;
  // Keeps the pointer, not a copy of the text, so a test may read the string only while the
  // caller's source is still alive.
  r.create_first_string =
      (count > 0 && strings != nullptr) ? strings[0] : nullptr;
  r.create_lengths = lengths;
  r.create_errcode_ret = errcode_ret;
  // Cleared first so that a creation which returns null does not leave the previous program in the
  // record.
  r.create_result = nullptr;
  if (errcode_ret != nullptr) *errcode_ret = s.create.status;
  if (s.create.status == CL_SUCCESS || s.create.return_handle != 0) {
    cl_int status = CL_SUCCESS;
    // Only the first string is examined, and as NUL-terminated text: the lengths are recorded but
    // play no part in the parsing.
    const bool names = named_status(r.create_first_string, &status);
    r.create_result =
        new _cl_program{&kDispatch, Kind::kProgram, context, names, status};
    ++r.live_programs;
  }
  return r.create_result;
}

cl_int CL_API_CALL release_program(cl_program program) {
  TestDriverAnswer a{};
  if (take_script("clReleaseProgram", &a, program)) return a.status;
  if (program == nullptr || is_script_object(program) ||
      program->kind != Kind::kProgram) {
    return CL_INVALID_PROGRAM;
  }
  {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    ++s.record.program_releases;
    // Balances the increment at creation. Rejected handles and scripted releases return earlier
    // and leave the count alone.
    --s.record.live_programs;
  }
  delete program;
  return CL_SUCCESS;
}

// Answers at once with the final status. The notify callback and its user data are recorded but
// never called.
cl_int CL_API_CALL build_program(
    cl_program program, cl_uint num_devices, const cl_device_id* device_list,
    const char* options, void(CL_CALLBACK* pfn_notify)(cl_program, void*),
    void* user_data) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  TestDriverRecord& r = s.record;
  ++r.build_calls;
  r.build_program = program;
  r.build_num_devices = num_devices;
  r.build_device_list = device_list;
  r.build_first_device =
      (num_devices > 0 && device_list != nullptr) ? device_list[0] : nullptr;
  r.build_options = options;
  r.build_notify = pfn_notify;
  r.build_user_data = user_data;
  // kind has to be tested before names_status, since a scripted handle ends after kind and has no
  // such field. A status named in the source wins over the one set for all builds.
  if (program != nullptr && program->kind == Kind::kProgram &&
      program->names_status) {
    return program->named_status;
  }
  return s.build_status;
}

cl_int CL_API_CALL get_program_build_info(
    cl_program program, cl_device_id device, cl_program_build_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret) {
  // Rejected before the record is touched, so log_queries and the last-query fields describe log
  // queries alone.
  if (param_name != CL_PROGRAM_BUILD_LOG) return CL_INVALID_VALUE;
  State& s = state();
  const std::lock_guard lock(s.mutex);
  TestDriverRecord& r = s.record;
  ++r.log_queries;
  r.log_program = program;
  r.log_device = device;
  r.log_offered_size = param_value_size;
  r.log_param_value = param_value;
  r.log_size_ret = param_value_size_ret;
  // A short buffer is filled as far as it goes and is not an error: with a 5-byte log and 3 bytes
  // offered, 3 are written, with no NUL added, and the configured status is still returned.
  const size_t written = std::min(s.log_bytes.size(), param_value_size);
  // An empty answer has no data pointer to copy from.
  if (param_value != nullptr && written != 0) {
    std::memcpy(param_value, s.log_bytes.data(), written);
  }
  // The reported size is independent of the bytes written, which lets a test claim a log longer or
  // shorter than the real one. With report_size zero the caller's variable keeps its old value.
  if (s.log.report_size != 0 && param_value_size_ret != nullptr) {
    *param_value_size_ret = s.log.reported_size;
  }
  return s.log.status;
}

// The entry points below only answer scripts.

cl_command_queue CL_API_CALL create_command_queue(
    cl_context context, cl_device_id device,
    cl_command_queue_properties properties, cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clCreateCommandQueue", &a, context, device, properties,
                  errcode_ret)) {
    return answer_result<cl_command_queue>(a, errcode_ret);
  }
  return not_implemented<cl_command_queue>(errcode_ret);
}

cl_command_queue CL_API_CALL create_command_queue_with_properties(
    cl_context context, cl_device_id device,
    const cl_queue_properties* properties, cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clCreateCommandQueueWithProperties", &a, context, device,
                  properties, errcode_ret)) {
    return answer_result<cl_command_queue>(a, errcode_ret);
  }
  return not_implemented<cl_command_queue>(errcode_ret);
}

cl_mem CL_API_CALL create_buffer(cl_context context, cl_mem_flags flags,
                                 size_t size, void* host_ptr,
                                 cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clCreateBuffer", &a, context, flags, size, host_ptr,
                  errcode_ret)) {
    return answer_result<cl_mem>(a, errcode_ret);
  }
  return not_implemented<cl_mem>(errcode_ret);
}

cl_kernel CL_API_CALL create_kernel(cl_program program, const char* kernel_name,
                                    cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clCreateKernel", &a, program, kernel_name, errcode_ret)) {
    return answer_result<cl_kernel>(a, errcode_ret);
  }
  return not_implemented<cl_kernel>(errcode_ret);
}

cl_int CL_API_CALL set_kernel_arg(cl_kernel kernel, cl_uint arg_index,
                                  size_t arg_size, const void* arg_value) {
  TestDriverAnswer a{};
  if (take_script("clSetKernelArg", &a, kernel, arg_index, arg_size,
                  arg_value)) {
    return a.status;
  }
  return CL_INVALID_OPERATION;
}

cl_int CL_API_CALL enqueue_nd_range_kernel(
    cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
    const size_t* global_work_offset, const size_t* global_work_size,
    const size_t* local_work_size, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event) {
  TestDriverAnswer a{};
  if (take_script("clEnqueueNDRangeKernel", &a, command_queue, kernel, work_dim,
                  global_work_offset, global_work_size, local_work_size,
                  num_events_in_wait_list, event_wait_list, event)) {
    // Written whatever the scripted status is, so a test can pair an error with an event, or
    // success with a null one.
    answer_event(a, event);
    return a.status;
  }
  return CL_INVALID_OPERATION;
}

// Reports through two outputs besides the return value, the event and the error code. Unscripted,
// the event is left untouched.
void* CL_API_CALL enqueue_map_buffer(cl_command_queue command_queue,
                                     cl_mem buffer, cl_bool blocking_map,
                                     cl_map_flags map_flags, size_t offset,
                                     size_t size,
                                     cl_uint num_events_in_wait_list,
                                     const cl_event* event_wait_list,
                                     cl_event* event, cl_int* errcode_ret) {
  TestDriverAnswer a{};
  if (take_script("clEnqueueMapBuffer", &a, command_queue, buffer, blocking_map,
                  map_flags, offset, size, num_events_in_wait_list,
                  event_wait_list, event, errcode_ret)) {
    answer_event(a, event);
    return answer_result<void*>(a, errcode_ret);
  }
  return not_implemented<void*>(errcode_ret);
}

cl_int CL_API_CALL enqueue_unmap_mem_object(cl_command_queue command_queue,
                                            cl_mem memobj, void* mapped_ptr,
                                            cl_uint num_events_in_wait_list,
                                            const cl_event* event_wait_list,
                                            cl_event* event) {
  TestDriverAnswer a{};
  if (take_script("clEnqueueUnmapMemObject", &a, command_queue, memobj,
                  mapped_ptr, num_events_in_wait_list, event_wait_list,
                  event)) {
    answer_event(a, event);
    return a.status;
  }
  return CL_INVALID_OPERATION;
}

cl_int CL_API_CALL finish(cl_command_queue command_queue) {
  TestDriverAnswer a{};
  if (take_script("clFinish", &a, command_queue)) return a.status;
  return CL_INVALID_OPERATION;
}

// Nothing is freed here or in the two releases below, because the driver never creates buffers,
// kernels or queues; their handles come from scripts.
cl_int CL_API_CALL release_mem_object(cl_mem memobj) {
  TestDriverAnswer a{};
  if (take_script("clReleaseMemObject", &a, memobj)) return a.status;
  return CL_INVALID_OPERATION;
}

cl_int CL_API_CALL release_kernel(cl_kernel kernel) {
  TestDriverAnswer a{};
  if (take_script("clReleaseKernel", &a, kernel)) return a.status;
  return CL_INVALID_OPERATION;
}

cl_int CL_API_CALL release_command_queue(cl_command_queue command_queue) {
  TestDriverAnswer a{};
  if (take_script("clReleaseCommandQueue", &a, command_queue)) {
    return a.status;
  }
  return CL_INVALID_OPERATION;
}

// Slots left null are entry points no test reaches.
constexpr cl_icd_dispatch make_dispatch() {
  // Value initialization sets every slot to null first, so the assignments below need to list only
  // what the driver answers.
  cl_icd_dispatch d{};
  d.clGetPlatformInfo = get_platform_info;
  d.clGetDeviceIDs = get_device_ids;
  d.clGetDeviceInfo = get_device_info;
  d.clCreateContext = create_context;
  d.clReleaseContext = release_context;
  d.clCreateProgramWithSource = create_program_with_source;
  d.clReleaseProgram = release_program;
  d.clBuildProgram = build_program;
  d.clGetProgramBuildInfo = get_program_build_info;
  d.clCreateCommandQueue = create_command_queue;
  d.clCreateCommandQueueWithProperties = create_command_queue_with_properties;
  d.clCreateBuffer = create_buffer;
  d.clCreateKernel = create_kernel;
  d.clSetKernelArg = set_kernel_arg;
  d.clEnqueueNDRangeKernel = enqueue_nd_range_kernel;
  d.clEnqueueMapBuffer = enqueue_map_buffer;
  d.clEnqueueUnmapMemObject = enqueue_unmap_mem_object;
  d.clFinish = finish;
  d.clReleaseMemObject = release_mem_object;
  d.clReleaseKernel = release_kernel;
  d.clReleaseCommandQueue = release_command_queue;
  return d;
}

// Filled in at compile time, so the table is complete before any code in the process can dispatch
// through it.
constinit const cl_icd_dispatch kDispatch = make_dispatch();

// Validates like get_device_ids: a list needs room, and at least one output must be asked for.
cl_int CL_API_CALL icd_get_platform_ids(cl_uint num_entries,
                                        cl_platform_id* platforms,
                                        cl_uint* num_platforms) {
  if ((num_entries == 0 && platforms != nullptr) ||
      (platforms == nullptr && num_platforms == nullptr)) {
    return CL_INVALID_VALUE;
  }
  // The order is part of the contract: the first entry is the loader's default platform, so the
  // one with a device must come before the empty one.
  cl_platform_id all[TEST_DRIVER_PLATFORMS] = {&the_platform, &empty_platform};
  if (platforms != nullptr) {
    // Copies no more than the caller has room for: with num_entries 1 only the_platform is stored,
    // while num_platforms below still reports 2.
    std::copy_n(all, std::min<cl_uint>(num_entries, TEST_DRIVER_PLATFORMS),
                platforms);
  }
  if (num_platforms != nullptr) *num_platforms = TEST_DRIVER_PLATFORMS;
  return CL_SUCCESS;
}

}  // namespace

TEST_DRIVER_EXPORT cl_int CL_API_CALL clIcdGetPlatformIDsKHR(
    cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  return icd_get_platform_ids(num_entries, platforms, num_platforms);
}

TEST_DRIVER_EXPORT void* CL_API_CALL
clGetExtensionFunctionAddress(const char* func_name) {
  if (func_name == nullptr) return nullptr;
  // The loader takes clGetPlatformInfo from here rather than from an
  // exported symbol, which would shadow its own.
  if (std::strcmp(func_name, "clIcdGetPlatformIDsKHR") == 0) {
    // Hands out the internal function, not the exported wrapper, so the result does not depend on
    // which library's symbol of that name the process resolves.
    return reinterpret_cast<void*>(&icd_get_platform_ids);
  }
  if (std::strcmp(func_name, "clGetPlatformInfo") == 0) {
    return reinterpret_cast<void*>(&get_platform_info);
  }
  return nullptr;
}

TEST_DRIVER_EXPORT void test_driver_reset(void) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  // A freshly built State is the single source of the defaults. The fields are copied one by one
  // because the mutex makes the struct as a whole unassignable.
  const State defaults;
  s.create = defaults.create;
  s.build_status = defaults.build_status;
  s.log = defaults.log;
  s.log_bytes = defaults.log_bytes;
  // Programs created before the reset can still be released after it. Starting again from zero
  // would make that release wrap the unsigned count around to a huge value.
  const size_t live = s.record.live_programs;
  s.record = {};
  s.record.live_programs = live;
  // Drops a script nobody took, so it cannot answer the first call of the next test.
  s.script_waiting = false;
  s.call = {};
}

TEST_DRIVER_EXPORT void test_driver_set_create_answer(
    TestDriverCreateAnswer answer) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.create = answer;
}

TEST_DRIVER_EXPORT void test_driver_set_build_status(cl_int status) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.build_status = status;
}

TEST_DRIVER_EXPORT void test_driver_set_log_answer(TestDriverLogAnswer answer) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  const char* bytes = static_cast<const char*>(answer.bytes);
  // A null bytes pointer gives an empty log and its byte_count is ignored; the test also avoids
  // doing arithmetic on a null pointer.
  s.log_bytes.assign(bytes,
                     bytes == nullptr ? bytes : bytes + answer.byte_count);
  answer.bytes = nullptr;  // the copy above is what gets written
  answer.byte_count = s.log_bytes.size();
  s.log = answer;
}

TEST_DRIVER_EXPORT TestDriverRecord test_driver_record(void) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  // Returned by value while the lock is held, so the fields belong together. The pointers inside
  // still refer to the caller's own memory.
  return s.record;
}

// There is one slot, not a queue: a second script set before the first is taken replaces it.
TEST_DRIVER_EXPORT void test_driver_script_next_call(TestDriverAnswer answer) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.script = answer;
  s.script_waiting = true;
  // Starts the call count anew, so calls reads 1 after the scripted call if nothing else reached a
  // scripted entry point.
  s.call = {};
}

TEST_DRIVER_EXPORT TestDriverCall test_driver_scripted_call(void) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  return s.call;
}

TEST_DRIVER_EXPORT void* test_driver_object(size_t index) {
  // An index of 16 or more gives null. The address is untyped so that a test can cast it to
  // whichever handle type its call needs.
  return index < TEST_DRIVER_OBJECTS ? &script_objects[index] : nullptr;
}
