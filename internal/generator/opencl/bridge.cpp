#include "generator/opencl/bridge.h"

// Every binding below is an ordinary call into libOpenCL.so.1, so it goes
// through the PLT and the system loader binds each entry point on its first
// call. Never take the address of an OpenCL entry point here (a table of
// function pointers, a callback): that needs a GOT entry resolved at load
// time and would make every start of the executable bind it.

namespace generator::opencl {

cl_program build_cl_program(cl_context ctx, cl_device_id dev, const char* src,
                            cl_int* err) {
  // A null lengths array makes the driver read `src` up to its NUL.
  cl_program prog = ::clCreateProgramWithSource(ctx, 1, &src, nullptr, err);
  if (*err != CL_SUCCESS) return nullptr;
  // Without a callback the build is synchronous: the status is final.
  *err = ::clBuildProgram(prog, 1, &dev, nullptr, nullptr, nullptr);
  return prog;
}

const char* get_build_log(cl_program prog, cl_device_id dev) {
  static char buf[4096];
  size_t n = 0;
  // One byte is held back so that a terminator fits after whatever the driver
  // wrote, even when it reports a size without one.
  if (::clGetProgramBuildInfo(prog, dev, CL_PROGRAM_BUILD_LOG, sizeof buf - 1,
                              buf, &n) != CL_SUCCESS) {
    return "";
  }
  // A driver may report more than it was offered; never index past the end.
  buf[n < sizeof buf ? n : sizeof buf - 1] = '\0';
  return buf;
}

cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                        cl_uint* num_platforms) {
  return ::clGetPlatformIDs(num_entries, platforms, num_platforms);
}

cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                      cl_uint num_entries, cl_device_id* devices,
                      cl_uint* num_devices) {
  return ::clGetDeviceIDs(platform, device_type, num_entries, devices,
                          num_devices);
}

cl_context clCreateContext(const cl_context_properties* properties,
                           cl_uint num_devices, const cl_device_id* devices,
                           ContextNotify pfn_notify, void* user_data,
                           cl_int* errcode_ret) {
  return ::clCreateContext(properties, num_devices, devices, pfn_notify,
                           user_data, errcode_ret);
}

cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device,
                                      cl_command_queue_properties properties,
                                      cl_int* errcode_ret) {
  return ::clCreateCommandQueue(context, device, properties, errcode_ret);
}

cl_command_queue clCreateCommandQueueWithProperties(
    cl_context context, cl_device_id device,
    const cl_queue_properties* properties, cl_int* errcode_ret) {
  return ::clCreateCommandQueueWithProperties(context, device, properties,
                                              errcode_ret);
}

cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                      void* host_ptr, cl_int* errcode_ret) {
  return ::clCreateBuffer(context, flags, size, host_ptr, errcode_ret);
}

cl_kernel clCreateKernel(cl_program program, const char* kernel_name,
                         cl_int* errcode_ret) {
  return ::clCreateKernel(program, kernel_name, errcode_ret);
}

cl_int clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                      const void* arg_value) {
  return ::clSetKernelArg(kernel, arg_index, arg_size, arg_value);
}

cl_int clEnqueueNDRangeKernel(
    cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
    const size_t* global_work_offset, const size_t* global_work_size,
    const size_t* local_work_size, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event) {
  return ::clEnqueueNDRangeKernel(
      command_queue, kernel, work_dim, global_work_offset, global_work_size,
      local_work_size, num_events_in_wait_list, event_wait_list, event);
}

void* clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer,
                         cl_bool blocking_map, cl_map_flags map_flags,
                         size_t offset, size_t size,
                         cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event,
                         cl_int* errcode_ret) {
  return ::clEnqueueMapBuffer(command_queue, buffer, blocking_map, map_flags,
                              offset, size, num_events_in_wait_list,
                              event_wait_list, event, errcode_ret);
}

cl_int clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj,
                               void* mapped_ptr,
                               cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list,
                               cl_event* event) {
  return ::clEnqueueUnmapMemObject(command_queue, memobj, mapped_ptr,
                                   num_events_in_wait_list, event_wait_list,
                                   event);
}

cl_int clFinish(cl_command_queue command_queue) {
  return ::clFinish(command_queue);
}

cl_int clReleaseMemObject(cl_mem memobj) {
  return ::clReleaseMemObject(memobj);
}

cl_int clReleaseKernel(cl_kernel kernel) { return ::clReleaseKernel(kernel); }

cl_int clReleaseProgram(cl_program program) {
  return ::clReleaseProgram(program);
}

cl_int clReleaseCommandQueue(cl_command_queue command_queue) {
  return ::clReleaseCommandQueue(command_queue);
}

cl_int clReleaseContext(cl_context context) {
  return ::clReleaseContext(context);
}

}  // namespace generator::opencl
