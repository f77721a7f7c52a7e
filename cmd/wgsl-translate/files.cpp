#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wgsl_translate {
namespace {

std::string system_error(std::string_view what, std::string_view name,
                         int error_number) {
  return std::string(what) + " '" + std::string(name) +
         "': " + std::strerror(error_number);
}

// Writes all of text to fd, through short writes and signals.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a file that is not a regular one is, for a message.
std::string file_kind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The permissions the new file gets: those of the file it replaces, or
// what open() would give a new one.
mode_t new_file_mode(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool write_stdout(std::string_view text, std::string* error) {
  if (!write_all(1, text)) {
    *error =
        std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool replace_file(const std::string& path, std::string_view text,
                  const FileId& input, std::string* error) {
  if (path.ends_with('/')) {
    *error = system_error("cannot write", path, EISDIR);
    return false;
  }
  // stat, not lstat: a link to /dev/null or to the input is refused as
  // they are. (A name that changes between here and rename() is a race
  // no rename-based writer can close; this catches every mistake made on
  // the command line.)
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      *error = system_error("cannot write", path, EISDIR);
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      *error = "cannot write '" + path + "': it is " +
               file_kind(existing.st_mode) +
               ", and -o writes regular files only";
      return false;
    }
    if (existing.st_dev == input.device && existing.st_ino == input.inode) {
      *error = "cannot write '" + path +
               "': it is the input file, which the output would replace";
      return false;
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden, and in OUT's directory so that rename() never crosses a file
  // system.
  std::string temporary =
      (slash == std::string::npos ? std::string() : directory) + "." + base +
      ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = system_error("cannot write", path, errno);
    return false;
  }
  int failure = 0;
  if (::fchmod(fd, new_file_mode(path)) != 0 || !write_all(fd, text) ||
      ::fsync(fd) != 0) {
    failure = errno;
  }
  // close() reports write-back errors of some file systems (NFS).
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlink(temporary.c_str());
    *error = system_error("cannot write", path, failure);
    return false;
  }
  // The rename itself is durable only once the directory is synced; a file
  // system that cannot sync a directory has already done what it can.
  const int directory_fd =
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    ::fsync(directory_fd);
    ::close(directory_fd);
  }
  return true;
}

}  // namespace wgsl_translate
