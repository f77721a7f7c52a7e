/*
 * Reads the link-time symbols of an object file, a program or a static archive into one flat list.
 * The kind of file decides the path: a single ELF file is read directly, an archive member by
 * member through the same reader, with the member's name put into error messages. The readers
 * append to a shared list and stop at the first failure, and the caller then gets no list at all,
 * just the error text.
 */
#include "symbol_table.h"

#include "elf_file.h"

namespace loadtime {
namespace {

struct SymbolSections {
  Elf_Scn* symtab = nullptr;
  GElf_Shdr symtab_header{};
  // Extended section indices, present only in files with very many sections.
  Elf_Data* extended_indices = nullptr;
};

bool find_symbol_sections(Elf* elf, SymbolSections* found) {
  std::size_t symtab_index = 0;
  Elf_Scn* shndx = nullptr;
  GElf_Shdr shndx_header{};
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr;
       scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    // A section whose header cannot be read is passed over.
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    if (shdr.sh_type == SHT_SYMTAB) {
      found->symtab = scn;
      found->symtab_header = shdr;
      symtab_index = elf_ndxscn(scn);
    } else if (shdr.sh_type == SHT_SYMTAB_SHNDX) {
      shndx = scn;
      shndx_header = shdr;
    }
  }
  // Checked after the loop because the two sections may come in either order. The index table
  // belongs to a symbol table only if its sh_link names that table's section.
  if (shndx != nullptr && shndx_header.sh_link == symtab_index) {
    found->extended_indices = elf_getdata(shndx, nullptr);
  }
  return found->symtab != nullptr;
}

// SHF_GROUP marks a member of a section group, which is how compilers emit inline functions and
// templates that several objects may define.
bool section_in_group(Elf* elf, std::size_t index) {
  GElf_Shdr shdr;
  Elf_Scn* scn = elf_getscn(elf, index);
  return scn != nullptr && gelf_getshdr(scn, &shdr) != nullptr &&
         (shdr.sh_flags & SHF_GROUP) != 0;
}

// Appends the symbols of one ELF file (or archive member) named `what`.
bool read_one(Elf* elf, const std::string& what, std::vector<LinkSymbol>* out,
              std::string* error) {
  SymbolSections sections;
  if (!find_symbol_sections(elf, &sections)) {
    *error = what + " has no symbol table (.symtab): it was stripped";
    return false;
  }
  Elf_Data* data = elf_getdata(sections.symtab, nullptr);
  const std::size_t count = entry_count(sections.symtab_header);
  // Entry 0 is the null symbol.
  for (std::size_t i = 1; data != nullptr && i < count; ++i) {
    GElf_Sym sym;
    Elf32_Word extended = 0;
    if (gelf_getsymshndx(data, sections.extended_indices, static_cast<int>(i),
                         &sym, &extended) == nullptr) {
      *error = elf_failure(what);
      return false;
    }
    // SHN_XINDEX says the real index did not fit in the 16-bit field and stands in the extended
    // table.
    const std::size_t index =
        sym.st_shndx == SHN_XINDEX ? extended : sym.st_shndx;
    // Values from SHN_LORESERVE up are markers such as SHN_ABS (0xfff1), not sections. An index
    // from the extended table may be that large and still be real, so it is exempt from the limit.
    const bool in_section = index != SHN_UNDEF && (sym.st_shndx == SHN_XINDEX ||
                                                   index < SHN_LORESERVE);
    // Absolute and common symbols count as defined, since their index is not SHN_UNDEF, but not as
    // grouped. The names lie in the string table that the symbol table's sh_link points to.
    out->push_back({string_at(elf, sections.symtab_header.sh_link, sym.st_name),
                    static_cast<unsigned>(GELF_ST_BIND(sym.st_info)),
                    static_cast<unsigned>(GELF_ST_TYPE(sym.st_info)),
                    index != SHN_UNDEF,
                    in_section && section_in_group(elf, index)});
  }
  return true;
}

bool read_archive(const ElfFile& file, const std::string& path,
                  std::vector<LinkSymbol>* out, std::string* error) {
  Elf_Cmd command = ELF_C_READ;
  while (Elf* member = elf_begin(file.fd(), command, file.elf())) {
    const Elf_Arhdr* header = elf_getarhdr(member);
    const std::string what =
        path + "(" + (header != nullptr ? header->ar_name : "?") + ")";
    // The archive's own index and long-name table are not ELF members.
    const bool ok =
        elf_kind(member) != ELF_K_ELF || read_one(member, what, out, error);
    // elf_next moves the archive on to its next member and needs the current one still open, so it
    // comes before elf_end. The member is released before the failure check, so the early return
    // does not leak it.
    command = elf_next(member);
    elf_end(member);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<LinkSymbol>> read_symbol_table(
    const std::string& path, std::string* error) {
  const ElfFile file(path);
  if (!file.ok()) {
    *error = file.error();
    return std::nullopt;
  }
  std::vector<LinkSymbol> symbols;
  bool ok = false;
  switch (elf_kind(file.elf())) {
    case ELF_K_ELF:
      ok = read_one(file.elf(), path, &symbols, error);
      break;
    case ELF_K_AR:
      ok = read_archive(file, path, &symbols, error);
      break;
    default:
      *error = path + " is neither an ELF file nor an archive";
      break;
  }
  // Drops whatever was read before the failure, so a caller cannot mistake part of an archive for
  // the whole.
  if (!ok) return std::nullopt;
  return symbols;
}

}  // namespace loadtime
