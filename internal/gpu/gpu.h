// A small GPU abstraction in the manner of WebGPU: adapters, devices and
// their queues, buffers and 2D textures, WGSL shader modules, compute
// pipelines, bind groups, command encoders with compute passes, and queue
// submission.
//
// A backend (software, Vulkan, OpenGL ES) describes itself with a
// BackendDescriptor (gpu/backend.h) and registers it under its kind (see
// gpu/registry.h). Callers ask for an adapter of a kind, open a device on
// it, take the device's queue and create objects on the device; the free
// functions below validate every call here, as WebGPU's device timeline
// does, and hand a backend only what already passed.
//
// Handles are small values: a backend kind and an id. A zero id is the null
// handle. Releasing a handle invalidates it; a released or foreign handle
// (another device's, another backend's) is rejected with a reason, never
// dereferenced. Releasing a device releases everything created on it, and
// releasing an adapter releases its devices. WebGPU's "destroy" and
// dropping the last reference are one thing here: release. An object still
// named by a command buffer may be released; submitting that command buffer
// then fails.
//
// Errors are values: every call that can fail returns a Status with a
// Reason that says which rule was broken. Nothing here allocates with
// operator new or throws: the layer is linked into programs that carry no
// C++ exception runtime.
//
// Threads: objects may be created and used from several threads, but a
// command encoder (and its compute pass) is used by one thread at a time,
// and an object must not be released while another thread still uses it or
// anything it owns. Queue operations are synchronous: when submit() or
// write_buffer() returns, the work is complete.
#ifndef LINKCHECK_INTERNAL_GPU_GPU_H_
#define LINKCHECK_INTERNAL_GPU_GPU_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/texture_formats.h"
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

// Results are values the caller must look at: a call that fails does
// nothing, so ignoring its status hides a fault.
enum class [[nodiscard]] Status : std::uint8_t{
    kOk,
    // The backend cannot run here: its library, an entry point or a driver is
    // missing, or the driver refused to initialise. The result's reason says
    // which.
    kUnavailable,
    // No backend of the handle's or request's kind is linked in.
    kNotRegistered,
    // The call breaks one of WebGPU's validation rules: a null, released or
    // foreign handle, a range outside a buffer, a missing usage, a misaligned
    // offset, a binding that does not match the shader, a limit exceeded by
    // an argument. Nothing was done.
    kInvalidArgument,
    // A backend's fixed pool is full or host memory ran out.
    kOutOfResources,
    // The backend does not offer the operation.
    kUnsupported,
    // The WGSL text does not translate, or the shader breaks a limit at
    // pipeline creation (workgroup size, workgroup storage, bindings per
    // stage). The result's line and column say where (0 when nowhere).
    kInvalidShader,
    // Submitted work did not run to completion: a shader exceeded the
    // backend's execution limit, or the driver failed. Commands before the
    // failing one took effect; the rest of the submission did not run.
    kExecutionFailed,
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
    case Status::kInvalidShader:
      return "invalid shader";
    case Status::kExecutionFailed:
      return "execution failed";
  }
  return "unknown";
}

// A handle names an object by its backend and an id; id 0 is no object.
// Each object kind is its own type, so that a device cannot be passed where
// a buffer is meant.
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
using Texture = Handle<struct TextureTag>;
using ShaderModule = Handle<struct ShaderModuleTag>;
using ComputePipeline = Handle<struct ComputePipelineTag>;
using BindGroup = Handle<struct BindGroupTag>;
using CommandEncoder = Handle<struct CommandEncoderTag>;
using ComputePass = Handle<struct ComputePassTag>;
using CommandBuffer = Handle<struct CommandBufferTag>;

// The outcome of a call that creates `Object`: its handle on success, else
// the status and the reason.
template <typename Object>
struct [[nodiscard]] Result {
  Status status = Status::kOk;
  Object handle{};
  Reason reason;
  // For kInvalidShader (and override errors at pipeline creation): where in
  // the WGSL text, 1-based; 0 when the error has no position.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  constexpr bool ok() const { return status == Status::kOk; }
};

// The outcome of a call that creates nothing.
template <>
struct [[nodiscard]] Result<void> {
  Status status = Status::kOk;
  Reason reason;
  constexpr bool ok() const { return status == Status::kOk; }
};
using Outcome = Result<void>;

using AdapterResult = Result<Adapter>;
using DeviceResult = Result<Device>;
using BufferResult = Result<Buffer>;
using TextureResult = Result<Texture>;
using ShaderModuleResult = Result<ShaderModule>;
using ComputePipelineResult = Result<ComputePipeline>;
using BindGroupResult = Result<BindGroup>;
using CommandEncoderResult = Result<CommandEncoder>;
using ComputePassResult = Result<ComputePass>;
using CommandBufferResult = Result<CommandBuffer>;

// WebGPU's default limits, which every device of every backend offers (a
// backend whose driver offers less reports itself unavailable).
struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_storage_textures_per_shader_stage = 4;
  std::uint64_t max_uniform_buffer_binding_size = 64u << 10;
  std::uint64_t max_storage_buffer_binding_size = 128u << 20;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint64_t max_buffer_size = 256u << 20;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
};
inline constexpr Limits kLimits{};

// The most resources one compute entry point can use under kLimits (8
// storage and 12 uniform buffers, 16 sampled and 4 storage textures).
inline constexpr std::uint32_t kMaxBindingsPerStage = 8 + 12 + 16 + 4;

// WebGPU's default maxBufferSize limit.
inline constexpr std::uint64_t kMaxBufferSize = kLimits.max_buffer_size;

// A buffer binding's size meaning "from the offset to the end".
inline constexpr std::uint64_t kWholeSize = ~std::uint64_t{0};
// Copies and queue writes move whole 32-bit words: offsets and sizes are
// multiples of this.
inline constexpr std::uint32_t kCopyBufferAlignment = 4;
// A texture-to-buffer copy's bytes_per_row is a multiple of this.
inline constexpr std::uint32_t kBytesPerRowAlignment = 256;

struct AdapterOptions {
  // The shared library a backend loads to reach its driver; null means the
  // backend's own default (its soname). Backends that load nothing ignore it.
  const char* library = nullptr;
};

// The most threads a software device runs a dispatch on, and the most it
// takes by default (see DeviceOptions).
inline constexpr std::uint32_t kMaxCpuThreads = 64;
inline constexpr std::uint32_t kDefaultCpuThreadLimit = 8;

// What a device is opened with. The Vulkan and OpenGL ES backends ignore
// it: their drivers (lavapipe and llvmpipe included) choose their own
// threads.
struct DeviceOptions {
  // Threads the software device spreads a dispatch's workgroups over, the
  // submitting thread among them; they start at the first dispatch that
  // can use them. 0: the CPUs this process may run on (its affinity mask),
  // at most kDefaultCpuThreadLimit, because the interpreter's dispatches
  // seldom gain from more and every open device keeps its own threads.
  // Otherwise this many, at most kMaxCpuThreads (more than the CPUs is
  // allowed: results do not depend on the count). 1 runs every dispatch on
  // the submitting thread alone.
  std::uint32_t cpu_threads = 0;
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
inline constexpr std::uint32_t kIndirect = 0x0100;
// Every bit this layer knows; a usage with any other bit is refused.
inline constexpr std::uint32_t kAll = kMapRead | kMapWrite | kCopySrc |
                                      kCopyDst | kUniform | kStorage |
                                      kIndirect;
}  // namespace buffer_usage

// As WebGPU: usage is not 0 and holds only buffer_usage bits; kMapRead
// combines only with kCopyDst, kMapWrite only with kCopySrc; size is at
// most kLimits.max_buffer_size. A new buffer reads as zeros.
struct BufferDescriptor {
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
};

// The texel formats of WGSL's storage textures that this layer supports:
// the rows of formats/texture_formats.h, the translator's formats too.
// kNone is no texture's format. Unorm formats read as normalised floats,
// one-channel formats as (r, 0, 0, 1); integer formats are not readable as
// texture_2d<f32>.
using TextureFormat = formats::TextureFormat;

// WebGPU's spelling ("rgba8unorm", ...); "unknown" for anything else.
constexpr const char* to_string(TextureFormat format) {
  const std::string_view name = formats::wgsl_name(format);
  return name.empty() ? "unknown" : name.data();
}

using formats::bytes_per_texel;

// Bit values follow WebGPU's GPUTextureUsage, as the format table's
// `allows` bits do.
namespace texture_usage {
inline constexpr std::uint32_t kCopySrc = formats::allows::kCopySrc;
inline constexpr std::uint32_t kCopyDst = formats::allows::kCopyDst;
inline constexpr std::uint32_t kTextureBinding =
    formats::allows::kTextureBinding;
inline constexpr std::uint32_t kStorageBinding =
    formats::allows::kStorageBinding;
inline constexpr std::uint32_t kAll =
    kCopySrc | kCopyDst | kTextureBinding | kStorageBinding;
}  // namespace texture_usage

// A 2D texture with one mip level and one sample. Width and height are 1 to
// kLimits.max_texture_dimension_2d; usage is not 0 and holds only
// texture_usage bits that the format allows (formats::usages_allowed). A
// new texture reads as zeros.
struct TextureDescriptor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureFormat format = TextureFormat::kRgba8Unorm;
  std::uint32_t usage = 0;
};

// WGSL source. The text need not be NUL-terminated.
struct ShaderModuleDescriptor {
  const char* code = nullptr;
  std::size_t size = 0;
};

// A pipeline-overridable constant as WebGPU passes it: key is the
// override's @id in decimal, or its name when it has no @id; value is
// converted to the override's type (bool: non-zero; integers must be whole
// and in range; f32 finite and in range).
struct ConstantEntry {
  const char* key = nullptr;
  double value = 0;
};

// The bind group layouts come from the shader, as WebGPU's layout "auto":
// see get_bind_group_layout.
struct ComputePipelineDescriptor {
  ShaderModule module;
  // Null when the module has exactly one entry point.
  const char* entry_point = nullptr;
  std::span<const ConstantEntry> constants;
};

// What a shader binding expects; WebGPU's binding layout types.
enum class BindingType : std::uint8_t {
  kUniformBuffer,          // var<uniform>; buffer usage kUniform
  kStorageBuffer,          // var<storage, read_write>; kStorage
  kReadOnlyStorageBuffer,  // var<storage, read>; kStorage
  kSampledTexture,         // texture_2d<f32>; kTextureBinding, float format
  kStorageTexture,         // texture_storage_2d<F, write>; kStorageBinding, F
};

constexpr const char* to_string(BindingType type) {
  switch (type) {
    case BindingType::kUniformBuffer:
      return "uniform buffer";
    case BindingType::kStorageBuffer:
      return "storage buffer";
    case BindingType::kReadOnlyStorageBuffer:
      return "read-only storage buffer";
    case BindingType::kSampledTexture:
      return "sampled texture";
    case BindingType::kStorageTexture:
      return "storage texture";
  }
  return "unknown";
}

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  BindingType type = BindingType::kUniformBuffer;
  // Buffers: the smallest binding size the shader accepts (SizeOf its
  // store type, a runtime-sized array counted as one element).
  std::uint64_t min_binding_size = 0;
  // Storage textures: the texel format the shader writes.
  TextureFormat format = TextureFormat::kRgba8Unorm;
};

// One group of a pipeline's auto layout: the bindings the entry point uses
// in that group, by ascending binding number.
struct BindGroupLayoutInfo {
  std::uint32_t entry_count = 0;
  BindGroupLayoutEntry entries[kMaxBindingsPerStage] = {};
};

struct ComputePipelineInfo {
  std::uint32_t workgroup_size[3] = {1, 1, 1};
  // One more than the highest group the entry point uses; 0 when it uses
  // no resources.
  std::uint32_t bind_group_count = 0;
};

// One resource of a bind group: a buffer range or a texture (exactly one).
struct BindGroupEntry {
  std::uint32_t binding = 0;
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = kWholeSize;
  Texture texture;
};

// A bind group for group `group` of `pipeline`'s auto layout. As in WebGPU
// it fits that pipeline only, at that index. Every binding of the group
// gets exactly one entry, of the matching kind, with the usage it needs,
// offsets aligned to kLimits' min_*_buffer_offset_alignment and a size of
// at least the binding's min_binding_size (and at most the limit of its
// kind; storage sizes a multiple of 4).
struct BindGroupDescriptor {
  ComputePipeline pipeline;
  std::uint32_t group = 0;
  std::span<const BindGroupEntry> entries;
};

// Texel copies: a rectangle of a texture, and the layout of its texels in a
// buffer or host memory (rows of bytes_per_row bytes from offset).
struct TextureRegion {
  Texture texture;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

struct TexelLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
};

struct Extent2d {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Opens an adapter of `kind`. Loading a backend's library happens here, on
// request, never at start-up.
AdapterResult request_adapter(BackendKind kind,
                              const AdapterOptions& options = {});
Status get_adapter_info(Adapter adapter, AdapterInfo* info);
DeviceResult request_device(Adapter adapter, const DeviceOptions& options = {});
Queue get_queue(Device device);

BufferResult create_buffer(Device device, const BufferDescriptor& descriptor);
// Copies `size` bytes from `data` into `buffer` at `offset`; the buffer needs
// kCopyDst and must belong to the queue's device; offset and size are
// multiples of kCopyBufferAlignment.
Outcome write_buffer(Queue queue, Buffer buffer, std::uint64_t offset,
                     const void* data, std::size_t size);
// Copies `size` bytes of `buffer` from `offset` into `data` once all work
// queued before it is complete; the buffer needs kMapRead.
Outcome read_buffer(Buffer buffer, std::uint64_t offset, void* data,
                    std::size_t size);

TextureResult create_texture(Device device,
                             const TextureDescriptor& descriptor);
// Writes `size` texels at `destination` from `data` (`data_size` bytes laid
// out as `layout` says; rows need not be aligned). The texture needs
// texture_usage::kCopyDst; the rectangle lies inside it.
Outcome write_texture(Queue queue, const TextureRegion& destination,
                      const void* data, std::size_t data_size,
                      const TexelLayout& layout, Extent2d size);

// Parses and checks WGSL. On a translation error the status is
// kInvalidShader, the reason is the translator's message and line/column
// say where.
ShaderModuleResult create_shader_module(
    Device device, const ShaderModuleDescriptor& descriptor);

// Resolves the overrides and the workgroup size, checks them and the
// entry point's resources against kLimits, and has the backend build its
// program. The module may be released afterwards.
ComputePipelineResult create_compute_pipeline(
    Device device, const ComputePipelineDescriptor& descriptor);
Outcome get_compute_pipeline_info(ComputePipeline pipeline,
                                  ComputePipelineInfo* info);
// Group `group` of the pipeline's auto layout (WebGPU's
// getBindGroupLayout); group must be below kLimits.max_bind_groups.
Outcome get_bind_group_layout(ComputePipeline pipeline, std::uint32_t group,
                              BindGroupLayoutInfo* info);

BindGroupResult create_bind_group(Device device,
                                  const BindGroupDescriptor& descriptor);

CommandEncoderResult create_command_encoder(Device device);
// At most one pass is open on an encoder; while it is, the encoder records
// nothing else.
ComputePassResult begin_compute_pass(CommandEncoder encoder);
Outcome set_pipeline(ComputePass pass, ComputePipeline pipeline);
// Sets the bind group for group `index`: it must have been made for the
// pipeline that is set when the next dispatch is recorded, at that index.
Outcome set_bind_group(ComputePass pass, std::uint32_t index, BindGroup group);
// Records a dispatch of x * y * z workgroups, each at most
// kLimits.max_compute_workgroups_per_dimension (0 dispatches nothing). A
// pipeline must be set and every group it uses bound with a group made for
// it; a buffer range written through one binding may not overlap another
// binding of the same dispatch.
Outcome dispatch_workgroups(ComputePass pass, std::uint32_t x,
                            std::uint32_t y = 1, std::uint32_t z = 1);
// As dispatch_workgroups, with the three u32 counts read from `indirect`
// at `offset` when the dispatch runs. The buffer needs kIndirect; offset is
// a multiple of 4 and 12 bytes fit from it. A count above the limit at run
// time dispatches nothing.
Outcome dispatch_workgroups_indirect(ComputePass pass, Buffer indirect,
                                     std::uint64_t offset);
Outcome end_compute_pass(ComputePass pass);
// Source needs kCopySrc, destination kCopyDst; offsets and size are
// multiples of kCopyBufferAlignment; the ranges lie inside the buffers and
// do not overlap when the buffers are one.
Outcome copy_buffer_to_buffer(CommandEncoder encoder, Buffer source,
                              std::uint64_t source_offset, Buffer destination,
                              std::uint64_t destination_offset,
                              std::uint64_t size);
// The texture needs texture_usage::kCopySrc and the buffer kCopyDst; the
// rectangle lies inside the texture; bytes_per_row is a multiple of
// kBytesPerRowAlignment and holds a row; the offset is a multiple of the
// texel size; every row fits in the buffer.
Outcome copy_texture_to_buffer(CommandEncoder encoder,
                               const TextureRegion& source, Buffer destination,
                               const TexelLayout& layout, Extent2d size);
// Ends recording: the encoder is released and its commands move into the
// command buffer. Fails while a pass is open.
CommandBufferResult finish(CommandEncoder encoder);
// Runs the command buffers in order and returns when they are complete.
// Each is consumed (released) whether or not the submission succeeds; a
// command buffer of another device, or one that names an object released
// since it was recorded, fails the submission before anything runs.
Outcome submit(Queue queue, std::span<const CommandBuffer> command_buffers);

// Null, stale and foreign handles are ignored.
void release(CommandBuffer command_buffer);
void release(ComputePass pass);
void release(CommandEncoder encoder);
void release(BindGroup bind_group);
void release(ComputePipeline pipeline);
void release(ShaderModule module);
void release(Texture texture);
void release(Buffer buffer);
void release(Device device);
void release(Adapter adapter);

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_GPU_H_
