#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace loadtime {
namespace {

// What a child that could not start tells its parent through the error pipe.
struct LaunchFailure {
  int stage;  // 0 chroot, 1 chdir, 2 execve
  int error;
};
constexpr std::array<const char*, 3> kStageName = {"chroot", "chdir", "execve"};

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Only async-signal-safe calls between fork and execve.
[[noreturn]] void report_and_exit(int error_fd, int stage) {
  const LaunchFailure failure{stage, errno};
  ssize_t ignored = ::write(error_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
         entry[name.size()] == '=';
}

// The child's standard input (/dev/null), its two output pipes and the pipe
// on which it reports a failed start; every descriptor close-on-exec.
struct ChildPipes {
  int null_fd = -1;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int launch[2] = {-1, -1};

  ChildPipes() = default;
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;
  ~ChildPipes() {
    for (int* fd : {&null_fd, &out[0], &out[1], &err[0], &err[1], &launch[0],
                    &launch[1]}) {
      close_fd(fd);
    }
  }

  // False, with errno set, when any of them could not be made.
  bool open() {
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return null_fd >= 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
           ::pipe2(err, O_CLOEXEC) == 0 && ::pipe2(launch, O_CLOEXEC) == 0;
  }

  // In the parent once the child exists: only the read ends stay.
  void close_child_ends() {
    close_fd(&null_fd);
    close_fd(&out[1]);
    close_fd(&err[1]);
    close_fd(&launch[1]);
  }
};

// In the child, between fork and execve: only async-signal-safe calls.
[[noreturn]] void exec_child(const ChildPipes& pipes, const std::string& root,
                             char* const* argv, char* const* envp) {
  // dup2 clears close-on-exec on the copies, so exactly 0, 1 and 2 survive
  // execve (plus whatever the test runner left open without the flag).
  if (::dup2(pipes.null_fd, 0) < 0 || ::dup2(pipes.out[1], 1) < 0 ||
      ::dup2(pipes.err[1], 2) < 0) {
    report_and_exit(pipes.launch[1], 2);
  }
  if (!root.empty()) {
    if (::chroot(root.c_str()) != 0) report_and_exit(pipes.launch[1], 0);
    if (::chdir("/") != 0) report_and_exit(pipes.launch[1], 1);
  }
  ::execve(argv[0], argv, envp);
  report_and_exit(pipes.launch[1], 2);
}

// The launch pipe closes on a successful execve; a failure arrives first.
// Returns what failed, or an empty string when the program started.
std::string read_launch_failure(int* launch_fd) {
  LaunchFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(*launch_fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close_fd(launch_fd);
  if (got != static_cast<ssize_t>(sizeof failure)) return "";
  return std::string(kStageName.at(failure.stage)) + ": " +
         std::strerror(failure.error);
}

// Both streams are drained together, so that a child filling one pipe never
// blocks while the other is being read. Closes both descriptors.
void drain_output(int* out_fd, int* err_fd, RunResult* result) {
  std::array<pollfd, 2> fds = {pollfd{*out_fd, POLLIN, 0},
                               pollfd{*err_fd, POLLIN, 0}};
  *out_fd = -1;
  *err_fd = -1;
  std::array<std::string*, 2> sinks = {&result->out, &result->err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close_fd(&fds[i].fd);
        --open_streams;
      }
    }
  }
  for (pollfd& p : fds) close_fd(&p.fd);
}

// Reaps the child and records how it ended, unless it never started.
void wait_for_exit(pid_t pid, RunResult* result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result->launch_error = std::string("waitpid: ") + std::strerror(errno);
      return;
    }
  }
  if (!result->launch_error.empty()) return;
  if (WIFEXITED(status)) {
    result->exited = true;
    result->exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

}  // namespace

std::string RunResult::describe() const {
  std::ostringstream s;
  if (!launch_error.empty()) {
    s << "never started: " << launch_error;
  } else if (exited) {
    s << "exit status " << exit_code;
  } else {
    s << "killed by signal " << signal << " (" << ::strsignal(signal) << ")";
  }
  s << "; stdout " << out.size() << " bytes [" << out.substr(0, 400)
    << "]; stderr " << err.size() << " bytes [" << err.substr(0, 400) << "]";
  return s.str();
}

RunResult run(const Command& command) {
  RunResult result;
  if (command.argv.empty()) {
    result.launch_error = "no program given";
    return result;
  }
  std::vector<char*> argv = c_strings(command.argv);
  std::vector<char*> envp = c_strings(command.env);
  ChildPipes pipes;
  if (!pipes.open()) {
    result.launch_error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(pipes, command.root, argv.data(), envp.data());
  const int fork_error = errno;
  pipes.close_child_ends();
  if (pid < 0) {
    result.launch_error = std::string("fork: ") + std::strerror(fork_error);
    return result;
  }
  result.launch_error = read_launch_failure(&pipes.launch[0]);
  drain_output(&pipes.out[0], &pipes.err[0], &result);
  wait_for_exit(pid, &result);
  return result;
}

std::vector<std::string> inherited_environment(
    std::initializer_list<std::string_view> without) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (std::string_view name : without)
      dropped = dropped || names(text, name);
    if (!dropped) env.emplace_back(text);
  }
  return env;
}

void unset_variable(std::vector<std::string>* env, std::string_view name) {
  std::erase_if(*env, [name](const std::string& e) { return names(e, name); });
}

void set_variable(std::vector<std::string>* env, std::string_view name,
                  std::string_view value) {
  unset_variable(env, name);
  env->push_back(std::string(name) + "=" + std::string(value));
}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "linkcheck-loadtime-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace loadtime
