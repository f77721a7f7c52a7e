#include "source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace source_reader {
namespace {

// Why a file of this type is not read as a shader, or nullptr when it is.
// A stream (FIFO, terminal, /dev/zero) is read like standard input; a
// block device is a disk, not a source, and reading one means nothing.
const char* refusal(mode_t mode) {
  if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode)) return nullptr;
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISBLK(mode)) return "a block device, not a shader source";
  if (S_ISSOCK(mode)) return "a socket, not a shader source";
  return "not a file or a stream";
}

Source failure(Source source, std::string_view step, const char* reason) {
  source.text.clear();
  source.failed_step = step;
  source.reason = reason;
  return source;
}

}  // namespace

Source read_source(const std::string& path, std::size_t limit) {
  Source source;
  const bool is_stdin = path == "-";
  if (!is_stdin) {
    // Looked at before it is opened: opening a device can have effects of
    // its own, and opening a directory succeeds.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
      return failure(std::move(source), "open", std::strerror(errno));
    }
    if (const char* why = refusal(before.st_mode)) {
      return failure(std::move(source), "read", why);
    }
  }
  const int fd =
      is_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failure(std::move(source), "open", std::strerror(errno));
  struct FdCloser {
    int fd;
    bool owned;
    ~FdCloser() {
      if (owned) ::close(fd);
    }
  } closer{fd, !is_stdin};

  // Checked again on what was opened: the name may have been replaced
  // between stat and open, and standard input can be anything.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    return failure(std::move(source), "read", std::strerror(errno));
  }
  if (const char* why = refusal(opened.st_mode)) {
    return failure(std::move(source), "read", why);
  }
  source.device = opened.st_dev;
  source.inode = opened.st_ino;
  if (S_ISREG(opened.st_mode) && opened.st_size > 0) {
    const auto size = static_cast<std::size_t>(opened.st_size);
    source.text.reserve((size < limit ? size : limit) + 1);
  }

  // Each read asks for no more than the bytes still allowed, so that an
  // endless stream is left after exactly limit + 1 bytes.
  char buffer[65536];
  while (source.text.size() <= limit) {
    const std::size_t allowed = limit + 1 - source.text.size();
    const ssize_t n =
        ::read(fd, buffer, allowed < sizeof buffer ? allowed : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(std::move(source), "read", std::strerror(errno));
    }
    if (n == 0) break;
    source.text.append(buffer, static_cast<std::size_t>(n));
  }
  return source;
}

}  // namespace source_reader
