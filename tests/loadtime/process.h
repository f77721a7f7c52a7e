// Runs a program as a real process (fork and execve, optionally inside a
// chroot) and collects what it wrote to stdout and stderr and how it ended.
// Standard input is /dev/null, so that no run can wait on the terminal.
#ifndef LINKCHECK_TESTS_LOADTIME_PROCESS_H_
#define LINKCHECK_TESTS_LOADTIME_PROCESS_H_

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace loadtime {

struct Command {
  // argv[0] is also the path that is executed (no PATH search).
  std::vector<std::string> argv;
  // The child's whole environment, as NAME=value entries.
  std::vector<std::string> env;
  // When set, the child changes its root to this directory before execve.
  std::string root;
};

struct RunResult {
  // Set when the program never started: what failed (chroot, execve) and why.
  std::string launch_error;
  bool exited = false;  // false: killed by `signal`, or never started
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;

  // One line for assertion messages: how it ended and what it printed.
  std::string describe() const;
};

RunResult run(const Command& command);

// This process's environment without the named variables.
std::vector<std::string> inherited_environment(
    std::initializer_list<std::string_view> without = {});
// Sets (replacing) or, with no value, removes `name` in `env`.
void set_variable(std::vector<std::string>* env, std::string_view name,
                  std::string_view value);
void unset_variable(std::vector<std::string>* env, std::string_view name);

// A fresh directory under `base`, removed with everything in it when the
// object goes. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base =
                       std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_PROCESS_H_
