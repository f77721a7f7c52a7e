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

// Filled in by the registration below while the program starts, rather
// than constant-initialised: every function pointer in constant data is a
// relocation the loader applies at each start (about 13 instructions),
// while a store from code is one or two. backend.h says more.
constinit BackendDescriptor descriptor{};

const BackendDescriptor& describe() {
  BackendDescriptor& d = descriptor;
  d.kind = kKind;
  d.name = "software";
  d.registrant = "gpu::software";
  d.request_adapter = request_adapter;
  d.get_adapter_info = get_adapter_info;
  d.release_adapter = release_adapter;
  d.request_device = request_device;
  d.get_queue = queue_of<kKind, devices>;
  d.release_device = release_device;
  describe_memory(d);
  describe_compute(d);
  return d;
}

}  // namespace

// Runs while the program starts; it only fills the descriptor and the
// registry's slot.
const Registration registration =
    register_backend_or_abort(registry(), describe());

}  // namespace gpu::software
