#include "gpu/shared_library.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>

namespace gpu {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibrary, MissingLibraryIsNotLoadedAndSaysWhy) {
  Reason why;
  const SharedLibrary lib =
      SharedLibrary::open("liblinkcheck-absent.so.1", &why);
  EXPECT_FALSE(lib.loaded());
  EXPECT_THAT(why.c_str(), HasSubstr("liblinkcheck-absent.so.1"));
  EXPECT_EQ(lib.symbol<void (*)()>("anything"), nullptr);
}

TEST(SharedLibrary, EmptyNameIsRefused) {
  Reason why;
  EXPECT_FALSE(SharedLibrary::open("", &why).loaded());
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(SharedLibrary::open(nullptr, &why).loaded());
}

TEST(SharedLibrary, ResolvesTypedFunctionsAndReportsMissingOnes) {
  Reason why;
  const SharedLibrary libc = SharedLibrary::open("libc.so.6", &why);
  ASSERT_TRUE(libc.loaded()) << why.c_str();
  const auto length = libc.symbol<std::size_t (*)(const char*)>("strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("linkcheck"), 9u);
  EXPECT_EQ(libc.symbol<void (*)()>("vkGetInstanceProcAddr"), nullptr);
}

TEST(SharedLibrary, MovingTransfersOwnership) {
  Reason why;
  SharedLibrary from = SharedLibrary::open("libc.so.6", &why);
  ASSERT_TRUE(from.loaded());
  SharedLibrary to = std::move(from);
  // The moved-from state is part of the contract: empty, nothing to close.
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(from.loaded());
  EXPECT_TRUE(to.loaded());
  EXPECT_NE(to.symbol<std::size_t (*)(const char*)>("strlen"), nullptr);
}

// Whether `name` is mapped into the process, without loading it.
bool is_loaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// What the pools rely on: the handle keeps the library loaded after its
// SharedLibrary is gone, and close() unloads it.
TEST(LibraryHandle, KeepsTheLibraryLoadedUntilClosed) {
  // A glibc library nothing in this binary loads, and not marked nodelete.
  const char* name = "libanl.so.1";
  ASSERT_FALSE(is_loaded(name));
  Reason why;
  LibraryHandle handle;
  {
    SharedLibrary library = SharedLibrary::open(name, &why);
    ASSERT_TRUE(library.loaded()) << why.c_str();
    handle = library.release();
    EXPECT_FALSE(library.loaded());
  }
  EXPECT_TRUE(handle.loaded());
  EXPECT_TRUE(is_loaded(name));
  handle.close();
  EXPECT_FALSE(handle.loaded());
  EXPECT_FALSE(is_loaded(name));
  handle.close();  // an empty handle closes nothing
}

TEST(Reason, AppendsNumbersAndCutsOffAtCapacity) {
  Reason r;
  r.append("error ").append_hex(0x300c).append(" at ").append_int(-42);
  EXPECT_STREQ(r.c_str(), "error 0x300c at -42");
  Reason zero;
  zero.append_hex(0).append(" ").append_int(0);
  EXPECT_STREQ(zero.c_str(), "0x0 0");

  Reason full;
  for (int i = 0; i < 100; ++i) full.append("abcdefgh");
  EXPECT_EQ(full.size(), Reason::kCapacity - 1);
  EXPECT_EQ(full.c_str()[Reason::kCapacity - 1], '\0');
}

}  // namespace
}  // namespace gpu
