/*
 * Holds the object pools and the code that tears them down when a device goes. Both teardown entry
 * points build a test for doomed records and pass it to one routine, which empties the pools in a
 * fixed order, frees what each record owns and, unless the backend has already done so, releases
 * the backend objects. Pipelines and modules give up their shared module by reference count, so
 * either may go first.
 */
#include "gpu/core_records.h"

#include <cstdlib>
#include <memory>

#include "gpu/backend_support.h"
#include "gpu/registry.h"

namespace gpu::core {

constinit HandlePool<BufferRecord, kMaxBuffers> buffers;
constinit HandlePool<TextureRecord, kMaxTextures> textures;
constinit HandlePool<ModuleRecord, kMaxModules> modules;
constinit HandlePool<PipelineRecord, kMaxPipelines> pipelines;
constinit HandlePool<BindGroupRecord, kMaxBindGroups> bind_groups;
constinit HandlePool<EncoderRecord, kMaxEncoders> encoders;
constinit HandlePool<PassRecord, kMaxPasses> passes;
constinit HandlePool<CommandBufferRecord, kMaxCommandBuffers> command_buffers;

Recording* make_recording() {
  void* memory = std::calloc(1, sizeof(Recording));
  if (memory == nullptr) return nullptr;
  // The block comes from calloc, so it must end in free_recording, not delete.
  return std::construct_at(static_cast<Recording*>(memory));
}

void free_recording(Recording* recording) {
  if (recording == nullptr) return;
  // std::free runs no destructors, so each array gives up its storage here first.
  recording->commands.reset();
  recording->resources.reset();
  recording->uses.reset();
  std::free(recording);
}

const BackendDescriptor* backend_of(BackendKind kind) {
  return registry().find(kind);
}

bool is_live(const BackendDescriptor& backend, Device device) {
  // A device counts as live while its backend still returns a queue carrying the device's own id.
  return device && backend.get_queue(device).id == device.id;
}

bool same_device(Device a, Device b) {
  // Ids are compared together with the backend: id 3 on two backends names two devices.
  return a.backend == b.backend && a.id == b.id;
}

namespace {

// Releases every record of `pool` that `doomed(record)` selects, handing
// each released value to `finish`.
template <typename Pool, typename Doomed, typename Finish>
void sweep(Pool& pool, Doomed doomed, Finish finish) {
  pool.for_each([&](std::uint32_t id, const auto& record) {
    if (!doomed(record)) return;
    auto held = record;
    // Only a successful release runs finish, so a record that is already gone is not freed twice.
    if (pool.release(id, &held)) finish(held);
  });
}

template <typename Doomed>
void release_matching(const BackendDescriptor& backend, Doomed doomed,
                      bool backend_released) {
  // Commands and groups first: they only name the objects below.
  sweep(command_buffers, doomed,
        [](const CommandBufferRecord& r) { free_recording(r.recording); });
  sweep(passes, doomed, [](const PassRecord&) {});
  sweep(encoders, doomed,
        [](const EncoderRecord& r) { free_recording(r.recording); });
  sweep(bind_groups, doomed,
        [](const BindGroupRecord& r) { std::free(r.entries); });
  sweep(pipelines, doomed, [&](const PipelineRecord& r) {
    // When the backend freed its objects with the device, calling it again would release them
    // twice; the layer's own memory is still freed.
    if (!backend_released && backend.release_pipeline != nullptr) {
      backend.release_pipeline(r.device, r.object);
    }
    drop(r.shared);
  });
  sweep(modules, doomed, [](const ModuleRecord& r) { drop(r.shared); });
  sweep(textures, doomed, [&](const TextureRecord& r) {
    if (!backend_released && backend.release_texture != nullptr) {
      backend.release_texture(r.device, r.object);
    }
  });
  sweep(buffers, doomed, [&](const BufferRecord& r) {
    if (!backend_released && backend.release_buffer != nullptr) {
      backend.release_buffer(r.device, r.object);
    }
  });
}

}  // namespace

void release_objects_of(const BackendDescriptor& backend, Device device,
                        bool backend_released) {
  release_matching(
      backend,
      [device](const auto& record) {
        return same_device(record.device, device);
      },
      backend_released);
}

void forget_objects_of_dead_devices(const BackendDescriptor& backend) {
  release_matching(
      backend,
      [&backend](const auto& record) {
        // Liveness is asked only for this backend's own devices, so records of other backends
        // stay.
        return record.device.backend == backend.kind &&
               !is_live(backend, record.device);
      },
      /*backend_released=*/true);
}

Outcome invalid(const char* what, const char* detail) {
  return failure<void>(Status::kInvalidArgument, what, detail);
}

}  // namespace gpu::core
