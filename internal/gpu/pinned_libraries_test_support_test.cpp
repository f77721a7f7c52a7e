#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/pinned_libraries_test_support.h"

namespace gpu::backend_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A glibc library nothing in this binary loads.
constexpr const char* kUnloaded = "libBrokenLocale.so.1";

bool is_loaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(LoadedLibraries, PinsWhatWasLoadedSinceSoThatDlcloseKeepsItMapped) {
  ASSERT_FALSE(is_loaded(kUnloaded));
  const LoadedLibraries loaded;
  void* handle = dlopen(kUnloaded, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // Only the object loaded after the mark, not the program's own libraries.
  EXPECT_THAT(loaded.pin_loaded_since(), ElementsAre(HasSubstr(kUnloaded)));
  dlclose(handle);
  EXPECT_TRUE(is_loaded(kUnloaded));
}

}  // namespace
}  // namespace gpu::backend_test
