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

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int launch_pipe[2] = {-1, -1};
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(launch_pipe, O_CLOEXEC) != 0) {
    result.launch_error = std::string("pipe: ") + std::strerror(errno);
    for (int* fd : {&null_fd, &out_pipe[0], &out_pipe[1], &err_pipe[0],
                    &err_pipe[1], &launch_pipe[0], &launch_pipe[1]}) {
      close_fd(fd);
    }
    return result;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so exactly 0, 1 and 2 survive
    // execve (plus whatever the test runner left open without the flag).
    if (::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      report_and_exit(launch_pipe[1], 2);
    }
    if (!command.root.empty()) {
      if (::chroot(command.root.c_str()) != 0)
        report_and_exit(launch_pipe[1], 0);
      if (::chdir("/") != 0) report_and_exit(launch_pipe[1], 1);
    }
    ::execve(argv[0], argv.data(), envp.data());
    report_and_exit(launch_pipe[1], 2);
  }
  close_fd(&null_fd);
  close_fd(&out_pipe[1]);
  close_fd(&err_pipe[1]);
  close_fd(&launch_pipe[1]);
  if (pid < 0) {
    result.launch_error = std::string("fork: ") + std::strerror(errno);
    close_fd(&out_pipe[0]);
    close_fd(&err_pipe[0]);
    close_fd(&launch_pipe[0]);
    return result;
  }

  // The launch pipe closes on a successful execve; a failure arrives first.
  LaunchFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(launch_pipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close_fd(&launch_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    result.launch_error = std::string(kStageName.at(failure.stage)) + ": " +
                          std::strerror(failure.error);
  }

  // Both streams are drained together, so that a child filling one pipe
  // never blocks while the other is being read.
  std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0},
                               pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&result.out, &result.err};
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
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.launch_error = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
  }
  if (!result.launch_error.empty()) return result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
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
