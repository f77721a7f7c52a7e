// What the system loader reads from an ELF file before any of its code runs:
// the dynamic section, the dynamic symbols with their versions, the version
// needs and definitions, the dynamic relocations and the interpreter. Read
// with libelf from the file itself, so that no tool's text output stands
// between a test and the bytes the loader sees.
#ifndef LINKCHECK_TESTS_LOADTIME_ELF_FACTS_H_
#define LINKCHECK_TESTS_LOADTIME_ELF_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loadtime {

// One Vernaux entry of .gnu.version_r: `version` needed from `file`, under
// the index that .gnu.version uses for it.
struct VersionNeed {
  std::string file;
  std::string version;
  unsigned index = 0;
};

// One Verdef entry of .gnu.version_d (its first name only).
struct VersionDefinition {
  std::string name;
  unsigned index = 0;
  bool is_base = false;
};

struct DynamicSymbol {
  std::string name;
  bool undefined = false;
  unsigned type = 0;  // STT_*
  // The .gnu.version entry with the hidden bit masked off; 0 (local) or 1
  // (global) mean the symbol carries no version.
  unsigned version_index = 1;
};

struct DynamicRelocation {
  std::string section;
  unsigned type = 0;  // R_X86_64_*
  // Index into dynamic_symbols; 0 for relocations without a symbol.
  std::size_t symbol = 0;
  std::uint64_t offset = 0;  // the address the loader writes
};

struct ElfFacts {
  std::vector<std::string> needed;
  std::vector<VersionNeed> version_needs;
  std::vector<VersionDefinition> version_definitions;
  std::vector<DynamicSymbol> dynamic_symbols;  // .dynsym in file order
  std::vector<DynamicRelocation> dynamic_relocations;
  std::optional<std::uint64_t> dt_flags;
  std::optional<std::uint64_t> dt_flags_1;
  bool has_dt_bind_now = false;
  std::string interpreter;  // PT_INTERP, empty when there is none

  // The version need behind a .gnu.version index, or null.
  const VersionNeed* need_for(unsigned version_index) const;
};

// Reads `path`. On failure returns nothing and sets `*error`.
std::optional<ElfFacts> read_elf_facts(const std::string& path,
                                       std::string* error);

// Readable name of an x86-64 relocation type, for messages.
std::string relocation_type_name(unsigned type);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_ELF_FACTS_H_
