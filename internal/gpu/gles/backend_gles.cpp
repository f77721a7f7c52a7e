#include "gpu/gles/backend_gles.h"

// Entry points come from the loaded library; declaring the prototypes would
// invite a call that needs libEGL.so.1 at link time.
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/shared_library.h"

namespace gpu::gles {
namespace {

constexpr BackendKind kKind = BackendKind::kOpenGlEs;

struct EglFunctions {
  PFNEGLGETERRORPROC get_error = nullptr;
  PFNEGLQUERYSTRINGPROC query_string = nullptr;
  PFNEGLGETDISPLAYPROC get_display = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bind_api = nullptr;
  PFNEGLCHOOSECONFIGPROC choose_config = nullptr;
  PFNEGLCREATECONTEXTPROC create_context = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
  PFNEGLRELEASETHREADPROC release_thread = nullptr;
  // EGL 1.5; older implementations lack it and get the default display.
  PFNEGLGETPLATFORMDISPLAYPROC get_platform_display = nullptr;
};

struct AdapterState {
  LibraryHandle library;
  EGLDisplay display = EGL_NO_DISPLAY;
  EglFunctions fn;
  char name[128] = {};
};

struct DeviceState {
  std::uint32_t adapter = 0;
  EGLContext context = EGL_NO_CONTEXT;
};

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;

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
  fn.choose_config = library.symbol<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
  fn.create_context =
      library.symbol<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
  fn.destroy_context =
      library.symbol<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  fn.release_thread =
      library.symbol<PFNEGLRELEASETHREADPROC>("eglReleaseThread");
  fn.get_platform_display =
      library.symbol<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
  const Entry required[] = {
      {"eglGetError", fn.get_error != nullptr},
      {"eglQueryString", fn.query_string != nullptr},
      {"eglGetDisplay", fn.get_display != nullptr},
      {"eglInitialize", fn.initialize != nullptr},
      {"eglTerminate", fn.terminate != nullptr},
      {"eglBindAPI", fn.bind_api != nullptr},
      {"eglChooseConfig", fn.choose_config != nullptr},
      {"eglCreateContext", fn.create_context != nullptr},
      {"eglDestroyContext", fn.destroy_context != nullptr},
      {"eglReleaseThread", fn.release_thread != nullptr},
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
  const std::uint32_t id = adapters.acquire(state);
  if (id == 0) {
    if (!display_in_use(display)) fn.terminate(display);
    state.library.close();
    return all_slots_in_use<Adapter>("OpenGL ES adapter");
  }

  AdapterResult result;
  result.handle = Adapter{kKind, id};
  return result;
}

Status get_adapter_info(Adapter adapter, AdapterInfo* info) {
  const AdapterState* state = adapters.get(adapter.id);
  if (state == nullptr) return Status::kInvalidArgument;
  info->backend = kKind;
  info->name = state->name;
  return Status::kOk;
}

void release_device(Device device) {
  DeviceState state;
  if (!devices.release(device.id, &state)) return;
  // The adapter outlives its devices: releasing it releases them first.
  const AdapterState* adapter = adapters.get(state.adapter);
  if (adapter != nullptr) {
    adapter->fn.destroy_context(adapter->display, state.context);
  }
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
  state.fn.release_thread();
  state.library.close();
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

  const std::uint32_t id = devices.acquire(DeviceState{adapter.id, context});
  if (id == 0) {
    fn.destroy_context(state->display, context);
    return all_slots_in_use<Device>("OpenGL ES device");
  }

  DeviceResult result;
  result.handle = Device{kKind, id};
  return result;
}

constexpr BackendDescriptor kDescriptor = {
    .kind = kKind,
    .name = "opengles",
    .registrant = "gpu::gles",
    .request_adapter = request_adapter,
    .get_adapter_info = get_adapter_info,
    .release_adapter = release_adapter,
    .request_device = request_device,
    .get_queue = queue_of<kKind, devices>,
    .release_device = release_device,
};

}  // namespace

// Runs while the program starts; it only fills the registry's slot and
// loads nothing.
const Registration registration =
    register_backend_or_abort(registry(), kDescriptor);

}  // namespace gpu::gles
