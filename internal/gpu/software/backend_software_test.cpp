/*
 * Runs the software backend through the public GPU functions, from its registration at start-up to
 * a compute shader whose result is read back. The fixture opens an adapter, a device and a queue
 * for each test, and releasing the adapter at the end takes everything below it along. Most tests
 * pair a refusal with a read or a second call, to show that the refused request changed nothing
 * and that the device still works. The last test leaves the device aside and loads the maths
 * functions directly.
 */
#include "gpu/software/backend_software.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/registry.h"
#include "gpu/software/math.h"

namespace gpu {
namespace {

using buffer_usage::kCopyDst;
using buffer_usage::kMapRead;

TEST(SoftwareBackend, RegisteredAtStartUpUnderItsKind) {
  EXPECT_TRUE(software::registration.ok());
  const BackendDescriptor* d = registry().find(BackendKind::kSoftware);
  ASSERT_NE(d, nullptr);
  // The same address, not just an equal descriptor: the slot holds the very object that the
  // start-up registration offered.
  EXPECT_EQ(d, software::registration.candidate);
  EXPECT_STREQ(d->name, "software");
  // Holds because the software backend is the only one linked into this binary.
  EXPECT_EQ(registry().count(), 1u);
}

// An open device with its queue; everything is released on the way out.
class SoftwareDevice : public ::testing::Test {
 protected:
  // The order is fixed, as each handle is made from the one before. A failed ASSERT ends SetUp
  // early, and the test body is then skipped.
  void SetUp() override {
    const AdapterResult a = request_adapter(BackendKind::kSoftware);
    ASSERT_TRUE(a.ok()) << a.reason.c_str();
    adapter_ = a.handle;
    const DeviceResult d = request_device(adapter_);
    ASSERT_TRUE(d.ok()) << d.reason.c_str();
    device_ = d.handle;
    queue_ = get_queue(device_);
    ASSERT_TRUE(queue_);
  }
  // Releasing the adapter releases its devices and what they own, so tests need not release their
  // buffers. Some tests have released the adapter already; its id is then no longer live and this
  // does nothing.
  void TearDown() override { release(adapter_); }

  // Uses EXPECT because ASSERT works only in functions that return void. After a failure the test
  // goes on with whatever handle the result holds, so callers that depend on it check it
  // themselves.
  Buffer make_buffer(std::uint64_t size, std::uint32_t usage) {
    const BufferResult b = create_buffer(device_, {size, usage});
    EXPECT_TRUE(b.ok()) << b.reason.c_str();
    return b.handle;
  }

  Adapter adapter_;
  Device device_;
  Queue queue_;
};

TEST_F(SoftwareDevice, AdapterDescribesItself) {
  AdapterInfo info;
  ASSERT_EQ(get_adapter_info(adapter_, &info), Status::kOk);
  EXPECT_EQ(info.backend, BackendKind::kSoftware);
  EXPECT_NE(std::string(info.name).find("software"), std::string::npos);
}

TEST_F(SoftwareDevice, BufferRoundTripsThroughTheQueue) {
  const Buffer buffer = make_buffer(64, kCopyDst | kMapRead);
  ASSERT_TRUE(buffer);
  const std::array<std::uint8_t, 8> pattern = {1, 2, 3, 4, 250, 251, 252, 253};
  ASSERT_EQ(
      write_buffer(queue_, buffer, 16, pattern.data(), pattern.size()).status,
      Status::kOk);

  std::array<std::uint8_t, 64> back{};
  // Filled with a value that is not expected back, so the zeros around the pattern must have come
  // from the buffer and not from this array's own initial state.
  back.fill(0xAA);
  ASSERT_EQ(read_buffer(buffer, 0, back.data(), back.size()).status,
            Status::kOk);
  std::array<std::uint8_t, 64> expected{};  // a new buffer reads as zeros
  std::memcpy(expected.data() + 16, pattern.data(), pattern.size());
  EXPECT_EQ(back, expected);

  std::array<std::uint8_t, 3> middle{};
  // An unaligned read of three bytes. Offset 18 is 2 bytes into the pattern written at 16, so it
  // gives the elements at 2, 3 and 4: 3, 4 and 250.
  ASSERT_EQ(read_buffer(buffer, 18, middle.data(), middle.size()).status,
            Status::kOk);
  EXPECT_EQ(middle, (std::array<std::uint8_t, 3>{3, 4, 250}));
}

TEST_F(SoftwareDevice, BuffersDoNotShareMemory) {
  const Buffer a = make_buffer(16, kCopyDst | kMapRead);
  const Buffer b = make_buffer(16, kCopyDst | kMapRead);
  const std::uint32_t one = 0x11111111;
  const std::uint32_t two = 0x22222222;
  // Both writes come before either read. If the buffers overlapped, the second write would show up
  // in the first buffer.
  ASSERT_EQ(write_buffer(queue_, a, 0, &one, sizeof one).status, Status::kOk);
  ASSERT_EQ(write_buffer(queue_, b, 0, &two, sizeof two).status, Status::kOk);
  std::uint32_t got = 0;
  ASSERT_EQ(read_buffer(a, 0, &got, sizeof got).status, Status::kOk);
  EXPECT_EQ(got, one);
  ASSERT_EQ(read_buffer(b, 0, &got, sizeof got).status, Status::kOk);
  EXPECT_EQ(got, two);
}

// One access to a 32-byte buffer that has to be refused, either for its range or for a usage flag
// the buffer lacks. The label names the test case.
struct BadAccess {
  const char* what;
  std::uint32_t usage;
  bool write;
  std::uint64_t offset;
  std::size_t size;
};

class SoftwareBadAccess : public SoftwareDevice,
                          public ::testing::WithParamInterface<BadAccess> {};

TEST_P(SoftwareBadAccess, IsRejectedAndLeavesTheBufferAlone) {
  const BadAccess& c = GetParam();
  const Buffer buffer = make_buffer(32, c.usage);
  // Non-zero bytes, so that any part of a refused write would show against the buffer's zeros in
  // the check below.
  std::vector<std::uint8_t> data(c.size, 0x5A);
  const Status status =
      c.write
          ? write_buffer(queue_, buffer, c.offset, data.data(), c.size).status
          : read_buffer(buffer, c.offset, data.data(), c.size).status;
  EXPECT_EQ(status, Status::kInvalidArgument);

  // Whatever was refused, the buffer still holds its zeros (when readable).
  if ((c.usage & kMapRead) != 0) {
    std::array<std::uint8_t, 32> back{};
    back.fill(1);
    ASSERT_EQ(read_buffer(buffer, 0, back.data(), back.size()).status,
              Status::kOk);
    EXPECT_EQ(back, (std::array<std::uint8_t, 32>{}));
  }
}

// The range cases sit at the edges of 32 bytes: 32 + 4 ends at 36, and 16 + 17 ends at 33, one
// byte too far. Offset 33 is refused even with size 0. The wrapping offset is 2^64 - 4, and adding
// 4 gives 0 in 64 bits, so a plain check of offset + size against the buffer's size would let it
// through. The last case of each kind has a good range and lacks only the usage flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareBadAccess,
    ::testing::Values(
        BadAccess{"write_one_word_past_end", kCopyDst | kMapRead, true, 32, 4},
        BadAccess{"write_offset_past_end", kCopyDst | kMapRead, true, 33, 0},
        BadAccess{"write_offset_wraps", kCopyDst | kMapRead, true,
                  ~std::uint64_t{0} - 3, 4},
        BadAccess{"write_without_copy_dst", kMapRead, true, 0, 4},
        BadAccess{"read_one_byte_past_end", kCopyDst | kMapRead, false, 16, 17},
        BadAccess{"read_without_map_read", kCopyDst, false, 0, 4}),
    [](const ::testing::TestParamInfo<BadAccess>& info) {
      return std::string(info.param.what);
    });

TEST_F(SoftwareDevice, QueueWritesOnlyItsOwnDevicesBuffers) {
  const DeviceResult other = request_device(adapter_);
  ASSERT_TRUE(other.ok());
  const Buffer theirs = create_buffer(other.handle, {16, kCopyDst}).handle;
  ASSERT_TRUE(theirs);
  const std::uint32_t word = 1;
  EXPECT_EQ(write_buffer(queue_, theirs, 0, &word, sizeof word).status,
            Status::kInvalidArgument);
  // The same write through the owning device's queue succeeds, which shows that the first was
  // refused for the device and not for its range or usage.
  EXPECT_EQ(write_buffer(get_queue(other.handle), theirs, 0, &word, sizeof word)
                .status,
            Status::kOk);
}

// Ids of different backends live in different pools: a Vulkan buffer whose
// id happens to name one of this queue's own software buffers is refused,
// not written.
TEST_F(SoftwareDevice, BufferOfAnotherBackendIsRefused) {
  const Buffer mine = make_buffer(16, kCopyDst | kMapRead);
  // Same id, different kind. A lookup by id alone would find the buffer above and write to it.
  const Buffer foreign{BackendKind::kVulkan, mine.id};
  const std::uint32_t word = 0x5EED;
  EXPECT_EQ(write_buffer(queue_, foreign, 0, &word, sizeof word).status,
            Status::kInvalidArgument);
  // Starts at 1, so the 0 checked below must have been read from the buffer.
  std::uint32_t back = 1;
  ASSERT_EQ(read_buffer(mine, 0, &back, sizeof back).status, Status::kOk);
  EXPECT_EQ(back, 0u);
}

TEST_F(SoftwareDevice, OversizedBufferIsRefused) {
  // One byte over the limit counts as a bad argument, not as a shortage of memory, and the caller
  // gets a reason along with an empty handle.
  const BufferResult b = create_buffer(device_, {kMaxBufferSize + 1, kCopyDst});
  EXPECT_EQ(b.status, Status::kInvalidArgument);
  EXPECT_FALSE(b.handle);
  EXPECT_FALSE(b.reason.empty());
}

TEST_F(SoftwareDevice, AccessReachesTheLastByte) {
  // The word occupies bytes 28 to 31, ending exactly at the buffer's size.
  const Buffer b = make_buffer(32, kCopyDst | kMapRead);
  const std::uint32_t word = 0xCAFEF00D;
  ASSERT_EQ(write_buffer(queue_, b, 28, &word, sizeof word).status,
            Status::kOk);
  std::uint32_t back = 0;
  ASSERT_EQ(read_buffer(b, 28, &back, sizeof back).status, Status::kOk);
  EXPECT_EQ(back, word);
  // An empty read at offset 32 is allowed, and a null destination with it, since nothing is
  // copied. Offset 33 is refused even when empty, as the cases above show for writes.
  EXPECT_EQ(read_buffer(b, 32, nullptr, 0).status, Status::kOk);
}

// A size of zero is a valid request and gives a live handle. Only the empty range at 0 fits in it;
// a single byte already ends past the end.
TEST_F(SoftwareDevice, ZeroSizedBufferAcceptsEmptyAccessOnly) {
  const Buffer b = make_buffer(0, kCopyDst | kMapRead);
  ASSERT_TRUE(b);
  EXPECT_EQ(write_buffer(queue_, b, 0, nullptr, 0).status, Status::kOk);
  const std::uint8_t byte = 1;
  EXPECT_EQ(write_buffer(queue_, b, 0, &byte, 1).status,
            Status::kInvalidArgument);
}

TEST_F(SoftwareDevice, ReleasedHandlesAreRejected) {
  const Buffer buffer = make_buffer(8, kCopyDst | kMapRead);
  release(buffer);
  std::uint8_t byte = 0;
  EXPECT_EQ(read_buffer(buffer, 0, &byte, 1).status, Status::kInvalidArgument);
  release(buffer);  // a second release is ignored
}

// The handles kept by the caller are plain values and still look set after the release. Each later
// call must find that what they name is gone and refuse, rather than reach freed memory.
TEST_F(SoftwareDevice, ReleasingTheDeviceReleasesItsBuffersAndQueue) {
  const Buffer buffer = make_buffer(8, kCopyDst | kMapRead);
  release(device_);
  std::uint8_t byte = 0;
  EXPECT_EQ(read_buffer(buffer, 0, &byte, 1).status, Status::kInvalidArgument);
  EXPECT_FALSE(get_queue(device_));
  EXPECT_EQ(create_buffer(device_, {8, kCopyDst}).status,
            Status::kInvalidArgument);
}

// The release goes down two levels, from the adapter to its device and from there to the buffer,
// so each level is probed, and the adapter itself last.
TEST_F(SoftwareDevice, ReleasingTheAdapterReleasesItsDevices) {
  const Buffer buffer = make_buffer(8, kCopyDst | kMapRead);
  release(adapter_);
  EXPECT_FALSE(get_queue(device_));
  std::uint8_t byte = 0;
  EXPECT_EQ(read_buffer(buffer, 0, &byte, 1).status, Status::kInvalidArgument);
  EXPECT_EQ(request_device(adapter_).status, Status::kInvalidArgument);
  AdapterInfo info;
  EXPECT_EQ(get_adapter_info(adapter_, &info), Status::kInvalidArgument);
}

TEST_F(SoftwareDevice, BufferPoolRunsOutAndRecoversAfterRelease) {
  std::vector<Buffer> buffers;
  // Fills the pool to its limit of 128. This needs the pool to be empty at the start, so buffers
  // left over from elsewhere would make it fail early.
  for (std::size_t i = 0; i < software::kMaxBuffers; ++i) {
    const BufferResult b = create_buffer(device_, {4, kCopyDst});
    ASSERT_TRUE(b.ok()) << "buffer " << i << ": " << b.reason.c_str();
    buffers.push_back(b.handle);
  }
  // The 129th buffer is refused for lack of room. Freeing any one slot is enough for the next
  // request to succeed.
  const BufferResult full = create_buffer(device_, {4, kCopyDst});
  EXPECT_EQ(full.status, Status::kOutOfResources);
  release(buffers.back());
  EXPECT_TRUE(create_buffer(device_, {4, kCopyDst}).ok());
}

}  // namespace
}  // namespace gpu

namespace gpu {
namespace {

// The interpreter's instruction budget bounds a shader that never ends:
// the submission fails with the reason, and the device goes on working.
TEST_F(SoftwareDevice, EndlessLoopFailsItsSubmissionAndNothingElse) {
  // The loop has no break, and the counter is put back to 1 if it wraps to 0, so no value of it
  // ends the shader. Storing it in each round gives the loop a visible effect.
  constexpr std::string_view kEndless = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() { var i = 0u; loop { i = i + 1u; if (i == 0u) { i = 1u; } out[0] = i; } })";
  constexpr std::string_view kOnce = R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() { out[0] = 99u; })";
  // Reading from the host needs kMapRead, which the shader's buffer does not have. Its result is
  // therefore copied into a second buffer that can be read.
  const Buffer out = create_buffer(device_, {4, buffer_usage::kStorage |
                                                    buffer_usage::kCopySrc})
                         .handle;
  const Buffer back = create_buffer(device_, {4, buffer_usage::kMapRead |
                                                     buffer_usage::kCopyDst})
                          .handle;
  // Takes a shader from source to submission: module, pipeline, bind group, one dispatch, then the
  // copy into the readable buffer. Each step needs the handle from an earlier one. The steps
  // before the submission must succeed for both shaders; the outcome of submit() is returned
  // unchecked because one caller expects a failure.
  auto run = [&](std::string_view wgsl) {
    const ShaderModuleResult m =
        create_shader_module(device_, {wgsl.data(), wgsl.size()});
    EXPECT_TRUE(m.ok()) << m.reason.c_str();
    ComputePipelineDescriptor pd;
    pd.module = m.handle;
    const ComputePipeline p = create_compute_pipeline(device_, pd).handle;
    BindGroupEntry e;
    e.binding = 0;
    e.buffer = out;
    const BindGroup g = create_bind_group(device_, {p, 0, {&e, 1}}).handle;
    const CommandEncoder encoder = create_command_encoder(device_).handle;
    const ComputePass pass = begin_compute_pass(encoder).handle;
    EXPECT_TRUE(set_pipeline(pass, p).ok());
    EXPECT_TRUE(set_bind_group(pass, 0, g).ok());
    EXPECT_TRUE(dispatch_workgroups(pass, 1).ok());
    EXPECT_TRUE(end_compute_pass(pass).ok());
    EXPECT_TRUE(copy_buffer_to_buffer(encoder, out, 0, back, 0, 4).ok());
    const CommandBuffer commands = finish(encoder).handle;
    return submit(queue_, {&commands, 1});
  };
  // The endless shader compiles and records like any other, and the failure appears only when it
  // runs. The reason has to mention the budget, so that a failure from another cause does not
  // pass.
  const Outcome endless = run(kEndless);
  EXPECT_EQ(endless.status, Status::kExecutionFailed);
  EXPECT_NE(std::string(endless.reason.c_str()).find("budget"),
            std::string::npos)
      << endless.reason.c_str();
  // Uses the same device, queue and buffers as the failed submission. Reading 99 shows that both
  // the dispatch and the copy ran after it.
  const Outcome once = run(kOnce);
  ASSERT_TRUE(once.ok()) << once.reason.c_str();
  std::uint32_t word = 0;
  ASSERT_TRUE(read_buffer(back, 0, &word, 4).ok());
  EXPECT_EQ(word, 99u);
}

// linkcheck may not need libm to start, so the maths functions come from a
// library opened on first use; one that is missing, or lacks a function,
// is a reason, not a crash.
TEST(SoftwareMath, LoadsTheMathsLibraryOrSaysWhy) {
  software::MathFunctions table;
  Reason why;
  ASSERT_TRUE(software::load_math(software::kMathLibrary, &table, &why))
      << why.c_str();
  // Checks values, not just that the pointers are set: atan2(1, 1) is a quarter of pi, so four
  // times it is pi, and 2 to the power 10 is 1024. A function bound to the wrong symbol would give
  // something else.
  EXPECT_FLOAT_EQ(table.atan2(1.0f, 1.0f) * 4.0f, 3.14159265f);
  EXPECT_FLOAT_EQ(table.exp2(10.0f), 1024.0f);

  // The message must name the library that was asked for, so that a user can tell what to install.
  EXPECT_FALSE(software::load_math("libnonexistent-maths.so.9", &table, &why));
  EXPECT_NE(
      std::string(why.c_str()).find("cannot load libnonexistent-maths.so.9"),
      std::string::npos)
      << why.c_str();
  // The C library itself has no single-precision sine.
  EXPECT_FALSE(software::load_math("libc.so.6", &table, &why));
  EXPECT_NE(std::string(why.c_str()).find("has no sinf"), std::string::npos)
      << why.c_str();
}

}  // namespace
}  // namespace gpu
