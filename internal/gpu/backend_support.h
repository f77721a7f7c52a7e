// What the backends, and the dispatch in gpu.cpp, build their answers from:
// failed results with their reasons, publishing a new object in its handle
// pool, and the entries every backend's descriptor fills the same way
// (adapter info, the queue of a device for backends that give each device
// one queue).
#ifndef LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_
#define LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_

#include <cstdint>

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

// Mesa's lavapipe and llvmpipe count a dispatch's workgroups in one 32-bit
// integer (x * y * z, not each dimension), so a larger total wraps and runs
// only the remainder while reporting success. Backends on such drivers
// refuse it instead: a dispatch must run whole or fail.
inline constexpr std::uint64_t kMaxWorkgroupsPerDispatch = 0xffffffffu;

// Fails (kExecutionFailed) when counts[0] * counts[1] * counts[2] exceeds
// kMaxWorkgroupsPerDispatch; each count is at most 65535, so the product
// fits in 64 bits.
inline Outcome check_workgroup_total(const std::uint32_t counts[3]) {
  const std::uint64_t total =
      std::uint64_t{counts[0]} * counts[1] * std::uint64_t{counts[2]};
  if (total <= kMaxWorkgroupsPerDispatch) return Outcome{};
  Outcome result = failure<void>(Status::kExecutionFailed, "dispatch of ");
  result.reason.append_int(static_cast<std::int64_t>(total))
      .append(" workgroups exceeds what this device runs at once (2^32 - 1)");
  return result;
}

// Loop back-edges one invocation may take over all its loops, on every
// backend. Mesa's lavapipe and llvmpipe silently end an invocation's loops
// after 65,535 iterations in all, so a longer loop would "succeed" with a
// wrong result there; under that limit, with room for the driver's own
// count to differ by a few, every backend stops the invocation and fails
// the submission with loop_budget_spent's reason instead.
inline constexpr std::uint32_t kLoopIterationBudget = 65000;

// The failure of a dispatch one of whose invocations spent the loop budget,
// worded alike on every backend.
inline Outcome loop_budget_spent() {
  Outcome result = failure<void>(Status::kExecutionFailed,
                                 "an invocation ran past its loop budget of ");
  result.reason.append_int(kLoopIterationBudget)
      .append(" iterations (kLoopIterationBudget)");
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

// Publishes `value`, the state of an object just created, in its handle
// pool: on success the result is `named` with the new slot's id (a Handle
// of its backend kind, or a BackendObject). When every slot is in use,
// `undo` reverses the creation (frees what `value` holds) and the result
// says which pool is full: `object` names it, e.g. "Vulkan buffer".
template <typename Handle, typename Pool, typename Value, typename Undo>
Result<Handle> publish(Pool& pool, const Value& value, Handle named,
                       const char* object, Undo undo) {
  const std::uint32_t id = pool.acquire(value);
  if (id == 0) {
    undo();
    return all_slots_in_use<Handle>(object);
  }
  Result<Handle> result;
  result.handle = named;
  result.handle.id = id;
  return result;
}

// As publish, for an object whose creation leaves nothing to undo.
template <typename Handle, typename Pool, typename Value>
Result<Handle> publish(Pool& pool, const Value& value, Handle named,
                       const char* object) {
  return publish(pool, value, named, object, [] {});
}

// BackendDescriptor::get_adapter_info for a backend of kind `kKind` that
// keeps its adapters in the HandlePool `adapters`, each state with a
// `name` (a member, or a static one when every adapter has the same).
template <BackendKind kKind, auto& adapters>
Status adapter_info_of(Adapter adapter, AdapterInfo* info) {
  const auto* state = adapters.get(adapter.id);
  if (state == nullptr) return Status::kInvalidArgument;
  info->backend = kKind;
  info->name = state->name;
  return Status::kOk;
}

// BackendDescriptor::get_queue for a backend of kind `kKind` that keeps its
// devices in the HandlePool `devices` and gives each device one queue: the
// device's id names its queue as well. Null for a device that is not live.
template <BackendKind kKind, auto& devices>
Queue queue_of(Device device) {
  if (devices.get(device.id) == nullptr) return Queue{};
  return Queue{kKind, device.id};
}

// The part of a backend's descriptor that every backend fills the same
// way: its identity, its adapters' and devices' entries, and
// get_adapter_info and get_queue from its pools (adapter_info_of,
// queue_of). The backend adds its optional entries to the descriptor
// returned. Called from the backend's registration while the program
// starts: each entry is a store (backend.h says why the descriptor is not
// constant-initialised).
template <BackendKind kKind, auto& adapters, auto& devices>
BackendDescriptor& describe_backend(
    BackendDescriptor& d, const char* name, const char* registrant,
    AdapterResult (*request_adapter)(const AdapterOptions& options),
    void (*release_adapter)(Adapter adapter),
    DeviceResult (*request_device)(Adapter adapter,
                                   const DeviceOptions& options),
    void (*release_device)(Device device)) {
  d.kind = kKind;
  d.name = name;
  d.registrant = registrant;
  d.request_adapter = request_adapter;
  d.get_adapter_info = adapter_info_of<kKind, adapters>;
  d.release_adapter = release_adapter;
  d.request_device = request_device;
  d.get_queue = queue_of<kKind, devices>;
  d.release_device = release_device;
  return d;
}

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_BACKEND_SUPPORT_H_
