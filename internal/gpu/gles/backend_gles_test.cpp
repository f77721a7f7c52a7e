#include "gpu/gles/backend_gles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gpu/backend.h"
#include "gpu/gles/gl_functions.h"
#include "gpu/gles/gl_program.h"
#include "gpu/gles/texture_copy_shader.h"
#include "gpu/gpu.h"
#include "gpu/loaded_backend_test.h"
#include "gpu/pinned_libraries_test_support.h"
#include "gpu/registry.h"
#include "support/scratch_dir.h"

// After the GL headers: EGL's prototypes stay out, as in the backend.
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace gpu {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using backend_test::MissingLibraryCase;
using Bytes = std::vector<std::uint8_t>;

TEST(GlesBackend, RegisteredAtStartUpUnderItsKind) {
  backend_test::expect_registered(BackendKind::kOpenGlEs, gles::registration,
                                  "opengles");
}

class GlesUnavailable : public ::testing::TestWithParam<MissingLibraryCase> {};

TEST_P(GlesUnavailable, IsAValueWithAReason) {
  backend_test::expect_unavailable_quietly(BackendKind::kOpenGlEs, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlesUnavailable,
    ::testing::Values(MissingLibraryCase{"library_absent",
                                         "libEGL-linkcheck-absent.so.1",
                                         "libEGL-linkcheck-absent.so.1"},
                      MissingLibraryCase{"entry_point_absent", "libc.so.6",
                                         "libc.so.6 has no egl"}),
    backend_test::case_name);

TEST(GlesBackend, StaleHandlesAreRejected) {
  backend_test::expect_stale_handles_rejected(BackendKind::kOpenGlEs);
}

// Opens the real EGL. The test's environment pins it to Mesa without a
// window system, on llvmpipe; without a usable EGL there is nothing to check.
TEST(GlesBackend, OpensAnEs31ContextWhenAvailable) {
  const backend_test::LoadedLibraries loaded;
  const AdapterResult adapter = request_adapter(BackendKind::kOpenGlEs);
  if (adapter.status == Status::kUnavailable) {
    GTEST_SKIP() << "no usable EGL here: " << adapter.reason.c_str();
  }
  ASSERT_TRUE(adapter.ok())
      << to_string(adapter.status) << ": " << adapter.reason.c_str();
  AdapterInfo info;
  ASSERT_EQ(get_adapter_info(adapter.handle, &info), Status::kOk);
  EXPECT_EQ(info.backend, BackendKind::kOpenGlEs);
  EXPECT_THAT(info.name, HasSubstr("EGL 1."));

  const DeviceResult device = request_device(adapter.handle);
  ASSERT_TRUE(device.ok()) << device.reason.c_str();
  EXPECT_TRUE(get_queue(device.handle));

  // Two adapters share the process's one EGL display: releasing the first
  // must leave the second usable.
  const AdapterResult second = request_adapter(BackendKind::kOpenGlEs);
  ASSERT_TRUE(second.ok()) << second.reason.c_str();
  // Mesa's EGL unloads its driver when the display is terminated; keep it
  // mapped so that LeakSanitizer can still see what it holds (see
  // pinned_libraries_test_support.h).
  EXPECT_THAT(loaded.pin_loaded_since(), Contains(HasSubstr("libEGL")));
  release(adapter.handle);
  EXPECT_FALSE(get_queue(device.handle));
  const DeviceResult on_second = request_device(second.handle);
  EXPECT_TRUE(on_second.ok()) << on_second.reason.c_str();
  release(second.handle);
}

// An OpenGL ES device on llvmpipe, released with its adapter. Tests that
// need objects the layer cannot make yet, or that look at what only the
// backend sees, call the backend's descriptor directly on the device.
class GlesDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const AdapterResult a = request_adapter(BackendKind::kOpenGlEs);
    if (a.status == Status::kUnavailable) {
      GTEST_SKIP() << "no usable EGL here: " << a.reason.c_str();
    }
    ASSERT_TRUE(a.ok()) << a.reason.c_str();
    adapter_ = a.handle;
    const DeviceResult d = request_device(adapter_);
    ASSERT_TRUE(d.ok()) << d.reason.c_str();
    device_ = d.handle;
    queue_ = get_queue(device_);
    backend_ = registry().find(BackendKind::kOpenGlEs);
    ASSERT_NE(backend_, nullptr);
  }

  void TearDown() override {
    // Before the display is terminated, which unloads the driver.
    loaded_.pin_loaded_since();
    release(adapter_);
  }

  BackendBuffer backend_buffer(std::uint64_t size) {
    const Result<BackendBuffer> made = backend_->create_buffer(
        device_, {size, buffer_usage::kCopyDst | buffer_usage::kCopySrc |
                            buffer_usage::kStorage});
    EXPECT_TRUE(made.ok()) << made.reason.c_str();
    return made.handle;
  }

  void backend_write(BackendBuffer buffer, std::uint64_t offset,
                     const Bytes& bytes) {
    const Outcome written = backend_->write_buffer(device_, buffer, offset,
                                                   bytes.data(), bytes.size());
    EXPECT_TRUE(written.ok()) << written.reason.c_str();
  }

  Bytes backend_read(BackendBuffer buffer, std::uint64_t offset,
                     std::size_t size) {
    Bytes bytes(size, 0xEE);
    const Outcome read =
        backend_->read_buffer(device_, buffer, offset, bytes.data(), size);
    EXPECT_TRUE(read.ok()) << read.reason.c_str();
    return bytes;
  }

  BackendTexture backend_texture(std::uint32_t width, std::uint32_t height,
                                 TextureFormat format) {
    const Result<BackendTexture> made = backend_->create_texture(
        device_, {width, height, format,
                  texture_usage::kCopyDst | texture_usage::kCopySrc});
    EXPECT_TRUE(made.ok()) << made.reason.c_str();
    return made.handle;
  }

  Outcome run(const std::vector<Command>& commands,
              const std::vector<BoundResource>& resources = {}) {
    return backend_->execute(device_, CommandList{commands, resources});
  }

  static Command texture_copy(const TextureCopyCommand& copy) {
    Command command;
    command.kind = CommandKind::kCopyTextureToBuffer;
    command.texture_copy = copy;
    return command;
  }

  backend_test::LoadedLibraries loaded_;
  const BackendDescriptor* backend_ = nullptr;
  Adapter adapter_;
  Device device_;
  Queue queue_;
};

Bytes read_whole(Buffer buffer, std::size_t size) {
  Bytes bytes(size, 0xEE);
  const Outcome read = read_buffer(buffer, 0, bytes.data(), size);
  EXPECT_TRUE(read.ok()) << read.reason.c_str();
  return bytes;
}

TEST_F(GlesDevice, BufferRoundTripsThroughTheQueue) {
  const BufferResult buffer = create_buffer(
      device_, {64, buffer_usage::kCopyDst | buffer_usage::kMapRead});
  ASSERT_TRUE(buffer.ok()) << buffer.reason.c_str();
  const Bytes pattern = {1, 2, 3, 4, 250, 251, 252, 253};
  ASSERT_TRUE(
      write_buffer(queue_, buffer.handle, 16, pattern.data(), pattern.size())
          .ok());
  Bytes expected(64, 0);
  std::memcpy(expected.data() + 16, pattern.data(), pattern.size());
  EXPECT_EQ(read_whole(buffer.handle, 64), expected);

  Bytes middle(3, 0);
  ASSERT_TRUE(read_buffer(buffer.handle, 18, middle.data(), 3).ok());
  EXPECT_EQ(middle, (Bytes{3, 4, 250}));
}

// GL leaves a new buffer's store undefined, and a driver may reuse the
// memory of one just deleted: each new buffer, larger than one clearing
// block, must still read as zeros. (llvmpipe clears new stores itself, so
// here this holds the layer's promise rather than the backend's clearing,
// which drivers that do not clear need.)
TEST_F(GlesDevice, NewBuffersReadAsZerosEvenOnReusedMemory) {
  constexpr std::size_t kSize = (std::size_t{3} << 20) + 12;
  const Bytes ones(kSize, 0xFF);
  for (int round = 0; round < 3; ++round) {
    const BufferResult buffer = create_buffer(
        device_, {kSize, buffer_usage::kCopyDst | buffer_usage::kMapRead});
    ASSERT_TRUE(buffer.ok()) << buffer.reason.c_str();
    const Bytes contents = read_whole(buffer.handle, kSize);
    EXPECT_EQ(contents, Bytes(kSize, 0)) << "round " << round;
    ASSERT_TRUE(
        write_buffer(queue_, buffer.handle, 0, ones.data(), kSize).ok());
    release(buffer.handle);
  }
}

TEST_F(GlesDevice, BufferToBufferCopyMovesTheRangeOnly) {
  const BackendBuffer source = backend_buffer(64);
  const BackendBuffer destination = backend_buffer(64);
  Bytes pattern(64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    pattern[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  backend_write(source, 0, pattern);
  Command command;
  command.kind = CommandKind::kCopyBufferToBuffer;
  command.buffer_copy = {source, 8, destination, 36, 20};
  const Outcome ran = run({command});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();
  Bytes expected(64, 0);
  std::memcpy(expected.data() + 36, pattern.data() + 8, 20);
  EXPECT_EQ(backend_read(destination, 0, 64), expected);
}

// Texel contents for a texture-to-buffer copy: each format's awkward values
// (0, 255 and a spread of bytes for rgba8unorm; signed zeros, subnormals,
// infinities, extremes and a NaN for the float formats; the top bit for
// r32uint).
Bytes texels_of(TextureFormat format, std::uint32_t count) {
  const std::uint32_t float_bits[] = {
      0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x00000001, 0x807fffff,
      0x7f7fffff, 0xff7fffff, 0x7f800000, 0xff800000, 0x7fc00000, 0x3eaaaaab,
      0x4b000001, 0x00800000, 0x40490fdb, 0xc2f6e979};
  const std::uint32_t uint_bits[] = {
      0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x01020304, 0xdeadbeef, 255};
  Bytes bytes(std::size_t{count} * bytes_per_texel(format));
  if (format == TextureFormat::kRgba8Unorm) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(i * 73 + 128);
    }
    bytes[0] = 0;
    bytes[1] = 255;
    return bytes;
  }
  const bool uint_texels = format == TextureFormat::kR32Uint;
  for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
    const std::uint32_t word = uint_texels
                                   ? uint_bits[i % std::size(uint_bits)] ^
                                         static_cast<std::uint32_t>(i << 8)
                                   : float_bits[i % std::size(float_bits)];
    std::memcpy(bytes.data() + 4 * i, &word, 4);
  }
  return bytes;
}

class GlesTextureCopy : public GlesDevice,
                        public ::testing::WithParamInterface<TextureFormat> {};

// Writes a 7x5 texture from rows that are neither packed nor aligned,
// copies a 4x3 rectangle of it into a buffer with rows 256 bytes apart, and
// compares byte for byte; the bytes between rows keep what they held.
TEST_P(GlesTextureCopy, IsExactAndTouchesOnlyTexelBytes) {
  const TextureFormat format = GetParam();
  const std::size_t texel = bytes_per_texel(format);
  constexpr std::uint32_t kWidth = 7;
  constexpr std::uint32_t kHeight = 5;
  const BackendTexture texture = backend_texture(kWidth, kHeight, format);
  const Bytes texels = texels_of(format, kWidth * kHeight);

  // Source rows 3 bytes longer than a row, starting one byte into the
  // host's memory.
  const std::size_t row = kWidth * texel;
  const std::size_t source_stride = row + 3;
  Bytes source(1 + source_stride * kHeight, 0x77);
  for (std::size_t y = 0; y < kHeight; ++y) {
    std::memcpy(source.data() + 1 + y * source_stride, texels.data() + y * row,
                row);
  }
  TextureWrite write;
  write.width = kWidth;
  write.height = kHeight;
  write.data = source.data() + 1;
  write.bytes_per_row = static_cast<std::uint32_t>(source_stride);
  const Outcome written = backend_->write_texture(device_, texture, write);
  ASSERT_TRUE(written.ok()) << written.reason.c_str();

  constexpr std::uint32_t kX = 2, kY = 1, kCopyWidth = 4, kCopyHeight = 3;
  constexpr std::uint32_t kStride = 256;
  const std::uint64_t offset = 3 * texel;
  const std::size_t size = offset + std::size_t{kStride} * kCopyHeight;
  const BackendBuffer destination = backend_buffer(size);
  backend_write(destination, 0, Bytes(size, 0xAB));
  const Outcome ran =
      run({texture_copy({texture, format, kX, kY, kCopyWidth, kCopyHeight,
                         destination, offset, kStride})});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();

  Bytes expected(size, 0xAB);
  for (std::size_t y = 0; y < kCopyHeight; ++y) {
    std::memcpy(expected.data() + offset + y * kStride,
                texels.data() + (kY + y) * row + kX * texel,
                kCopyWidth * texel);
  }
  EXPECT_EQ(backend_read(destination, 0, size), expected);
}

// As for buffers, llvmpipe clears new textures itself.
TEST_P(GlesTextureCopy, NewTexturesReadAsZeros) {
  const TextureFormat format = GetParam();
  constexpr std::uint32_t kWidth = 300, kHeight = 9;
  // A multiple of 256 that holds a row of any format.
  constexpr std::size_t kStride = std::size_t{19} * 256;
  const BackendTexture texture = backend_texture(kWidth, kHeight, format);
  const std::size_t size = kStride * kHeight;
  const BackendBuffer destination = backend_buffer(size);
  backend_write(destination, 0, Bytes(size, 0xAB));
  const Outcome ran = run({texture_copy(
      {texture, format, 0, 0, kWidth, kHeight, destination, 0, 19 * 256})});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();
  const std::size_t row = std::size_t{kWidth} * bytes_per_texel(format);
  Bytes expected(size, 0xAB);
  for (std::size_t y = 0; y < kHeight; ++y) {
    std::memset(expected.data() + y * kStride, 0, row);
  }
  EXPECT_EQ(backend_read(destination, 0, size), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GlesTextureCopy,
    ::testing::Values(TextureFormat::kRgba8Unorm, TextureFormat::kRgba32Float,
                      TextureFormat::kR32Float, TextureFormat::kR32Uint),
    [](const ::testing::TestParamInfo<TextureFormat>& info) {
      return std::string(to_string(info.param));
    });

// Rows 32 MiB apart span more than the copy binds at once, so the copy runs
// in bands; every row must still land at its own offset. (llvmpipe would
// bind the whole span too, so what this checks is each band's placement.)
TEST_F(GlesDevice, TextureCopyWithFarApartRowsLandsEveryRow) {
  constexpr std::uint32_t kRows = 4;
  constexpr std::uint32_t kStride = 32u << 20;
  const BackendTexture texture =
      backend_texture(1, kRows, TextureFormat::kR32Uint);
  const std::uint32_t values[kRows] = {0x11111111, 0x22222222, 0x33333333,
                                       0x44444444};
  TextureWrite write;
  write.width = 1;
  write.height = kRows;
  write.data = reinterpret_cast<const unsigned char*>(values);
  write.bytes_per_row = 4;
  ASSERT_TRUE(backend_->write_texture(device_, texture, write).ok());
  const std::uint64_t offset = 4;
  const BackendBuffer destination =
      backend_buffer(offset + std::uint64_t{kStride} * (kRows - 1) + 8);
  const Outcome ran =
      run({texture_copy({texture, TextureFormat::kR32Uint, 0, 0, 1, kRows,
                         destination, offset, kStride})});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();
  for (std::uint32_t y = 0; y < kRows; ++y) {
    std::uint32_t got = 0;
    const Bytes word =
        backend_read(destination, offset + std::uint64_t{y} * kStride, 4);
    std::memcpy(&got, word.data(), 4);
    EXPECT_EQ(got, values[y]) << "row " << y;
  }
}

// ---------------------------------------------------------------------------
// Through the public API: what the shared kernel table does not single out.

BindGroupEntry buffer_entry(std::uint32_t binding, Buffer buffer) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.buffer = buffer;
  return entry;
}

BindGroupEntry texture_entry(std::uint32_t binding, Texture texture) {
  BindGroupEntry entry;
  entry.binding = binding;
  entry.texture = texture;
  return entry;
}

template <typename T>
Bytes bytes_of(const std::vector<T>& values) {
  Bytes bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> values_of(const Bytes& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Public-API objects on a device, released with it; each failure of the
// layer fails the test.
Buffer make_buffer(Device device, const Bytes& data, std::uint32_t usage) {
  const BufferResult made =
      create_buffer(device, {data.size(), usage | buffer_usage::kCopyDst});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  EXPECT_TRUE(
      write_buffer(get_queue(device), made.handle, 0, data.data(), data.size())
          .ok());
  return made.handle;
}

Texture make_texture(Device device, std::uint32_t width, TextureFormat format,
                     const Bytes& texels) {
  const TextureResult made = create_texture(
      device, {width, 1, format,
               texture_usage::kTextureBinding | texture_usage::kStorageBinding |
                   texture_usage::kCopyDst | texture_usage::kCopySrc});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  if (!texels.empty()) {
    EXPECT_TRUE(write_texture(get_queue(device), {made.handle, 0, 0},
                              texels.data(), texels.size(), {0, 0}, {width, 1})
                    .ok());
  }
  return made.handle;
}

ComputePipeline make_pipeline(Device device, std::string_view wgsl) {
  const ShaderModuleResult module =
      create_shader_module(device, {wgsl.data(), wgsl.size()});
  EXPECT_TRUE(module.ok()) << module.reason.c_str();
  const ComputePipelineResult made =
      create_compute_pipeline(device, {module.handle, nullptr, {}});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  release(module.handle);
  return made.handle;
}

BindGroup make_group(Device device, ComputePipeline pipeline,
                     std::uint32_t index,
                     const std::vector<BindGroupEntry>& entries) {
  const BindGroupResult made =
      create_bind_group(device, {pipeline, index, entries});
  EXPECT_TRUE(made.ok()) << made.reason.c_str();
  return made.handle;
}

Outcome run_dispatch(Device device, ComputePipeline pipeline,
                     const std::vector<BindGroup>& groups, std::uint32_t x) {
  const CommandEncoderResult encoder = create_command_encoder(device);
  const ComputePass pass = begin_compute_pass(encoder.handle).handle;
  EXPECT_TRUE(set_pipeline(pass, pipeline).ok());
  for (std::uint32_t i = 0; i < groups.size(); ++i) {
    EXPECT_TRUE(set_bind_group(pass, i, groups[i]).ok());
  }
  EXPECT_TRUE(dispatch_workgroups(pass, x).ok());
  EXPECT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  return submit(get_queue(device), {&commands, 1});
}

// A buffer's contents through a copy into a mappable one.
Bytes read_back(Device device, Buffer source, std::uint64_t size) {
  const BufferResult staging = create_buffer(
      device, {size, buffer_usage::kCopyDst | buffer_usage::kMapRead});
  const CommandEncoderResult encoder = create_command_encoder(device);
  EXPECT_TRUE(
      copy_buffer_to_buffer(encoder.handle, source, 0, staging.handle, 0, size)
          .ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  EXPECT_TRUE(submit(get_queue(device), {&commands, 1}).ok());
  Bytes bytes = read_whole(staging.handle, size);
  release(staging.handle);
  return bytes;
}

// The texels of a one-row texture, through a texture-to-buffer copy.
Bytes read_row(Device device, Texture source, std::uint32_t width,
               TextureFormat format) {
  const std::uint64_t size = std::uint64_t{width} * bytes_per_texel(format);
  const BufferResult staging = create_buffer(
      device, {size, buffer_usage::kCopyDst | buffer_usage::kMapRead});
  const CommandEncoderResult encoder = create_command_encoder(device);
  EXPECT_TRUE(copy_texture_to_buffer(encoder.handle, {source, 0, 0},
                                     staging.handle, {0, 256}, {width, 1})
                  .ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  EXPECT_TRUE(submit(get_queue(device), {&commands, 1}).ok());
  Bytes bytes = read_whole(staging.handle, size);
  release(staging.handle);
  return bytes;
}

// The same on the fixture's device.
class GlesCompute : public GlesDevice {
 protected:
  Buffer buffer(const Bytes& data, std::uint32_t usage) {
    return make_buffer(device_, data, usage);
  }
  Texture texture(std::uint32_t width, TextureFormat format,
                  const Bytes& texels) {
    return make_texture(device_, width, format, texels);
  }
  ComputePipeline pipeline(std::string_view wgsl) {
    return make_pipeline(device_, wgsl);
  }
  BindGroup group(ComputePipeline pipeline, std::uint32_t index,
                  const std::vector<BindGroupEntry>& entries) {
    return make_group(device_, pipeline, index, entries);
  }
  Outcome dispatch(ComputePipeline pipeline,
                   const std::vector<BindGroup>& groups, std::uint32_t x) {
    return run_dispatch(device_, pipeline, groups, x);
  }
  Bytes read(Buffer source, std::uint64_t size) {
    return read_back(device_, source, size);
  }
  Bytes read_row(Texture source, std::uint32_t width, TextureFormat format) {
    return gpu::read_row(device_, source, width, format);
  }
};

// OpenGL ES numbers each resource class on its own (gl_binding), in an
// order that differs from WGSL's group and binding numbers. Two of every
// class, declared out of order over three groups, each reached by a
// computation of its own: a resource bound at its WGSL number, or at
// another class's number, gives a wrong value somewhere.
TEST_F(GlesCompute, EveryResourceClassIsBoundWhereTheProgramLooks) {
  const ComputePipeline p = pipeline(R"(
struct Params { scale: u32, bias: u32 }
@group(2) @binding(7) var<uniform> second: Params;
@group(0) @binding(3) var<uniform> first: Params;
@group(1) @binding(0) var<storage, read> input_b: array<u32>;
@group(0) @binding(1) var<storage, read> input_a: array<u32>;
@group(0) @binding(5) var<storage, read_write> out_a: array<u32>;
@group(1) @binding(4) var<storage, read_write> out_b: array<u32>;
@group(1) @binding(2) var sampled_b: texture_2d<f32>;
@group(0) @binding(4) var sampled_a: texture_2d<f32>;
@group(2) @binding(0) var image_b: texture_storage_2d<r32float, write>;
@group(0) @binding(2) var image_a: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  out_a[i] = input_a[i] * first.scale + first.bias;
  out_b[i] = input_b[i] * second.scale + second.bias;
  let a = textureLoad(sampled_a, vec2u(i, 0u), 0);
  let b = textureLoad(sampled_b, vec2u(i, 0u), 0);
  textureStore(image_a, vec2u(i, 0u), a * 0.5);
  textureStore(image_b, vec2u(i, 0u), vec4f(b.x * 2.0 + a.y, b.yzw));
})");
  ASSERT_TRUE(p);
  using U32s = std::vector<std::uint32_t>;
  using F32s = std::vector<float>;
  const U32s in_a = {1, 2, 3, 4};
  const U32s in_b = {10, 20, 30, 40};
  const U32s first = {3, 1};
  const U32s second = {5, 7};
  // Twice n / 255, so that halving gives exactly the unorm value n / 255.
  F32s a(16);
  for (std::size_t c = 0; c < a.size(); ++c) {
    a[c] = static_cast<float>(2 * (c * 16 + 3)) / 255.0f;
  }
  const F32s b = {1.5f, -3.25f, 100.0f, 0.125f};

  constexpr std::uint32_t kStorage = buffer_usage::kStorage;
  const Buffer first_buffer = buffer(bytes_of(first), buffer_usage::kUniform);
  const Buffer second_buffer = buffer(bytes_of(second), buffer_usage::kUniform);
  const Buffer in_a_buffer = buffer(bytes_of(in_a), kStorage);
  const Buffer in_b_buffer = buffer(bytes_of(in_b), kStorage);
  const Buffer out_a_buffer =
      buffer(Bytes(16, 0), kStorage | buffer_usage::kCopySrc);
  const Buffer out_b_buffer =
      buffer(Bytes(16, 0), kStorage | buffer_usage::kCopySrc);
  const Texture sampled_a =
      texture(4, TextureFormat::kRgba32Float, bytes_of(a));
  const Texture sampled_b = texture(4, TextureFormat::kR32Float, bytes_of(b));
  const Texture image_a = texture(4, TextureFormat::kRgba8Unorm, {});
  const Texture image_b = texture(4, TextureFormat::kR32Float, {});

  const BindGroup g0 =
      group(p, 0,
            {buffer_entry(1, in_a_buffer), texture_entry(2, image_a),
             buffer_entry(3, first_buffer), texture_entry(4, sampled_a),
             buffer_entry(5, out_a_buffer)});
  const BindGroup g1 =
      group(p, 1,
            {buffer_entry(0, in_b_buffer), texture_entry(2, sampled_b),
             buffer_entry(4, out_b_buffer)});
  const BindGroup g2 =
      group(p, 2, {texture_entry(0, image_b), buffer_entry(7, second_buffer)});
  const Outcome ran = dispatch(p, {g0, g1, g2}, 1);
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();

  U32s want_a, want_b;
  for (std::size_t i = 0; i < 4; ++i) {
    want_a.push_back(in_a[i] * first[0] + first[1]);
    want_b.push_back(in_b[i] * second[0] + second[1]);
  }
  EXPECT_EQ(values_of<std::uint32_t>(read(out_a_buffer, 16)), want_a);
  EXPECT_EQ(values_of<std::uint32_t>(read(out_b_buffer, 16)), want_b);
  Bytes want_image_a(16);
  for (std::size_t c = 0; c < 16; ++c) {
    want_image_a[c] = static_cast<std::uint8_t>(c * 16 + 3);
  }
  EXPECT_EQ(read_row(image_a, 4, TextureFormat::kRgba8Unorm), want_image_a);
  F32s want_image_b;
  for (std::size_t i = 0; i < 4; ++i) {
    want_image_b.push_back(b[i] * 2.0f + a[i * 4 + 1]);
  }
  EXPECT_EQ(values_of<float>(read_row(image_b, 4, TextureFormat::kR32Float)),
            want_image_b);
}

// ---------------------------------------------------------------------------
// The calls the backend makes, in order. llvmpipe runs each dispatch to
// completion before glDispatchCompute returns, so a missing or too narrow
// memory barrier changes no result there; a driver that overlaps work
// would read stale data. The adapter's entry points are wrapped (the
// backend's set_gl_functions_hook) to record the dispatches, the barriers
// and every call that reads or overwrites what a shader wrote.

enum class GlCallKind : std::uint8_t {
  kDispatch,
  kDispatchIndirect,
  kMemoryBarrier,
  kUseProgram,
  kCopyBuffer,
  kMapBuffer,
  kBufferSubData,
  kTexSubImage,
};

struct GlCall {
  GlCallKind kind;
  GLbitfield barriers = 0;  // kMemoryBarrier: the bits
};

// What every later command may read a shader's writes through: storage,
// uniform, image and texture reads of later dispatches, indirect counts,
// buffer copies and maps, and texture uploads over written texels.
constexpr GLbitfield kBarriersAfterAShader =
    GL_SHADER_STORAGE_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT |
    GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
    GL_COMMAND_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
    GL_TEXTURE_UPDATE_BARRIER_BIT;

// The wrapped adapter's real entry points and the calls seen. One test at
// a time uses them, from its own thread.
gles::GlFunctions real_gl;
std::vector<GlCall> gl_calls;

void GL_APIENTRY record_dispatch(GLuint x, GLuint y, GLuint z) {
  gl_calls.push_back({GlCallKind::kDispatch});
  real_gl.dispatch_compute(x, y, z);
}
void GL_APIENTRY record_dispatch_indirect(GLintptr offset) {
  gl_calls.push_back({GlCallKind::kDispatchIndirect});
  real_gl.dispatch_compute_indirect(offset);
}
void GL_APIENTRY record_memory_barrier(GLbitfield barriers) {
  gl_calls.push_back({GlCallKind::kMemoryBarrier, barriers});
  real_gl.memory_barrier(barriers);
}
void GL_APIENTRY record_use_program(GLuint program) {
  gl_calls.push_back({GlCallKind::kUseProgram});
  real_gl.use_program(program);
}
void GL_APIENTRY record_copy_buffer(GLenum read, GLenum write,
                                    GLintptr read_offset, GLintptr write_offset,
                                    GLsizeiptr size) {
  gl_calls.push_back({GlCallKind::kCopyBuffer});
  real_gl.copy_buffer_sub_data(read, write, read_offset, write_offset, size);
}
void* GL_APIENTRY record_map_buffer(GLenum target, GLintptr offset,
                                    GLsizeiptr length, GLbitfield access) {
  gl_calls.push_back({GlCallKind::kMapBuffer});
  return real_gl.map_buffer_range(target, offset, length, access);
}
void GL_APIENTRY record_buffer_sub_data(GLenum target, GLintptr offset,
                                        GLsizeiptr size, const void* data) {
  gl_calls.push_back({GlCallKind::kBufferSubData});
  real_gl.buffer_sub_data(target, offset, size, data);
}
void GL_APIENTRY record_tex_sub_image(GLenum target, GLint level, GLint x,
                                      GLint y, GLsizei width, GLsizei height,
                                      GLenum format, GLenum type,
                                      const void* pixels) {
  gl_calls.push_back({GlCallKind::kTexSubImage});
  real_gl.tex_sub_image_2d(target, level, x, y, width, height, format, type,
                           pixels);
}

void record_gl_calls(gles::GlFunctions& gl) {
  real_gl = gl;
  gl.dispatch_compute = record_dispatch;
  gl.dispatch_compute_indirect = record_dispatch_indirect;
  gl.memory_barrier = record_memory_barrier;
  gl.use_program = record_use_program;
  gl.copy_buffer_sub_data = record_copy_buffer;
  gl.map_buffer_range = record_map_buffer;
  gl.buffer_sub_data = record_buffer_sub_data;
  gl.tex_sub_image_2d = record_tex_sub_image;
}

// A device whose adapter's GL calls are recorded.
class GlesRecordedCalls : public GlesCompute {
 protected:
  void SetUp() override {
    gl_calls.clear();
    gles::set_gl_functions_hook(record_gl_calls);
    GlesCompute::SetUp();
    // Only this fixture's adapter is wrapped.
    gles::set_gl_functions_hook(nullptr);
  }
  void TearDown() override {
    gles::set_gl_functions_hook(nullptr);
    GlesCompute::TearDown();
  }
};

// Each dispatch, direct, indirect or the backend's own texture copy, is
// followed by a barrier with every bit a later command needs, before
// anything else reads or overwrites memory.
TEST_F(GlesRecordedCalls, EveryDispatchIsFollowedByAFullMemoryBarrier) {
  const ComputePipeline writer = pipeline(R"(
@group(0) @binding(0) var<storage, read_write> args: array<u32>;
@group(0) @binding(1) var image: texture_storage_2d<r32uint, write>;
@compute @workgroup_size(1)
fn main() {
  args[0] = 2u; args[1] = 1u; args[2] = 1u;
  textureStore(image, vec2i(0, 0), vec4u(7u, 0u, 0u, 1u));
})");
  const ComputePipeline counter = pipeline(R"(
@group(0) @binding(0) var<storage, read_write> hits: atomic<u32>;
@compute @workgroup_size(1)
fn main() { atomicAdd(&hits, 1u); })");
  ASSERT_TRUE(writer && counter);
  const Buffer args =
      buffer(Bytes(12, 0), buffer_usage::kStorage | buffer_usage::kIndirect);
  const Buffer hits =
      buffer(Bytes(4, 0), buffer_usage::kStorage | buffer_usage::kCopySrc);
  const Texture image = texture(1, TextureFormat::kR32Uint, {});
  const BindGroup wg =
      group(writer, 0, {buffer_entry(0, args), texture_entry(1, image)});
  const BindGroup cg = group(counter, 0, {buffer_entry(0, hits)});

  const CommandEncoderResult encoder = create_command_encoder(device_);
  const ComputePass pass = begin_compute_pass(encoder.handle).handle;
  ASSERT_TRUE(set_pipeline(pass, writer).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, wg).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 1).ok());
  ASSERT_TRUE(set_pipeline(pass, counter).ok());
  ASSERT_TRUE(set_bind_group(pass, 0, cg).ok());
  ASSERT_TRUE(dispatch_workgroups_indirect(pass, args, 0).ok());
  ASSERT_TRUE(dispatch_workgroups(pass, 3).ok());
  ASSERT_TRUE(end_compute_pass(pass).ok());
  const CommandBuffer commands = finish(encoder.handle).handle;
  ASSERT_TRUE(submit(queue_, {&commands, 1}).ok());
  EXPECT_EQ(values_of<std::uint32_t>(read(hits, 4)),
            (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(
      values_of<std::uint32_t>(read_row(image, 1, TextureFormat::kR32Uint)),
      (std::vector<std::uint32_t>{7}));

  std::size_t direct = 0;
  std::size_t indirect = 0;
  for (std::size_t i = 0; i < gl_calls.size(); ++i) {
    const GlCallKind kind = gl_calls[i].kind;
    if (kind != GlCallKind::kDispatch &&
        kind != GlCallKind::kDispatchIndirect) {
      continue;
    }
    (kind == GlCallKind::kDispatch ? direct : indirect) += 1;
    // The texture copy's dispatches over parts of one copy write disjoint
    // rows and may follow each other; anything else waits for the barrier.
    std::size_t next = i + 1;
    while (next < gl_calls.size() && gl_calls[next].kind == kind) ++next;
    ASSERT_LT(next, gl_calls.size()) << "nothing after dispatch call " << i;
    ASSERT_EQ(gl_calls[next].kind, GlCallKind::kMemoryBarrier)
        << "call " << next << " follows a dispatch without a barrier";
    EXPECT_EQ(gl_calls[next].barriers & kBarriersAfterAShader,
              kBarriersAfterAShader)
        << "call " << next << ": glMemoryBarrier(0x" << std::hex
        << gl_calls[next].barriers << ")";
  }
  // Two direct dispatches and the texture copy's; one indirect.
  EXPECT_EQ(direct, 3u);
  EXPECT_EQ(indirect, 1u);
}

// A device's context is current on one thread at a time. Threads that
// share one device take turns on it; threads with devices of their own
// (one context each, on the adapter's one display) run at once. Either
// way each gets its own results.
class GlesThreads : public GlesCompute,
                    public ::testing::WithParamInterface<bool> {};

TEST_P(GlesThreads, EachThreadGetsItsOwnResults) {
  const bool shared = GetParam();
  constexpr std::string_view kKernel = R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) { v[id.x] = v[id.x] * 3u + id.x; })";
  const ComputePipeline shared_pipeline = make_pipeline(device_, kKernel);
  ASSERT_TRUE(shared_pipeline);
  constexpr std::uint32_t kThreads = 4;
  constexpr std::uint32_t kRounds = 8;
  constexpr std::uint32_t kWords = 256;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Device device = device_;
      ComputePipeline p = shared_pipeline;
      if (!shared) {
        const DeviceResult own = request_device(adapter_);
        ASSERT_TRUE(own.ok()) << own.reason.c_str();
        device = own.handle;
        p = make_pipeline(device, kKernel);
      }
      std::vector<std::uint32_t> want(kWords);
      for (std::uint32_t i = 0; i < kWords; ++i) want[i] = t * 1000 + i;
      const Buffer v =
          make_buffer(device, bytes_of(want),
                      buffer_usage::kStorage | buffer_usage::kCopySrc);
      const BindGroup g = make_group(device, p, 0, {buffer_entry(0, v)});
      for (std::uint32_t round = 0; round < kRounds; ++round) {
        const Outcome ran = run_dispatch(device, p, {g}, kWords / 64);
        EXPECT_TRUE(ran.ok()) << ran.reason.c_str();
        for (std::uint32_t i = 0; i < kWords; ++i) want[i] = want[i] * 3 + i;
      }
      EXPECT_EQ(values_of<std::uint32_t>(
                    read_back(device, v, std::uint64_t{kWords} * 4)),
                want)
          << "thread " << t;
      if (shared) {
        release(g);
        release(v);
      } else {
        release(device);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

INSTANTIATE_TEST_SUITE_P(Devices, GlesThreads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OneShared"
                                                         : "OnePerThread");
                         });

// An OpenGL ES context of the test's own, made current on the calling
// thread through the same EGL the backend loads. It is never terminated:
// the process has one EGL display, which the backend's adapters share.
class OwnContext {
 public:
  OwnContext() {
    library_ = dlopen(gles::kDefaultLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    get_proc_address_ = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(
        dlsym(library_, "eglGetProcAddress"));
    auto proc = [this](const char* name) { return get_proc_address_(name); };
    get_platform_display_ = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(
        proc("eglGetPlatformDisplay"));
    auto initialize =
        reinterpret_cast<PFNEGLINITIALIZEPROC>(proc("eglInitialize"));
    auto bind_api = reinterpret_cast<PFNEGLBINDAPIPROC>(proc("eglBindAPI"));
    auto choose_config =
        reinterpret_cast<PFNEGLCHOOSECONFIGPROC>(proc("eglChooseConfig"));
    auto create_context =
        reinterpret_cast<PFNEGLCREATECONTEXTPROC>(proc("eglCreateContext"));
    make_current_ =
        reinterpret_cast<PFNEGLMAKECURRENTPROC>(proc("eglMakeCurrent"));
    get_current_context_ = reinterpret_cast<PFNEGLGETCURRENTCONTEXTPROC>(
        proc("eglGetCurrentContext"));
    destroy_context_ =
        reinterpret_cast<PFNEGLDESTROYCONTEXTPROC>(proc("eglDestroyContext"));
    display_ = get_platform_display_(EGL_PLATFORM_SURFACELESS_MESA,
                                     EGL_DEFAULT_DISPLAY, nullptr);
    if (initialize(display_, nullptr, nullptr) != EGL_TRUE) return;
    bind_api(EGL_OPENGL_ES_API);
    // A config of any surface type: the context is made current without
    // one.
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                        EGL_SURFACE_TYPE, EGL_DONT_CARE,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (choose_config(display_, config_attributes, &config, 1, &count) !=
            EGL_TRUE ||
        count == 0) {
      return;
    }
    const EGLint context_attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    context_ =
        create_context(display_, config, EGL_NO_CONTEXT, context_attributes);
    if (context_ == EGL_NO_CONTEXT ||
        make_current_(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) !=
            EGL_TRUE) {
      return;
    }
    missing_ = gles::load_gl_functions(get_proc_address_, gl_);
    ready_ = missing_ == nullptr;
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  ~OwnContext() {
    if (context_ == EGL_NO_CONTEXT) return;
    make_current_(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    destroy_context_(display_, context_);
  }

  bool ready() const { return ready_; }
  const gles::GlFunctions& gl() const { return gl_; }
  EGLContext context() const { return context_; }
  EGLContext current() const { return get_current_context_(); }

 private:
  void* library_ = nullptr;
  PFNEGLGETPROCADDRESSPROC get_proc_address_ = nullptr;
  PFNEGLGETPLATFORMDISPLAYPROC get_platform_display_ = nullptr;
  PFNEGLMAKECURRENTPROC make_current_ = nullptr;
  PFNEGLGETCURRENTCONTEXTPROC get_current_context_ = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context_ = nullptr;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  gles::GlFunctions gl_;
  const char* missing_ = nullptr;
  bool ready_ = false;
};

// A program that uses GL itself keeps its own context current across the
// layer's calls, which borrow the thread only while they run.
TEST_F(GlesCompute, CallersOwnContextStaysCurrent) {
  const OwnContext own;
  ASSERT_TRUE(own.ready());
  const ComputePipeline p = pipeline(R"(
@group(0) @binding(0) var<storage, read_write> v: array<u32>;
@compute @workgroup_size(1) fn main() { v[0] = v[0] + 41u; })");
  ASSERT_TRUE(p);
  EXPECT_EQ(own.current(), own.context());
  const Buffer v = buffer(bytes_of(std::vector<std::uint32_t>{1}),
                          buffer_usage::kStorage | buffer_usage::kCopySrc);
  ASSERT_TRUE(dispatch(p, {group(p, 0, {buffer_entry(0, v)})}, 1).ok());
  EXPECT_EQ(values_of<std::uint32_t>(read(v, 4)),
            (std::vector<std::uint32_t>{42}));
  EXPECT_EQ(own.current(), own.context());
  // Releasing an adapter frees the thread's EGL state, but not from under
  // the caller's context.
  const AdapterResult other = request_adapter(BackendKind::kOpenGlEs);
  ASSERT_TRUE(other.ok()) << other.reason.c_str();
  ASSERT_TRUE(request_device(other.handle).ok());
  release(other.handle);
  EXPECT_EQ(own.current(), own.context());
}

// No valid WGSL makes the generator write GLSL that llvmpipe refuses, so
// the driver's refusal is checked on GLSL of the test's own: the reason is
// the driver's first log line, which names the line of the error.
struct DriverRefusal {
  const char* what;
  const char* glsl;
  const char* reason;
};

class GlesDriverRefusal : public ::testing::TestWithParam<DriverRefusal> {};

TEST_P(GlesDriverRefusal, GivesTheFirstLogLine) {
  const backend_test::LoadedLibraries loaded;
  const OwnContext own;
  if (!own.ready()) GTEST_SKIP() << "no OpenGL ES 3.1 context here";
  const char* sources[] = {GetParam().glsl};
  Reason why;
  EXPECT_EQ(gles::build_program(own.gl(), sources, nullptr, 1, &why), 0u);
  EXPECT_THAT(why.c_str(), HasSubstr(GetParam().reason));
  EXPECT_EQ(std::string(why.c_str()).find('\n'), std::string::npos);
  loaded.pin_loaded_since();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlesDriverRefusal,
    ::testing::Values(
        DriverRefusal{"compile", "#version 310 es\nvoid main() { x = 1; }\n",
                      "the driver rejects the GLSL: 0:2("},
        DriverRefusal{"link",
                      "#version 310 es\n"
                      "layout(local_size_x = 1) in;\nvoid helper() {}\n",
                      "the driver does not link the GLSL: "}),
    [](const ::testing::TestParamInfo<DriverRefusal>& info) {
      return std::string(info.param.what);
    });

TEST(GlesProgramLog, FirstLineSkipsBlankLinesAndStopsAtTheEnd) {
  const std::string_view log = "\n\r\n  0:3(7): error: bad\n0:4(1): more\n";
  Reason reason;
  gles::append_first_line(reason, log.data(), log.size());
  EXPECT_STREQ(reason.c_str(), "0:3(7): error: bad");
  Reason empty;
  gles::append_first_line(empty, "", 0);
  EXPECT_STREQ(empty.c_str(), "(the driver gave no log)");
}

// The backend's own GLSL (the texture copy, in both variants) is GLSL ES
// 3.10 as the reference front end reads it, not only as llvmpipe does.
TEST(GlesTextureCopyShader, IsAcceptedByGlslang) {
  const test_support::ScratchDir scratch("linkcheck-gles-test");
  ASSERT_FALSE(scratch.path().empty());
  for (const bool uint_texels : {false, true}) {
    const std::string path =
        (scratch / (uint_texels ? "copy_uint.comp" : "copy_float.comp"))
            .string();
    std::ofstream(path) << gles::kCopyVersion
                        << (uint_texels ? gles::kUintTexels : "")
                        << gles::kCopyShaderBody;
    const std::string log = path + ".log";
    std::string command = "glslangValidator -S comp '";
    command.append(path).append("' > '").append(log).append("' 2>&1");
    const int status = std::system(command.c_str());
    std::stringstream output;
    output << std::ifstream(log).rdbuf();
    EXPECT_EQ(status, 0) << "uint texels: " << uint_texels << "\n"
                         << output.str();
  }
}

}  // namespace
}  // namespace gpu
