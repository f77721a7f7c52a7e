// The software backend's memory: buffers and textures in host memory,
// shared by the backend's descriptor (backend_software.cpp) and its
// dispatch (compute.cpp).
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_MEMORY_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_MEMORY_H_

#include <cstddef>
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/software/backend_software.h"

namespace gpu::software {

struct BufferState {
  std::uint32_t device = 0;
  std::uint64_t size = 0;
  unsigned char* memory = nullptr;
};

// Texels row after row, each in its format's layout (backend.h).
struct TextureState {
  std::uint32_t device = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureFormat format = TextureFormat::kRgba8Unorm;
  unsigned char* texels = nullptr;
};

extern constinit HandlePool<BufferState, kMaxBuffers> buffers;
extern constinit HandlePool<TextureState, kMaxTextures> textures;

// Sets the descriptor's buffer and texture entries (backend.h). The layer
// has validated every argument they get: what is left is the host memory.
void describe_memory(BackendDescriptor& descriptor);

// Frees every buffer and texture still held for `device`.
void release_memory_of(Device device);

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_MEMORY_H_
