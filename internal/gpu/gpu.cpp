#include "gpu/gpu.h"

#include "gpu/backend_support.h"
#include "gpu/registry.h"

namespace gpu {
namespace {

template <typename Handle>
Result<Handle> not_registered() {
  return failure<Handle>(Status::kNotRegistered,
                         "no backend of this kind is linked in");
}

const BackendDescriptor* backend_of(BackendKind kind) {
  return registry().find(kind);
}

}  // namespace

AdapterResult request_adapter(BackendKind kind, const AdapterOptions& options) {
  const BackendDescriptor* backend = backend_of(kind);
  if (backend == nullptr) {
    return not_registered<Adapter>();
  }
  return backend->request_adapter(options);
}

Status get_adapter_info(Adapter adapter, AdapterInfo* info) {
  if (info == nullptr) return Status::kInvalidArgument;
  const BackendDescriptor* backend = backend_of(adapter.backend);
  if (backend == nullptr) return Status::kNotRegistered;
  return backend->get_adapter_info(adapter, info);
}

DeviceResult request_device(Adapter adapter) {
  const BackendDescriptor* backend = backend_of(adapter.backend);
  if (backend == nullptr) {
    return not_registered<Device>();
  }
  return backend->request_device(adapter);
}

Queue get_queue(Device device) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) return Queue{};
  return backend->get_queue(device);
}

BufferResult create_buffer(Device device, const BufferDescriptor& descriptor) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) {
    return not_registered<Buffer>();
  }
  if (backend->create_buffer == nullptr) {
    return failure<Buffer>(Status::kUnsupported, "the backend has no buffers");
  }
  return backend->create_buffer(device, descriptor);
}

Status write_buffer(Queue queue, Buffer buffer, std::uint64_t offset,
                    const void* data, std::size_t size) {
  // A queue can only write buffers of its own backend; ids of different
  // backends live in different pools and must never be mixed.
  if (queue.backend != buffer.backend) return Status::kInvalidArgument;
  const BackendDescriptor* backend = backend_of(queue.backend);
  if (backend == nullptr) return Status::kNotRegistered;
  if (backend->write_buffer == nullptr) return Status::kUnsupported;
  return backend->write_buffer(queue, buffer, offset, data, size);
}

Status read_buffer(Buffer buffer, std::uint64_t offset, void* data,
                   std::size_t size) {
  const BackendDescriptor* backend = backend_of(buffer.backend);
  if (backend == nullptr) return Status::kNotRegistered;
  if (backend->read_buffer == nullptr) return Status::kUnsupported;
  return backend->read_buffer(buffer, offset, data, size);
}

void release(Buffer buffer) {
  const BackendDescriptor* backend = backend_of(buffer.backend);
  if (backend != nullptr && backend->release_buffer != nullptr) {
    backend->release_buffer(buffer);
  }
}

void release(Device device) {
  if (const BackendDescriptor* backend = backend_of(device.backend)) {
    backend->release_device(device);
  }
}

void release(Adapter adapter) {
  if (const BackendDescriptor* backend = backend_of(adapter.backend)) {
    backend->release_adapter(adapter);
  }
}

}  // namespace gpu
