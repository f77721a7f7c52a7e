// The OpenGL ES backend's state, shared by its parts (backend_gles.cpp:
// EGL, adapters and devices; device_limits.cpp; resources.cpp: buffers and
// textures; pipeline.cpp; execute.cpp: command lists): the entry points an
// adapter resolved, the pools of adapters, devices, buffers, textures and
// pipelines, and the scope that makes a device's context current.
//
// Every pool is a constinit HandlePool, so nothing here runs at start-up;
// the entry points are plain data in the pool slots, filled in when an
// adapter is opened, never a table in constant data.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_GLES_STATE_H_
#define LINKCHECK_INTERNAL_GPU_GLES_GLES_STATE_H_

// Entry points come from the loaded library; declaring the prototypes would
// invite a call that needs libEGL.so.1 at link time.
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/backend_gles.h"
#include "gpu/gles/gl_functions.h"
#include "gpu/gles/gl_tables.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/library_handle.h"
#include "gpu/reason.h"
#include "gpu/spin_lock.h"

namespace gpu::gles {

inline constexpr BackendKind kKind = BackendKind::kOpenGlEs;

// Host memory for zero fills and texture uploads is taken in blocks of at
// most this many bytes (at least one texel row, which is at most 128 KiB).
inline constexpr std::size_t kTransferBlock = std::size_t{1} << 20;

// A texture-to-buffer copy binds at most this much of its destination at
// once; the drivers this backend accepts bind at least twice as much.
inline constexpr std::uint64_t kMaxCopySpan = std::uint64_t{64} << 20;
static_assert(kMaxCopySpan <= kLimits.max_storage_buffer_binding_size);

struct EglFunctions {
  PFNEGLGETERRORPROC get_error = nullptr;
  PFNEGLQUERYSTRINGPROC query_string = nullptr;
  PFNEGLGETDISPLAYPROC get_display = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bind_api = nullptr;
  PFNEGLQUERYAPIPROC query_api = nullptr;
  PFNEGLCHOOSECONFIGPROC choose_config = nullptr;
  PFNEGLCREATECONTEXTPROC create_context = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
  PFNEGLMAKECURRENTPROC make_current = nullptr;
  PFNEGLGETCURRENTCONTEXTPROC get_current_context = nullptr;
  PFNEGLGETCURRENTDISPLAYPROC get_current_display = nullptr;
  PFNEGLGETCURRENTSURFACEPROC get_current_surface = nullptr;
  PFNEGLRELEASETHREADPROC release_thread = nullptr;
  PFNEGLGETPROCADDRESSPROC get_proc_address = nullptr;
  // EGL 1.5; older implementations lack it and get the default display.
  PFNEGLGETPLATFORMDISPLAYPROC get_platform_display = nullptr;
};

struct AdapterState {
  LibraryHandle library;
  EGLDisplay display = EGL_NO_DISPLAY;
  EglFunctions fn;
  GlFunctions gl;
  char name[128] = {};
};

struct DeviceState {
  std::uint32_t adapter = 0;
  EGLContext context = EGL_NO_CONTEXT;
  // Index in `runtimes`.
  std::uint32_t runtime = 0;
  // GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT: the texture copy binds its
  // destination from an offset rounded down to it.
  std::uint32_t storage_alignment = 1;
};

// What changes while a device lives. Pool values are immutable once
// published, so this lives beside the pool, one entry claimed per device.
struct DeviceRuntime {
  std::atomic<bool> claimed{false};
  // Held while the device's context is current on some thread.
  SpinLock lock;
  // The texture copy's programs (float texels, uint texels), compiled on
  // first use; written only under the lock.
  GLuint copy_programs[2] = {0, 0};
};

struct BufferState {
  std::uint32_t device = 0;
  GLuint name = 0;
  std::uint64_t size = 0;
};

struct TextureState {
  std::uint32_t device = 0;
  GLuint name = 0;
  TextureFormat format = TextureFormat::kRgba8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The storage-buffer binding, past every WGSL one, of the status buffer the
// GLSL's loop budget writes (shader::LoopBudget).
inline constexpr std::uint32_t kStatusBinding =
    kLimits.max_storage_buffers_per_shader_stage;

struct PipelineState {
  std::uint32_t device = 0;
  GLuint program = 0;
};

extern constinit HandlePool<AdapterState, kMaxAdapters> adapters;
extern constinit HandlePool<DeviceState, kMaxDevices> devices;
extern constinit DeviceRuntime runtimes[kMaxDevices];
extern constinit HandlePool<BufferState, kMaxBuffers> buffers;
extern constinit HandlePool<TextureState, kMaxTextures> textures;
extern constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

// Appends EGL's last error, by name where it has one.
void append_error(Reason& reason, const EglFunctions& fn);

// ---------------------------------------------------------------------------
// GL errors.

// A failure of `what` that GL reported as `error`. Running out of memory is
// kOutOfResources; anything else is `status`.
template <typename T>
Result<T> gl_failure(Status status, const char* what, GLenum error) {
  Result<T> result = failure<T>(
      error == GL_OUT_OF_MEMORY ? Status::kOutOfResources : status, what, ": ");
  append_gl_error(result.reason, error);
  return result;
}

// ---------------------------------------------------------------------------
// The context.

// The calling thread's turn on a device's context: takes the device's lock,
// makes its context current (without a surface: nothing is drawn) and, when
// the scope ends, puts back whatever the thread had current before and
// lets the lock go. Every call that touches GL runs inside one.
class Current {
 public:
  // A live device; ok() is false when it is not, or when EGL refuses.
  explicit Current(Device device) {
    const DeviceState* state = devices.get(device.id);
    const AdapterState* adapter =
        state != nullptr ? adapters.get(state->adapter) : nullptr;
    if (adapter == nullptr) {
      status_ = Status::kInvalidArgument;
      reason_.append("not a live OpenGL ES device");
      return;
    }
    device_ = state;
    enter(*adapter, state->context, runtimes[state->runtime]);
  }

  // A context that is not a published device yet (request_device).
  Current(const AdapterState& adapter, EGLContext context,
          DeviceRuntime& runtime) {
    enter(adapter, context, runtime);
  }

  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

  ~Current() {
    if (runtime_ == nullptr) return;
    const EglFunctions& fn = adapter_->fn;
    if (made_current_) {
      if (previous_context_ != EGL_NO_CONTEXT) {
        fn.make_current(previous_display_, previous_draw_, previous_read_,
                        previous_context_);
      } else {
        fn.make_current(adapter_->display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                        EGL_NO_CONTEXT);
      }
    }
    if (previous_api_ != EGL_NONE) fn.bind_api(previous_api_);
    runtime_->lock.unlock();
  }

  bool ok() const { return status_ == Status::kOk; }

  // Why the context could not be had, as a result of any type.
  template <typename T>
  Result<T> failure() const {
    return gpu::failure<T>(status_, reason_.c_str());
  }

  const GlFunctions& gl() const { return adapter_->gl; }
  // Null for the request_device form.
  const DeviceState* device() const { return device_; }
  DeviceRuntime& runtime() const { return *runtime_; }

 private:
  void enter(const AdapterState& adapter, EGLContext context,
             DeviceRuntime& runtime) {
    adapter_ = &adapter;
    runtime_ = &runtime;
    runtime.lock.lock();
    const EglFunctions& fn = adapter.fn;
    // What is current is per thread and per client API: look at OpenGL
    // ES's, and leave the thread bound to the API it had.
    previous_api_ = fn.query_api();
    fn.bind_api(EGL_OPENGL_ES_API);
    previous_context_ = fn.get_current_context();
    if (previous_context_ != EGL_NO_CONTEXT) {
      previous_display_ = fn.get_current_display();
      previous_draw_ = fn.get_current_surface(EGL_DRAW);
      previous_read_ = fn.get_current_surface(EGL_READ);
    }
    if (fn.make_current(adapter.display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                        context) != EGL_TRUE) {
      status_ = Status::kExecutionFailed;
      reason_.append("eglMakeCurrent without a surface failed: ");
      append_error(reason_, fn);
      return;
    }
    made_current_ = true;
    // Errors left by whoever used the context last are not this call's.
    take_gl_error(adapter.gl);
  }

  const AdapterState* adapter_ = nullptr;
  const DeviceState* device_ = nullptr;
  DeviceRuntime* runtime_ = nullptr;
  bool made_current_ = false;
  EGLenum previous_api_ = EGL_NONE;
  EGLDisplay previous_display_ = EGL_NO_DISPLAY;
  EGLContext previous_context_ = EGL_NO_CONTEXT;
  EGLSurface previous_draw_ = EGL_NO_SURFACE;
  EGLSurface previous_read_ = EGL_NO_SURFACE;
  Status status_ = Status::kOk;
  Reason reason_;
};

// The reason a GL call failed: `what` and GL's error, if it recorded one.
// Returns true (and leaves `result` alone) when GL recorded none.
template <typename T>
bool gl_succeeded(const Current& current, Status status, const char* what,
                  Result<T>* result) {
  const GLenum error = take_gl_error(current.gl());
  if (error == GL_NO_ERROR) return true;
  *result = gl_failure<T>(status, what, error);
  return false;
}

// ---------------------------------------------------------------------------
// What the parts share.

// A buffer's own object, if it is a live buffer of `device`.
inline const BufferState* find_buffer(Device device, BackendBuffer buffer) {
  const BufferState* state = buffers.get(buffer.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

inline const TextureState* find_texture(Device device, BackendTexture texture) {
  const TextureState* state = textures.get(texture.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

inline const PipelineState* find_pipeline(Device device,
                                          BackendPipeline pipeline) {
  const PipelineState* state = pipelines.get(pipeline.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

// Whether the current context reaches kLimits; if not, `why` names the
// first limit it falls short of. Also reads the storage offset alignment.
bool meets_limits(const GlFunctions& gl, Reason* why,
                  std::uint32_t* storage_alignment);

// Copies `size` bytes at `offset` of the buffer named `name` into `data`.
// Mapping waits for every command that writes the buffer; the barrier after
// each dispatch has made shader writes visible to it.
Outcome read_mapped(const Current& current, GLuint name, std::uint64_t offset,
                    void* data, std::size_t size);

// The device's texture-copy program for uint or float texels, compiled the
// first time it is needed; 0 (with the reason) when the driver refuses it.
GLuint copy_program(const Current& current, bool uint_texels, Reason* why);

// Each part's entries of the backend's descriptor.
void describe_resources(BackendDescriptor& d);
void describe_pipelines(BackendDescriptor& d);
void describe_execution(BackendDescriptor& d);

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_GLES_STATE_H_
