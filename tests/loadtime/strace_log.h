// A strict reader of what `strace -f -o FILE` writes. Every line must be one
// of the forms strace prints (a finished call, an unfinished call and its
// resumption, a signal, an exit); anything else is kept as an unreadable
// line, so that a trace this reader does not understand can never pass for a
// clean one.
#ifndef LINKCHECK_TESTS_LOADTIME_STRACE_LOG_H_
#define LINKCHECK_TESTS_LOADTIME_STRACE_LOG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loadtime {

struct SyscallRecord {
  int pid = 0;  // 0 when strace printed no pid column
  std::string name;
  // The argument text between the parentheses, an unfinished call and its
  // resumption joined; split with syscall_arguments().
  std::string arguments;
  // The text after " = ": "3", "-1 ENOENT (No such file or directory)", "?";
  // "?" also for a call that never returned.
  std::string result;

  bool failed() const;  // the call returned -1 with an errno
};

struct ProcessExit {
  int pid = 0;
  bool exited = false;  // false: killed by a signal
  int code = -1;        // exit status when exited
};

struct StraceLog {
  std::vector<SyscallRecord> calls;  // in order of completion
  std::vector<ProcessExit> exits;
  std::vector<int> pids;  // every pid seen, in order of first sight
  std::vector<std::string> unreadable;
};

StraceLog parse_strace_log(std::string_view text);

// The top-level, comma-separated arguments of a call, as strace printed them.
std::vector<std::string> syscall_arguments(std::string_view arguments);

// A quoted string argument decoded ("\x41" -> "A"); nothing when the
// argument is not a complete string (a pointer, or cut short with "...").
std::optional<std::string> decode_string_argument(std::string_view argument);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_STRACE_LOG_H_
