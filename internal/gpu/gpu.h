// A small GPU abstraction in the manner of WebGPU.
//
// A backend (software, Vulkan, OpenGL ES) describes itself with a
// BackendDescriptor and registers it under its kind (see gpu/registry.h).
// Callers ask for an adapter of a kind, open a device on it, take the
// device's queue and create buffers; the free functions below look the
// backend up by the handle's kind and forward to it.
//
// Handles are small values: a backend kind and an id into that backend's
// fixed pool. A zero id is the null handle. Releasing a handle invalidates
// it; a released or foreign handle is rejected, not dereferenced. Releasing
// an adapter releases its devices, and releasing a device releases its
// buffers.
//
// Nothing here allocates with operator new or throws: the layer is linked
// into programs that carry no C++ exception runtime. Handles may be created
// and used from several threads, but an object must not be released while
// another thread still uses it or anything it owns.
#ifndef LINKCHECK_INTERNAL_GPU_GPU_H_
#define LINKCHECK_INTERNAL_GPU_GPU_H_

#include <cstddef>
#include <cstdint>

#include "gpu/reason.h"

namespace gpu {

// Values are registry indices: keep them dense and below kBackendKindCount.
enum class BackendKind : std::uint8_t {
  kSoftware = 0,
  kVulkan = 1,
  kOpenGlEs = 2,
};
inline constexpr std::size_t kBackendKindCount = 3;

constexpr std::size_t index_of(BackendKind kind) {
  return static_cast<std::size_t>(kind);
}

constexpr bool is_valid(BackendKind kind) {
  return index_of(kind) < kBackendKindCount;
}

constexpr const char* to_string(BackendKind kind) {
  switch (kind) {
    case BackendKind::kSoftware:
      return "software";
    case BackendKind::kVulkan:
      return "vulkan";
    case BackendKind::kOpenGlEs:
      return "opengles";
  }
  return "unknown";
}

enum class Status : std::uint8_t {
  kOk,
  // The backend cannot run here: its library, an entry point or a driver is
  // missing, or the driver refused to initialise. The result's reason says
  // which.
  kUnavailable,
  // No backend of the handle's or request's kind is linked in.
  kNotRegistered,
  // A null, released or foreign handle, a range outside a buffer, or a
  // buffer without the usage the operation needs.
  kInvalidArgument,
  // A backend's fixed pool is full or host memory ran out.
  kOutOfResources,
  // The backend does not offer the operation.
  kUnsupported,
};

constexpr const char* to_string(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kUnavailable:
      return "unavailable";
    case Status::kNotRegistered:
      return "not registered";
    case Status::kInvalidArgument:
      return "invalid argument";
    case Status::kOutOfResources:
      return "out of resources";
    case Status::kUnsupported:
      return "unsupported";
  }
  return "unknown";
}

// A handle names an object by its backend and an id within that backend; id
// 0 is no object. Each object kind is its own type, so that a device cannot
// be passed where a buffer is meant.
template <typename Tag>
struct Handle {
  BackendKind backend = BackendKind::kSoftware;
  std::uint32_t id = 0;
  constexpr explicit operator bool() const { return id != 0; }
};

using Adapter = Handle<struct AdapterTag>;
using Device = Handle<struct DeviceTag>;
// Every device has exactly one queue; it lives and dies with its device.
using Queue = Handle<struct QueueTag>;
using Buffer = Handle<struct BufferTag>;

template <typename Object>
struct Result {
  Status status = Status::kOk;
  Object handle{};
  Reason reason;
  constexpr bool ok() const { return status == Status::kOk; }
};

using AdapterResult = Result<Adapter>;
using DeviceResult = Result<Device>;
using BufferResult = Result<Buffer>;

struct AdapterOptions {
  // The shared library a backend loads to reach its driver; null means the
  // backend's own default (its soname). Backends that load nothing ignore it.
  const char* library = nullptr;
};

struct AdapterInfo {
  BackendKind backend = BackendKind::kSoftware;
  // The adapter's name as its driver reports it; valid until the adapter is
  // released.
  const char* name = "";
};

// Bit values follow WebGPU's GPUBufferUsage.
namespace buffer_usage {
inline constexpr std::uint32_t kMapRead = 0x0001;
inline constexpr std::uint32_t kMapWrite = 0x0002;
inline constexpr std::uint32_t kCopySrc = 0x0004;
inline constexpr std::uint32_t kCopyDst = 0x0008;
inline constexpr std::uint32_t kUniform = 0x0040;
inline constexpr std::uint32_t kStorage = 0x0080;
}  // namespace buffer_usage

// WebGPU's default maxBufferSize limit.
inline constexpr std::uint64_t kMaxBufferSize = 256ull << 20;

struct BufferDescriptor {
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
};

// What a backend offers. Function pointers rather than virtual functions: a
// descriptor is constant data, needs no constructor, and no pure-virtual
// handler from the C++ runtime gets linked in.
struct BackendDescriptor {
  BackendKind kind = BackendKind::kSoftware;
  // The backend's short name, e.g. "vulkan".
  const char* name = nullptr;
  // The unit that registers the descriptor, e.g. "gpu::vulkan"; named when
  // two registrations claim the same kind.
  const char* registrant = nullptr;

  // Required.
  AdapterResult (*request_adapter)(const AdapterOptions& options) = nullptr;
  Status (*get_adapter_info)(Adapter adapter, AdapterInfo* info) = nullptr;
  void (*release_adapter)(Adapter adapter) = nullptr;
  DeviceResult (*request_device)(Adapter adapter) = nullptr;
  Queue (*get_queue)(Device device) = nullptr;
  void (*release_device)(Device device) = nullptr;

  // Optional: a backend without buffers leaves these null and the calls
  // below report kUnsupported.
  BufferResult (*create_buffer)(Device device,
                                const BufferDescriptor& descriptor) = nullptr;
  Status (*write_buffer)(Queue queue, Buffer buffer, std::uint64_t offset,
                         const void* data, std::size_t size) = nullptr;
  Status (*read_buffer)(Buffer buffer, std::uint64_t offset, void* data,
                        std::size_t size) = nullptr;
  void (*release_buffer)(Buffer buffer) = nullptr;
};

// Opens an adapter of `kind`. Loading a backend's library happens here, on
// request, never at start-up.
AdapterResult request_adapter(BackendKind kind,
                              const AdapterOptions& options = {});
Status get_adapter_info(Adapter adapter, AdapterInfo* info);
DeviceResult request_device(Adapter adapter);
Queue get_queue(Device device);
BufferResult create_buffer(Device device, const BufferDescriptor& descriptor);
// Copies `size` bytes from `data` into `buffer` at `offset`; the buffer needs
// kCopyDst and must belong to the queue's device.
Status write_buffer(Queue queue, Buffer buffer, std::uint64_t offset,
                    const void* data, std::size_t size);
// Copies `size` bytes of `buffer` from `offset` into `data` once all writes
// queued before it are complete; the buffer needs kMapRead.
Status read_buffer(Buffer buffer, std::uint64_t offset, void* data,
                   std::size_t size);

// Null and stale handles are ignored.
void release(Buffer buffer);
void release(Device device);
void release(Adapter adapter);

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_GPU_H_
