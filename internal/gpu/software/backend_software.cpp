#include "gpu/software/backend_software.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/software/compute.h"
#include "gpu/software/memory.h"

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

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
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

void release_device(Device device) {
  if (devices.get(device.id) == nullptr) return;
  // The layer releases the device's objects first; these are what an
  // adapter's release leaves.
  release_pipelines_of(device);
  release_memory_of(device);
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
    .create_pipeline = create_pipeline,
    .release_pipeline = release_pipeline,
    .execute = execute,
};

}  // namespace

// Runs while the program starts; it only fills the registry's slot.
const Registration registration =
    register_backend_or_abort(registry(), kDescriptor);

}  // namespace gpu::software
