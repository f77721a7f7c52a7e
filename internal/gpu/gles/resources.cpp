// The OpenGL ES backend's buffers and textures: GL buffer objects and
// immutable textures, zeroed when made, written through the context and
// read by mapping.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/gl_tables.h"
#include "gpu/gles/gles_state.h"
#include "gpu/gpu.h"

namespace gpu::gles {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

void describe_resources(BackendDescriptor& d) {
  d.create_buffer = create_buffer;
  d.write_buffer = write_buffer;
  d.read_buffer = read_buffer;
  d.release_buffer = release_buffer;
  d.create_texture = create_texture;
  d.write_texture = write_texture;
  d.release_texture = release_texture;
}

}  // namespace gpu::gles
