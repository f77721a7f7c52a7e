#include "gpu/vulkan/backend_vulkan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "gpu/registry.h"

namespace gpu {
namespace {

using ::testing::HasSubstr;

TEST(VulkanBackend, RegisteredAtStartUpUnderItsKind) {
  EXPECT_TRUE(vulkan::registration.ok());
  const BackendDescriptor* d = registry().find(BackendKind::kVulkan);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, vulkan::registration.candidate);
  EXPECT_STREQ(d->name, "vulkan");
}

struct MissingCase {
  const char* what;
  const char* library;
  const char* reason;  // a part of the reason the result must give
};

class VulkanUnavailable : public ::testing::TestWithParam<MissingCase> {};

TEST_P(VulkanUnavailable, IsAValueWithAReason) {
  const MissingCase& c = GetParam();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const AdapterResult result =
      request_adapter(BackendKind::kVulkan, AdapterOptions{c.library});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.status, Status::kUnavailable);
  EXPECT_FALSE(result.handle);
  EXPECT_THAT(result.reason.c_str(), HasSubstr(c.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VulkanUnavailable,
    ::testing::Values(MissingCase{"library_absent",
                                  "libvulkan-linkcheck-absent.so.1",
                                  "libvulkan-linkcheck-absent.so.1"},
                      MissingCase{"entry_point_absent", "libc.so.6",
                                  "libc.so.6 has no vkGetInstanceProcAddr"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) {
      return std::string(info.param.what);
    });

TEST(VulkanBackend, StaleHandlesAreRejected) {
  EXPECT_EQ(request_device(Adapter{BackendKind::kVulkan, 0x1234}).status,
            Status::kInvalidArgument);
  AdapterInfo info;
  EXPECT_EQ(get_adapter_info(Adapter{BackendKind::kVulkan, 0x1234}, &info),
            Status::kInvalidArgument);
  EXPECT_FALSE(get_queue(Device{BackendKind::kVulkan, 0x1234}));
}

// Opens the real loader. The test's environment pins it to Mesa's lavapipe
// (a CPU Vulkan driver); without a usable driver there is nothing to check.
TEST(VulkanBackend, OpensAnAdapterDeviceAndQueueWhenAvailable) {
  const AdapterResult adapter = request_adapter(BackendKind::kVulkan);
  if (adapter.status == Status::kUnavailable) {
    GTEST_SKIP() << "no usable Vulkan driver here: " << adapter.reason.c_str();
  }
  ASSERT_TRUE(adapter.ok())
      << to_string(adapter.status) << ": " << adapter.reason.c_str();
  AdapterInfo info;
  ASSERT_EQ(get_adapter_info(adapter.handle, &info), Status::kOk);
  EXPECT_EQ(info.backend, BackendKind::kVulkan);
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
  EXPECT_EQ(create_buffer(device.handle, {16, buffer_usage::kCopyDst}).status,
            Status::kUnsupported);

  release(adapter.handle);
  EXPECT_FALSE(get_queue(device.handle));
  EXPECT_EQ(get_adapter_info(adapter.handle, &info), Status::kInvalidArgument);
}

}  // namespace
}  // namespace gpu
