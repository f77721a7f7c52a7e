// The OpenGL ES 3.1 entry points the backend calls, resolved at run time.
//
// Nothing here is linked against libGLESv2: the addresses come from
// eglGetProcAddress when an adapter is opened (EGL 1.5 and
// EGL_KHR_get_all_proc_addresses make it answer for core functions too)
// and live in the adapter's state, never in constant data, so the unit adds
// no relocation and no library to linkcheck's start-up.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_GL_FUNCTIONS_H_
#define LINKCHECK_INTERNAL_GPU_GLES_GL_FUNCTIONS_H_

// The prototypes would invite a direct call, which needs libGLESv2 at link
// time.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl31.h>

#include <cstring>

namespace gpu::gles {

struct GlFunctions {
  PFNGLGETERRORPROC get_error = nullptr;
  PFNGLGETSTRINGPROC get_string = nullptr;
  PFNGLGETINTEGERVPROC get_integerv = nullptr;
  PFNGLGETINTEGERI_VPROC get_integeri_v = nullptr;
  PFNGLGETINTEGER64VPROC get_integer64v = nullptr;
  PFNGLFINISHPROC finish = nullptr;

  PFNGLGENBUFFERSPROC gen_buffers = nullptr;
  PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
  PFNGLBINDBUFFERPROC bind_buffer = nullptr;
  PFNGLBUFFERDATAPROC buffer_data = nullptr;
  PFNGLBUFFERSUBDATAPROC buffer_sub_data = nullptr;
  PFNGLMAPBUFFERRANGEPROC map_buffer_range = nullptr;
  PFNGLUNMAPBUFFERPROC unmap_buffer = nullptr;
  PFNGLCOPYBUFFERSUBDATAPROC copy_buffer_sub_data = nullptr;
  PFNGLBINDBUFFERRANGEPROC bind_buffer_range = nullptr;

  PFNGLGENTEXTURESPROC gen_textures = nullptr;
  PFNGLDELETETEXTURESPROC delete_textures = nullptr;
  PFNGLBINDTEXTUREPROC bind_texture = nullptr;
  PFNGLACTIVETEXTUREPROC active_texture = nullptr;
  PFNGLTEXSTORAGE2DPROC tex_storage_2d = nullptr;
  PFNGLTEXSUBIMAGE2DPROC tex_sub_image_2d = nullptr;
  PFNGLTEXPARAMETERIPROC tex_parameteri = nullptr;
  PFNGLPIXELSTOREIPROC pixel_storei = nullptr;
  PFNGLBINDIMAGETEXTUREPROC bind_image_texture = nullptr;

  PFNGLCREATESHADERPROC create_shader = nullptr;
  PFNGLSHADERSOURCEPROC shader_source = nullptr;
  PFNGLCOMPILESHADERPROC compile_shader = nullptr;
  PFNGLGETSHADERIVPROC get_shaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC get_shader_info_log = nullptr;
  PFNGLDELETESHADERPROC delete_shader = nullptr;
  PFNGLCREATEPROGRAMPROC create_program = nullptr;
  PFNGLATTACHSHADERPROC attach_shader = nullptr;
  PFNGLLINKPROGRAMPROC link_program = nullptr;
  PFNGLGETPROGRAMIVPROC get_programiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC get_program_info_log = nullptr;
  PFNGLDELETEPROGRAMPROC delete_program = nullptr;
  PFNGLUSEPROGRAMPROC use_program = nullptr;
  PFNGLUNIFORM4UIPROC uniform4ui = nullptr;

  PFNGLDISPATCHCOMPUTEPROC dispatch_compute = nullptr;
  PFNGLDISPATCHCOMPUTEINDIRECTPROC dispatch_compute_indirect = nullptr;
  PFNGLMEMORYBARRIERPROC memory_barrier = nullptr;
};

// Called, when set, with each new adapter's entry points before the backend
// uses them, so that a test can wrap some of them and see the calls the
// backend makes in an order no driver reports (a memory barrier after each
// dispatch, say). Null unless a test sets it; set it while no adapter is
// being opened.
using GlFunctionsHook = void (*)(GlFunctions& gl);
void set_gl_functions_hook(GlFunctionsHook hook);

// Resolves one entry point after another and remembers the first that is
// missing, so that the adapter's reason can name it.
template <typename Lookup>
class GlLoader {
 public:
  explicit GlLoader(Lookup lookup) : lookup_(lookup) {}

  template <typename Fn>
  void operator()(Fn& out, const char* name) {
    auto address = lookup_(name);
    // eglGetProcAddress returns a generic function pointer; the entry
    // point's own type is the one the header declares for it.
    static_assert(sizeof out == sizeof address);
    std::memcpy(&out, &address, sizeof out);
    if (out == nullptr && missing_ == nullptr) missing_ = name;
  }

  const char* missing() const { return missing_; }

 private:
  Lookup lookup_;
  const char* missing_ = nullptr;
};

// Fills `gl` through `lookup` (a callable taking a name and returning a
// function pointer); returns the name of the first entry point missing, or
// null when all are there.
template <typename Lookup>
const char* load_gl_functions(Lookup lookup, GlFunctions& gl) {
  GlLoader<Lookup> load(lookup);
  load(gl.get_error, "glGetError");
  load(gl.get_string, "glGetString");
  load(gl.get_integerv, "glGetIntegerv");
  load(gl.get_integeri_v, "glGetIntegeri_v");
  load(gl.get_integer64v, "glGetInteger64v");
  load(gl.finish, "glFinish");
  load(gl.gen_buffers, "glGenBuffers");
  load(gl.delete_buffers, "glDeleteBuffers");
  load(gl.bind_buffer, "glBindBuffer");
  load(gl.buffer_data, "glBufferData");
  load(gl.buffer_sub_data, "glBufferSubData");
  load(gl.map_buffer_range, "glMapBufferRange");
  load(gl.unmap_buffer, "glUnmapBuffer");
  load(gl.copy_buffer_sub_data, "glCopyBufferSubData");
  load(gl.bind_buffer_range, "glBindBufferRange");
  load(gl.gen_textures, "glGenTextures");
  load(gl.delete_textures, "glDeleteTextures");
  load(gl.bind_texture, "glBindTexture");
  load(gl.active_texture, "glActiveTexture");
  load(gl.tex_storage_2d, "glTexStorage2D");
  load(gl.tex_sub_image_2d, "glTexSubImage2D");
  load(gl.tex_parameteri, "glTexParameteri");
  load(gl.pixel_storei, "glPixelStorei");
  load(gl.bind_image_texture, "glBindImageTexture");
  load(gl.create_shader, "glCreateShader");
  load(gl.shader_source, "glShaderSource");
  load(gl.compile_shader, "glCompileShader");
  load(gl.get_shaderiv, "glGetShaderiv");
  load(gl.get_shader_info_log, "glGetShaderInfoLog");
  load(gl.delete_shader, "glDeleteShader");
  load(gl.create_program, "glCreateProgram");
  load(gl.attach_shader, "glAttachShader");
  load(gl.link_program, "glLinkProgram");
  load(gl.get_programiv, "glGetProgramiv");
  load(gl.get_program_info_log, "glGetProgramInfoLog");
  load(gl.delete_program, "glDeleteProgram");
  load(gl.use_program, "glUseProgram");
  load(gl.uniform4ui, "glUniform4ui");
  load(gl.dispatch_compute, "glDispatchCompute");
  load(gl.dispatch_compute_indirect, "glDispatchComputeIndirect");
  load(gl.memory_barrier, "glMemoryBarrier");
  return load.missing();
}

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_GL_FUNCTIONS_H_
