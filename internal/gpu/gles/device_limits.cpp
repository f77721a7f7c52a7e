// Whether an OpenGL ES context offers what the layer promises (kLimits).
#include <cstdint>

#include "gpu/gles/gl_tables.h"
#include "gpu/gles/gles_state.h"

namespace gpu::gles {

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

}  // namespace gpu::gles
