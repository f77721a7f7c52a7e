// The loader-trace reader on lines as glibc 2.36 writes them.
#include "ld_debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace loadtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The three binding lines cover a versioned normal symbol from libc, one from OpenCL, and a
// protected symbol without a version. The line holding only a process number and a tab matches no
// pattern and must vanish without being listed as unreadable.
TEST(LdDebugLog, ReadsBindingsInitialisersAndTheHandOver) {
  const LdDebugLog log = parse_ld_debug_log(
      "      5725:\tbinding file /x/linkcheck [0] to "
      "/lib/x86_64-linux-gnu/libc.so.6 [0]: "
      "normal symbol `__libc_start_main' [GLIBC_2.34]\n"
      "      5725:\tbinding file /x/linkcheck [0] to /lib/libOpenCL.so.1 [0]: "
      "normal symbol `clFinish' [OPENCL_1.0]\n"
      "      5725:\tbinding file linux-vdso.so.1 [0] to linux-vdso.so.1 [0]: "
      "protected symbol `__vdso_time'\n"
      "      5725:\t\n"
      "      5725:\tcalling init: /lib/x86_64-linux-gnu/libc.so.6\n"
      "      5725:\ttransferring control: /x/linkcheck\n");
  EXPECT_THAT(log.unreadable, IsEmpty());
  // Fatal on purpose: the checks below index up to bindings[2].
  ASSERT_THAT(log.bindings, SizeIs(3));
  EXPECT_EQ(log.bindings[1].from, "/x/linkcheck");
  EXPECT_EQ(log.bindings[1].to, "/lib/libOpenCL.so.1");
  EXPECT_EQ(log.bindings[1].symbol, "clFinish");
  EXPECT_EQ(log.bindings[1].version, "OPENCL_1.0");
  EXPECT_EQ(log.bindings[2].version, "");
  EXPECT_THAT(log.initialised, ElementsAre("/lib/x86_64-linux-gnu/libc.so.6"));
  EXPECT_TRUE(log.transferred_control);
}

// The line contains "binding file " but lacks the second bracketed number and the symbol part, so
// the full pattern fails and the fallback branch must keep it.
TEST(LdDebugLog, KeepsBindingLinesOfAnUnknownShape) {
  const LdDebugLog log =
      parse_ld_debug_log("  1:\tbinding file /x [0] to somewhere else\n");
  EXPECT_THAT(log.bindings, IsEmpty());
  EXPECT_THAT(log.unreadable, SizeIs(1));
  EXPECT_FALSE(log.transferred_control);
}

}  // namespace
}  // namespace loadtime
