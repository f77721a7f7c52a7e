/*
 * Exercises the Vulkan backend from registration to teardown through the public API. The
 * registration, missing-library and stale-handle tests pass BackendKind::kVulkan to shared checks
 * in backend_test. The last test walks the real chain of adapter, device, queue and buffer, then
 * releases the adapter and expects the handles taken from it to be dead.
 */
#include "gpu/vulkan/backend_vulkan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(VulkanBackend, RegisteredAtStartUpUnderItsKind) {
  backend_test::expect_registered(BackendKind::kVulkan, vulkan::registration,
                                  "vulkan");
}

class VulkanUnavailable : public ::testing::TestWithParam<MissingLibraryCase> {
};

TEST_P(VulkanUnavailable, IsAValueWithAReason) {
  backend_test::expect_unavailable_quietly(BackendKind::kVulkan, GetParam());
}

// The two cases fail at different steps: the first library cannot be found, while libc.so.6 loads
// but lacks the Vulkan entry point, so the symbol lookup fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, VulkanUnavailable,
    ::testing::Values(
        MissingLibraryCase{"library_absent", "libvulkan-linkcheck-absent.so.1",
                           "libvulkan-linkcheck-absent.so.1"},
        MissingLibraryCase{"entry_point_absent", "libc.so.6",
                           "libc.so.6 has no vkGetInstanceProcAddr"}),
    backend_test::case_name);

TEST(VulkanBackend, StaleHandlesAreRejected) {
  backend_test::expect_stale_handles_rejected(BackendKind::kVulkan);
}

// Opens the real loader. The test's environment pins it to Mesa's lavapipe
// (a CPU Vulkan driver); without a usable driver there is nothing to check.
TEST(VulkanBackend, OpensAnAdapterDeviceAndQueueWhenAvailable) {
  // Must exist before the adapter is requested, so that libvulkan counts as loaded since then when
  // it is pinned below.
  const backend_test::LoadedLibraries loaded;
  const AdapterResult adapter = request_adapter(BackendKind::kVulkan);
  // Only kUnavailable skips; any other failure status reaches the assertion below and fails the
  // test.
  if (adapter.status == Status::kUnavailable) {
    GTEST_SKIP() << "no usable Vulkan driver here: " << adapter.reason.c_str();
  }
  ASSERT_TRUE(adapter.ok())
      << to_string(adapter.status) << ": " << adapter.reason.c_str();
  AdapterInfo info;
  ASSERT_EQ(get_adapter_info(adapter.handle, &info), Status::kOk);
  EXPECT_EQ(info.backend, BackendKind::kVulkan);
  // The variable may be unset, so null is ruled out before a std::string is built from it. A path
  // containing "lvp" demands an llvmpipe adapter; otherwise any non-empty name passes.
  const char* pinned = std::getenv("VK_DRIVER_FILES");
  if (pinned != nullptr &&
      std::string(pinned).find("lvp") != std::string::npos) {
    EXPECT_THAT(info.name, HasSubstr("llvmpipe"));
  } else {
    EXPECT_STRNE(info.name, "");
  }

  const DeviceResult device = request_device(adapter.handle);
  ASSERT_TRUE(device.ok()) << device.reason.c_str();
  const Queue queue = get_queue(device.handle);
  EXPECT_TRUE(queue);
  EXPECT_EQ(queue.backend, BackendKind::kVulkan);
  // A plain 16-byte buffer involves no pipeline, so this test does not depend on shaderc.
  const BufferResult buffer =
      create_buffer(device.handle, {16, buffer_usage::kCopyDst});
  EXPECT_TRUE(buffer.ok()) << buffer.reason.c_str();

  // The Vulkan loader unloads the driver when the instance goes; keep it
  // mapped so that LeakSanitizer can still see what it holds (see
  // pinned_libraries_test_support.h).
  EXPECT_THAT(loaded.pin_loaded_since(), Contains(HasSubstr("libvulkan")));
  // The device and buffer are not released separately; the checks below expect the device handle
  // to die with its adapter.
  release(adapter.handle);
  EXPECT_FALSE(get_queue(device.handle));
  EXPECT_EQ(get_adapter_info(adapter.handle, &info), Status::kInvalidArgument);
}

}  // namespace
}  // namespace gpu
