// What the backends, and the dispatch in gpu.cpp, build their answers from:
// failed results with their reasons, and the queue of a device for backends
// that give each device one queue.
#ifndef LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_
#define LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_

#include "gpu/backend.h"
#include "gpu/gpu.h"

namespace gpu {

// A result of `status` without a handle, whose reason is `what` followed by
// `detail` (either may be null).
template <typename Handle>
Result<Handle> failure(Status status, const char* what,
                       const char* detail = nullptr) {
  Result<Handle> result;
  result.status = status;
  result.reason.append(what).append(detail);
  return result;
}

// The backend cannot run here (Status::kUnavailable).
template <typename Handle>
Result<Handle> unavailable(const char* what, const char* detail = nullptr) {
  return failure<Handle>(Status::kUnavailable, what, detail);
}

// The backend's fixed pool of `object`s (e.g. "Vulkan device") is full.
template <typename Handle>
Result<Handle> all_slots_in_use(const char* object) {
  Result<Handle> result =
      failure<Handle>(Status::kOutOfResources, "every ", object);
  result.reason.append(" slot is in use");
  return result;
}

// BackendDescriptor::get_queue for a backend of kind `kKind` that keeps its
// devices in the HandlePool `devices` and gives each device one queue: the
// device's id names its queue as well. Null for a device that is not live.
template <BackendKind kKind, auto& devices>
Queue queue_of(Device device) {
  if (devices.get(device.id) == nullptr) return Queue{};
  return Queue{kKind, device.id};
}

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_
