// The OpenGL ES backend's EGL side, its adapters and devices, and its
// registration; the other parts are device_limits.cpp, resources.cpp,
// pipeline.cpp and execute.cpp (gles_state.h).
#include "gpu/gles/backend_gles.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/gl_functions.h"
#include "gpu/gles/gles_state.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/shared_library.h"
#include "gpu/spin_lock.h"

namespace gpu::gles {

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
constinit DeviceRuntime runtimes[kMaxDevices];
constinit HandlePool<BufferState, kMaxBuffers> buffers;
constinit HandlePool<TextureState, kMaxTextures> textures;
constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

namespace {

constinit std::atomic<GlFunctionsHook> gl_functions_hook{nullptr};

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

}  // namespace

void append_error(Reason& reason, const EglFunctions& fn) {
  const EGLint error = fn.get_error();
  if (const char* name = error_name(error)) {
    reason.append(name);
  } else {
    reason.append("EGL error ").append_hex(static_cast<std::uint32_t>(error));
  }
}

namespace {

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

// eglInitialize does not count: one eglTerminate ends the display for
// every adapter on it. So initialising a display and publishing its adapter
// are one step, and so are releasing an adapter and terminating a display
// no live adapter holds; otherwise a release could terminate a display that
// another thread has just initialised for an adapter not yet published.
constinit SpinLock display_lock;

// Whether a live adapter still holds `display`.
bool display_in_use(EGLDisplay display) {
  bool in_use = false;
  adapters.for_each([&](std::uint32_t, const AdapterState& other) {
    in_use = in_use || other.display == display;
  });
  return in_use;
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
  const LockGuard held(display_lock);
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
  {
    const LockGuard held(display_lock);
    if (!adapters.release(adapter.id, &state)) return;
    // Only the last one out terminates (display_lock says why this is
    // under it).
    if (!display_in_use(state.display)) state.fn.terminate(state.display);
  }
  // eglReleaseThread frees the thread's EGL state, and with it releases
  // whatever context is current on the thread: leave it to a caller who
  // has a context of its own current.
  if (!thread_has_current_context(state.fn)) state.fn.release_thread();
  state.library.close();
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

// The options are the software backend's: llvmpipe picks its own threads.
DeviceResult request_device(Adapter adapter, const DeviceOptions&) {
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

// Filled in by the registration below while the program starts, rather
// than constant-initialised: each function pointer in constant data is a
// relocation the loader applies at every start (about 13 instructions), a
// store from code about one (backend.h).
constinit BackendDescriptor descriptor{};

const BackendDescriptor& describe() {
  BackendDescriptor& d = describe_backend<kKind, adapters, devices>(
      descriptor, "opengles", "gpu::gles", request_adapter, release_adapter,
      request_device, release_device);
  describe_resources(d);
  describe_pipelines(d);
  describe_execution(d);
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
