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
  std::uint32_t usage = 0;
  unsigned char* memory = nullptr;
};

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
constinit HandlePool<BufferState, kMaxBuffers> buffers;

bool in_range(std::uint64_t offset, std::size_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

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

void release_buffer(Buffer buffer) {
  BufferState state;
  if (buffers.release(buffer.id, &state)) std::free(state.memory);
}

void release_device(Device device) {
  if (devices.get(device.id) == nullptr) return;
  buffers.for_each([&](std::uint32_t id, const BufferState& state) {
    if (state.device == device.id) release_buffer(Buffer{kKind, id});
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

BufferResult create_buffer(Device device, const BufferDescriptor& descriptor) {
  if (devices.get(device.id) == nullptr) {
    return failure<Buffer>(Status::kInvalidArgument,
                           "not a live software device");
  }
  if (descriptor.size > kMaxBufferSize) {
    BufferResult result = failure<Buffer>(Status::kInvalidArgument,
                                          "buffer size above the limit of ");
    result.reason.append_int(static_cast<std::int64_t>(kMaxBufferSize))
        .append(" bytes");
    return result;
  }
  // Zeroed like a fresh WebGPU buffer; a zero-sized buffer holds no memory.
  unsigned char* memory = nullptr;
  if (descriptor.size != 0) {
    memory = static_cast<unsigned char*>(
        std::calloc(static_cast<std::size_t>(descriptor.size), 1));
    if (memory == nullptr) {
      return failure<Buffer>(Status::kOutOfResources, "host memory exhausted");
    }
  }
  const std::uint32_t id = buffers.acquire(
      BufferState{device.id, descriptor.size, descriptor.usage, memory});
  if (id == 0) {
    std::free(memory);
    return all_slots_in_use<Buffer>("software buffer");
  }
  BufferResult result;
  result.handle = Buffer{kKind, id};
  return result;
}

Status write_buffer(Queue queue, Buffer buffer, std::uint64_t offset,
                    const void* data, std::size_t size) {
  const BufferState* state = buffers.get(buffer.id);
  if (state == nullptr || devices.get(queue.id) == nullptr ||
      state->device != queue.id) {
    return Status::kInvalidArgument;
  }
  if ((state->usage & buffer_usage::kCopyDst) == 0) {
    return Status::kInvalidArgument;
  }
  if (!in_range(offset, size, state->size) || (size != 0 && data == nullptr)) {
    return Status::kInvalidArgument;
  }
  // Host memory: the write is complete when the call returns, which is the
  // ordering read_buffer promises.
  if (size != 0) std::memcpy(state->memory + offset, data, size);
  return Status::kOk;
}

Status read_buffer(Buffer buffer, std::uint64_t offset, void* data,
                   std::size_t size) {
  const BufferState* state = buffers.get(buffer.id);
  if (state == nullptr || (state->usage & buffer_usage::kMapRead) == 0) {
    return Status::kInvalidArgument;
  }
  if (!in_range(offset, size, state->size) || (size != 0 && data == nullptr)) {
    return Status::kInvalidArgument;
  }
  if (size != 0) std::memcpy(data, state->memory + offset, size);
  return Status::kOk;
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
};

}  // namespace

// Runs while the program starts; it only fills the registry's slot.
const Registration registration =
    register_backend_or_abort(registry(), kDescriptor);

}  // namespace gpu::software
