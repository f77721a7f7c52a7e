#include "gpu/software/backend_software.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/software/compute.h"
#include "gpu/software/memory.h"
#include "gpu/software/worker_pool.h"

namespace gpu::software {
namespace {

constexpr BackendKind kKind = BackendKind::kSoftware;

struct AdapterState {
  // Nothing else to hold: the software adapter is the host itself. The slot
  // still gives every adapter its own handle and lifetime.
  static constexpr char name[] = "software (host memory)";
  bool unused = false;
};

struct DeviceState {
  std::uint32_t adapter = 0;
  // The device's worker threads (none started until a dispatch asks);
  // freed, its threads joined, with the device.
  WorkerPool* pool = nullptr;
};

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;
AdapterResult request_adapter(const AdapterOptions&) {
  return publish(adapters, AdapterState{}, Adapter{kKind}, "software adapter");
}

void release_device(Device device) {
  if (devices.get(device.id) == nullptr) return;
  // The layer releases the device's objects first; these are what an
  // adapter's release leaves.
  release_pipelines_of(device);
  release_memory_of(device);
  DeviceState held;
  if (devices.release(device.id, &held)) WorkerPool::destroy(held.pool);
}

void release_adapter(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) return;
  devices.for_each([&](std::uint32_t id, const DeviceState& state) {
    if (state.adapter == adapter.id) release_device(Device{kKind, id});
  });
  adapters.release(adapter.id);
}

DeviceResult request_device(Adapter adapter, const DeviceOptions& options) {
  if (adapters.get(adapter.id) == nullptr) {
    return failure<Device>(Status::kInvalidArgument,
                           "not a live software adapter");
  }
  WorkerPool* pool = WorkerPool::create(worker_count(options));
  if (pool == nullptr) {
    return failure<Device>(Status::kOutOfResources, "host memory exhausted");
  }
  return publish(devices, DeviceState{adapter.id, pool}, Device{kKind},
                 "software device", [pool] { WorkerPool::destroy(pool); });
}

// Filled in by the registration below while the program starts, rather
// than constant-initialised: every function pointer in constant data is a
// relocation the loader applies at each start (about 13 instructions),
// while a store from code is one or two. backend.h says more.
constinit BackendDescriptor descriptor{};

const BackendDescriptor& describe() {
  BackendDescriptor& d = describe_backend<kKind, adapters, devices>(
      descriptor, "software", "gpu::software", request_adapter, release_adapter,
      request_device, release_device);
  describe_memory(d);
  describe_compute(d);
  return d;
}

}  // namespace

std::uint32_t worker_count(const DeviceOptions& options) {
  static_assert(kMaxCpuThreads <= kMaxWorkers);
  if (options.cpu_threads == 0) {
    const std::uint32_t cpus = available_cpus();
    return cpus < kDefaultCpuThreadLimit ? cpus : kDefaultCpuThreadLimit;
  }
  return options.cpu_threads < kMaxCpuThreads ? options.cpu_threads
                                              : kMaxCpuThreads;
}

Workers device_workers(Device device) {
  const DeviceState* state = devices.get(device.id);
  if (state == nullptr || state->pool == nullptr) return Workers{};
  return state->pool->workers();
}

// Runs while the program starts; it only fills the descriptor and the
// registry's slot.
const Registration registration =
    register_backend_or_abort(registry(), describe());

}  // namespace gpu::software
