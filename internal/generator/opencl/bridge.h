// The generator unit's bridge to the OpenCL API.
//
// Two helpers of its own (build_cl_program, get_build_log) and direct bindings
// for one compute round trip. Every binding takes the parameters of the OpenCL
// entry point of the same name, passes them on unchanged and returns its
// result unchanged: statuses and null handles reach the caller as the driver
// gave them. The bridge never releases a handle; whoever created one releases
// it with the release call of its kind.
//
// Call the bindings qualified (generator::opencl::clFinish(q)): the handle
// types live in the global namespace, so an unqualified call would also find
// the C entry point by argument-dependent lookup.
#ifndef LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_H_
#define LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_H_

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#include <CL/cl.h>

#include <cstdlib>

namespace generator::opencl {

// The system allocator pair, for callers that hand host memory to OpenCL.
using std::free;
using std::malloc;

// Creates a program from the one NUL-terminated source text `src` in `ctx`
// and builds it for `dev` alone, with no options, waiting for the build.
// `*err` receives the status of the last OpenCL call made. Returns null when
// creation failed (no build is attempted); otherwise returns the program even
// when its build failed, so that the caller can read get_build_log(prog, dev)
// and must release it with clReleaseProgram. `err` must not be null.
cl_program build_cl_program(cl_context ctx, cl_device_id dev, const char* src,
                            cl_int* err);

// Returns the build log of `prog` for `dev` as NUL-terminated text owned by
// the bridge. On success the text lives in one static 4096-byte buffer that
// the next successful call overwrites (earlier pointers then show the newer
// log): copy it before calling again, and do not call concurrently. Logs of
// up to 4094 characters come back whole. When the query fails, including a
// log too long for the buffer, returns a constant empty text, never the
// buffer.
const char* get_build_log(cl_program prog, cl_device_id dev);

// Discovery.
cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                        cl_uint* num_platforms);
cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                      cl_uint num_entries, cl_device_id* devices,
                      cl_uint* num_devices);

// Context and queues. The driver may call the notification callback from any
// of its threads, at any time until the context is released.
using ContextNotify = void(CL_CALLBACK*)(const char* errinfo,
                                         const void* private_info, size_t cb,
                                         void* user_data);

cl_context clCreateContext(const cl_context_properties* properties,
                           cl_uint num_devices, const cl_device_id* devices,
                           ContextNotify pfn_notify, void* user_data,
                           cl_int* errcode_ret);
// clCreateCommandQueueWithProperties needs an OpenCL 2.0 platform;
// clCreateCommandQueue works on every level.
cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device,
                                      cl_command_queue_properties properties,
                                      cl_int* errcode_ret);
cl_command_queue clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device,
    const cl_queue_properties* properties, cl_int* errcode_ret);

// Buffers and kernels.
cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                      void* host_ptr, cl_int* errcode_ret);
cl_kernel clCreateKernel(cl_program program, const char* kernel_name,
                         cl_int* errcode_ret);
cl_int clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                      const void* arg_value);

// Dispatch, mapping and completion.
cl_int clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel,
                              cl_uint work_dim,
                              const size_t* global_work_offset,
                              const size_t* global_work_size,
                              const size_t* local_work_size,
                              cl_uint num_events_in_wait_list,
                              const cl_event* event_wait_list, cl_event* event);
void* clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer,
                         cl_bool blocking_map, cl_map_flags map_flags,
                         size_t offset, size_t size,
                         cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event,
                         cl_int* errcode_ret);
cl_int clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj,
                               void* mapped_ptr,
                               cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list,
                               cl_event* event);
cl_int clFinish(cl_command_queue command_queue);

// Release, one call per object kind.
cl_int clReleaseMemObject(cl_mem memobj);
cl_int clReleaseKernel(cl_kernel kernel);
cl_int clReleaseProgram(cl_program program);
cl_int clReleaseCommandQueue(cl_command_queue command_queue);
cl_int clReleaseContext(cl_context context);

}  // namespace generator::opencl

#endif  // LINKCHECK_INTERNAL_GENERATOR_OPENCL_BRIDGE_H_
