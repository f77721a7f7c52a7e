#include "gpu/gles/backend_gles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "gpu/loaded_backend_test.h"
#include "gpu/pinned_libraries_test_support.h"
#include "gpu/registry.h"

namespace gpu {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using backend_test::MissingLibraryCase;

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
  EXPECT_EQ(create_buffer(device.handle, {16, buffer_usage::kCopyDst}).status,
            Status::kUnsupported);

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

}  // namespace
}  // namespace gpu
