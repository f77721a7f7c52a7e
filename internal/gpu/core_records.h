// The layer's records of the objects callers hold, shared by the core_*.cpp
// files that validate and forward each call.
//
// One pool per object type serves every backend; a record names its device
// (and with it its backend), so a handle whose kind differs from its
// record's device is foreign. Records are immutable once published (see
// HandlePool); what changes while an object lives (an encoder's commands,
// a module's reference count) lives in malloc'd state the record points to.
#ifndef LINKCHECK_INTERNAL_GPU_CORE_RECORDS_H_
#define LINKCHECK_INTERNAL_GPU_CORE_RECORDS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/core_array.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "shader/arena.h"
#include "shader/module.h"

namespace gpu::core {

inline constexpr std::size_t kMaxBuffers = 255;
inline constexpr std::size_t kMaxTextures = 128;
inline constexpr std::size_t kMaxModules = 64;
inline constexpr std::size_t kMaxPipelines = 64;
inline constexpr std::size_t kMaxBindGroups = 255;
inline constexpr std::size_t kMaxEncoders = 64;
inline constexpr std::size_t kMaxPasses = 64;
inline constexpr std::size_t kMaxCommandBuffers = 128;

struct BufferRecord {
  Device device;
  BackendBuffer object;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
};

struct TextureRecord {
  Device device;
  BackendTexture object;
  TextureDescriptor descriptor;
};

// A checked module and the arena it lives in, shared by the module's
// record and every pipeline made from it; freed with the last of them.
struct SharedModule {
  std::atomic<std::uint32_t> references{1};
  shader::Arena arena;
  const shader::Module* module = nullptr;
};

// Null when memory runs out; the module is still to be filled in.
SharedModule* make_shared_module();
void retain(SharedModule* shared);
void drop(SharedModule* shared);

struct ModuleRecord {
  Device device;
  SharedModule* shared = nullptr;
};

struct PipelineRecord {
  Device device;
  BackendPipeline object;
  SharedModule* shared = nullptr;
  std::uint32_t entry = 0;
  std::uint32_t workgroup_size[3] = {1, 1, 1};
  std::uint32_t bind_group_count = 0;
  // The entry point's bindings of group g are bindings()[group_first[g],
  // group_first[g] + group_count[g]).
  std::uint32_t group_first[kLimits.max_bind_groups] = {};
  std::uint32_t group_count[kLimits.max_bind_groups] = {};

  const shader::EntryPoint& entry_point() const {
    return shared->module->entry_points[entry];
  }
};

// A bind group's resource, by the layer's ids (checked again when a
// dispatch uses it: a resource may be released meanwhile).
struct GroupEntry {
  std::uint32_t buffer = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t texture = 0;
};

struct BindGroupRecord {
  Device device;
  std::uint32_t pipeline = 0;
  std::uint32_t group = 0;
  // One per binding of the group, in the pipeline's binding order; malloc'd.
  GroupEntry* entries = nullptr;
  std::uint32_t entry_count = 0;
};

// An object a recorded command names, checked again at submit.
enum class UseKind : std::uint8_t { kBuffer, kTexture, kPipeline };
struct Use {
  UseKind kind = UseKind::kBuffer;
  std::uint32_t id = 0;
};

// What an encoder records into, and what its command buffer hands on.
struct Recording {
  // A pass is open: the encoder takes nothing but the pass's commands.
  bool pass_open = false;
  // Counts the passes begun, so that a pass handle of an ended pass no
  // longer matches.
  std::uint32_t pass_serial = 0;
  // The open pass's state.
  std::uint32_t pipeline = 0;
  std::uint32_t bind_groups[kLimits.max_bind_groups] = {};
  Array<Command> commands;
  Array<BoundResource> resources;
  Array<Use> uses;
};

// Null when memory runs out.
Recording* make_recording();
void free_recording(Recording* recording);

struct EncoderRecord {
  Device device;
  Recording* recording = nullptr;
};

struct PassRecord {
  Device device;
  std::uint32_t encoder = 0;
  std::uint32_t serial = 0;
};

struct CommandBufferRecord {
  Device device;
  Recording* recording = nullptr;
};

extern constinit HandlePool<BufferRecord, kMaxBuffers> buffers;
extern constinit HandlePool<TextureRecord, kMaxTextures> textures;
extern constinit HandlePool<ModuleRecord, kMaxModules> modules;
extern constinit HandlePool<PipelineRecord, kMaxPipelines> pipelines;
extern constinit HandlePool<BindGroupRecord, kMaxBindGroups> bind_groups;
extern constinit HandlePool<EncoderRecord, kMaxEncoders> encoders;
extern constinit HandlePool<PassRecord, kMaxPasses> passes;
extern constinit HandlePool<CommandBufferRecord, kMaxCommandBuffers>
    command_buffers;

// The registered backend of `kind`, or null.
const BackendDescriptor* backend_of(BackendKind kind);

// Whether `device` is a live device of its backend.
bool is_live(const BackendDescriptor& backend, Device device);

bool same_device(Device a, Device b);

// The live record `handle` names, or null for a null, released or foreign
// handle (one whose kind is not its record's backend).
template <typename Record, std::size_t N, typename Tag>
const Record* find(const HandlePool<Record, N>& pool, Handle<Tag> handle) {
  const Record* record = pool.get(handle.id);
  if (record == nullptr || record->device.backend != handle.backend) {
    return nullptr;
  }
  return record;
}

// Releases the layer's records of `device`'s objects, and their backend
// objects through `backend` unless `backend_released` (the backend freed
// them with the device).
void release_objects_of(const BackendDescriptor& backend, Device device,
                        bool backend_released);

// After a backend released devices by itself (an adapter's): forgets the
// records of every device of `backend` that is no longer live.
void forget_objects_of_dead_devices(const BackendDescriptor& backend);

BindingType binding_type(shader::ResourceKind kind);

// The pieces of an Outcome or Result with a reason "what detail".
Outcome invalid(const char* what, const char* detail = nullptr);

}  // namespace gpu::core

#endif  // LINKCHECK_INTERNAL_GPU_CORE_RECORDS_H_
