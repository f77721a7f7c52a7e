// The strace reader on lines in the forms strace 6 prints, including the
// awkward ones: calls split by another thread, strings holding ") = " or
// escaped quotes, and lines it must refuse rather than guess at.
#include "strace_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace loadtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The exit line goes to `exits`, not `calls`, which leaves five calls. The padding before "= 0"
// must not reach a result.
TEST(StraceLog, ReadsFinishedCallsWithAlignedResults) {
  const StraceLog log = parse_strace_log(
      "5721  execve(\"/bin/x\", [\"/bin/x\"], 0x7ffe3ccb0fd8 /* 44 vars */) = "
      "0\n"
      "5721  openat(AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 3\n"
      "5721  close(3)                          = 0\n"
      "5721  access(\"/etc/ld.so.preload\", R_OK) = -1 ENOENT (No such file or "
      "directory)\n"
      "5721  exit_group(0)                     = ?\n"
      "5721  +++ exited with 0 +++\n");
  EXPECT_THAT(log.unreadable, IsEmpty());
  ASSERT_THAT(log.calls, SizeIs(5));
  EXPECT_EQ(log.calls[1].name, "openat");
  EXPECT_EQ(log.calls[1].arguments,
            "AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC");
  EXPECT_EQ(log.calls[1].result, "3");
  EXPECT_FALSE(log.calls[1].failed());
  EXPECT_TRUE(log.calls[3].failed());
  EXPECT_EQ(log.calls[4].result, "?");
  // Six lines carry the same pid, which is listed once.
  EXPECT_THAT(log.pids, ElementsAre(5721));
  ASSERT_THAT(log.exits, SizeIs(1));
  EXPECT_TRUE(log.exits[0].exited);
  EXPECT_EQ(log.exits[0].code, 0);
}

// Two calls are open at once, so a resumption has to find its first half by pid and not by the
// line before it. The SIGCHLD line must be accepted without adding a call or an exit.
TEST(StraceLog, JoinsAnUnfinishedCallWithItsResumption) {
  const StraceLog log = parse_strace_log(
      "10 openat(AT_FDCWD, \"/a\" <unfinished ...>\n"
      "11 write(1, \"x\", 1 <unfinished ...>\n"
      "10 <... openat resumed>, O_RDONLY) = 3\n"
      "11 <... write resumed>)             = 1\n"
      "11 +++ exited with 0 +++\n"
      "10 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=11} ---\n"
      "10 +++ killed by SIGKILL +++\n");
  EXPECT_THAT(log.unreadable, IsEmpty());
  ASSERT_THAT(log.calls, SizeIs(2));
  EXPECT_EQ(log.calls[0].pid, 10);
  // The comma comes from the resumed half, and the space before "<unfinished ...>" is gone.
  EXPECT_EQ(log.calls[0].arguments, "AT_FDCWD, \"/a\", O_RDONLY");
  EXPECT_EQ(log.calls[1].name, "write");
  EXPECT_EQ(log.calls[1].result, "1");
  EXPECT_THAT(log.pids, ElementsAre(10, 11));
  ASSERT_THAT(log.exits, SizeIs(2));
  // Exits keep trace order: pid 11 ended first, so index 1 is the killed pid 10.
  EXPECT_FALSE(log.exits[1].exited);
}

// With no resumption in the trace, the record comes from finish(), which supplies the "?".
TEST(StraceLog, KeepsACallThatNeverReturned) {
  const StraceLog log =
      parse_strace_log("7 write(2, \"x\", 1 <unfinished ...>\n");
  ASSERT_THAT(log.calls, SizeIs(1));
  EXPECT_EQ(log.calls[0].name, "write");
  EXPECT_EQ(log.calls[0].result, "?");
}

// A reader that ignored quotes would end this call at the ")" inside the path and take a success
// from the "= 0" after it.
TEST(StraceLog, ReadsStringsHoldingParenthesesAndQuotes) {
  const StraceLog log = parse_strace_log(
      "3 openat(AT_FDCWD, \"/tmp/a) = 0 \\\"b\\\"\", O_RDONLY) = -1 ENOENT (No "
      "such file or directory)\n");
  EXPECT_THAT(log.unreadable, IsEmpty());
  ASSERT_THAT(log.calls, SizeIs(1));
  const auto args = syscall_arguments(log.calls[0].arguments);
  ASSERT_THAT(args, SizeIs(3));
  // The escaped quotes come back as plain ones, and the path is whole.
  EXPECT_EQ(decode_string_argument(args[1]), "/tmp/a) = 0 \"b\"");
  EXPECT_TRUE(log.calls[0].failed());
}

// Both forms may occur in one trace; the call without a pid column is recorded under pid 0.
TEST(StraceLog, ReadsTraceWithoutPidColumnAndTerminalStyle) {
  const StraceLog log = parse_strace_log(
      "openat(AT_FDCWD, \"/a\", O_RDONLY) = 3\n"
      "[pid  4242] close(3) = 0\n");
  EXPECT_THAT(log.unreadable, IsEmpty());
  ASSERT_THAT(log.calls, SizeIs(2));
  EXPECT_EQ(log.calls[0].pid, 0);
  EXPECT_EQ(log.calls[1].pid, 4242);
}

TEST(StraceLog, RefusesLinesItDoesNotKnow) {
  const StraceLog log = parse_strace_log(
      "12 openat(AT_FDCWD, \"/a\", O_RDONLY\n"  // no closing parenthesis
      "12 close(3)\n"                           // no result
      "12 <... read resumed>) = 0\n"            // nothing unfinished
      "strace: Process 12 attached\n"
      "12 ???\n");
  EXPECT_THAT(log.calls, IsEmpty());
  // All five lines are kept, so a refused line is visible to the caller and not silently lost.
  EXPECT_THAT(log.unreadable, SizeIs(5));
}

TEST(StraceLog, SplitsArgumentsAtTopLevelCommasOnly) {
  EXPECT_THAT(syscall_arguments("{flags=CLONE_VM|CLONE_FS, exit_signal=0}, 88"),
              ElementsAre("{flags=CLONE_VM|CLONE_FS, exit_signal=0}", "88"));
  EXPECT_THAT(syscall_arguments("\"a,b\", [1, 2], 3"),
              ElementsAre("\"a,b\"", "[1, 2]", "3"));
  // No text means no arguments, not one empty argument.
  EXPECT_THAT(syscall_arguments(""), IsEmpty());
}

TEST(StraceLog, DecodesEscapesAndRefusesCutStrings) {
  // The length 6 is given because the expected bytes end in a zero, at which a plain C string
  // would be cut.
  EXPECT_EQ(decode_string_argument("\"\\xff\\xfe\\n\\t\\\\\\0\""),
            std::string("\xff\xfe\n\t\\\0", 6));
  EXPECT_EQ(decode_string_argument("\"/usr/lib\"..."), std::nullopt);
  EXPECT_EQ(decode_string_argument("0x7ffd1234"), std::nullopt);
  // Here the scan runs off the end without meeting a closing quote.
  EXPECT_EQ(decode_string_argument("\"unterminated"), std::nullopt);
}

}  // namespace
}  // namespace loadtime
