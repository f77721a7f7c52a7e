/*
 * Turns an ELF file on disk into an ElfFacts value through libelf. read_elf_facts checks the
 * header, then walks the sections once, filling the facts and a SectionPass. Symbol versions and
 * relocations wait until that walk ends, because the section table may list them before .dynsym. A
 * failure in the header, the walk or the versions gives up the whole result, while the relocations
 * and the interpreter, read last, leave out what cannot be read.
 */
#include "elf_facts.h"

#include <cstring>

#include "elf_file.h"

namespace loadtime {
namespace {

// What the first pass over the sections leaves for the later steps: symbol
// versions and relocations are read against .dynsym once it is known.
struct SectionPass {
  std::size_t section_names = 0;
  // 0 stands for "no .dynsym seen": section 0 is the reserved null section, so no real table has
  // that index.
  std::size_t dynsym_index = 0;
  Elf_Scn* versym = nullptr;
  // Borrowed from the Elf handle, as is versym, so usable only until elf_end.
  std::vector<Elf_Scn*> relocation_sections;
};

// Names are offsets into the string table that sh_link points to. An unreadable entry ends the
// reading quietly, keeping what came before it.
void read_dynamic(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data,
                  ElfFacts* facts) {
  const std::size_t count = entry_count(shdr);
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Dyn dyn;
    if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) break;
    switch (dyn.d_tag) {
      case DT_NULL:
        // DT_NULL closes the array; linkers often leave spare entries after it, which must not be
        // read as facts.
        return;
      case DT_NEEDED:
        facts->needed.push_back(string_at(elf, shdr.sh_link, dyn.d_un.d_val));
        break;
      case DT_FLAGS:
        // Set only when the tag is present, so an absent DT_FLAGS stays distinct from one that is
        // 0.
        facts->dt_flags = dyn.d_un.d_val;
        break;
      case DT_FLAGS_1:
        facts->dt_flags_1 = dyn.d_un.d_val;
        break;
      case DT_BIND_NOW:
        // The tag's presence is the whole message; its value is ignored.
        facts->has_dt_bind_now = true;
        break;
      default:
        break;
    }
  }
}

// Keeps the null symbol at index 0, so that a position in dynamic_symbols equals the .dynsym index
// that relocations and .gnu.version use.
bool read_dynamic_symbols(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data,
                          ElfFacts* facts) {
  const std::size_t count = entry_count(shdr);
  for (std::size_t i = 0; data && i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) return false;
    // The final 1 is a provisional version index; read_symbol_versions overwrites it when the file
    // has a .gnu.version section.
    facts->dynamic_symbols.push_back(
        {string_at(elf, shdr.sh_link, sym.st_name), sym.st_shndx == SHN_UNDEF,
         static_cast<unsigned>(GELF_ST_TYPE(sym.st_info)), 1});
  }
  return true;
}

// Walks a list of lists whose links are byte distances from the record that holds them, not from
// the section start. With a need at 0, vn_aux 16, vn_cnt 2 and a first vna_next of 16, the names
// are read at 16 and 32; a vn_next of 48 then leads to the next need at 48.
bool read_version_needs(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data,
                        ElfFacts* facts) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < shdr.sh_info; ++i) {
    GElf_Verneed need;
    if (gelf_getverneed(data, static_cast<int>(offset), &need) == nullptr) {
      return false;
    }
    const std::string file = string_at(elf, shdr.sh_link, need.vn_file);
    std::size_t aux_offset = offset + need.vn_aux;
    for (unsigned j = 0; j < need.vn_cnt; ++j) {
      GElf_Vernaux aux;
      if (gelf_getvernaux(data, static_cast<int>(aux_offset), &aux) ==
          nullptr) {
        return false;
      }
      facts->version_needs.push_back(
          {file, string_at(elf, shdr.sh_link, aux.vna_name), aux.vna_other});
      // A zero link ends the chain even if the count promises more; following it would read the
      // same record again.
      if (aux.vna_next == 0) break;
      aux_offset += aux.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
  return true;
}

// Same relative links as in read_version_needs, but only the first auxiliary record is read: it
// names the version itself, and later ones name its parents.
bool read_version_definitions(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data,
                              ElfFacts* facts) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < shdr.sh_info; ++i) {
    GElf_Verdef def;
    if (gelf_getverdef(data, static_cast<int>(offset), &def) == nullptr) {
      return false;
    }
    GElf_Verdaux aux;
    if (gelf_getverdaux(data, static_cast<int>(offset + def.vd_aux), &aux) ==
        nullptr) {
      return false;
    }
    // The base entry normally names the library file rather than a version of its symbols, hence
    // the flag that tells it apart.
    facts->version_definitions.push_back(
        {string_at(elf, shdr.sh_link, aux.vda_name), def.vd_ndx,
         (def.vd_flags & VER_FLG_BASE) != 0});
    if (def.vd_next == 0) break;
    offset += def.vd_next;
  }
  return true;
}

// A 64-bit x86 ELF file with a readable section-name table.
bool check_header(Elf* elf, const std::string& path, std::size_t* section_names,
                  std::string* error) {
  // elf_begin also succeeds on archives and unrecognised files, so the kind is settled before any
  // header is read.
  if (elf_kind(elf) != ELF_K_ELF) {
    *error = path + " is not an ELF file";
    return false;
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf, &ehdr) == nullptr) {
    *error = elf_failure(path);
    return false;
  }
  // gelf reads 32-bit files just as well, so the class needs its own test. The machine matters
  // because relocation types are numbered per architecture.
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_machine != EM_X86_64) {
    *error = path + " is not a 64-bit x86 ELF file";
    return false;
  }
  if (elf_getshdrstrndx(elf, section_names) != 0) {
    *error = elf_failure(path);
    return false;
  }
  return true;
}

// One section of the first pass: read what stands alone, note what the
// later steps need. False when the section is malformed.
bool read_section(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr,
                  SectionPass* pass, ElfFacts* facts) {
  // Null data is judged by section type below: the version needs and definitions count as
  // malformed without it, while .dynamic and .dynsym just add nothing.
  Elf_Data* data = elf_getdata(scn, nullptr);
  switch (shdr.sh_type) {
    case SHT_DYNAMIC:
      if (data) read_dynamic(elf, shdr, data, facts);
      return true;
    case SHT_DYNSYM:
      // The index is kept because relocation sections name their symbol table by it, in sh_link.
      pass->dynsym_index = elf_ndxscn(scn);
      return read_dynamic_symbols(elf, shdr, data, facts);
    case SHT_GNU_versym:
      pass->versym = scn;
      return true;
    case SHT_GNU_verneed:
      return data && read_version_needs(elf, shdr, data, facts);
    case SHT_GNU_verdef:
      return data && read_version_definitions(elf, shdr, data, facts);
    case SHT_RELA:
    case SHT_REL:
      pass->relocation_sections.push_back(scn);
      return true;
    default:
      return true;
  }
}

// Stops at the first malformed section and leaves the facts partly filled, so a caller must drop
// them on false. Needs pass->section_names from check_header to name that section in the error.
bool read_sections(Elf* elf, const std::string& path, SectionPass* pass,
                   ElfFacts* facts, std::string* error) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr;
       scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      *error = elf_failure(path);
      return false;
    }
    if (!read_section(elf, scn, shdr, pass, facts)) {
      *error = path + ": malformed section " +
               string_at(elf, pass->section_names, shdr.sh_name);
      return false;
    }
  }
  return true;
}

// Entry i of .gnu.version belongs to symbol i, so dynamic_symbols must be complete before this
// runs.
bool read_symbol_versions(Elf_Scn* versym, const std::string& path,
                          ElfFacts* facts, std::string* error) {
  // A file without symbol versioning is valid; its symbols keep index 1.
  if (versym == nullptr) return true;
  Elf_Data* data = elf_getdata(versym, nullptr);
  for (std::size_t i = 0; data && i < facts->dynamic_symbols.size(); ++i) {
    GElf_Versym entry = 0;
    if (gelf_getversym(data, static_cast<int>(i), &entry) == nullptr) {
      *error = path + ": .gnu.version is shorter than .dynsym";
      return false;
    }
    // The top bit only hides a definition from unversioned references.
    facts->dynamic_symbols[i].version_index = entry & 0x7fffU;
  }
  return true;
}

// Both relocation forms reduce to an info word and an offset; the addend of SHT_RELA is not kept.
// In ELF64 the info word holds the symbol index in its upper 32 bits and the type in its lower 32:
// 0x500000007 gives symbol 5 and type 7, R_X86_64_JUMP_SLOT.
void read_relocations(Elf_Data* data, const GElf_Shdr& shdr,
                      const std::string& section, ElfFacts* facts) {
  const std::size_t count = entry_count(shdr);
  for (std::size_t i = 0; data && i < count; ++i) {
    std::uint64_t info = 0;
    std::uint64_t offset = 0;
    if (shdr.sh_type == SHT_RELA) {
      GElf_Rela rela;
      if (gelf_getrela(data, static_cast<int>(i), &rela) == nullptr) break;
      info = rela.r_info;
      offset = rela.r_offset;
    } else {
      GElf_Rel rel;
      if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
      info = rel.r_info;
      offset = rel.r_offset;
    }
    facts->dynamic_relocations.push_back(
        {section, static_cast<unsigned>(GELF_R_TYPE(info)),
         static_cast<std::size_t>(GELF_R_SYM(info)), offset});
  }
}

// Only relocations against .dynsym are left for the loader; the static ones
// (of a relocatable link) never reach it.
void read_dynamic_relocations(Elf* elf, const SectionPass& pass,
                              ElfFacts* facts) {
  for (Elf_Scn* scn : pass.relocation_sections) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    // Without the zero test, a section whose sh_link is 0 would pass as dynamic in a file that has
    // no .dynsym.
    if (pass.dynsym_index == 0 || shdr.sh_link != pass.dynsym_index) continue;
    read_relocations(elf_getdata(scn, nullptr), shdr,
                     string_at(elf, pass.section_names, shdr.sh_name), facts);
  }
}

// Goes through the program headers, as the kernel does, so it does not depend on a section named
// .interp.
void read_interpreter(Elf* elf, ElfFacts* facts) {
  std::size_t program_headers = 0;
  if (elf_getphdrnum(elf, &program_headers) != 0) return;
  for (std::size_t i = 0; i < program_headers; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr ||
        phdr.p_type != PT_INTERP) {
      continue;
    }
    std::size_t size = 0;
    const char* raw = elf_rawfile(elf, &size);
    if (raw != nullptr && phdr.p_offset + phdr.p_filesz <= size) {
      // The segment includes the closing NUL, which strnlen leaves out: for
      // /lib64/ld-linux-x86-64.so.2, p_filesz is 28 and 27 characters are copied. The copy also
      // outlives the raw image, which belongs to the handle.
      facts->interpreter.assign(raw + phdr.p_offset,
                                strnlen(raw + phdr.p_offset, phdr.p_filesz));
    }
  }
}

}  // namespace

// The pointer leads into version_needs, so it lasts only while that vector is unchanged and alive.
const VersionNeed* ElfFacts::need_for(unsigned version_index) const {
  for (const VersionNeed& need : version_needs) {
    if (need.index == version_index) return &need;
  }
  return nullptr;
}

std::optional<ElfFacts> read_elf_facts(const std::string& path,
                                       std::string* error) {
  const ElfFile file(path);
  if (!file.ok()) {
    *error = file.error();
    return std::nullopt;
  }
  SectionPass pass;
  ElfFacts facts;
  // The order matters: check_header supplies the section-name table, read_sections the symbols and
  // versym. The first failure skips the rest and leaves its message in *error.
  if (!check_header(file.elf(), path, &pass.section_names, error) ||
      !read_sections(file.elf(), path, &pass, &facts, error) ||
      !read_symbol_versions(pass.versym, path, &facts, error)) {
    return std::nullopt;
  }
  read_dynamic_relocations(file.elf(), pass, &facts);
  read_interpreter(file.elf(), &facts);
  return facts;
}

// Types outside the list keep their number: 42 gives "relocation type 42".
std::string relocation_type_name(unsigned type) {
  switch (type) {
    case R_X86_64_NONE:
      return "R_X86_64_NONE";
    case R_X86_64_64:
      return "R_X86_64_64";
    case R_X86_64_PC32:
      return "R_X86_64_PC32";
    case R_X86_64_COPY:
      return "R_X86_64_COPY";
    case R_X86_64_GLOB_DAT:
      return "R_X86_64_GLOB_DAT";
    case R_X86_64_JUMP_SLOT:
      return "R_X86_64_JUMP_SLOT";
    case R_X86_64_RELATIVE:
      return "R_X86_64_RELATIVE";
    case R_X86_64_DTPMOD64:
      return "R_X86_64_DTPMOD64";
    case R_X86_64_DTPOFF64:
      return "R_X86_64_DTPOFF64";
    case R_X86_64_TPOFF64:
      return "R_X86_64_TPOFF64";
    case R_X86_64_IRELATIVE:
      return "R_X86_64_IRELATIVE";
    default:
      return "relocation type " + std::to_string(type);
  }
}

}  // namespace loadtime
