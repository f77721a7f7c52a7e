// The backend interface: what a backend implements, and what the layer
// (gpu.cpp and the core_*.cpp files beside it) promises it in return.
//
// Division of work. The layer owns every object the caller sees: it keeps
// a record of each buffer, texture, shader module, pipeline, bind group,
// encoder and command buffer, validates every call against WebGPU's rules
// and kLimits, parses and checks WGSL once per module, resolves overrides
// and workgroup sizes, records commands and checks them again at submit.
// A backend sees only calls that passed: a live device of its own, objects
// it created on that device, in-range offsets and sizes, matching usages
// and formats. It therefore validates nothing the layer has checked and
// keeps no usage or size bookkeeping of its own beyond what it needs to do
// the work. Its errors are the ones only it can see (a driver failure, a
// shader its compiler rejects, a pool of its own that is full).
//
// Objects. Adapters and devices are the backend's own, named by the public
// Adapter and Device handles it returns (as before compute existed). Every
// device has one queue, Queue{kind, device.id} (queue_of in
// backend_support.h); the layer relies on that to find a queue's device.
// Buffers, textures and pipelines are named to the backend by its own ids
// (BackendBuffer, BackendTexture, BackendPipeline: an id in a pool of the
// backend's, never 0 for a live object) and never by the caller's handles,
// which are the layer's. Shader modules, bind groups, encoders, passes and
// command buffers exist in the layer only.
//
// Lifetimes. The layer releases every buffer, texture and pipeline it
// created on a device, through release_*, before it calls release_device
// for that device. An adapter's release_adapter must release the adapter's
// devices, and release_device must free whatever is still alive on the
// device (the layer forgets its records of a device's objects once the
// device is gone, and never names those ids again).
//
// Threads. Calls may come from several threads at once, each about objects
// of its own device (the caller may not share a device's objects across
// threads while releasing them, gpu.h). A backend's pools are shared by all
// its devices, so they must be safe for concurrent use (HandlePool is).
// A driver may start threads of its own. The software backend may import
// no thread function (linkcheck's import allowlist has no pthread_create),
// so its device's workers look theirs up with dlsym on first use
// (software/worker_pool.h).
//
// Start-up. Registering a backend is the only work it does while the
// program starts. Every function pointer in constant data costs the loader
// a relocation at each start (about 13 instructions), so a backend with
// many entries fills a zero-initialised (constinit) descriptor from code in
// its registration's initialiser instead, where each entry is one store
// (the software backend does; its entries that live in other files are set
// by a describe_* function of that file, so that their addresses are local
// and need no GOT slot either). Loading a library (Vulkan, EGL, shaderc,
// libm) happens on request, never while the program starts.
#ifndef LINKCHECK_INTERNAL_GPU_BACKEND_H_
#define LINKCHECK_INTERNAL_GPU_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu/gpu.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace gpu {

// A backend's name for one of its objects; id 0 is none.
template <typename Tag>
struct BackendObject {
  std::uint32_t id = 0;
  constexpr explicit operator bool() const { return id != 0; }
};

using BackendBuffer = BackendObject<struct BackendBufferTag>;
using BackendTexture = BackendObject<struct BackendTextureTag>;
using BackendPipeline = BackendObject<struct BackendPipelineTag>;

// What a backend's create_pipeline gets. The module is the layer's checked
// module, which stays alive (and unchanged) until release_pipeline has
// returned for this pipeline, so a backend may keep pointers into it. The
// spans are valid during the call only: copy what is needed later.
struct PipelineBuild {
  const shader::Module* module = nullptr;
  // Index in module->entry_points; entry_point points at it.
  std::uint32_t entry = 0;
  const shader::EntryPoint* entry_point = nullptr;
  // One value per module->overrides entry, in order (resolve_overrides'
  // output): what the interpreter substitutes for kOverride expressions.
  std::span<const shader::Constant> override_values;
  // The constants as the caller gave them, already checked by
  // resolve_overrides: what generate_glsl takes.
  std::span<const shader::OverrideValue> constants;
  // The entry point's workgroup size with the overrides applied; within
  // kLimits.
  std::uint32_t workgroup_size[3] = {1, 1, 1};
};

// A host write into a texture: the rectangle (x, y, width, height) lies
// inside the texture; row r of the texels starts at data + r *
// bytes_per_row, holding width * bytes_per_texel(format) bytes in the
// format's own layout (little-endian floats and words; rgba8unorm as four
// bytes r, g, b, a).
struct TextureWrite {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const unsigned char* data = nullptr;
  std::uint32_t bytes_per_row = 0;
};

// What one binding of a dispatch is bound to. A dispatch's resources are
// in the order of its pipeline's EntryPoint::bindings (by group, then
// binding), one each; the binding's fields are repeated here so that a
// backend need not look them up.
struct BoundResource {
  shader::ResourceKind kind = shader::ResourceKind::kUniformBuffer;
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  // Where GLSL ES 3.10 binds it (ResourceBinding::gl_class, gl_binding).
  shader::GlBindingClass gl_class =
      shader::GlBindingClass::kShaderStorageBuffer;
  std::uint32_t gl_binding = 0;
  // Buffers: the buffer and the bound range, inside it, offset aligned to
  // 256, size at least the binding's min_binding_size (a multiple of 4 for
  // storage buffers). A runtime-sized array at the end of the store type
  // has (size - runtime_array_offset) / runtime_array_stride elements.
  BackendBuffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Textures: the whole texture, mip level 0. For kStorageTexture2d the
  // format is the shader's; for kTexture2d it is a float format.
  BackendTexture texture;
  TextureFormat format = TextureFormat::kRgba8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class CommandKind : std::uint8_t {
  kDispatch,
  kDispatchIndirect,
  kCopyBufferToBuffer,
  kCopyTextureToBuffer,
};

struct DispatchCommand {
  BackendPipeline pipeline;
  // kDispatch: workgroups in x, y, z, each at most
  // kLimits.max_compute_workgroups_per_dimension; any may be 0 (nothing
  // runs).
  std::uint32_t workgroups[3] = {0, 0, 0};
  // kDispatchIndirect: three little-endian u32 counts read from this
  // buffer at this offset when the dispatch runs, after the commands
  // before it; the 12 bytes lie inside the buffer, offset a multiple of 4.
  // If any count exceeds max_compute_workgroups_per_dimension the dispatch
  // runs nothing (WebGPU leaves this to the device timeline).
  BackendBuffer indirect;
  std::uint64_t indirect_offset = 0;
  // CommandList::resources[first_resource, first_resource + count).
  std::uint32_t first_resource = 0;
  std::uint32_t resource_count = 0;
};

// Both ranges inside their buffers, 4-byte aligned; never overlapping.
struct BufferCopyCommand {
  BackendBuffer source;
  std::uint64_t source_offset = 0;
  BackendBuffer destination;
  std::uint64_t destination_offset = 0;
  std::uint64_t size = 0;
};

// Texels (x, y) .. (x + width - 1, y + height - 1) of mip level 0, row r
// to destination at destination_offset + r * bytes_per_row, each row
// width * bytes_per_texel(format) bytes in the format's layout (see
// TextureWrite). bytes_per_row is a multiple of 256; every row fits.
struct TextureCopyCommand {
  BackendTexture source;
  TextureFormat format = TextureFormat::kRgba8Unorm;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  BackendBuffer destination;
  std::uint64_t destination_offset = 0;
  std::uint32_t bytes_per_row = 0;
};

// One recorded command; the member that kind names is the one that counts.
struct Command {
  CommandKind kind = CommandKind::kDispatch;
  DispatchCommand dispatch;
  BufferCopyCommand buffer_copy;
  TextureCopyCommand texture_copy;
};

// A validated command buffer. Commands run in order, and each sees every
// write of the ones before it (of this list and of earlier submissions
// and queue writes): a backend inserts whatever barrier its API needs
// between them. Every object it names is alive and belongs to the device
// the list is executed on.
struct CommandList {
  std::span<const Command> commands;
  std::span<const BoundResource> resources;
};

// What a backend offers. Function pointers rather than virtual functions: a
// descriptor needs no constructor, no vtable, and no pure-virtual handler
// from the C++ runtime gets linked in.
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
  // The options as the caller gave them; a backend that has no use for
  // them ignores them (DeviceOptions says which do).
  DeviceResult (*request_device)(Adapter adapter,
                                 const DeviceOptions& options) = nullptr;
  // Queue{kind, device.id} for a live device, else the null queue.
  Queue (*get_queue)(Device device) = nullptr;
  void (*release_device)(Device device) = nullptr;

  // Optional: a backend leaves what it does not offer null, and the
  // layer's calls that need it report kUnsupported (after validating).

  // Buffers. The descriptor passed validation; the contents start as
  // zeros. write_buffer's and read_buffer's ranges lie inside the buffer
  // (size may be 0); read_buffer sees every write and submission made
  // before it.
  Result<BackendBuffer> (*create_buffer)(
      Device device, const BufferDescriptor& descriptor) = nullptr;
  Outcome (*write_buffer)(Device device, BackendBuffer buffer,
                          std::uint64_t offset, const void* data,
                          std::size_t size) = nullptr;
  Outcome (*read_buffer)(Device device, BackendBuffer buffer,
                         std::uint64_t offset, void* data,
                         std::size_t size) = nullptr;
  void (*release_buffer)(Device device, BackendBuffer buffer) = nullptr;

  // Textures: 2D, one mip level, one sample; contents start as zeros.
  Result<BackendTexture> (*create_texture)(
      Device device, const TextureDescriptor& descriptor) = nullptr;
  Outcome (*write_texture)(Device device, BackendTexture texture,
                           const TextureWrite& write) = nullptr;
  void (*release_texture)(Device device, BackendTexture texture) = nullptr;

  // Compute. create_pipeline builds the backend's program for one entry
  // point (GLSL from shader::generate_glsl in its dialect, compiled by the
  // driver; or the interpreter's form). A program its compiler rejects is
  // a failure with the compiler's first message in the reason (status
  // kInvalidShader when it is the shader's fault, kUnavailable when a
  // library such as shaderc is missing).
  Result<BackendPipeline> (*create_pipeline)(
      Device device, const PipelineBuild& build) = nullptr;
  void (*release_pipeline)(Device device, BackendPipeline pipeline) = nullptr;
  // Runs the list to completion before returning (the layer's queue is
  // synchronous). A failure (kExecutionFailed with the reason) stops at
  // the failing command; buffers may then hold partial results.
  Outcome (*execute)(Device device, const CommandList& commands) = nullptr;
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_BACKEND_H_
