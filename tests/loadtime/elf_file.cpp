/*
 * Owns the descriptor and libelf handle behind an ELF reader, and supplies lookups that turn
 * libelf's null results into plain values.
 */
#include "elf_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace loadtime {

ElfFile::ElfFile(const std::string& path) {
  // libelf requires this call before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error_ = elf_failure("libelf is unusable");
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
  if (elf_ == nullptr) error_ = elf_failure(path);
}

ElfFile::~ElfFile() {
  if (elf_ != nullptr) elf_end(elf_);
  if (fd_ >= 0) ::close(fd_);
}

std::string string_at(Elf* elf, std::size_t table, std::size_t offset) {
  const char* s = elf_strptr(elf, table, offset);
  return s != nullptr ? s : std::string();
}

std::string elf_failure(const std::string& what) {
  return what + ": " + elf_errmsg(-1);
}

std::size_t entry_count(const GElf_Shdr& shdr) {
  // Division drops a trailing partial entry: 50 bytes of 24-byte entries count as 2.
  return shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
}

}  // namespace loadtime
