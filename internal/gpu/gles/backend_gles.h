// The OpenGL ES backend, reached through EGL. It does not link EGL or GLES:
// requesting an adapter loads EGL (libEGL.so.1 unless
// AdapterOptions::library names another) and initialises a display; any
// failure on the way is a kUnavailable result with a reason, never a crash
// and never a message. Nothing is loaded while the program starts; the
// backend only registers itself under BackendKind::kOpenGlEs then.
//
// An adapter is an initialised EGL display, headless where the EGL
// implementation can do that, with the OpenGL ES entry points resolved
// through eglGetProcAddress (libGLESv2 is never linked either). A device is
// an OpenGL ES 3.1 context on it, the level the shader translator's GLSL
// targets, and is refused (kUnavailable, naming the limit) when its driver
// offers less than the layer's kLimits. Buffers are GL buffer objects,
// textures immutable GL textures, pipelines compute programs built from
// the translator's GLSL ES 3.10; a submission runs with a full memory
// barrier after every shader and ends with glFinish. A texture-to-buffer
// copy is a small compute shader of the backend's own
// (texture_copy_shader.h). OpenGL ES cannot stop a dispatch once it runs:
// a shader that never ends holds its submission (and its device) for good,
// where the software backend fails it at its instruction budget.
//
// Threads: a context is current on one thread at a time, so every call
// takes its device's lock, makes the context current on the calling thread
// and, before returning, restores whatever that thread had current.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_BACKEND_GLES_H_
#define LINKCHECK_INTERNAL_GPU_GLES_BACKEND_GLES_H_

#include <cstddef>

#include "gpu/registry.h"

namespace gpu::gles {

inline constexpr const char* kDefaultLibrary = "libEGL.so.1";
inline constexpr int kContextMajorVersion = 3;
inline constexpr int kContextMinorVersion = 1;
inline constexpr std::size_t kMaxAdapters = 4;
inline constexpr std::size_t kMaxDevices = 8;
// Objects of all devices together; the layer's own pools hold as many.
inline constexpr std::size_t kMaxBuffers = 255;
inline constexpr std::size_t kMaxTextures = 128;
inline constexpr std::size_t kMaxPipelines = 64;

// The outcome of this backend's start-up registration.
extern const Registration registration;

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_BACKEND_GLES_H_
