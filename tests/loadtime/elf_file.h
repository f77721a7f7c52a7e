// A file opened for libelf, and the small helpers every reader of one needs.
// The readers in this suite take what they check from the bytes through
// libelf, never from a tool's text output.
#ifndef LINKCHECK_TESTS_LOADTIME_ELF_FILE_H_
#define LINKCHECK_TESTS_LOADTIME_ELF_FILE_H_

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <string>

namespace loadtime {

// Opens `path` read-only and begins libelf on it. ok() is false, and error()
// says why, when the file cannot be opened or libelf cannot begin on it; the
// kind (ELF object or archive) is left to the caller. The handle ends before
// the descriptor closes.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path);
  ~ElfFile();
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool ok() const { return elf_ != nullptr; }
  const std::string& error() const { return error_; }
  Elf* elf() const { return elf_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  Elf* elf_ = nullptr;
  std::string error_;
};

// The string at `offset` of string table section `table`; empty when there
// is none.
std::string string_at(Elf* elf, std::size_t table, std::size_t offset);

// `what`, a colon and libelf's last error.
std::string elf_failure(const std::string& what);

// How many fixed-size entries the section holds (0 for a section without an
// entry size).
std::size_t entry_count(const GElf_Shdr& shdr);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_ELF_FILE_H_
