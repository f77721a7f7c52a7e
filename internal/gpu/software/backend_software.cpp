#include "gpu/software/backend_software.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"

namespace gpu::software {
namespace {

constexpr BackendKind kKind = BackendKind::kSoftware;

struct AdapterState {
  // Nothing to hold: the software adapter is the host itself. The slot still
  // gives every adapter its own handle and lifetime.
  bool unused = false;
};

struct DeviceState {
  std::uint32_t adapter = 0;
};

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

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
constinit HandlePool<BufferState, kMaxBuffers> buffers;
constinit HandlePool<TextureState, kMaxTextures> textures;

AdapterResult request_adapter(const AdapterOptions&) {
  const std::uint32_t id = adapters.acquire(AdapterState{});
  if (id == 0) return all_slots_in_use<Adapter>("software adapter");
  AdapterResult result;
  result.handle = Adapter{kKind, id};
  return result;
}

Status get_adapter_info(Adapter adapter, AdapterInfo* info) {
  if (adapters.get(adapter.id) == nullptr) return Status::kInvalidArgument;
  info->backend = kKind;
  info->name = "software (host memory)";
  return Status::kOk;
}

void release_buffer(Device, BackendBuffer buffer) {
  BufferState state;
  if (buffers.release(buffer.id, &state)) std::free(state.memory);
}

void release_texture(Device, BackendTexture texture) {
  TextureState state;
  if (textures.release(texture.id, &state)) std::free(state.texels);
}

void release_device(Device device) {
  if (devices.get(device.id) == nullptr) return;
  // The layer releases the device's objects first; these are what an
  // adapter's release leaves.
  buffers.for_each([&](std::uint32_t id, const BufferState& state) {
    if (state.device == device.id) release_buffer(device, BackendBuffer{id});
  });
  textures.for_each([&](std::uint32_t id, const TextureState& state) {
    if (state.device == device.id) {
      release_texture(device, BackendTexture{id});
    }
  });
  devices.release(device.id);
}

void release_adapter(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) return;
  devices.for_each([&](std::uint32_t id, const DeviceState& state) {
    if (state.adapter == adapter.id) release_device(Device{kKind, id});
  });
  adapters.release(adapter.id);
}

DeviceResult request_device(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) {
    return failure<Device>(Status::kInvalidArgument,
                           "not a live software adapter");
  }
  const std::uint32_t id = devices.acquire(DeviceState{adapter.id});
  if (id == 0) return all_slots_in_use<Device>("software device");
  DeviceResult result;
  result.handle = Device{kKind, id};
  return result;
}

// The layer has validated every argument (backend.h): what is left is the
// host memory.
Result<BackendBuffer> create_buffer(Device device,
                                    const BufferDescriptor& descriptor) {
  // Zeroed like a fresh WebGPU buffer; a zero-sized buffer holds no memory.
  unsigned char* memory = nullptr;
  if (descriptor.size != 0) {
    memory = static_cast<unsigned char*>(
        std::calloc(static_cast<std::size_t>(descriptor.size), 1));
    if (memory == nullptr) {
      return failure<BackendBuffer>(Status::kOutOfResources,
                                    "host memory exhausted");
    }
  }
  const std::uint32_t id =
      buffers.acquire(BufferState{device.id, descriptor.size, memory});
  if (id == 0) {
    std::free(memory);
    return all_slots_in_use<BackendBuffer>("software buffer");
  }
  Result<BackendBuffer> result;
  result.handle = BackendBuffer{id};
  return result;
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
  if (size != 0) std::memcpy(data, state->memory + offset, size);
  return Outcome{};
}

Result<BackendTexture> create_texture(Device device,
                                      const TextureDescriptor& descriptor) {
  const std::size_t bytes = std::size_t{descriptor.width} * descriptor.height *
                            bytes_per_texel(descriptor.format);
  auto* texels = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (texels == nullptr) {
    return failure<BackendTexture>(Status::kOutOfResources,
                                   "host memory exhausted");
  }
  const std::uint32_t id = textures.acquire(
      TextureState{device.id, descriptor.width, descriptor.height,
                   descriptor.format, texels});
  if (id == 0) {
    std::free(texels);
    return all_slots_in_use<BackendTexture>("software texture");
  }
  Result<BackendTexture> result;
  result.handle = BackendTexture{id};
  return result;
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
    std::memcpy(state->texels +
                    (std::size_t{write.y + r} * state->width + write.x) * texel,
                write.data + std::size_t{r} * write.bytes_per_row, row);
  }
  return Outcome{};
}

constexpr BackendDescriptor kDescriptor = {
    .kind = kKind,
    .name = "software",
    .registrant = "gpu::software",
    .request_adapter = request_adapter,
    .get_adapter_info = get_adapter_info,
    .release_adapter = release_adapter,
    .request_device = request_device,
    .get_queue = queue_of<kKind, devices>,
    .release_device = release_device,
    .create_buffer = create_buffer,
    .write_buffer = write_buffer,
    .read_buffer = read_buffer,
    .release_buffer = release_buffer,
    .create_texture = create_texture,
    .write_texture = write_texture,
    .release_texture = release_texture,
};

}  // namespace

// Runs while the program starts; it only fills the registry's slot.
const Registration registration =
    register_backend_or_abort(registry(), kDescriptor);

}  // namespace gpu::software
