// Compiling the backend's compute programs, and what a driver's refusal
// says: its first log line, which names the line and the error.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_GL_PROGRAM_H_
#define LINKCHECK_INTERNAL_GPU_GLES_GL_PROGRAM_H_

#include <cstddef>

#include "gpu/gles/gl_functions.h"
#include "gpu/gles/gl_tables.h"
#include "gpu/reason.h"

namespace gpu::gles {

// Copies the first non-empty line of a driver's log into `reason`.
inline void append_first_line(Reason& reason, const char* log,
                              std::size_t length) {
  std::size_t begin = 0;
  while (begin < length &&
         (log[begin] == '\n' || log[begin] == '\r' || log[begin] == ' ')) {
    ++begin;
  }
  char line[Reason::kCapacity] = {};
  std::size_t n = 0;
  for (std::size_t i = begin; i < length && log[i] != '\0' && log[i] != '\n' &&
                              log[i] != '\r' && n + 1 < sizeof line;
       ++i) {
    line[n++] = log[i];
  }
  line[n] = '\0';
  reason.append(n != 0 ? line : "(the driver gave no log)");
}

// Compiles and links a compute program from `sources`, concatenated. On
// failure returns 0 and says why, with the driver's first log line.
inline GLuint build_program(const GlFunctions& gl, const char* const* sources,
                            const GLint* lengths, GLsizei count, Reason* why) {
  char log[512] = {};
  GLsizei log_length = 0;
  const GLuint shader = gl.create_shader(GL_COMPUTE_SHADER);
  if (shader == 0) {
    why->append("glCreateShader(GL_COMPUTE_SHADER) failed: ");
    append_gl_error(*why, take_gl_error(gl));
    return 0;
  }
  gl.shader_source(shader, count, sources, lengths);
  gl.compile_shader(shader);
  GLint compiled = GL_FALSE;
  gl.get_shaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    gl.get_shader_info_log(shader, sizeof log, &log_length, log);
    gl.delete_shader(shader);
    why->append("the driver rejects the GLSL: ");
    append_first_line(*why, log, static_cast<std::size_t>(log_length));
    return 0;
  }
  const GLuint program = gl.create_program();
  gl.attach_shader(program, shader);
  gl.link_program(program);
  // The program keeps what it linked; the shader object can go.
  gl.delete_shader(shader);
  GLint linked = GL_FALSE;
  gl.get_programiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    gl.get_program_info_log(program, sizeof log, &log_length, log);
    gl.delete_program(program);
    why->append("the driver does not link the GLSL: ");
    append_first_line(*why, log, static_cast<std::size_t>(log_length));
    return 0;
  }
  return program;
}

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_GL_PROGRAM_H_
