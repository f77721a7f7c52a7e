#include "gpu/gles/backend_gles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "gpu/registry.h"

namespace gpu {
namespace {

using ::testing::HasSubstr;

TEST(GlesBackend, RegisteredAtStartUpUnderItsKind) {
  EXPECT_TRUE(gles::registration.ok());
  const BackendDescriptor* d = registry().find(BackendKind::kOpenGlEs);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, gles::registration.candidate);
  EXPECT_STREQ(d->name, "opengles");
}

struct MissingCase {
  const char* what;
  const char* library;
  const char* reason;  // a part of the reason the result must give
};

class GlesUnavailable : public ::testing::TestWithParam<MissingCase> {};

TEST_P(GlesUnavailable, IsAValueWithAReason) {
  const MissingCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const AdapterResult result =
      request_adapter(BackendKind::kOpenGlEs, AdapterOptions{c.library});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.status, Status::kUnavailable);
  EXPECT_FALSE(result.handle);
  EXPECT_THAT(result.reason.c_str(), HasSubstr(c.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlesUnavailable,
    ::testing::Values(
        MissingCase{"library_absent", "libEGL-linkcheck-absent.so.1",
                    "libEGL-linkcheck-absent.so.1"},
        MissingCase{"entry_point_absent", "libc.so.6", "libc.so.6 has no egl"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) {
      return std::string(info.param.what);
    });

TEST(GlesBackend, StaleHandlesAreRejected) {
  EXPECT_EQ(request_device(Adapter{BackendKind::kOpenGlEs, 0x1234}).status,
            Status::kInvalidArgument);
  AdapterInfo info;
  EXPECT_EQ(get_adapter_info(Adapter{BackendKind::kOpenGlEs, 0x1234}, &info),
            Status::kInvalidArgument);
  EXPECT_FALSE(get_queue(Device{BackendKind::kOpenGlEs, 0x1234}));
}

// Opens the real EGL. The test's environment pins it to Mesa without a
// window system, on llvmpipe; without a usable EGL there is nothing to check.
TEST(GlesBackend, OpensAnEs31ContextWhenAvailable) {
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
  EXPECT_EQ(create_buffer(device.handle, {16, buffer_usage::kCopyDst}).status,
            Status::kUnsupported);

  // Two adapters share the process's one EGL display: releasing the first
  // must leave the second usable.
  const AdapterResult second = request_adapter(BackendKind::kOpenGlEs);
  ASSERT_TRUE(second.ok()) << second.reason.c_str();
  release(adapter.handle);
  EXPECT_FALSE(get_queue(device.handle));
  const DeviceResult on_second = request_device(second.handle);
  EXPECT_TRUE(on_second.ok()) << on_second.reason.c_str();
  release(second.handle);
}

}  // namespace
}  // namespace gpu
