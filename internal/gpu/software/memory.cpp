/*
 * Keeps buffers and textures as zeroed blocks of host memory, each recorded in a handle pool
 * together with the id of its device. The create functions allocate a block and publish it; reads
 * and writes look the handle up and copy bytes directly; the release functions take the entry out
 * of the pool and free its block. describe_memory installs these functions in the backend's
 * descriptor, and release_memory_of sweeps both pools for what one device still holds. Offsets and
 * extents are not checked here, so callers must pass ranges that fit.
 */
#include "gpu/software/memory.h"

#include <cstdlib>
#include <cstring>

#include "gpu/backend_support.h"

namespace gpu::software {

constinit HandlePool<BufferState, kMaxBuffers> buffers;
constinit HandlePool<TextureState, kMaxTextures> textures;

namespace {

Result<BackendBuffer> create_buffer(Device device,
                                    const BufferDescriptor& descriptor) {
  // Zeroed like a fresh WebGPU buffer; a zero-sized buffer holds no memory.
  unsigned char* memory = nullptr;
  // For size 0 the pointer stays null, and that is a valid buffer rather than a failed allocation.
  // Code that uses `memory` has to allow for it.
  if (descriptor.size != 0) {
    memory = static_cast<unsigned char*>(
        std::calloc(static_cast<std::size_t>(descriptor.size), 1));
    if (memory == nullptr) {
      return failure<BackendBuffer>(Status::kOutOfResources,
                                    "host memory exhausted");
    }
  }
  // The lambda gives publish a way to free the block, since no handle refers to it until the state
  // is in the pool.
  return publish(buffers, BufferState{device.id, descriptor.size, memory},
                 BackendBuffer{}, "software buffer",
                 [memory] { std::free(memory); });
}

Outcome write_buffer(Device, BackendBuffer buffer, std::uint64_t offset,
                     const void* data, std::size_t size) {
  const BufferState* state = buffers.get(buffer.id);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "no such software buffer");
  }
  // Host memory: the write is complete when the call returns, which is the
  // ordering read_buffer promises.
  if (size != 0) std::memcpy(state->memory + offset, data, size);
  return Outcome{};
}

Outcome read_buffer(Device, BackendBuffer buffer, std::uint64_t offset,
                    void* data, std::size_t size) {
  const BufferState* state = buffers.get(buffer.id);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "no such software buffer");
  }
  // A zero-sized buffer has null memory, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (size != 0) std::memcpy(data, state->memory + offset, size);
  return Outcome{};
}

Result<BackendTexture> create_texture(Device device,
                                      const TextureDescriptor& descriptor) {
  // The width is widened first so that the product is computed in std::size_t: 65536 by 65536
  // texels would wrap to 0 in 32 bits.
  const std::size_t bytes = std::size_t{descriptor.width} * descriptor.height *
                            bytes_per_texel(descriptor.format);
  auto* texels = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (texels == nullptr) {
    return failure<BackendTexture>(Status::kOutOfResources,
                                   "host memory exhausted");
  }
  return publish(textures,
                 TextureState{device.id, descriptor.width, descriptor.height,
                              descriptor.format, texels},
                 BackendTexture{}, "software texture",
                 [texels] { std::free(texels); });
}

Outcome write_texture(Device, BackendTexture texture,
                      const TextureWrite& write) {
  const TextureState* state = textures.get(texture.id);
  if (state == nullptr) {
    return failure<void>(Status::kInvalidArgument, "no such software texture");
  }
  const std::size_t texel = bytes_per_texel(state->format);
  const std::size_t row = std::size_t{write.width} * texel;
  for (std::uint32_t r = 0; r < write.height; ++r) {
    // Rows are packed in the texture but bytes_per_row apart in the source, so they are copied one
    // by one and any source padding is skipped. With 4-byte texels, a texture 4 wide and a write
    // at x 1, y 2, the first row lands at byte (2 * 4 + 1) * 4 = 36.
    std::memcpy(state->texels +
                    (std::size_t{write.y + r} * state->width + write.x) * texel,
                write.data + std::size_t{r} * write.bytes_per_row, row);
  }
  return Outcome{};
}

void release_buffer(Device, BackendBuffer buffer) {
  BufferState state;
  // The block is freed only if the pool gave up an entry for this id, using the pointer handed
  // back in `state`.
  if (buffers.release(buffer.id, &state)) std::free(state.memory);
}

void release_texture(Device, BackendTexture texture) {
  TextureState state;
  if (textures.release(texture.id, &state)) std::free(state.texels);
}

}  // namespace

void describe_memory(BackendDescriptor& d) {
  d.create_buffer = create_buffer;
  d.write_buffer = write_buffer;
  d.read_buffer = read_buffer;
  d.release_buffer = release_buffer;
  d.create_texture = create_texture;
  d.write_texture = write_texture;
  d.release_texture = release_texture;
}

void release_memory_of(Device device) {
  buffers.for_each([&](std::uint32_t id, const BufferState& state) {
    if (state.device == device.id) release_buffer(device, BackendBuffer{id});
  });
  textures.for_each([&](std::uint32_t id, const TextureState& state) {
    if (state.device == device.id) {
      release_texture(device, BackendTexture{id});
    }
  });
}

}  // namespace gpu::software
