// Checks shared by the tests of the backends that load their graphics
// library on request (Vulkan, OpenGL ES): each test binary links one such
// backend and runs these against its kind.
#ifndef LINKCHECK_INTERNAL_GPU_LOADED_BACKEND_TEST_H_
#define LINKCHECK_INTERNAL_GPU_LOADED_BACKEND_TEST_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "gpu/registry.h"

namespace gpu::backend_test {

// A library that cannot serve the backend, and a part of the reason the
// backend must give for it.
struct MissingLibraryCase {
  const char* what;
  const char* library;
  const char* reason;
};

inline std::string case_name(
    const ::testing::TestParamInfo<MissingLibraryCase>& info) {
  return info.param.what;
}

// The backend's start-up registration holds `kind` under `name`.
inline void expect_registered(BackendKind kind, const Registration& own,
                              const char* name) {
  EXPECT_TRUE(own.ok());
  const BackendDescriptor* d = registry().find(kind);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, own.candidate);
  EXPECT_STREQ(d->name, name);
}

// Asking for an adapter on `c.library` is a value with a reason, and prints
// nothing.
inline void expect_unavailable_quietly(BackendKind kind,
                                       const MissingLibraryCase& c) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const AdapterResult result = request_adapter(kind, AdapterOptions{c.library});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.status, Status::kUnavailable);
  EXPECT_FALSE(result.handle);
  EXPECT_THAT(result.reason.c_str(), ::testing::HasSubstr(c.reason));
}

// Handles the backend never gave out are refused, not followed.
inline void expect_stale_handles_rejected(BackendKind kind) {
  EXPECT_EQ(request_device(Adapter{kind, 0x1234}).status,
            Status::kInvalidArgument);
  AdapterInfo info;
  EXPECT_EQ(get_adapter_info(Adapter{kind, 0x1234}, &info),
            Status::kInvalidArgument);
  EXPECT_FALSE(get_queue(Device{kind, 0x1234}));
}

}  // namespace gpu::backend_test

#endif  // LINKCHECK_INTERNAL_GPU_LOADED_BACKEND_TEST_H_
