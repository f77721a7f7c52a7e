// The static symbol table (.symtab) of an object file, an executable or every
// member of an archive: what the link put into a file, which the loader never
// reads but which says which objects went into it.
#ifndef LINKCHECK_TESTS_LOADTIME_SYMBOL_TABLE_H_
#define LINKCHECK_TESTS_LOADTIME_SYMBOL_TABLE_H_

#include <optional>
#include <string>
#include <vector>

namespace loadtime {

struct LinkSymbol {
  std::string name;      // as the file holds it (mangled)
  unsigned binding = 0;  // STB_*
  unsigned type = 0;     // STT_*
  bool defined = false;  // in a section of the file or common, not undefined
  // Its section is in a section group: a COMDAT copy (an inline function, a
  // template instance) that any object using it may emit.
  bool in_group = false;
};

// Reads `path`: an ELF file's .symtab, or for an archive the .symtab of every
// ELF member, one after the other. Fails, setting `*error`, on a file
// libelf cannot read and on an ELF file without .symtab (a stripped one).
std::optional<std::vector<LinkSymbol>> read_symbol_table(
    const std::string& path, std::string* error);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_SYMBOL_TABLE_H_
