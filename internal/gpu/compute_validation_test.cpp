// The layer's validation, one row per wrong use: the status and the part
// of the reason each must give. Validation happens before any backend is
// asked, so every row holds on every backend; the table runs on each one
// that is available here (a backend that is not is skipped, with why).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/compute_test_support.h"
#include "gpu/gpu.h"

namespace gpu {
namespace {

using compute_test::TestDevice;
using compute_test::Verdict;
using compute_test::verdict;
namespace bu = buffer_usage;
namespace tu = texture_usage;

// A uniform block, a read-only and a writable storage array.
constexpr std::string_view kScale = R"(
struct Params { scale: f32, count: u32, pad: vec2u }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<f32>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  if (id.x < params.count) { output[id.x] = input[id.x] * params.scale; }
}
)";

// Two writable arrays of one element type.
constexpr std::string_view kTwoOutputs = R"(
@group(0) @binding(0) var<storage, read_write> a: array<u32>;
@group(0) @binding(1) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(1)
fn main() { a[0] = 1u; b[0] = 2u; }
)";

// Binding 0 is sampled as f32 and binding 1 fixes its format to rgba8unorm in the source. The
// texture rows rely on both: an r32uint source is refused for its sample type, and an r32float
// destination for its format.
constexpr std::string_view kCopyTexture = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  textureStore(dst, vec2i(id.xy), textureLoad(src, vec2i(id.xy), 0));
}
)";

// What kScale binds, ready to dispatch.
struct ScaleSetup {
  // Plain handles: the struct releases nothing when it goes out of scope. The objects stay with
  // the device, so a row may release one of them itself to provoke a refusal.
  ComputePipeline pipeline;
  Buffer params;
  Buffer input;
  Buffer output;
  BindGroup group;
};

// Makes a pipeline, three buffers and a group that are valid together, so that a row can spoil one
// thing and know what is refused. Each call makes new objects, including a new pipeline from the
// same source. The buffers are given no data here.
ScaleSetup scale_setup(TestDevice& d) {
  ScaleSetup s;
  s.pipeline = d.pipeline(kScale);
  // 16 bytes is the exact size of Params: 4 for scale, 4 for count and 8 for pad, which starts at
  // offset 8. This is the minimum the BufferTooSmallForTheBinding row looks for in its reason.
  s.params = d.buffer(16, bu::kUniform | bu::kCopyDst);
  // 1024 bytes hold 256 f32 elements. Without kCopyDst this buffer cannot be filled by
  // write_buffer, so a test that needs real input binds a buffer of its own.
  s.input = d.buffer(1024, bu::kStorage);
  s.output = d.buffer(1024, bu::kStorage | bu::kCopySrc);
  BindGroupEntry e0;
  e0.binding = 0;
  e0.buffer = s.params;
  BindGroupEntry e1;
  e1.binding = 1;
  e1.buffer = s.input;
  BindGroupEntry e2;
  e2.binding = 2;
  e2.buffer = s.output;
  // The result's status is dropped here. If the group were refused, it would show up later, as an
  // unexpected outcome in whatever uses the handle.
  s.group = d.bind_group(s.pipeline, 0, {e0, e1, e2}).handle;
  return s;
}

// With the defaults the entry covers the buffer from its start to its end. With only an offset it
// covers the rest: offset 256 in a 1024-byte buffer binds bytes 256 to 1023.
BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer,
                            std::uint64_t offset = 0,
                            std::uint64_t size = kWholeSize) {
  BindGroupEntry e;
  e.binding = binding;
  e.buffer = buffer;
  e.offset = offset;
  e.size = size;
  return e;
}

BindGroupEntry texture_entry(std::uint32_t binding, Texture texture) {
  BindGroupEntry e;
  e.binding = binding;
  e.texture = texture;
  return e;
}

// kScale's group with entry `i` replaced.
Verdict scale_group_with(TestDevice& d, std::size_t i, BindGroupEntry entry) {
  // Builds a complete valid set first, so the replaced entry is the one thing that differs from a
  // group the layer accepts.
  const ScaleSetup s = scale_setup(d);
  std::vector<BindGroupEntry> entries = {buffer_entry(0, s.params),
                                         buffer_entry(1, s.input),
                                         buffer_entry(2, s.output)};
  // `i` is a position in the list, not a binding number; the two agree here because the entries
  // are listed in binding order. The new entry brings its own number, so replacing position 1 with
  // an entry for binding 7 also leaves binding 1 without one.
  entries[i] = entry;
  return verdict(d.bind_group(s.pipeline, 0, entries));
}

// A pass with `record` run on it, then finished and submitted.
Verdict in_pass(
    TestDevice& d,
    const std::function<Outcome(ComputePass, CommandEncoder)>& record) {
  // The callback gets the encoder as well as the pass, for rows that misuse the encoder while the
  // pass is open. Neither creation is checked here; a failure would reach the row as a reason it
  // does not expect.
  const CommandEncoderResult encoder = create_command_encoder(d.device());
  const ComputePassResult pass = begin_compute_pass(encoder.handle);
  // The verdict is the outcome `record` returns, so a row must return the call it expects to be
  // refused and check the earlier ones itself with EXPECT_TRUE.
  const Outcome recorded = record(pass.handle, encoder.handle);
  // The encoder is released with its pass possibly still open, and nothing recorded on it reaches
  // the queue. Rows about finish or submit therefore drive their own encoder.
  release(encoder.handle);
  return verdict(recorded);
}

// Goes through try_pipeline because TestDevice::pipeline fails the test on a refusal, which is the
// expected result here. Note that constants come before the entry point, the reverse of
// try_pipeline's order.
Verdict pipeline_of(TestDevice& d, std::string_view wgsl,
                    const std::vector<ConstantEntry>& constants = {},
                    const char* entry = nullptr) {
  return verdict(d.try_pipeline(wgsl, entry, constants));
}

// One wrong use and the refusal it must get. `name` becomes part of a GoogleTest test name, so it
// must be unique in the table and hold only letters, digits and underscores.
struct Row {
  const char* name;
  Status status;
  const char* reason;  // a part of the reason
  // Runs against an open device and returns the verdict of the one call under test. Setup calls
  // inside it may add their own EXPECT failures.
  std::function<Verdict(TestDevice&)> act;
};

// A function-local static, built on the first call, so the table is ready whenever the test
// registration below asks for its size or names. Building it only stores the lambdas; no device is
// touched until a row's `act` runs. Tests refer to rows by index, so the order must not change
// during a run.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Buffers.
      {"BufferWithoutUsage", Status::kInvalidArgument, "usage must be",
       [](TestDevice& d) {
         return verdict(create_buffer(d.device(), {16, 0}));
       }},
      {"BufferWithUnknownUsageBit", Status::kInvalidArgument, "usage must be",
       [](TestDevice& d) {
         return verdict(create_buffer(d.device(), {16, 0x8000}));
       }},
      {"MapReadWithStorage", Status::kInvalidArgument,
       "kMapRead combines only with kCopyDst",
       [](TestDevice& d) {
         return verdict(
             create_buffer(d.device(), {16, bu::kMapRead | bu::kStorage}));
       }},
      {"BufferAboveMaxBufferSize", Status::kInvalidArgument, "maxBufferSize",
       [](TestDevice& d) {
         // Adding 4 rather than 1 keeps the size a multiple of 4, so the limit is what is exceeded
         // and not an alignment.
         return verdict(create_buffer(
             d.device(), {kLimits.max_buffer_size + 4, bu::kStorage}));
       }},
      {"WriteWithoutCopyDst", Status::kInvalidArgument, "lacks usage kCopyDst",
       [](TestDevice& d) {
         const Buffer b = d.buffer(16, bu::kStorage);
         const std::uint32_t word = 1;
         return verdict(write_buffer(d.queue(), b, 0, &word, 4));
       }},
      {"WriteAtMisalignedOffset", Status::kInvalidArgument, "multiples of 4",
       [](TestDevice& d) {
         // Bytes 2 to 5 lie inside the 16-byte buffer and the usage is right, which leaves the
         // offset as the fault.
         const Buffer b = d.buffer(16, bu::kCopyDst);
         const std::uint32_t word = 1;
         return verdict(write_buffer(d.queue(), b, 2, &word, 4));
       }},
      {"WritePastTheEnd", Status::kInvalidArgument, "outside the buffer",
       [](TestDevice& d) {
         // Offset 12 and size 8 are both multiples of 4, but the write would end at byte 20 of a
         // 16-byte buffer.
         const Buffer b = d.buffer(16, bu::kCopyDst);
         const std::uint32_t words[2] = {1, 2};
         return verdict(write_buffer(d.queue(), b, 12, words, 8));
       }},
      {"ReadWithoutMapRead", Status::kInvalidArgument, "lacks usage kMapRead",
       [](TestDevice& d) {
         const Buffer b = d.buffer(16, bu::kStorage | bu::kCopySrc);
         std::uint32_t word = 0;
         return verdict(read_buffer(b, 0, &word, 4));
       }},
      {"WriteToAnotherDevicesBuffer", Status::kInvalidArgument,
       "belongs to another device",
       [](TestDevice& d) {
         // A second device of the same backend, so the handle's backend matches and only its owner
         // differs. If that device cannot be opened, the row returns kOk, which it does not
         // expect; it then fails with `why` in the message instead of passing without having
         // tested anything.
         TestDevice other;
         std::string why;
         if (!other.open(d.kind(), &why)) return Verdict{Status::kOk, why};
         const Buffer theirs = other.buffer(16, bu::kCopyDst);
         const std::uint32_t word = 1;
         // The verdict copies the reason into a std::string before `other` is destroyed, so it
         // does not depend on the second device.
         return verdict(write_buffer(d.queue(), theirs, 0, &word, 4));
       }},
      {"ForeignBackendsHandle", Status::kInvalidArgument,
       "not a live buffer of this backend",
       [](TestDevice& d) {
         // The buffer has the usage read_buffer needs. Only the local copy of the handle is
         // relabelled, to a backend that differs from the device's own: Vulkan for the software
         // backend, software for the two others.
         Buffer b = d.buffer(16, bu::kMapRead | bu::kCopyDst);
         b.backend = d.kind() == BackendKind::kSoftware
                         ? BackendKind::kVulkan
                         : BackendKind::kSoftware;
         std::uint32_t word = 0;
         return verdict(read_buffer(b, 0, &word, 4));
       }},
      {"ReleasedBuffer", Status::kInvalidArgument, "not a live buffer",
       [](TestDevice& d) {
         // The handle is a value, so `b` can still be passed after the release; the layer has to
         // notice that what it names is gone.
         const Buffer b = d.buffer(16, bu::kCopyDst);
         release(b);
         const std::uint32_t word = 1;
         return verdict(write_buffer(d.queue(), b, 0, &word, 4));
       }},
      {"BufferOfAReleasedDevice", Status::kInvalidArgument, "not a live",
       [](TestDevice& d) {
         TestDevice other;
         std::string why;
         if (!other.open(d.kind(), &why)) return Verdict{Status::kOk, why};
         const Buffer b = other.buffer(16, bu::kMapRead | bu::kCopyDst);
         // Releasing the device takes its buffers with it, though `b` was not released by itself.
         // The adapter stays until the destructor of `other` releases it, after the read below has
         // been refused.
         release(other.device());
         std::uint32_t word = 0;
         return verdict(read_buffer(b, 0, &word, 4));
       }},

      // Textures.
      {"TextureOfZeroWidth", Status::kInvalidArgument, "width and height",
       [](TestDevice& d) {
         return verdict(create_texture(
             d.device(), {0, 4, TextureFormat::kRgba8Unorm, tu::kCopyDst}));
       }},
      {"TextureAboveMaxDimension", Status::kInvalidArgument,
       "maxTextureDimension2D",
       [](TestDevice& d) {
         // One above 8192, WebGPU's default limit for a 2D texture's sides. The height is small,
         // so the width alone is at fault.
         return verdict(create_texture(
             d.device(), {8193, 4, TextureFormat::kR32Float, tu::kCopyDst}));
       }},
      {"TextureWriteOutside", Status::kInvalidArgument,
       "lies outside the texture",
       [](TestDevice& d) {
         // Origin x 2 plus width 4 reaches column 6 of a texture 4 wide. The data is sufficient,
         // two rows of 16 bytes making 32, so the size check below cannot be what refuses it.
         const Texture t =
             d.texture(4, 4, TextureFormat::kR32Uint, tu::kCopyDst);
         const std::vector<std::uint32_t> texels(8, 1);
         return verdict(write_texture(d.queue(), {t, 2, 0}, texels.data(), 32,
                                      {0, 16}, {4, 2}));
       }},
      {"TextureWriteWithTooLittleData", Status::kInvalidArgument,
       "smaller than the layout needs",
       [](TestDevice& d) {
         // Four texels of 4 bytes make a 16-byte row, so two rows need 32 bytes. Seven texels give
         // 28, one short, while the region itself fits the texture.
         const Texture t =
             d.texture(4, 4, TextureFormat::kR32Uint, tu::kCopyDst);
         const std::vector<std::uint32_t> texels(7, 1);
         return verdict(write_texture(d.queue(), {t, 0, 0}, texels.data(), 28,
                                      {0, 16}, {4, 2}));
       }},

      // Shaders and pipelines.
      {"ShaderSyntaxError", Status::kInvalidShader, "expected",
       [](TestDevice& d) {
         // The newline puts the error on the second line, so the row also checks that positions
         // are counted from 1 and refer to the source as given. The column must be past the first,
         // as the line starts correctly.
         const ShaderModuleResult m =
             d.module("@compute @workgroup_size(1)\nfn main( {}");
         EXPECT_EQ(m.line, 2u);
         EXPECT_GT(m.column, 1u);
         return verdict(m);
       }},
      {"WorkgroupWiderThanMaxX", Status::kInvalidShader,
       "maxComputeWorkgroupSizeX",
       [](TestDevice& d) {
         // 257 is one above the default limit of 256 for X. It also exceeds the 256 invocations
         // allowed per workgroup, so the row requires that the X limit is the one named.
         return pipeline_of(d, "@compute @workgroup_size(257) fn main() {}");
       }},
      {"WorkgroupDeeperThanMaxZ", Status::kInvalidShader,
       "maxComputeWorkgroupSizeZ",
       [](TestDevice& d) {
         // Z is one above its default limit of 64, while the product of 65 invocations stays under
         // 256.
         return pipeline_of(d,
                            "@compute @workgroup_size(1, 1, 65) fn main() {}");
       }},
      {"WorkgroupWithTooManyInvocations", Status::kInvalidShader,
       "maxComputeInvocationsPerWorkgroup",
       [](TestDevice& d) {
         // Each side is within its own limit, but 16 * 16 * 2 is 512 invocations, twice the
         // default of 256.
         return pipeline_of(d,
                            "@compute @workgroup_size(16, 16, 2) fn main() {}");
       }},
      {"WorkgroupTooLargeThroughAnOverride", Status::kInvalidShader,
       "maxComputeWorkgroupSizeX",
       [](TestDevice& d) {
         // The default of 64 would be accepted; the constant 512 replaces it. The limit must
         // therefore be checked with the pipeline's constants applied, not on the source alone.
         return pipeline_of(
             d,
             "override n: u32 = 64;\n@compute @workgroup_size(n) fn main() {}",
             {{"n", 512}});
       }},
      {"TooMuchWorkgroupMemory", Status::kInvalidShader,
       "maxComputeWorkgroupStorageSize",
       [](TestDevice& d) {
         // 5000 elements of 4 bytes are 20000 bytes, above the default limit of 16384. The
         // variable is used in main so that it counts towards the entry point's memory.
         return pipeline_of(d, R"(
var<workgroup> big: array<f32, 5000>;
@compute @workgroup_size(1) fn main() { big[0] = 1.0; })");
       }},
      {"TooManyStorageBuffers", Status::kInvalidShader,
       "maxStorageBuffersPerShaderStage",
       [](TestDevice& d) {
         std::string wgsl;
         std::string body;
         // Nine buffers, one more than the default limit of 8. The body writes to each of them,
         // because a binding that the entry point does not use is not part of its interface and
         // would not count.
         for (int i = 0; i < 9; ++i) {
           wgsl += "@group(0) @binding(" + std::to_string(i) +
                   ") var<storage, read_write> b" + std::to_string(i) +
                   ": array<u32>;\n";
           body += "b" + std::to_string(i) + "[0] = 1u; ";
         }
         wgsl += "@compute @workgroup_size(1) fn main() { " + body + "}";
         return pipeline_of(d, wgsl);
       }},
      {"UnknownEntryPoint", Status::kInvalidArgument,
       "no entry point called 'other'",
       [](TestDevice& d) {
         // The shader itself is valid and the wrong part is the name passed with it, hence
         // kInvalidArgument and not kInvalidShader.
         return pipeline_of(d, "@compute @workgroup_size(1) fn main() {}", {},
                            "other");
       }},
      {"UnknownOverride", Status::kInvalidArgument, "constants",
       [](TestDevice& d) {
         return pipeline_of(d, "@compute @workgroup_size(1) fn main() {}",
                            {{"missing", 1}});
       }},
      {"OverrideWithoutValue", Status::kInvalidArgument, "constants",
       [](TestDevice& d) {
         // `n` has no default and no constant is passed. Storing it in `out` makes the entry point
         // use it, so the pipeline cannot be built without a value.
         return pipeline_of(d, R"(
override n: u32;
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() { out[0] = n; })");
       }},
      {"ReleasedModule", Status::kInvalidArgument, "not a live shader module",
       [](TestDevice& d) {
         const ShaderModuleResult m =
             d.module("@compute @workgroup_size(1) fn main() {}");
         release(m.handle);
         // Calls the layer directly, since the pipeline helpers take WGSL source and offer no way
         // to pass in a module that was released.
         ComputePipelineDescriptor descriptor;
         descriptor.module = m.handle;
         return verdict(create_compute_pipeline(d.device(), descriptor));
       }},

      // Bind groups.
      {"StorageBindingWithoutStorageUsage", Status::kInvalidArgument,
       "lacks usage kStorage",
       [](TestDevice& d) {
         // 64 bytes at offset 0 meet the size and alignment rules, so the usage is the only fault.
         // The next row does the same for the uniform binding, where 64 is above the 16 bytes
         // needed.
         return scale_group_with(d, 1,
                                 buffer_entry(1, d.buffer(64, bu::kUniform)));
       }},
      {"UniformBindingWithoutUniformUsage", Status::kInvalidArgument,
       "lacks usage kUniform",
       [](TestDevice& d) {
         return scale_group_with(d, 0,
                                 buffer_entry(0, d.buffer(64, bu::kStorage)));
       }},
      {"BufferTooSmallForTheBinding", Status::kInvalidArgument,
       "the shader needs at least 16 bytes, 8",
       [](TestDevice& d) {
         // The buffer is large enough at 256 bytes; the bound range of 8 is not. The size check
         // must look at the range and not at the buffer behind it.
         return scale_group_with(
             d, 0, buffer_entry(0, d.buffer(256, bu::kUniform), 0, 8));
       }},
      {"RangePastTheBuffer", Status::kInvalidArgument, "outside the buffer",
       [](TestDevice& d) {
         return scale_group_with(
             d, 1, buffer_entry(1, d.buffer(64, bu::kStorage), 0, 128));
       }},
      {"StorageOffsetNotAligned", Status::kInvalidArgument,
       "not a multiple of 256",
       [](TestDevice& d) {
         // Bytes 4 to 67 fit easily in 1024, and 4 is a multiple of 4, so only the 256-byte
         // alignment of binding offsets is broken.
         return scale_group_with(
             d, 1, buffer_entry(1, d.buffer(1024, bu::kStorage), 4, 64));
       }},
      {"StorageSizeNotAWordMultiple", Status::kInvalidArgument, "multiple of 4",
       [](TestDevice& d) {
         // 18 bytes fit in the buffer, but the range ends in the middle of a 4-byte word.
         return scale_group_with(
             d, 2, buffer_entry(2, d.buffer(64, bu::kStorage), 0, 18));
       }},
      {"UniformAboveMaxUniformBindingSize", Status::kInvalidArgument,
       "maxUniformBufferBindingSize",
       [](TestDevice& d) {
         // 65536 + 256 = 65792 bytes, bound whole through the default size. The buffer may be this
         // large; the uniform binding may not, its default limit being 65536.
         return scale_group_with(
             d, 0, buffer_entry(0, d.buffer((64 << 10) + 256, bu::kUniform)));
       }},
      {"TextureForABufferBinding", Status::kInvalidArgument, "needs a buffer",
       [](TestDevice& d) {
         return scale_group_with(
             d, 1,
             texture_entry(1, d.texture(4, 4, TextureFormat::kR32Float,
                                        tu::kTextureBinding)));
       }},
      {"BufferForATextureBinding", Status::kInvalidArgument, "needs a texture",
       [](TestDevice& d) {
         // The destination is valid, so the buffer given for binding 0 is the one wrong entry. The
         // texture rows that follow keep the same pattern, with one of the two entries at fault.
         const ComputePipeline p = d.pipeline(kCopyTexture);
         const Texture dst =
             d.texture(8, 8, TextureFormat::kRgba8Unorm, tu::kStorageBinding);
         return verdict(
             d.bind_group(p, 0,
                          {buffer_entry(0, d.buffer(64, bu::kStorage)),
                           texture_entry(1, dst)}));
       }},
      {"StorageTextureOfAnotherFormat", Status::kInvalidArgument,
       "the shader writes format rgba8unorm, the texture is r32float",
       [](TestDevice& d) {
         // The source is valid and the destination has the right usage; only its format differs
         // from the rgba8unorm written in the shader.
         const ComputePipeline p = d.pipeline(kCopyTexture);
         const Texture src =
             d.texture(8, 8, TextureFormat::kRgba8Unorm, tu::kTextureBinding);
         const Texture dst =
             d.texture(8, 8, TextureFormat::kR32Float, tu::kStorageBinding);
         return verdict(d.bind_group(
             p, 0, {texture_entry(0, src), texture_entry(1, dst)}));
       }},
      {"SampledTextureOfAnIntegerFormat", Status::kInvalidArgument,
       "cannot read the r32uint format",
       [](TestDevice& d) {
         const ComputePipeline p = d.pipeline(kCopyTexture);
         const Texture src =
             d.texture(8, 8, TextureFormat::kR32Uint, tu::kTextureBinding);
         const Texture dst =
             d.texture(8, 8, TextureFormat::kRgba8Unorm, tu::kStorageBinding);
         return verdict(d.bind_group(
             p, 0, {texture_entry(0, src), texture_entry(1, dst)}));
       }},
      {"SampledTextureWithoutTextureBinding", Status::kInvalidArgument,
       "lacks usage kTextureBinding",
       [](TestDevice& d) {
         // The format suits the shader, so the missing usage is what must be reported.
         const ComputePipeline p = d.pipeline(kCopyTexture);
         const Texture src =
             d.texture(8, 8, TextureFormat::kRgba8Unorm, tu::kCopyDst);
         const Texture dst =
             d.texture(8, 8, TextureFormat::kRgba8Unorm, tu::kStorageBinding);
         return verdict(d.bind_group(
             p, 0, {texture_entry(0, src), texture_entry(1, dst)}));
       }},
      {"BindingTheShaderDoesNotUse", Status::kInvalidArgument,
       "0:7 is not used by the pipeline's entry point",
       [](TestDevice& d) {
         // Replacing position 1 also leaves binding 1 without an entry. The expected reason names
         // 0:7, that is group 0, binding 7, so the unused binding has to be reported ahead of the
         // missing one.
         return scale_group_with(d, 1,
                                 buffer_entry(7, d.buffer(64, bu::kStorage)));
       }},
      {"BindingWithoutEntry", Status::kInvalidArgument,
       "binding 0:2 (storage buffer): has no entry",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         return verdict(d.bind_group(
             s.pipeline, 0,
             {buffer_entry(0, s.params), buffer_entry(1, s.input)}));
       }},
      {"BindingGivenTwice", Status::kInvalidArgument, "given twice",
       [](TestDevice& d) {
         // The repeated entry is identical to the first and all three bindings are present, so the
         // duplicate is refused even though it contradicts nothing.
         const ScaleSetup s = scale_setup(d);
         return verdict(d.bind_group(
             s.pipeline, 0,
             {buffer_entry(0, s.params), buffer_entry(1, s.input),
              buffer_entry(1, s.input), buffer_entry(2, s.output)}));
       }},
      {"ReleasedBufferInABindGroup", Status::kInvalidArgument,
       "not a live buffer",
       [](TestDevice& d) {
         const Buffer b = d.buffer(64, bu::kStorage);
         release(b);
         return scale_group_with(d, 1, buffer_entry(1, b));
       }},

      // Recording and submitting.
      {"DispatchWithoutPipeline", Status::kInvalidArgument,
       "no pipeline is set",
       [](TestDevice& d) {
         // The pass is fresh and the count of 1 is within limits, so the missing pipeline is the
         // first thing the dispatch can object to.
         return in_pass(d, [](ComputePass pass, CommandEncoder) {
           return dispatch_workgroups(pass, 1);
         });
       }},
      {"DispatchWithAMissingBindGroup", Status::kInvalidArgument,
       "uses group 0, and no bind group is set there",
       [](TestDevice& d) {
         // The setup's group exists but is deliberately not set on the pass. Setting the pipeline
         // alone succeeds; the gap is found when the dispatch needs group 0.
         const ScaleSetup s = scale_setup(d);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           EXPECT_TRUE(set_pipeline(pass, s.pipeline).ok());
           return dispatch_workgroups(pass, 1);
         });
       }},
      {"BindGroupOfAnotherPipeline", Status::kInvalidArgument,
       "made for another pipeline",
       [](TestDevice& d) {
         // Both pipelines come from the same source, so their bindings look the same. A group
         // still belongs to the pipeline object it was made for. Setting it is accepted, and the
         // mismatch is reported by the dispatch, when pipeline and group are both known.
         const ScaleSetup first = scale_setup(d);
         const ScaleSetup second = scale_setup(d);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           EXPECT_TRUE(set_pipeline(pass, second.pipeline).ok());
           EXPECT_TRUE(set_bind_group(pass, 0, first.group).ok());
           return dispatch_workgroups(pass, 1);
         });
       }},
      {"TooManyWorkgroups", Status::kInvalidArgument,
       "maxComputeWorkgroupsPerDimension",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           EXPECT_TRUE(set_pipeline(pass, s.pipeline).ok());
           EXPECT_TRUE(set_bind_group(pass, 0, s.group).ok());
           // 65536 is one above the default limit of 65535. It is given for Y, with X at 1, so the
           // check cannot be satisfied by looking at X alone.
           return dispatch_workgroups(pass, 1, 65536);
         });
       }},
      {"BindGroupIndexAboveMaxBindGroups", Status::kInvalidArgument,
       "index above maxBindGroups",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           // With a default limit of 4 groups the valid indices are 0 to 3, so 4 is the first one
           // refused. This happens when the group is set, before any pipeline or dispatch.
           return set_bind_group(pass, 4, s.group);
         });
       }},
      {"IndirectBufferWithoutIndirectUsage", Status::kInvalidArgument,
       "lacks usage kIndirect",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // 12 bytes is the exact size of the three u32 workgroup counts, so the size is right and
         // the usage is not.
         const Buffer args = d.buffer(12, bu::kStorage);
         return d.dispatch_indirect(s.pipeline, {s.group}, args, 0);
       }},
      {"IndirectOffsetMisaligned", Status::kInvalidArgument,
       "offset is not a multiple of 4",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // Offset 2 plus 12 ends at byte 14 of 32, so the arguments fit and only the alignment is
         // wrong.
         const Buffer args = d.buffer(32, bu::kIndirect);
         return d.dispatch_indirect(s.pipeline, {s.group}, args, 2);
       }},
      {"IndirectArgumentsPastTheEnd", Status::kInvalidArgument,
       "12 bytes from the offset do not fit",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // Offset 8 is aligned, but 8 + 12 = 20 runs past the 16 bytes.
         const Buffer args = d.buffer(16, bu::kIndirect);
         return d.dispatch_indirect(s.pipeline, {s.group}, args, 8);
       }},
      {"IndirectBufferAlsoWrittenByTheDispatch", Status::kInvalidArgument,
       "writable storage and also read",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // The buffer has the usage for both roles, so each is valid alone. The conflict is that
         // one dispatch would read its counts from a buffer that it may also write through binding
         // 2.
         const Buffer both = d.buffer(1024, bu::kStorage | bu::kIndirect);
         const BindGroup g =
             d.bind_group(s.pipeline, 0,
                          {buffer_entry(0, s.params), buffer_entry(1, s.input),
                           buffer_entry(2, both)})
                 .handle;
         return d.dispatch_indirect(s.pipeline, {g}, both, 0);
       }},
      {"OverlappingWritableBindings", Status::kInvalidArgument,
       "two writable storage bindings of one buffer overlap",
       [](TestDevice& d) {
         const ComputePipeline p = d.pipeline(kTwoOutputs);
         // The ranges are bytes 0 to 511 and 256 to 1023, which share 256 to 511. Both offsets are
         // multiples of 256, so alignment is not at fault. The row takes its verdict from the
         // dispatch.
         const Buffer b = d.buffer(1024, bu::kStorage);
         const BindGroup g =
             d.bind_group(p, 0,
                          {buffer_entry(0, b, 0, 512), buffer_entry(1, b, 256)})
                 .handle;
         return d.dispatch(p, {g}, 1);
       }},
      {"ReleasedPipeline", Status::kInvalidArgument,
       "not a live compute pipeline",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // The pipeline is released while the group made for it is still alive; the group must not
         // make the old handle usable.
         release(s.pipeline);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           return set_pipeline(pass, s.pipeline);
         });
       }},
      {"BufferReleasedAfterRecording", Status::kInvalidArgument,
       "a buffer the command buffer uses was released",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         // Recorded by hand because the refusal has to come from submit, which in_pass does not
         // reach. The EXPECT_TRUE on each step shows that the recording was valid up to the
         // release.
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         const ComputePass pass = begin_compute_pass(encoder.handle).handle;
         EXPECT_TRUE(set_pipeline(pass, s.pipeline).ok());
         EXPECT_TRUE(set_bind_group(pass, 0, s.group).ok());
         EXPECT_TRUE(dispatch_workgroups(pass, 1).ok());
         EXPECT_TRUE(end_compute_pass(pass).ok());
         const CommandBuffer commands = finish(encoder.handle).handle;
         // Released between finish and submit. The objects were live when they were recorded, so
         // submit has to check again that they still are.
         release(s.output);
         return verdict(submit(d.queue(), {&commands, 1}));
       }},
      {"CommandBufferSubmittedTwice", Status::kInvalidArgument,
       "each is submitted once",
       [](TestDevice& d) {
         // An empty command buffer is enough: the first submit succeeds, so the second can be
         // refused only for being a repeat.
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         const CommandBuffer commands = finish(encoder.handle).handle;
         EXPECT_TRUE(submit(d.queue(), {&commands, 1}).ok());
         return verdict(submit(d.queue(), {&commands, 1}));
       }},
      {"CommandBufferOfAnotherDevice", Status::kInvalidArgument,
       "a command buffer of another device",
       [](TestDevice& d) {
         TestDevice other;
         std::string why;
         if (!other.open(d.kind(), &why)) return Verdict{Status::kOk, why};
         // The commands are empty and valid for the device they were made on; submitting them to
         // this device's queue is the only fault.
         const CommandEncoderResult encoder =
             create_command_encoder(other.device());
         const CommandBuffer commands = finish(encoder.handle).handle;
         return verdict(submit(d.queue(), {&commands, 1}));
       }},
      {"FinishWithAnOpenPass", Status::kInvalidArgument,
       "a compute pass is open",
       [](TestDevice& d) {
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         // The pass handle is not kept, since nothing will end the pass. As finish is refused, the
         // encoder is released by hand, unlike in the rows where finish succeeds.
         EXPECT_TRUE(begin_compute_pass(encoder.handle).ok());
         const CommandBufferResult finished = finish(encoder.handle);
         release(encoder.handle);
         return verdict(finished);
       }},
      {"CopyWhileAPassIsOpen", Status::kInvalidArgument,
       "a compute pass is open",
       [](TestDevice& d) {
         const Buffer a = d.buffer(16, bu::kCopySrc);
         const Buffer b = d.buffer(16, bu::kCopyDst);
         // Usage, offsets and size are all valid for a copy, so the pass that in_pass holds open
         // on the same encoder is the reason for the refusal.
         return in_pass(d, [&](ComputePass, CommandEncoder encoder) {
           return copy_buffer_to_buffer(encoder, a, 0, b, 0, 16);
         });
       }},
      {"PassUsedAfterItEnded", Status::kInvalidArgument,
       "not an open compute pass",
       [](TestDevice& d) {
         const ScaleSetup s = scale_setup(d);
         return in_pass(d, [&](ComputePass pass, CommandEncoder) {
           // Ends the pass here, successfully, and then uses the old handle. in_pass does not end
           // the pass itself, so it is not ended twice.
           EXPECT_TRUE(end_compute_pass(pass).ok());
           return set_pipeline(pass, s.pipeline);
         });
       }},
      {"CopyFromABufferWithoutCopySrc", Status::kInvalidArgument,
       "source lacks usage kCopySrc",
       [](TestDevice& d) {
         const Buffer a = d.buffer(16, bu::kStorage);
         const Buffer b = d.buffer(16, bu::kCopyDst);
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         const Outcome copied =
             copy_buffer_to_buffer(encoder.handle, a, 0, b, 0, 16);
         release(encoder.handle);
         return verdict(copied);
       }},
      {"CopyOfMisalignedSize", Status::kInvalidArgument, "multiples of 4",
       [](TestDevice& d) {
         const Buffer a = d.buffer(16, bu::kCopySrc);
         const Buffer b = d.buffer(16, bu::kCopyDst);
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         // 6 bytes fit in both buffers, and both have the right usage; the size is just not a
         // multiple of 4.
         const Outcome copied =
             copy_buffer_to_buffer(encoder.handle, a, 0, b, 0, 6);
         release(encoder.handle);
         return verdict(copied);
       }},
      {"CopyWithinABufferOverlapping", Status::kInvalidArgument,
       "the ranges overlap",
       [](TestDevice& d) {
         const Buffer a = d.buffer(64, bu::kCopySrc | bu::kCopyDst);
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         // Copies bytes 0 to 31 onto 16 to 47, so 16 to 31 would be both read and written. Both
         // ranges fit in the 64 bytes, and copying within one buffer is otherwise the point of
         // giving it both usages.
         const Outcome copied =
             copy_buffer_to_buffer(encoder.handle, a, 0, a, 16, 32);
         release(encoder.handle);
         return verdict(copied);
       }},
      {"TextureCopyWithUnalignedRows", Status::kInvalidArgument,
       "bytes_per_row is not a multiple of 256",
       [](TestDevice& d) {
         const Texture t =
             d.texture(4, 4, TextureFormat::kR32Float, tu::kCopySrc);
         const Buffer b = d.buffer(1024, bu::kCopyDst);
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         // 16 bytes is the tight row size for four 4-byte texels. write_texture takes such rows,
         // as in the texture write rows above, but a copy to a buffer needs a row pitch that is a
         // multiple of 256.
         const Outcome copied = copy_texture_to_buffer(
             encoder.handle, {t, 0, 0}, b, {0, 16}, {4, 4});
         release(encoder.handle);
         return verdict(copied);
       }},
      {"TextureCopyPastTheBuffer", Status::kInvalidArgument,
       "the rows do not fit in the buffer",
       [](TestDevice& d) {
         const Texture t =
             d.texture(4, 4, TextureFormat::kR32Float, tu::kCopySrc);
         // Three full rows of 256 bytes and the 16 bytes of the last one need 784. The buffer has
         // 776, so it is 8 short even when the last row is counted without its padding.
         const Buffer b = d.buffer(256 * 3 + 8, bu::kCopyDst);
         const CommandEncoderResult encoder =
             create_command_encoder(d.device());
         const Outcome copied = copy_texture_to_buffer(
             encoder.handle, {t, 0, 0}, b, {0, 256}, {4, 4});
         release(encoder.handle);
         return verdict(copied);
       }},
  };
  return table;
}

// Has a fixture of its own because its parameter is a pair of backend and row index, while
// DeviceTest takes a backend alone.
class ComputeValidation
    : public ::testing::TestWithParam<std::tuple<BackendKind, std::size_t>> {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so `act` is not given a device that
  // failed to open. Each row gets a fresh device, and objects left over from one row cannot affect
  // another.
  void SetUp() override {
    std::string why;
    if (!device_.open(std::get<0>(GetParam()), &why)) GTEST_SKIP() << why;
  }
  TestDevice device_;
};

TEST_P(ComputeValidation, RefusesWithItsReason) {
  const Row& row = rows()[std::get<1>(GetParam())];
  const Verdict got = row.act(device_);
  // Both checks are EXPECT, so a wrong status does not hide the reason. The text is searched for
  // as a part, which lets the layer's messages carry more detail than the table states.
  EXPECT_EQ(got.status, row.status)
      << to_string(got.status) << ": " << got.reason;
  EXPECT_NE(got.reason.find(row.reason), std::string::npos)
      << "reason: " << got.reason;
}

// Crosses each backend with each row index. The parameter is an index and not a Row, so it stays
// small and printable, and the name is looked up in the table: the backend's name, an underscore
// and the row's name.
INSTANTIATE_TEST_SUITE_P(
    Table, ComputeValidation,
    ::testing::Combine(
        ::testing::ValuesIn(compute_test::kBackends),
        ::testing::ValuesIn(compute_test::indices(rows().size()))),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             rows()[std::get<1>(info.param)].name;
    });

// The validation is the layer's: a valid use of the same objects goes
// through, so the rows above fail for their one fault and nothing else.
class ComputeValidUse : public compute_test::DeviceTest {};

// Runs kScale on real data and compares every output element, both those below `count` and those
// the shader must leave alone.
TEST_P(ComputeValidUse, ScaleRunsAndWritesWhatItShould) {
  TestDevice& d = device_;
  const ScaleSetup s = scale_setup(d);
  // Laid out as the shader's Params, 16 bytes with `count` at offset 4 and `pad` at 8. A change to
  // the WGSL struct needs the same change here, since the bytes are copied as they are.
  struct {
    float scale;
    std::uint32_t count;
    std::uint32_t pad[2];
  } params = {2.5f, 100, {0, 0}};
  ASSERT_TRUE(
      write_buffer(d.queue(), s.params, 0, &params, sizeof params).ok());
  std::vector<float> input(256);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = float(i) - 7.0f;
  // The setup's input has no kCopyDst, so the data goes into a new buffer. The setup's group still
  // names the old one, which is why a second group is made for the same pipeline, params and
  // output.
  const Buffer in = d.buffer(1024, bu::kStorage | bu::kCopyDst,
                             compute_test::bytes_of(input));
  const BindGroup g =
      d.bind_group(s.pipeline, 0,
                   {buffer_entry(0, s.params), buffer_entry(1, in),
                    buffer_entry(2, s.output)})
          .handle;
  // Four workgroups of 64 make 256 invocations, one for each of the 256 floats in the buffers.
  const Verdict ran = d.dispatch(s.pipeline, {g}, 4);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  const std::vector<float> out =
      compute_test::values_of<float>(d.read(s.output, 1024));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Element 0 is -7 * 2.5 = -17.5 and element 99 is 92 * 2.5 = 230. From 100 on the shader
    // writes nothing, so the 0 expected there is the content of a new buffer. These products are
    // exact in a float, so EXPECT_EQ needs no tolerance.
    const float expected = i < params.count ? input[i] * params.scale : 0.0f;
    EXPECT_EQ(out[i], expected) << "element " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ComputeValidUse,
                         ::testing::ValuesIn(compute_test::kBackends),
                         [](const auto& info) {
                           return std::string(to_string(info.param));
                         });

}  // namespace
}  // namespace gpu
