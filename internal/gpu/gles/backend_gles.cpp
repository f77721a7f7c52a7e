#include "gpu/gles/backend_gles.h"

// Entry points come from the loaded library; declaring the prototypes would
// invite a call that needs libEGL.so.1 at link time.
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/gl_functions.h"
#include "gpu/gles/gl_program.h"
#include "gpu/gles/gl_tables.h"
#include "gpu/gles/texture_copy_shader.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/shared_library.h"
#include "gpu/spin_lock.h"
#include "shader/arena.h"
#include "shader/translate.h"

namespace gpu::gles {
namespace {

constexpr BackendKind kKind = BackendKind::kOpenGlEs;

// Host memory for zero fills and texture uploads is taken in blocks of at
// most this many bytes (at least one texel row, which is at most 128 KiB).
constexpr std::size_t kTransferBlock = std::size_t{1} << 20;

// A texture-to-buffer copy binds at most this much of its destination at
// once; the drivers this backend accepts bind at least twice as much.
constexpr std::uint64_t kMaxCopySpan = std::uint64_t{64} << 20;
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

struct PipelineState {
  std::uint32_t device = 0;
  GLuint program = 0;
};

constinit std::atomic<GlFunctionsHook> gl_functions_hook{nullptr};

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
constinit DeviceRuntime runtimes[kMaxDevices];
constinit HandlePool<BufferState, kMaxBuffers> buffers;
constinit HandlePool<TextureState, kMaxTextures> textures;
constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

const char* error_name(EGLint error) {
  switch (error) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    default:
      return nullptr;
  }
}

void append_error(Reason& reason, const EglFunctions& fn) {
  const EGLint error = fn.get_error();
  if (const char* name = error_name(error)) {
    reason.append(name);
  } else {
    reason.append("EGL error ").append_hex(static_cast<std::uint32_t>(error));
  }
}

// Extension lists are space-separated names; a name matches only whole.
bool has_extension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr;
       p += length) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// Resolves every entry point the backend needs; returns the name of the
// first one missing, or null.
const char* resolve(const SharedLibrary& library, EglFunctions& fn) {
  struct Entry {
    const char* name;
    bool found;
  };
  fn.get_error = library.symbol<PFNEGLGETERRORPROC>("eglGetError");
  fn.query_string = library.symbol<PFNEGLQUERYSTRINGPROC>("eglQueryString");
  fn.get_display = library.symbol<PFNEGLGETDISPLAYPROC>("eglGetDisplay");
  fn.initialize = library.symbol<PFNEGLINITIALIZEPROC>("eglInitialize");
  fn.terminate = library.symbol<PFNEGLTERMINATEPROC>("eglTerminate");
  fn.bind_api = library.symbol<PFNEGLBINDAPIPROC>("eglBindAPI");
  fn.query_api = library.symbol<PFNEGLQUERYAPIPROC>("eglQueryAPI");
  fn.choose_config = library.symbol<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
  fn.create_context =
      library.symbol<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
  fn.destroy_context =
      library.symbol<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  fn.make_current = library.symbol<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  fn.get_current_context =
      library.symbol<PFNEGLGETCURRENTCONTEXTPROC>("eglGetCurrentContext");
  fn.get_current_display =
      library.symbol<PFNEGLGETCURRENTDISPLAYPROC>("eglGetCurrentDisplay");
  fn.get_current_surface =
      library.symbol<PFNEGLGETCURRENTSURFACEPROC>("eglGetCurrentSurface");
  fn.release_thread =
      library.symbol<PFNEGLRELEASETHREADPROC>("eglReleaseThread");
  fn.get_proc_address =
      library.symbol<PFNEGLGETPROCADDRESSPROC>("eglGetProcAddress");
  fn.get_platform_display =
      library.symbol<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
  const Entry required[] = {
      {"eglGetError", fn.get_error != nullptr},
      {"eglQueryString", fn.query_string != nullptr},
      {"eglGetDisplay", fn.get_display != nullptr},
      {"eglInitialize", fn.initialize != nullptr},
      {"eglTerminate", fn.terminate != nullptr},
      {"eglBindAPI", fn.bind_api != nullptr},
      {"eglQueryAPI", fn.query_api != nullptr},
      {"eglChooseConfig", fn.choose_config != nullptr},
      {"eglCreateContext", fn.create_context != nullptr},
      {"eglDestroyContext", fn.destroy_context != nullptr},
      {"eglMakeCurrent", fn.make_current != nullptr},
      {"eglGetCurrentContext", fn.get_current_context != nullptr},
      {"eglGetCurrentDisplay", fn.get_current_display != nullptr},
      {"eglGetCurrentSurface", fn.get_current_surface != nullptr},
      {"eglReleaseThread", fn.release_thread != nullptr},
      {"eglGetProcAddress", fn.get_proc_address != nullptr},
  };
  for (const Entry& entry : required) {
    if (!entry.found) return entry.name;
  }
  return nullptr;
}

EGLDisplay open_display(const EglFunctions& fn) {
  // The layer draws nowhere, so it asks for a display that needs no window
  // system when the implementation offers one; otherwise the default.
  const char* client_extensions =
      fn.query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client_extensions == nullptr) {
    // No client extensions: the query set an error that must not be
    // mistaken for a later call's.
    fn.get_error();
  }
  if (fn.get_platform_display != nullptr &&
      has_extension(client_extensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display = fn.get_platform_display(EGL_PLATFORM_SURFACELESS_MESA,
                                                 EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) return display;
  }
  return fn.get_display(EGL_DEFAULT_DISPLAY);
}

// Whether a live adapter still holds `display`.
bool display_in_use(EGLDisplay display) {
  bool in_use = false;
  adapters.for_each([&](std::uint32_t, const AdapterState& other) {
    in_use = in_use || other.display == display;
  });
  return in_use;
}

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
// Programs.

// The device's texture-copy program for uint or float texels, compiled the
// first time it is needed; 0 (with the reason) when the driver refuses it.
GLuint copy_program(const Current& current, bool uint_texels, Reason* why) {
  GLuint& program = current.runtime().copy_programs[uint_texels ? 1 : 0];
  if (program != 0) return program;
  const char* sources[] = {kCopyVersion, uint_texels ? kUintTexels : "",
                           kCopyShaderBody};
  program = build_program(current.gl(), sources, nullptr, 3, why);
  return program;
}

// ---------------------------------------------------------------------------
// Adapters and devices.

AdapterResult request_adapter(const AdapterOptions& options) {
  const char* soname =
      options.library != nullptr ? options.library : kDefaultLibrary;
  Reason why;
  SharedLibrary library = SharedLibrary::open(soname, &why);
  if (!library.loaded()) {
    return unavailable<Adapter>("cannot load EGL: ", why.c_str());
  }
  EglFunctions fn;
  if (const char* missing = resolve(library, fn)) {
    AdapterResult result = unavailable<Adapter>(soname, " has no ");
    result.reason.append(missing);
    return result;
  }
  GlFunctions gl;
  if (const char* missing = load_gl_functions(fn.get_proc_address, gl)) {
    AdapterResult result =
        unavailable<Adapter>("eglGetProcAddress does not know ", missing);
    return result;
  }
  if (const GlFunctionsHook hook =
          gl_functions_hook.load(std::memory_order_acquire)) {
    hook(gl);
  }

  const EGLDisplay display = open_display(fn);
  if (display == EGL_NO_DISPLAY) {
    AdapterResult result = unavailable<Adapter>("no EGL display: ");
    append_error(result.reason, fn);
    return result;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (fn.initialize(display, &major, &minor) != EGL_TRUE) {
    AdapterResult result = unavailable<Adapter>("eglInitialize failed: ");
    append_error(result.reason, fn);
    return result;
  }

  AdapterState state;
  state.display = display;
  state.fn = fn;
  state.gl = gl;
  Reason name;
  name.append("EGL ").append_int(major).append(".").append_int(minor);
  if (const char* vendor = fn.query_string(display, EGL_VENDOR)) {
    name.append(" (").append(vendor).append(")");
  }
  std::memcpy(
      state.name, name.c_str(),
      name.size() < sizeof state.name ? name.size() + 1 : sizeof state.name);
  state.name[sizeof state.name - 1] = '\0';
  state.library = library.release();
  return publish(adapters, state, Adapter{kKind}, "OpenGL ES adapter", [&] {
    if (!display_in_use(display)) fn.terminate(display);
    state.library.close();
  });
}

// Whether the calling thread has a context current, for the client API it
// has bound or for OpenGL ES (the backends' contexts are never left
// current, so such a context is the caller's).
bool thread_has_current_context(const EglFunctions& fn) {
  if (fn.get_current_context() != EGL_NO_CONTEXT) return true;
  const EGLenum api = fn.query_api();
  if (api == EGL_OPENGL_ES_API) return false;
  fn.bind_api(EGL_OPENGL_ES_API);
  const bool current = fn.get_current_context() != EGL_NO_CONTEXT;
  if (api != EGL_NONE) fn.bind_api(api);
  return current;
}

// Frees the pool slots of every object on `device` and, when `gl` is not
// null (the device's context is current), the GL objects behind them.
void release_objects_of(std::uint32_t device, const GlFunctions* gl) {
  buffers.for_each([&](std::uint32_t id, const BufferState& state) {
    BufferState held;
    if (state.device == device && buffers.release(id, &held) && gl) {
      gl->delete_buffers(1, &held.name);
    }
  });
  textures.for_each([&](std::uint32_t id, const TextureState& state) {
    TextureState held;
    if (state.device == device && textures.release(id, &held) && gl) {
      gl->delete_textures(1, &held.name);
    }
  });
  pipelines.for_each([&](std::uint32_t id, const PipelineState& state) {
    PipelineState held;
    if (state.device == device && pipelines.release(id, &held) && gl) {
      gl->delete_program(held.program);
    }
  });
}

void release_runtime(DeviceRuntime& runtime) {
  runtime.copy_programs[0] = 0;
  runtime.copy_programs[1] = 0;
  runtime.claimed.store(false, std::memory_order_release);
}

void release_device(Device device) {
  const DeviceState* live = devices.get(device.id);
  if (live == nullptr) return;
  const DeviceState state = *live;
  DeviceRuntime& runtime = runtimes[state.runtime];
  {
    const Current current(device);
    const GlFunctions* gl = current.ok() ? &current.gl() : nullptr;
    release_objects_of(device.id, gl);
    if (gl != nullptr) {
      for (GLuint& program : runtime.copy_programs) {
        if (program != 0) gl->delete_program(program);
        program = 0;
      }
    }
  }
  if (!devices.release(device.id)) return;
  // The adapter outlives its devices: releasing it releases them first.
  const AdapterState* adapter = adapters.get(state.adapter);
  if (adapter != nullptr) {
    adapter->fn.destroy_context(adapter->display, state.context);
  }
  release_runtime(runtime);
}

void release_adapter(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) return;
  devices.for_each([&](std::uint32_t id, const DeviceState& device) {
    if (device.adapter == adapter.id) release_device(Device{kKind, id});
  });
  AdapterState state;
  if (!adapters.release(adapter.id, &state)) return;
  // eglInitialize does not count: one eglTerminate ends the display for
  // every adapter on it, so only the last one out terminates.
  if (!display_in_use(state.display)) state.fn.terminate(state.display);
  // eglReleaseThread frees the thread's EGL state, and with it releases
  // whatever context is current on the thread: leave it to a caller who
  // has a context of its own current.
  if (!thread_has_current_context(state.fn)) state.fn.release_thread();
  state.library.close();
}

// Whether the current context reaches kLimits; if not, `why` names the
// first limit it falls short of. Also reads the storage offset alignment.
bool meets_limits(const GlFunctions& gl, Reason* why,
                  std::uint32_t* storage_alignment) {
  for (const GlLimit& limit : kRequiredLimits) {
    GLint64 value = 0;
    if (limit.index < 0) {
      gl.get_integer64v(limit.name, &value);
    } else {
      GLint indexed = 0;
      gl.get_integeri_v(limit.name, static_cast<GLuint>(limit.index), &indexed);
      value = indexed;
    }
    const GLenum error = take_gl_error(gl);
    if (error != GL_NO_ERROR) {
      why->append("the context cannot tell ").append(limit.label).append(": ");
      append_gl_error(*why, error);
      return false;
    }
    if (value < limit.minimum) {
      why->append("the driver's ")
          .append(limit.label)
          .append(" is ")
          .append_int(value)
          .append(", below the ")
          .append_int(limit.minimum)
          .append(" the layer offers");
      return false;
    }
  }
  for (const GlAlignment& alignment : kRequiredAlignments) {
    GLint value = 0;
    gl.get_integerv(alignment.name, &value);
    if (value <= 0 || alignment.layer_alignment % value != 0) {
      why->append("the driver's ")
          .append(alignment.label)
          .append(" is ")
          .append_int(value)
          .append(", which does not divide ")
          .append_int(alignment.layer_alignment);
      return false;
    }
    if (alignment.name == GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT) {
      *storage_alignment = static_cast<std::uint32_t>(value);
    }
  }
  return true;
}

// A free entry of `runtimes`, now claimed; kMaxDevices when all are taken.
std::uint32_t claim_runtime() {
  for (std::uint32_t i = 0; i < kMaxDevices; ++i) {
    bool expected = false;
    if (runtimes[i].claimed.compare_exchange_strong(
            expected, true, std::memory_order_acquire)) {
      return i;
    }
  }
  return kMaxDevices;
}

DeviceResult request_device(Adapter adapter) {
  const AdapterState* state = adapters.get(adapter.id);
  if (state == nullptr) {
    return failure<Device>(Status::kInvalidArgument,
                           "not a live OpenGL ES adapter");
  }
  const EglFunctions& fn = state->fn;
  // The bound API is per thread; bind it on every request rather than trust
  // what an earlier caller on this thread left behind.
  if (fn.bind_api(EGL_OPENGL_ES_API) != EGL_TRUE) {
    DeviceResult result = unavailable<Device>("eglBindAPI(OpenGL ES) failed: ");
    append_error(result.reason, fn);
    return result;
  }
  const EGLint config_attributes[] = {
      EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
      EGL_PBUFFER_BIT,     EGL_NONE,
  };
  EGLConfig config = nullptr;
  EGLint config_count = 0;
  if (fn.choose_config(state->display, config_attributes, &config, 1,
                       &config_count) != EGL_TRUE ||
      config_count == 0) {
    DeviceResult result =
        unavailable<Device>("no EGL config renders OpenGL ES 3: ");
    if (config_count == 0) {
      result.reason.append("none matches");
    } else {
      append_error(result.reason, fn);
    }
    return result;
  }
  const EGLint context_attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION,
      kContextMajorVersion,
      EGL_CONTEXT_MINOR_VERSION,
      kContextMinorVersion,
      EGL_NONE,
  };
  const EGLContext context = fn.create_context(
      state->display, config, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT) {
    DeviceResult result =
        unavailable<Device>("eglCreateContext(OpenGL ES 3.1) failed: ");
    append_error(result.reason, fn);
    return result;
  }

  const std::uint32_t runtime = claim_runtime();
  if (runtime == kMaxDevices) {
    fn.destroy_context(state->display, context);
    return all_slots_in_use<Device>("OpenGL ES device");
  }
  DeviceState device{adapter.id, context, runtime, 1};
  Reason why;
  bool usable = false;
  {
    const Current current(*state, context, runtimes[runtime]);
    if (!current.ok()) {
      why = current.failure<void>().reason;
    } else {
      usable = meets_limits(current.gl(), &why, &device.storage_alignment);
    }
  }
  if (!usable) {
    fn.destroy_context(state->display, context);
    release_runtime(runtimes[runtime]);
    return unavailable<Device>(why.c_str());
  }

  return publish(devices, device, Device{kKind}, "OpenGL ES device", [&] {
    fn.destroy_context(state->display, context);
    release_runtime(runtimes[runtime]);
  });
}

// ---------------------------------------------------------------------------
// Buffers.

// A buffer's own object, if it is a live buffer of `device`.
const BufferState* find_buffer(Device device, BackendBuffer buffer) {
  const BufferState* state = buffers.get(buffer.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

const TextureState* find_texture(Device device, BackendTexture texture) {
  const TextureState* state = textures.get(texture.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

const PipelineState* find_pipeline(Device device, BackendPipeline pipeline) {
  const PipelineState* state = pipelines.get(pipeline.id);
  return state != nullptr && state->device == device.id ? state : nullptr;
}

// Writes zeros over the first `size` bytes of the buffer bound to `target`
// (glBufferData leaves a new store undefined). False when host memory runs
// out.
bool zero_buffer(const GlFunctions& gl, GLenum target, std::uint64_t size) {
  if (size == 0) return true;
  const std::size_t block =
      size < kTransferBlock ? static_cast<std::size_t>(size) : kTransferBlock;
  void* zeros = std::calloc(block, 1);
  if (zeros == nullptr) return false;
  for (std::uint64_t offset = 0; offset < size; offset += block) {
    const std::uint64_t left = size - offset;
    gl.buffer_sub_data(target, static_cast<GLintptr>(offset),
                       static_cast<GLsizeiptr>(left < block ? left : block),
                       zeros);
  }
  std::free(zeros);
  return true;
}

Result<BackendBuffer> create_buffer(Device device,
                                    const BufferDescriptor& descriptor) {
  const Current current(device);
  if (!current.ok()) return current.failure<BackendBuffer>();
  const GlFunctions& gl = current.gl();
  GLuint name = 0;
  gl.gen_buffers(1, &name);
  gl.bind_buffer(GL_COPY_WRITE_BUFFER, name);
  // Only the host reads a kMapRead buffer; everything else is written by
  // the host or by copies and read by shaders.
  const GLenum hint = (descriptor.usage & buffer_usage::kMapRead) != 0
                          ? GL_DYNAMIC_READ
                          : GL_DYNAMIC_DRAW;
  gl.buffer_data(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(descriptor.size),
                 nullptr, hint);
  Result<BackendBuffer> result;
  if (!zero_buffer(gl, GL_COPY_WRITE_BUFFER, descriptor.size)) {
    result = failure<BackendBuffer>(Status::kOutOfResources,
                                    "no host memory to clear the buffer");
  }
  if (result.ok() && gl_succeeded(current, Status::kExecutionFailed,
                                  "glBufferData failed", &result)) {
    return publish(buffers, BufferState{device.id, name, descriptor.size},
                   BackendBuffer{}, "OpenGL ES buffer",
                   [&] { gl.delete_buffers(1, &name); });
  }
  gl.delete_buffers(1, &name);
  return result;
}

Outcome write_buffer(Device device, BackendBuffer buffer, std::uint64_t offset,
                     const void* data, std::size_t size) {
  const Current current(device);
  if (!current.ok()) return current.failure<void>();
  const BufferState* state = find_buffer(device, buffer);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "not a live buffer");
  }
  if (size == 0) return Outcome{};
  const GlFunctions& gl = current.gl();
  gl.bind_buffer(GL_COPY_WRITE_BUFFER, state->name);
  gl.buffer_sub_data(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                     static_cast<GLsizeiptr>(size), data);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glBufferSubData failed",
               &result);
  return result;
}

// Copies `size` bytes at `offset` of the buffer named `name` into `data`.
// Mapping waits for every command that writes the buffer; the barrier after
// each dispatch has made shader writes visible to it.
Outcome read_mapped(const Current& current, GLuint name, std::uint64_t offset,
                    void* data, std::size_t size) {
  if (size == 0) return Outcome{};
  const GlFunctions& gl = current.gl();
  gl.bind_buffer(GL_COPY_READ_BUFFER, name);
  const void* mapped =
      gl.map_buffer_range(GL_COPY_READ_BUFFER, static_cast<GLintptr>(offset),
                          static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
  if (mapped == nullptr) {
    return gl_failure<void>(Status::kExecutionFailed, "glMapBufferRange failed",
                            take_gl_error(gl));
  }
  std::memcpy(data, mapped, size);
  if (gl.unmap_buffer(GL_COPY_READ_BUFFER) != GL_TRUE) {
    // The store was lost while mapped (a screen mode change on a real GPU):
    // what was copied cannot be trusted.
    return failure<void>(Status::kExecutionFailed,
                         "glUnmapBuffer: the buffer's contents were lost");
  }
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "reading the buffer failed",
               &result);
  return result;
}

Outcome read_buffer(Device device, BackendBuffer buffer, std::uint64_t offset,
                    void* data, std::size_t size) {
  const Current current(device);
  if (!current.ok()) return current.failure<void>();
  const BufferState* state = find_buffer(device, buffer);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "not a live buffer");
  }
  return read_mapped(current, state->name, offset, data, size);
}

void release_buffer(Device device, BackendBuffer buffer) {
  const Current current(device);
  BufferState held;
  if (find_buffer(device, buffer) == nullptr ||
      !buffers.release(buffer.id, &held)) {
    return;
  }
  if (current.ok()) current.gl().delete_buffers(1, &held.name);
}

// ---------------------------------------------------------------------------
// Textures.

// Uploads from host memory or from the bound pixel-unpack buffer come as
// whole rows of texels, packed.
void unpack_packed_rows(const GlFunctions& gl) {
  gl.pixel_storei(GL_UNPACK_ROW_LENGTH, 0);
  gl.pixel_storei(GL_UNPACK_SKIP_ROWS, 0);
  gl.pixel_storei(GL_UNPACK_SKIP_PIXELS, 0);
  // Every texel is a multiple of 4 bytes, so every row is.
  gl.pixel_storei(GL_UNPACK_ALIGNMENT, 4);
}

// How many of `height` rows of `row` bytes fit in one transfer block (at
// least one).
std::uint32_t rows_per_block(std::uint32_t height, std::uint64_t row) {
  const std::uint64_t rows = kTransferBlock / row;
  if (rows == 0) return 1;
  return rows < height ? static_cast<std::uint32_t>(rows) : height;
}

// Writes zeros over the whole of the texture bound to GL_TEXTURE_2D
// (glTexStorage2D leaves its texels undefined). False when host memory
// runs out.
bool zero_texture(const GlFunctions& gl, const TextureState& texture) {
  const GlFormat format = gl_format(texture.format);
  const std::uint64_t row =
      std::uint64_t{texture.width} * bytes_per_texel(texture.format);
  const std::uint32_t band = rows_per_block(texture.height, row);
  void* zeros = std::calloc(band, static_cast<std::size_t>(row));
  if (zeros == nullptr) return false;
  gl.bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
  unpack_packed_rows(gl);
  for (std::uint32_t y = 0; y < texture.height; y += band) {
    const std::uint32_t rows =
        texture.height - y < band ? texture.height - y : band;
    gl.tex_sub_image_2d(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(y),
                        static_cast<GLsizei>(texture.width),
                        static_cast<GLsizei>(rows), format.format, format.type,
                        zeros);
  }
  std::free(zeros);
  return true;
}

Result<BackendTexture> create_texture(Device device,
                                      const TextureDescriptor& descriptor) {
  const Current current(device);
  if (!current.ok()) return current.failure<BackendTexture>();
  const GlFunctions& gl = current.gl();
  TextureState state{device.id, 0, descriptor.format, descriptor.width,
                     descriptor.height};
  gl.gen_textures(1, &state.name);
  gl.bind_texture(GL_TEXTURE_2D, state.name);
  // Immutable storage: glBindImageTexture accepts nothing else.
  gl.tex_storage_2d(GL_TEXTURE_2D, 1,
                    gl_format(descriptor.format).internal_format,
                    static_cast<GLsizei>(descriptor.width),
                    static_cast<GLsizei>(descriptor.height));
  // texelFetch needs a complete texture, and float and integer textures are
  // complete only with nearest filtering.
  gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  Result<BackendTexture> result;
  if (!zero_texture(gl, state)) {
    result = failure<BackendTexture>(Status::kOutOfResources,
                                     "no host memory to clear the texture");
  }
  if (result.ok() && gl_succeeded(current, Status::kExecutionFailed,
                                  "creating the texture failed", &result)) {
    return publish(textures, state, BackendTexture{}, "OpenGL ES texture",
                   [&] { gl.delete_textures(1, &state.name); });
  }
  gl.delete_textures(1, &state.name);
  return result;
}

// The rows go through a pixel-unpack buffer: glBufferSubData takes bytes
// from anywhere, while glTexSubImage2D from host memory wants rows in whole
// texels and data aligned for its type, which the caller's layout need not
// give.
Outcome write_texture(Device device, BackendTexture texture,
                      const TextureWrite& write) {
  const Current current(device);
  if (!current.ok()) return current.failure<void>();
  const TextureState* state = find_texture(device, texture);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "not a live texture");
  }
  if (write.width == 0 || write.height == 0) return Outcome{};
  const GlFunctions& gl = current.gl();
  const GlFormat format = gl_format(state->format);
  const std::uint64_t row =
      std::uint64_t{write.width} * bytes_per_texel(state->format);
  const std::uint32_t band = rows_per_block(write.height, row);
  GLuint staging = 0;
  gl.gen_buffers(1, &staging);
  gl.bind_buffer(GL_PIXEL_UNPACK_BUFFER, staging);
  gl.buffer_data(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(band * row),
                 nullptr, GL_STREAM_DRAW);
  unpack_packed_rows(gl);
  gl.bind_texture(GL_TEXTURE_2D, state->name);
  for (std::uint32_t y = 0; y < write.height; y += band) {
    const std::uint32_t rows =
        write.height - y < band ? write.height - y : band;
    const unsigned char* first =
        write.data + std::uint64_t{y} * write.bytes_per_row;
    if (write.bytes_per_row == row) {
      gl.buffer_sub_data(GL_PIXEL_UNPACK_BUFFER, 0,
                         static_cast<GLsizeiptr>(rows * row), first);
    } else {
      for (std::uint32_t r = 0; r < rows; ++r) {
        gl.buffer_sub_data(GL_PIXEL_UNPACK_BUFFER,
                           static_cast<GLintptr>(r * row),
                           static_cast<GLsizeiptr>(row),
                           first + std::uint64_t{r} * write.bytes_per_row);
      }
    }
    gl.tex_sub_image_2d(
        GL_TEXTURE_2D, 0, static_cast<GLint>(write.x),
        static_cast<GLint>(write.y + y), static_cast<GLsizei>(write.width),
        static_cast<GLsizei>(rows), format.format, format.type, nullptr);
  }
  gl.bind_buffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.delete_buffers(1, &staging);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "writing the texture failed",
               &result);
  return result;
}

void release_texture(Device device, BackendTexture texture) {
  const Current current(device);
  TextureState held;
  if (find_texture(device, texture) == nullptr ||
      !textures.release(texture.id, &held)) {
    return;
  }
  if (current.ok()) current.gl().delete_textures(1, &held.name);
}

// ---------------------------------------------------------------------------
// Pipelines.

Result<BackendPipeline> create_pipeline(Device device,
                                        const PipelineBuild& build) {
  // The layer has resolved and checked the overrides; the generator
  // substitutes them (workgroup size included) into the text.
  shader::Arena arena;
  const shader::GlslResult glsl = shader::generate_glsl(
      *build.module, build.entry, shader::GlslDialect::kEs310, build.constants,
      arena);
  if (!glsl.ok()) {
    Result<BackendPipeline> result;
    result.status = Status::kInvalidShader;
    const std::string_view message = glsl.diagnostic.message();
    char text[shader::Diagnostic::kCapacity + 1] = {};
    std::memcpy(
        text, message.data(),
        message.size() < sizeof text - 1 ? message.size() : sizeof text - 1);
    result.reason.append("GLSL ES 3.10: ").append(text);
    result.line = glsl.diagnostic.line();
    result.column = glsl.diagnostic.column();
    return result;
  }
  const Current current(device);
  if (!current.ok()) return current.failure<BackendPipeline>();
  const char* sources[] = {glsl.text.data()};
  const GLint lengths[] = {static_cast<GLint>(glsl.text.size())};
  Reason why;
  const GLuint program = build_program(current.gl(), sources, lengths, 1, &why);
  if (program == 0) {
    return failure<BackendPipeline>(Status::kInvalidShader, why.c_str());
  }
  return publish(pipelines, PipelineState{device.id, program},
                 BackendPipeline{}, "OpenGL ES pipeline",
                 [&] { current.gl().delete_program(program); });
}

void release_pipeline(Device device, BackendPipeline pipeline) {
  const Current current(device);
  PipelineState held;
  if (find_pipeline(device, pipeline) == nullptr ||
      !pipelines.release(pipeline.id, &held)) {
    return;
  }
  if (current.ok()) current.gl().delete_program(held.program);
}

// ---------------------------------------------------------------------------
// Commands.

// Makes a shader's writes visible to everything after it: later
// dispatches (storage, uniform, texture and image reads, indirect counts),
// copies, uploads and the host's reads.
void after_shader_writes(const GlFunctions& gl) {
  gl.memory_barrier(GL_ALL_BARRIER_BITS);
}

// Binds one resource of a dispatch where the program expects it. False when
// the resource is not a live object of the device.
bool bind_resource(const Current& current, Device device,
                   const BoundResource& resource) {
  const GlFunctions& gl = current.gl();
  switch (resource.gl_class) {
    case shader::GlBindingClass::kShaderStorageBuffer:
    case shader::GlBindingClass::kUniformBuffer: {
      const BufferState* buffer = find_buffer(device, resource.buffer);
      if (buffer == nullptr) return false;
      const GLenum target =
          resource.gl_class == shader::GlBindingClass::kUniformBuffer
              ? GL_UNIFORM_BUFFER
              : GL_SHADER_STORAGE_BUFFER;
      gl.bind_buffer_range(target, resource.gl_binding, buffer->name,
                           static_cast<GLintptr>(resource.offset),
                           static_cast<GLsizeiptr>(resource.size));
      return true;
    }
    case shader::GlBindingClass::kTextureUnit: {
      const TextureState* texture = find_texture(device, resource.texture);
      if (texture == nullptr) return false;
      gl.active_texture(GL_TEXTURE0 + resource.gl_binding);
      gl.bind_texture(GL_TEXTURE_2D, texture->name);
      return true;
    }
    case shader::GlBindingClass::kImageUnit: {
      const TextureState* texture = find_texture(device, resource.texture);
      if (texture == nullptr) return false;
      gl.bind_image_texture(resource.gl_binding, texture->name, 0, GL_FALSE, 0,
                            GL_WRITE_ONLY,
                            gl_format(resource.format).internal_format);
      return true;
    }
  }
  return false;
}

// The three workgroup counts of an indirect dispatch, read as the dispatch
// runs: a count above the limit means the dispatch runs nothing, and GL
// leaves such a count undefined, so it must not reach the driver.
Outcome read_indirect_counts(const Current& current, Device device,
                             const DispatchCommand& dispatch,
                             std::uint32_t counts[3]) {
  const BufferState* indirect = find_buffer(device, dispatch.indirect);
  if (indirect == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "the indirect buffer is not live");
  }
  unsigned char bytes[12] = {};
  const Outcome read = read_mapped(
      current, indirect->name, dispatch.indirect_offset, bytes, sizeof bytes);
  if (!read.ok()) return read;
  for (std::size_t i = 0; i < 3; ++i) {
    const unsigned char* b = bytes + 4 * i;
    counts[i] = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  }
  return Outcome{};
}

Outcome run_dispatch(const Current& current, Device device,
                     const CommandList& list, const DispatchCommand& dispatch,
                     bool indirect) {
  const GlFunctions& gl = current.gl();
  std::uint32_t counts[3] = {dispatch.workgroups[0], dispatch.workgroups[1],
                             dispatch.workgroups[2]};
  if (indirect) {
    const Outcome read =
        read_indirect_counts(current, device, dispatch, counts);
    if (!read.ok()) return read;
    for (const std::uint32_t count : counts) {
      if (count > kLimits.max_compute_workgroups_per_dimension) {
        return Outcome{};
      }
    }
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return Outcome{};

  const PipelineState* pipeline = find_pipeline(device, dispatch.pipeline);
  if (pipeline == nullptr) {
    return failure<void>(Status::kExecutionFailed, "the pipeline is not live");
  }
  gl.use_program(pipeline->program);
  const std::span<const BoundResource> resources =
      list.resources.subspan(dispatch.first_resource, dispatch.resource_count);
  for (const BoundResource& resource : resources) {
    if (!bind_resource(current, device, resource)) {
      Outcome result = failure<void>(Status::kExecutionFailed, "binding ");
      result.reason.append_int(resource.group)
          .append(":")
          .append_int(resource.binding)
          .append(" names an object that is not live");
      return result;
    }
  }
  if (indirect) {
    // The counts were read above; the driver reads the same bytes.
    const BufferState* buffer = find_buffer(device, dispatch.indirect);
    gl.bind_buffer(GL_DISPATCH_INDIRECT_BUFFER, buffer->name);
    gl.dispatch_compute_indirect(
        static_cast<GLintptr>(dispatch.indirect_offset));
  } else {
    gl.dispatch_compute(counts[0], counts[1], counts[2]);
  }
  after_shader_writes(gl);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glDispatchCompute failed",
               &result);
  return result;
}

Outcome run_buffer_copy(const Current& current, Device device,
                        const BufferCopyCommand& copy) {
  const BufferState* source = find_buffer(device, copy.source);
  const BufferState* destination = find_buffer(device, copy.destination);
  if (source == nullptr || destination == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "a buffer of the copy is not live");
  }
  if (copy.size == 0) return Outcome{};
  const GlFunctions& gl = current.gl();
  gl.bind_buffer(GL_COPY_READ_BUFFER, source->name);
  gl.bind_buffer(GL_COPY_WRITE_BUFFER, destination->name);
  gl.copy_buffer_sub_data(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER,
                          static_cast<GLintptr>(copy.source_offset),
                          static_cast<GLintptr>(copy.destination_offset),
                          static_cast<GLsizeiptr>(copy.size));
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glCopyBufferSubData failed",
               &result);
  return result;
}

// How the float variant of the copy shader packs a texel, from the
// format's channels: four unorm8 channels into one word, or each float
// channel into a word of its own.
std::uint32_t copy_format_kind(TextureFormat format) {
  if (formats::channel_type(format) == formats::ChannelType::kUnorm) {
    return kCopyRgba8Unorm;
  }
  return formats::channel_count(format) == 4 ? kCopyRgba32Float : kCopyR32Float;
}

// Runs the copy shader (texture_copy_shader.h) over bands of rows, each
// binding only the part of the destination its rows cover.
Outcome run_texture_copy(const Current& current, Device device,
                         const TextureCopyCommand& copy) {
  const TextureState* texture = find_texture(device, copy.source);
  const BufferState* destination = find_buffer(device, copy.destination);
  if (texture == nullptr || destination == nullptr) {
    return failure<void>(Status::kExecutionFailed,
                         "the texture or the buffer of the copy is not live");
  }
  if (copy.width == 0 || copy.height == 0) return Outcome{};
  Reason why;
  const GLuint program = copy_program(
      current, !formats::has_float_channels(texture->format), &why);
  if (program == 0) {
    return failure<void>(Status::kExecutionFailed,
                         "the texture copy's shader: ", why.c_str());
  }
  const GlFunctions& gl = current.gl();
  gl.use_program(program);
  gl.active_texture(GL_TEXTURE0);
  gl.bind_texture(GL_TEXTURE_2D, texture->name);

  const std::uint32_t texel = bytes_per_texel(texture->format);
  const std::uint64_t row = std::uint64_t{copy.width} * texel;
  const std::uint64_t stride = copy.bytes_per_row;
  const std::uint64_t alignment = current.device()->storage_alignment;
  // A band of n rows spans (n - 1) * stride + row bytes, plus what the
  // offset loses to alignment.
  std::uint32_t band = copy.height;
  if (stride != 0) {
    const std::uint64_t fits = (kMaxCopySpan - row - alignment) / stride + 1;
    if (fits < band) band = static_cast<std::uint32_t>(fits);
  }
  for (std::uint32_t y = 0; y < copy.height; y += band) {
    const std::uint32_t rows = copy.height - y < band ? copy.height - y : band;
    const std::uint64_t first = copy.destination_offset + y * stride;
    const std::uint64_t base = first - first % alignment;
    const std::uint64_t end = first + (rows - 1) * stride + row;
    gl.bind_buffer_range(GL_SHADER_STORAGE_BUFFER, 0, destination->name,
                         static_cast<GLintptr>(base),
                         static_cast<GLsizeiptr>(end - base));
    gl.uniform4ui(0, copy.x, copy.y + y, copy.width, rows);
    gl.uniform4ui(1, static_cast<GLuint>((first - base) / 4),
                  static_cast<GLuint>(stride / 4), texel / 4,
                  copy_format_kind(texture->format));
    gl.dispatch_compute((copy.width + kCopyGroupSize - 1) / kCopyGroupSize,
                        (rows + kCopyGroupSize - 1) / kCopyGroupSize, 1);
  }
  after_shader_writes(gl);
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "copying the texture failed",
               &result);
  return result;
}

Outcome run_command(const Current& current, Device device,
                    const CommandList& list, const Command& command) {
  switch (command.kind) {
    case CommandKind::kDispatch:
      return run_dispatch(current, device, list, command.dispatch, false);
    case CommandKind::kDispatchIndirect:
      return run_dispatch(current, device, list, command.dispatch, true);
    case CommandKind::kCopyBufferToBuffer:
      return run_buffer_copy(current, device, command.buffer_copy);
    case CommandKind::kCopyTextureToBuffer:
      return run_texture_copy(current, device, command.texture_copy);
  }
  return failure<void>(Status::kExecutionFailed, "unknown command");
}

Outcome execute(Device device, const CommandList& list) {
  const Current current(device);
  if (!current.ok()) return current.failure<void>();
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    const Outcome step = run_command(current, device, list, list.commands[i]);
    if (!step.ok()) {
      Outcome result = failure<void>(step.status, "command ");
      result.reason.append_int(static_cast<std::int64_t>(i))
          .append(": ")
          .append(step.reason.c_str());
      return result;
    }
  }
  // The queue is synchronous: when submit returns, the work is done.
  current.gl().finish();
  Outcome result;
  gl_succeeded(current, Status::kExecutionFailed, "glFinish failed", &result);
  return result;
}

// Filled in by the registration below while the program starts, rather
// than constant-initialised: each function pointer in constant data is a
// relocation the loader applies at every start (about 13 instructions), a
// store from code about one (backend.h).
constinit BackendDescriptor descriptor{};

const BackendDescriptor& describe() {
  BackendDescriptor& d = describe_backend<kKind, adapters, devices>(
      descriptor, "opengles", "gpu::gles", request_adapter, release_adapter,
      request_device, release_device);
  d.create_buffer = create_buffer;
  d.write_buffer = write_buffer;
  d.read_buffer = read_buffer;
  d.release_buffer = release_buffer;
  d.create_texture = create_texture;
  d.write_texture = write_texture;
  d.release_texture = release_texture;
  d.create_pipeline = create_pipeline;
  d.release_pipeline = release_pipeline;
  d.execute = execute;
  return d;
}

}  // namespace

void set_gl_functions_hook(GlFunctionsHook hook) {
  gl_functions_hook.store(hook, std::memory_order_release);
}

// Runs while the program starts; it only fills the descriptor and the
// registry's slot, and loads nothing.
const Registration registration =
    register_backend_or_abort(registry(), describe());

}  // namespace gpu::gles
