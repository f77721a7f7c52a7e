// Constant tables of the OpenGL ES backend: how each texel format is
// stored and uploaded, which driver limits a device must meet, and the
// names of GL's errors (with the two helpers that report them). All of it
// is plain numbers and inline text, so none of it costs a relocation when
// linkcheck starts.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_GL_TABLES_H_
#define LINKCHECK_INTERNAL_GPU_GLES_GL_TABLES_H_

#include <cstdint>
#include <iterator>

#include "formats/texture_formats.h"
#include "gpu/gles/gl_functions.h"
#include "gpu/gpu.h"
#include "gpu/reason.h"

namespace gpu::gles {

// A texel format as glTexStorage2D, glBindImageTexture and glTexSubImage2D
// name it: the GL columns of formats/texture_formats.h.
struct GlFormat {
  GLenum internal_format;
  GLenum format;
  GLenum type;
};

// By formats::index_of; kNone's row is never used.
inline constexpr GlFormat kGlFormats[] = {
    {GL_NONE, GL_NONE, GL_NONE},
    LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_GL)};
static_assert(std::size(kGlFormats) == formats::kFormatCount);

constexpr GlFormat gl_format(TextureFormat format) {
  return kGlFormats[formats::is_valid(format) ? formats::index_of(format) : 0];
}

// A limit the driver must reach for a device to offer kLimits (OpenGL ES
// 3.1's own minimums are lower for several: 128 invocations per workgroup,
// 4 storage blocks, 16 KiB uniform blocks). Indexed limits are read per
// dimension with glGetIntegeri_v.
struct GlLimit {
  GLenum name;
  std::int32_t index;  // -1: not indexed
  std::int64_t minimum;
  char label[48];
};

inline constexpr GlLimit kRequiredLimits[] = {
    {GL_MAX_COMPUTE_WORK_GROUP_SIZE, 0, kLimits.max_compute_workgroup_size_x,
     "GL_MAX_COMPUTE_WORK_GROUP_SIZE x"},
    {GL_MAX_COMPUTE_WORK_GROUP_SIZE, 1, kLimits.max_compute_workgroup_size_y,
     "GL_MAX_COMPUTE_WORK_GROUP_SIZE y"},
    {GL_MAX_COMPUTE_WORK_GROUP_SIZE, 2, kLimits.max_compute_workgroup_size_z,
     "GL_MAX_COMPUTE_WORK_GROUP_SIZE z"},
    {GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0,
     kLimits.max_compute_workgroups_per_dimension,
     "GL_MAX_COMPUTE_WORK_GROUP_COUNT x"},
    {GL_MAX_COMPUTE_WORK_GROUP_COUNT, 1,
     kLimits.max_compute_workgroups_per_dimension,
     "GL_MAX_COMPUTE_WORK_GROUP_COUNT y"},
    {GL_MAX_COMPUTE_WORK_GROUP_COUNT, 2,
     kLimits.max_compute_workgroups_per_dimension,
     "GL_MAX_COMPUTE_WORK_GROUP_COUNT z"},
    {GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, -1,
     kLimits.max_compute_invocations_per_workgroup,
     "GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS"},
    {GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, -1,
     kLimits.max_compute_workgroup_storage_size,
     "GL_MAX_COMPUTE_SHARED_MEMORY_SIZE"},
    // One more than WebGPU's: the loop budget's status buffer (kStatusBinding).
    {GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS, -1,
     kLimits.max_storage_buffers_per_shader_stage + 1,
     "GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS"},
    {GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, -1,
     kLimits.max_storage_buffers_per_shader_stage + 1,
     "GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS"},
    {GL_MAX_SHADER_STORAGE_BLOCK_SIZE, -1,
     static_cast<std::int64_t>(kLimits.max_storage_buffer_binding_size),
     "GL_MAX_SHADER_STORAGE_BLOCK_SIZE"},
    {GL_MAX_COMPUTE_UNIFORM_BLOCKS, -1,
     kLimits.max_uniform_buffers_per_shader_stage,
     "GL_MAX_COMPUTE_UNIFORM_BLOCKS"},
    {GL_MAX_UNIFORM_BUFFER_BINDINGS, -1,
     kLimits.max_uniform_buffers_per_shader_stage,
     "GL_MAX_UNIFORM_BUFFER_BINDINGS"},
    {GL_MAX_UNIFORM_BLOCK_SIZE, -1,
     static_cast<std::int64_t>(kLimits.max_uniform_buffer_binding_size),
     "GL_MAX_UNIFORM_BLOCK_SIZE"},
    {GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS, -1,
     kLimits.max_sampled_textures_per_shader_stage,
     "GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS"},
    {GL_MAX_COMPUTE_IMAGE_UNIFORMS, -1,
     kLimits.max_storage_textures_per_shader_stage,
     "GL_MAX_COMPUTE_IMAGE_UNIFORMS"},
    {GL_MAX_IMAGE_UNITS, -1, kLimits.max_storage_textures_per_shader_stage,
     "GL_MAX_IMAGE_UNITS"},
    {GL_MAX_TEXTURE_SIZE, -1, kLimits.max_texture_dimension_2d,
     "GL_MAX_TEXTURE_SIZE"},
};

// The offset alignments a buffer binding must keep; the layer's offsets are
// multiples of 256, which suits any alignment that divides 256.
struct GlAlignment {
  GLenum name;
  std::uint32_t layer_alignment;
  char label[48];
};

inline constexpr GlAlignment kRequiredAlignments[] = {
    {GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT,
     kLimits.min_uniform_buffer_offset_alignment,
     "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT"},
    {GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT,
     kLimits.min_storage_buffer_offset_alignment,
     "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT"},
};

// glGetError's codes run from GL_INVALID_ENUM (0x500) to
// GL_INVALID_FRAMEBUFFER_OPERATION (0x506); 0x503 and 0x504 are desktop
// GL's stack errors, which OpenGL ES does not raise.
inline constexpr GLenum kFirstGlError = GL_INVALID_ENUM;
inline constexpr char kGlErrorNames[][40] = {
    "GL_INVALID_ENUM",
    "GL_INVALID_VALUE",
    "GL_INVALID_OPERATION",
    "GL_STACK_OVERFLOW",
    "GL_STACK_UNDERFLOW",
    "GL_OUT_OF_MEMORY",
    "GL_INVALID_FRAMEBUFFER_OPERATION",
};

// The name of a glGetError code, or null for a code outside the table.
inline const char* gl_error_name(GLenum error) {
  const GLenum index = error - kFirstGlError;
  if (error < kFirstGlError ||
      index >= sizeof kGlErrorNames / sizeof kGlErrorNames[0]) {
    return nullptr;
  }
  return kGlErrorNames[index];
}

// The first error GL has recorded since the last call, or GL_NO_ERROR; the
// rest are read away so that they are not blamed on a later call. GL keeps
// at most one flag per kind, so a few reads empty it.
inline GLenum take_gl_error(const GlFunctions& gl) {
  const GLenum first = gl.get_error();
  if (first == GL_NO_ERROR) return first;
  for (int i = 0; i < 8 && gl.get_error() != GL_NO_ERROR; ++i) {
  }
  return first;
}

inline void append_gl_error(Reason& reason, GLenum error) {
  if (const char* name = gl_error_name(error)) {
    reason.append(name);
  } else {
    reason.append("GL error ").append_hex(error);
  }
}

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_GL_TABLES_H_
