/* A libOpenCL.so.1 that provides the entry points linkcheck binds but only
 * the version node OPENCL_1.0 (see stub_opencl.map), like an OpenCL 1.x ICD
 * loader. The system loader must refuse linkcheck against it before any
 * function here, or anything in linkcheck, is called, so the bodies are
 * never run and the signatures do not matter. */
int clGetPlatformIDs(void) { return -1; }
int clGetDeviceIDs(void) { return -1; }
int clCreateContext(void) { return -1; }
int clCreateCommandQueue(void) { return -1; }
/* Present, but under OPENCL_1.0: what is missing is the version, not the
 * name. */
int clCreateCommandQueueWithProperties(void) { return -1; }
int clCreateBuffer(void) { return -1; }
int clCreateKernel(void) { return -1; }
int clSetKernelArg(void) { return -1; }
int clEnqueueNDRangeKernel(void) { return -1; }
int clEnqueueMapBuffer(void) { return -1; }
int clEnqueueUnmapMemObject(void) { return -1; }
int clFinish(void) { return -1; }
int clReleaseMemObject(void) { return -1; }
int clReleaseKernel(void) { return -1; }
int clReleaseProgram(void) { return -1; }
int clReleaseCommandQueue(void) { return -1; }
int clReleaseContext(void) { return -1; }
int clCreateProgramWithSource(void) { return -1; }
int clBuildProgram(void) { return -1; }
int clGetProgramBuildInfo(void) { return -1; }
