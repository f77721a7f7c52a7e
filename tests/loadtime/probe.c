/* A stand-in for linkcheck that the load-time checks are run against to show
 * that they can tell a good program from a bad one. Built plain, it binds the
 * same OpenCL entry points the same way (lazily, through the PLT) and, with
 * no argument, does nothing: every check must accept it. Each argument makes
 * it break one part of the contract, and variants built with other flags
 * (-z now, -fno-plt, an extra OpenCL 1.2 entry point, an initialiser that
 * reads the environment) break the rest.
 *
 *   probe              do nothing, exit 0
 *   probe platforms    count OpenCL platforms and print the count
 *   probe write        print a line (with write(2): a stream would have the
 *                      loader bind stdout at start)
 *   probe open PATH    open PATH for reading
 *   probe thread       start a thread and join it
 *   probe fork         start a process and wait for it
 *   probe bind         make every OpenCL call once (null handles; not run by
 *                      the tests, it only has to be linked)
 */
#include <CL/cl.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void* idle_thread(void* arg) { return arg; }

#ifdef LOADTIME_PROBE_STARTUP_GETENV
/* Start-up work that reads the environment, as a namespace-scope initialiser
 * calling getenv would: the import and the start-up binding it brings are
 * what the checks must see. */
static volatile int startup_saw_home;
__attribute__((constructor)) static void read_environment(void) {
  startup_saw_home = getenv("HOME") != NULL;
}
#endif

static int bind_every_entry_point(void) {
  cl_int err = CL_SUCCESS;
  cl_uint n = 0;
  size_t size = 0;
  const char* src = "";
  clGetPlatformIDs(0, NULL, &n);
  clGetDeviceIDs(NULL, CL_DEVICE_TYPE_ALL, 0, NULL, &n);
  cl_context ctx = clCreateContext(NULL, 0, NULL, NULL, NULL, &err);
  cl_command_queue q = clCreateCommandQueue(ctx, NULL, 0, &err);
#ifdef LOADTIME_PROBE_OPENCL_1_2
  /* An OpenCL 1.2 entry point in place of the 2.0 one. */
  clCreateSubDevices(NULL, NULL, 0, NULL, &n);
#else
  cl_command_queue q2 =
      clCreateCommandQueueWithProperties(ctx, NULL, NULL, &err);
  clReleaseCommandQueue(q2);
#endif
  cl_mem buf = clCreateBuffer(ctx, CL_MEM_READ_WRITE, 1, NULL, &err);
  cl_program prog = clCreateProgramWithSource(ctx, 1, &src, NULL, &err);
  clBuildProgram(prog, 0, NULL, NULL, NULL, NULL);
  clGetProgramBuildInfo(prog, NULL, CL_PROGRAM_BUILD_LOG, 0, NULL, &size);
  cl_kernel k = clCreateKernel(prog, "k", &err);
  clSetKernelArg(k, 0, sizeof n, &n);
  clEnqueueNDRangeKernel(q, k, 1, NULL, &size, NULL, 0, NULL, NULL);
  void* p = clEnqueueMapBuffer(q, buf, CL_TRUE, CL_MAP_READ, 0, 1, 0, NULL,
                               NULL, &err);
  clEnqueueUnmapMemObject(q, buf, p, 0, NULL, NULL);
  clFinish(q);
  clReleaseMemObject(buf);
  clReleaseKernel(k);
  clReleaseProgram(prog);
  clReleaseCommandQueue(q);
  clReleaseContext(ctx);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const char* mode = argv[1];
  if (strcmp(mode, "platforms") == 0) {
    cl_uint n = 0;
    const cl_int status = clGetPlatformIDs(0, NULL, &n);
    printf("status %d, platforms %u\n", (int)status, (unsigned)n);
    return 0;
  }
  if (strcmp(mode, "write") == 0) {
    static const char kLine[] = "probe was here\n";
    return write(STDOUT_FILENO, kLine, sizeof kLine - 1) ==
                   (ssize_t)(sizeof kLine - 1)
               ? 0
               : 1;
  }
  if (strcmp(mode, "open") == 0 && argc > 2) {
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return 0;
  }
  if (strcmp(mode, "thread") == 0) {
    pthread_t t = 0;
    if (pthread_create(&t, NULL, idle_thread, NULL) != 0) return 1;
    return pthread_join(t, NULL) == 0 ? 0 : 1;
  }
  if (strcmp(mode, "fork") == 0) {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid ? 0 : 1;
  }
  if (strcmp(mode, "bind") == 0) return bind_every_entry_point();
  return 2;
}
