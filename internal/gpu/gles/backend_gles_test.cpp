#include "gpu/gles/backend_gles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/backend.h"
#include "gpu/gpu.h"
#include "gpu/loaded_backend_test.h"
#include "gpu/pinned_libraries_test_support.h"
#include "gpu/registry.h"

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

// GL leaves a new buffer's store undefined, and a driver reuses the memory
// of one just deleted: each new buffer, larger than one clearing block,
// must still read as zeros.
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
  const std::uint32_t texel = bytes_per_texel(format);
  constexpr std::uint32_t kWidth = 7;
  constexpr std::uint32_t kHeight = 5;
  const BackendTexture texture = backend_texture(kWidth, kHeight, format);
  const Bytes texels = texels_of(format, kWidth * kHeight);

  // Source rows 3 bytes longer than a row, starting one byte into the
  // host's memory.
  const std::uint32_t row = kWidth * texel;
  const std::uint32_t source_stride = row + 3;
  Bytes source(1 + std::size_t{source_stride} * kHeight, 0x77);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::memcpy(source.data() + 1 + y * source_stride, texels.data() + y * row,
                row);
  }
  TextureWrite write;
  write.width = kWidth;
  write.height = kHeight;
  write.data = source.data() + 1;
  write.bytes_per_row = source_stride;
  const Outcome written = backend_->write_texture(device_, texture, write);
  ASSERT_TRUE(written.ok()) << written.reason.c_str();

  constexpr std::uint32_t kX = 2, kY = 1, kCopyWidth = 4, kCopyHeight = 3;
  constexpr std::uint32_t kStride = 256;
  const std::uint64_t offset = 3 * texel;
  const std::size_t size = offset + kStride * kCopyHeight;
  const BackendBuffer destination = backend_buffer(size);
  backend_write(destination, 0, Bytes(size, 0xAB));
  const Outcome ran =
      run({texture_copy({texture, format, kX, kY, kCopyWidth, kCopyHeight,
                         destination, offset, kStride})});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();

  Bytes expected(size, 0xAB);
  for (std::uint32_t y = 0; y < kCopyHeight; ++y) {
    std::memcpy(expected.data() + offset + y * kStride,
                texels.data() + (kY + y) * row + kX * texel,
                kCopyWidth * texel);
  }
  EXPECT_EQ(backend_read(destination, 0, size), expected);
}

TEST_P(GlesTextureCopy, NewTexturesReadAsZeros) {
  const TextureFormat format = GetParam();
  constexpr std::uint32_t kWidth = 300, kHeight = 9;
  // A multiple of 256 that holds a row of any format.
  const std::uint32_t stride = 19 * 256;
  const BackendTexture texture = backend_texture(kWidth, kHeight, format);
  const std::size_t size = std::size_t{stride} * kHeight;
  const BackendBuffer destination = backend_buffer(size);
  backend_write(destination, 0, Bytes(size, 0xAB));
  const Outcome ran = run({texture_copy(
      {texture, format, 0, 0, kWidth, kHeight, destination, 0, stride})});
  ASSERT_TRUE(ran.ok()) << ran.reason.c_str();
  const std::uint32_t row = kWidth * bytes_per_texel(format);
  Bytes expected(size, 0xAB);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::memset(expected.data() + y * stride, 0, row);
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
// in bands; every row must still land at its own offset.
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

}  // namespace
}  // namespace gpu
