#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "run.h"

namespace gpu_run {
namespace {

// What the child writes into its pipe: the phase it enters, as the
// enumerator's value, or this byte once it has found itself over the
// memory limit (after which it ends at once).
constexpr std::uint8_t kOverMemory = 0xff;

// How often the resident memory of a running child is looked at. A driver
// can grow faster than this between two samples; the kernel's OOM killer
// stays the last resort for that.
constexpr int kSampleMilliseconds = 10;

// The child's end of the pipe and its limit, set once after the fork.
int g_phase_fd = -1;
std::uint64_t g_memory_bytes = 0;

// Resident bytes of a process, from /proc/PID/statm ("self" for this
// one); 0 when it cannot be read (the process is gone).
std::uint64_t resident_bytes(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/statm", pid);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  const int read = std::fscanf(file, "%" SCNu64 " %" SCNu64, &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void write_byte(int fd, std::uint8_t byte) {
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

enum class Exceeded : std::uint8_t { kNone, kTime, kMemory };

int report(Exceeded what, const Limits& limits, Phase phase) {
  if (what == Exceeded::kTime) {
    std::fprintf(stderr,
                 "gpu-run: time limit exceeded: the %s phase was still "
                 "running after %g s (--time-limit)\n",
                 phase_name(phase), limits.seconds);
  } else {
    std::fprintf(stderr,
                 "gpu-run: memory limit exceeded: the %s phase used more "
                 "than %" PRIu64 " MB (--memory-limit)\n",
                 phase_name(phase), limits.memory_bytes >> 20);
  }
  return kExitLimit;
}

}  // namespace

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kStart:
      return "backend start";
    case Phase::kCompile:
      return "compile";
    case Phase::kDispatch:
      return "dispatch";
  }
  return "?";
}

std::uint64_t default_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) *
         static_cast<std::uint64_t>(page_size) / 2;
}

void enter_phase(Phase phase) {
  if (g_phase_fd < 0) return;
  if (resident_bytes("self") > g_memory_bytes) {
    write_byte(g_phase_fd, kOverMemory);
    // The supervisor reports it; nothing of this run is worth finishing.
    ::_exit(kExitLimit);
  }
  write_byte(g_phase_fd, static_cast<std::uint8_t>(phase));
}

int supervise(const Limits& limits, const std::function<int()>& work) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "gpu-run: cannot create a pipe: %s\n",
                 std::strerror(errno));
    return kExitShader;
  }
  // Nothing buffered may be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "gpu-run: cannot start the run: %s\n",
                 std::strerror(errno));
    return kExitShader;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    g_phase_fd = pipe_fds[1];
    g_memory_bytes = limits.memory_bytes;
    enter_phase(Phase::kStart);
    const int code = work();
    std::fflush(nullptr);
    return code;
  }
  ::close(pipe_fds[1]);
  char pid_text[24];
  std::snprintf(pid_text, sizeof pid_text, "%d", static_cast<int>(child));

  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(limits.seconds));
  Phase phase = Phase::kStart;
  Exceeded exceeded = Exceeded::kNone;
  while (exceeded == Exceeded::kNone) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      exceeded = Exceeded::kTime;
      break;
    }
    pollfd ready = {pipe_fds[0], POLLIN, 0};
    const int wait_ms = left.count() < kSampleMilliseconds
                            ? static_cast<int>(left.count())
                            : kSampleMilliseconds;
    if (::poll(&ready, 1, wait_ms) > 0) {
      std::uint8_t bytes[16];
      const ssize_t n = ::read(pipe_fds[0], bytes, sizeof bytes);
      if (n == 0) break;  // the child has ended
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == kOverMemory) {
          exceeded = Exceeded::kMemory;
        } else {
          phase = static_cast<Phase>(bytes[i]);
        }
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (exceeded == Exceeded::kNone &&
        resident_bytes(pid_text) > limits.memory_bytes) {
      exceeded = Exceeded::kMemory;
    }
  }
  ::close(pipe_fds[0]);
  if (exceeded != Exceeded::kNone) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (exceeded != Exceeded::kNone) return report(exceeded, limits, phase);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::fprintf(stderr, "gpu-run: the %s phase ended with signal %d (%s)\n",
               phase_name(phase), signal, strsignal(signal));
  return kExitShader;
}

}  // namespace gpu_run
