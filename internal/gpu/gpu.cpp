// Adapters, devices, buffers and textures: validated here, done by the
// backend (gpu/backend.h says who does what).
#include "gpu/gpu.h"

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/core_records.h"
#include "gpu/registry.h"

namespace gpu {
namespace {

using core::backend_of;
using core::find;
using core::invalid;
using core::is_live;

// Handle is whatever the caller's result carries: Adapter or Device for requests, void where only
// an Outcome is returned. One template thus gives each entry point the same status and text when
// backend_of finds no descriptor.
template <typename Handle>
Result<Handle> not_registered() {
  return failure<Handle>(Status::kNotRegistered,
                         "no backend of this kind is linked in");
}

// The reason is built in pieces because the backend's name is known only at run time; with what as
// "buffers" it ends in "backend has no buffers".
template <typename Handle>
Result<Handle> unsupported(const BackendDescriptor& backend, const char* what) {
  Result<Handle> result =
      failure<Handle>(Status::kUnsupported, "the ", backend.name);
  result.reason.append(" backend has no ").append(what);
  return result;
}

// Counterpart of core::invalid for calls whose result carries a handle; that handle stays null on
// failure.
template <typename Handle>
Result<Handle> invalid_result(const char* what, const char* detail = nullptr) {
  return failure<Handle>(Status::kInvalidArgument, what, detail);
}

// Tests offset first and then subtracts, so offset + size is never computed and cannot wrap. With
// limit 16, offset 12 and size 8 fail because 8 > 4, and a size near 2^64 fails the same way. An
// empty range at offset == limit passes.
bool in_range(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// The device of a queue: each device has one queue with the device's id
// (backend.h).
Device device_of(Queue queue) { return Device{queue.backend, queue.id}; }

}  // namespace

AdapterResult request_adapter(BackendKind kind, const AdapterOptions& options) {
  const BackendDescriptor* backend = backend_of(kind);
  if (backend == nullptr) return not_registered<Adapter>();
  return backend->request_adapter(options);
}

// The null check precedes the registry lookup, so a null info yields kInvalidArgument even when no
// backend of that kind is registered.
Status get_adapter_info(Adapter adapter, AdapterInfo* info) {
  if (info == nullptr) return Status::kInvalidArgument;
  const BackendDescriptor* backend = backend_of(adapter.backend);
  if (backend == nullptr) return Status::kNotRegistered;
  return backend->get_adapter_info(adapter, info);
}

// Only the adapter's kind is looked at here; its id goes to the backend as given, null or stale
// ones included.
DeviceResult request_device(Adapter adapter, const DeviceOptions& options) {
  const BackendDescriptor* backend = backend_of(adapter.backend);
  if (backend == nullptr) return not_registered<Device>();
  return backend->request_device(adapter, options);
}

// There is no status to return, so an unregistered kind yields the null queue (id 0).
Queue get_queue(Device device) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) return Queue{};
  return backend->get_queue(device);
}

// Validates in a fixed order (device, usage, size, backend support), creates the backend's object,
// then publishes a record under a public handle. A failed check returns before the backend has
// created anything.
BufferResult create_buffer(Device device, const BufferDescriptor& descriptor) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) return not_registered<Buffer>();
  if (!is_live(*backend, device)) {
    return invalid_result<Buffer>("create_buffer: not a live device");
  }
  const std::uint32_t usage = descriptor.usage;
  if (usage == 0 || (usage & ~buffer_usage::kAll) != 0) {
    return invalid_result<Buffer>(
        "create_buffer: usage must be a non-empty set of buffer_usage bits");
  }
  // Masks out the permitted pair and refuses whatever is left: kMapRead | kCopyDst (0x9) leaves 0,
  // while kMapRead | kCopySrc (0x5) leaves 0x4. kMapRead | kMapWrite is refused here too, so it
  // never reaches the next test.
  if ((usage & buffer_usage::kMapRead) != 0 &&
      (usage & ~(buffer_usage::kMapRead | buffer_usage::kCopyDst)) != 0) {
    return invalid_result<Buffer>(
        "create_buffer: kMapRead combines only with kCopyDst");
  }
  if ((usage & buffer_usage::kMapWrite) != 0 &&
      (usage & ~(buffer_usage::kMapWrite | buffer_usage::kCopySrc)) != 0) {
    return invalid_result<Buffer>(
        "create_buffer: kMapWrite combines only with kCopySrc");
  }
  // Size 0 is accepted, and so is exactly 256 MiB (268435456 bytes).
  if (descriptor.size > kLimits.max_buffer_size) {
    BufferResult result =
        invalid_result<Buffer>("create_buffer: size above the limit of ");
    result.reason.append_int(static_cast<std::int64_t>(kLimits.max_buffer_size))
        .append(" bytes (maxBufferSize)");
    return result;
  }
  // A null entry in the descriptor means the backend lacks the operation. Testing it after
  // validation lets a bad argument be reported as such on every backend.
  if (backend->create_buffer == nullptr) {
    return unsupported<Buffer>(*backend, "buffers");
  }
  // made.handle is the backend's own object, not the public handle. Its failure is rebuilt as a
  // BufferResult because the two result types differ.
  const Result<BackendBuffer> made = backend->create_buffer(device, descriptor);
  if (!made.ok()) return failure<Buffer>(made.status, made.reason.c_str());
  // Until a record holds made.handle, nothing else can release it, so publish is handed a callback
  // that gives it back to the backend.
  return publish(
      core::buffers,
      core::BufferRecord{device, made.handle, descriptor.size, usage},
      Buffer{device.backend}, "buffer",
      [&] { backend->release_buffer(device, made.handle); });
}

Outcome write_buffer(Queue queue, Buffer buffer, std::uint64_t offset,
                     const void* data, std::size_t size) {
  const BackendDescriptor* backend = backend_of(queue.backend);
  if (backend == nullptr) return not_registered<void>();
  const Device device = device_of(queue);
  if (!is_live(*backend, device)) {
    return invalid("write_buffer: not a live queue");
  }
  // The record is read below without a lock in this function; that relies on the rule in gpu.h
  // that no thread releases an object another still uses.
  const core::BufferRecord* record = find(core::buffers, buffer);
  if (record == nullptr) {
    return invalid("write_buffer: not a live buffer of this backend");
  }
  // find matches the backend only, and one backend may have several devices open.
  if (!core::same_device(record->device, device)) {
    return invalid("write_buffer: the buffer belongs to another device");
  }
  if ((record->usage & buffer_usage::kCopyDst) == 0) {
    return invalid("write_buffer: the buffer lacks usage kCopyDst");
  }
  if (offset % kCopyBufferAlignment != 0 || size % kCopyBufferAlignment != 0) {
    return invalid("write_buffer: offset and size must be multiples of 4");
  }
  if (!in_range(offset, size, record->size)) {
    return invalid("write_buffer: the range lies outside the buffer");
  }
  // A zero-size write may pass null data, and still goes on to the backend.
  if (size != 0 && data == nullptr) return invalid("write_buffer: no data");
  if (backend->write_buffer == nullptr) {
    return unsupported<void>(*backend, "buffer writes");
  }
  return backend->write_buffer(device, record->object, offset, data, size);
}

// There is no queue argument: the backend comes from the handle and the device from the record.
// Liveness of the device needs no check of its own, since releasing a device also releases its
// buffers.
Outcome read_buffer(Buffer buffer, std::uint64_t offset, void* data,
                    std::size_t size) {
  const BackendDescriptor* backend = backend_of(buffer.backend);
  if (backend == nullptr) return not_registered<void>();
  const core::BufferRecord* record = find(core::buffers, buffer);
  if (record == nullptr) {
    return invalid("read_buffer: not a live buffer of this backend");
  }
  if ((record->usage & buffer_usage::kMapRead) == 0) {
    return invalid("read_buffer: the buffer lacks usage kMapRead");
  }
  // Unlike write_buffer, any byte offset and size inside the buffer will do.
  if (!in_range(offset, size, record->size)) {
    return invalid("read_buffer: the range lies outside the buffer");
  }
  if (size != 0 && data == nullptr) return invalid("read_buffer: no storage");
  if (backend->read_buffer == nullptr) {
    return unsupported<void>(*backend, "buffer reads");
  }
  return backend->read_buffer(record->device, record->object, offset, data,
                              size);
}

TextureResult create_texture(Device device,
                             const TextureDescriptor& descriptor) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) return not_registered<Texture>();
  if (!is_live(*backend, device)) {
    return invalid_result<Texture>("create_texture: not a live device");
  }
  const std::uint32_t usage = descriptor.usage;
  if (usage == 0 || (usage & ~texture_usage::kAll) != 0) {
    return invalid_result<Texture>(
        "create_texture: usage must be a non-empty set of texture_usage bits");
  }
  // Must come before usages_allowed and to_string, which are asked about this format below.
  if (!formats::is_valid(descriptor.format)) {
    return invalid_result<Texture>("create_texture: unknown format");
  }
  if ((usage & ~formats::usages_allowed(descriptor.format)) != 0) {
    TextureResult result =
        invalid_result<Texture>("create_texture: a usage the format ");
    result.reason.append(to_string(descriptor.format))
        .append(" does not allow");
    return result;
  }
  const std::uint32_t limit = kLimits.max_texture_dimension_2d;
  if (descriptor.width == 0 || descriptor.height == 0 ||
      descriptor.width > limit || descriptor.height > limit) {
    TextureResult result = invalid_result<Texture>(
        "create_texture: width and height must be 1 to ");
    result.reason.append_int(limit).append(" (maxTextureDimension2D)");
    return result;
  }
  if (backend->create_texture == nullptr) {
    return unsupported<Texture>(*backend, "textures");
  }
  const Result<BackendTexture> made =
      backend->create_texture(device, descriptor);
  if (!made.ok()) return failure<Texture>(made.status, made.reason.c_str());
  // The record keeps the whole descriptor, because write_texture later checks usage, extent and
  // format against it.
  return publish(core::textures,
                 core::TextureRecord{device, made.handle, descriptor},
                 Texture{device.backend}, "texture",
                 [&] { backend->release_texture(device, made.handle); });
}

Outcome write_texture(Queue queue, const TextureRegion& destination,
                      const void* data, std::size_t data_size,
                      const TexelLayout& layout, Extent2d size) {
  const BackendDescriptor* backend = backend_of(queue.backend);
  if (backend == nullptr) return not_registered<void>();
  const Device device = device_of(queue);
  if (!is_live(*backend, device)) {
    return invalid("write_texture: not a live queue");
  }
  const core::TextureRecord* record = find(core::textures, destination.texture);
  if (record == nullptr) {
    return invalid("write_texture: not a live texture of this backend");
  }
  if (!core::same_device(record->device, device)) {
    return invalid("write_texture: the texture belongs to another device");
  }
  const TextureDescriptor& t = record->descriptor;
  if ((t.usage & texture_usage::kCopyDst) == 0) {
    return invalid("write_texture: the texture lacks usage kCopyDst");
  }
  if (!in_range(destination.x, size.width, t.width) ||
      !in_range(destination.y, size.height, t.height)) {
    return invalid("write_texture: the rectangle lies outside the texture");
  }
  // An empty rectangle succeeds without looking at data or layout, but only after the handle,
  // usage and bounds checks. It also keeps height - 1 below from wrapping at height 0.
  if (size.width == 0 || size.height == 0) return Outcome{};
  const std::uint64_t row =
      std::uint64_t{size.width} * bytes_per_texel(t.format);
  // bytes_per_row matters only for stepping to a second row, so a single-row write may leave it 0.
  if (size.height > 1 && layout.bytes_per_row < row) {
    return invalid("write_texture: bytes_per_row is shorter than a row");
  }
  // The last row needs only its texels, not a full stride. For 3 x 2 texels of 4 bytes with
  // bytes_per_row 256, that is 256 * 1 + 12 = 268 bytes, not 512. The 64-bit product cannot
  // overflow, as the height is already bounded by the texture's.
  const std::uint64_t needed =
      std::uint64_t{layout.bytes_per_row} * (size.height - 1) + row;
  if (data == nullptr || !in_range(layout.offset, needed, data_size)) {
    return invalid("write_texture: the data is smaller than the layout needs");
  }
  if (backend->write_texture == nullptr) {
    return unsupported<void>(*backend, "texture writes");
  }
  TextureWrite write;
  write.x = destination.x;
  write.y = destination.y;
  write.width = size.width;
  write.height = size.height;
  // The range check above has shown that layout.offset lies within data_size, so the backend gets
  // a pointer to the first texel.
  write.data = static_cast<const unsigned char*>(data) + layout.offset;
  // One row gets its own tight length, so the backend never sees an unchecked stride such as 0.
  write.bytes_per_row =
      size.height > 1 ? layout.bytes_per_row : static_cast<std::uint32_t>(row);
  return backend->write_texture(device, record->object, write);
}

void release(Buffer buffer) {
  const BackendDescriptor* backend = backend_of(buffer.backend);
  // The table's release below takes a bare id, so this lookup of the full handle is what keeps a
  // stale or foreign handle from freeing another buffer.
  if (backend == nullptr || find(core::buffers, buffer) == nullptr) return;
  core::BufferRecord held;
  // The record leaves the table before the backend object is freed, so no later lookup can find a
  // record whose object is gone. held keeps the device and object needed for that last call.
  if (core::buffers.release(buffer.id, &held) &&
      backend->release_buffer != nullptr) {
    backend->release_buffer(held.device, held.object);
  }
}

void release(Texture texture) {
  const BackendDescriptor* backend = backend_of(texture.backend);
  if (backend == nullptr || find(core::textures, texture) == nullptr) return;
  core::TextureRecord held;
  if (core::textures.release(texture.id, &held) &&
      backend->release_texture != nullptr) {
    backend->release_texture(held.device, held.object);
  }
}

void release(Device device) {
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr || !is_live(*backend, device)) return;
  // Objects go first, while the device they are released on still exists in the backend.
  core::release_objects_of(*backend, device, /*backend_released=*/false);
  backend->release_device(device);
}

void release(Adapter adapter) {
  const BackendDescriptor* backend = backend_of(adapter.backend);
  if (backend == nullptr) return;
  // The reverse order of releasing a device: the backend drops the adapter with its devices first,
  // because the cleanup that follows picks out objects by their device being dead.
  backend->release_adapter(adapter);
  core::forget_objects_of_dead_devices(*backend);
}

}  // namespace gpu
