#include "elf_facts.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace loadtime {
namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};
struct ElfEnder {
  void operator()(Elf* elf) const { elf_end(elf); }
};

std::string string_at(Elf* elf, std::size_t table, std::size_t offset) {
  const char* s = elf_strptr(elf, table, offset);
  return s != nullptr ? s : std::string();
}

std::string elf_failure(const std::string& what) {
  return what + ": " + elf_errmsg(-1);
}

void read_dynamic(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data,
                  ElfFacts* facts) {
  const std::size_t count =
      shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Dyn dyn;
    if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) break;
    switch (dyn.d_tag) {
      case DT_NULL:
        return;
      case DT_NEEDED:
        facts->needed.push_back(string_at(elf, shdr.sh_link, dyn.d_un.d_val));
        break;
      case DT_FLAGS:
        facts->dt_flags = dyn.d_un.d_val;
        break;
      case DT_FLAGS_1:
        facts->dt_flags_1 = dyn.d_un.d_val;
        break;
      case DT_BIND_NOW:
        facts->has_dt_bind_now = true;
        break;
      default:
        break;
    }
  }
}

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
      if (aux.vna_next == 0) break;
      aux_offset += aux.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
  return true;
}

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
    facts->version_definitions.push_back(
        {string_at(elf, shdr.sh_link, aux.vda_name), def.vd_ndx,
         (def.vd_flags & VER_FLG_BASE) != 0});
    if (def.vd_next == 0) break;
    offset += def.vd_next;
  }
  return true;
}

}  // namespace

const VersionNeed* ElfFacts::need_for(unsigned version_index) const {
  for (const VersionNeed& need : version_needs) {
    if (need.index == version_index) return &need;
  }
  return nullptr;
}

std::optional<ElfFacts> read_elf_facts(const std::string& path,
                                       std::string* error) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *error = elf_failure("libelf is unusable");
    return std::nullopt;
  }
  // Declared before the Elf handle so that the handle ends first.
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::unique_ptr<Elf, ElfEnder> elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    *error = path + " is not an ELF file";
    return std::nullopt;
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr) {
    *error = elf_failure(path);
    return std::nullopt;
  }
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_machine != EM_X86_64) {
    *error = path + " is not a 64-bit x86 ELF file";
    return std::nullopt;
  }
  std::size_t section_names = 0;
  if (elf_getshdrstrndx(elf.get(), &section_names) != 0) {
    *error = elf_failure(path);
    return std::nullopt;
  }

  ElfFacts facts;
  std::size_t dynsym_index = 0;
  std::vector<Elf_Scn*> relocation_sections;
  Elf_Scn* versym = nullptr;
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
       scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      *error = elf_failure(path);
      return std::nullopt;
    }
    Elf_Data* data = elf_getdata(scn, nullptr);
    bool ok = true;
    switch (shdr.sh_type) {
      case SHT_DYNAMIC:
        if (data) read_dynamic(elf.get(), shdr, data, &facts);
        break;
      case SHT_DYNSYM: {
        dynsym_index = elf_ndxscn(scn);
        const std::size_t count =
            shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
        for (std::size_t i = 0; data && i < count; ++i) {
          GElf_Sym sym;
          if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
            ok = false;
            break;
          }
          facts.dynamic_symbols.push_back(
              {string_at(elf.get(), shdr.sh_link, sym.st_name),
               sym.st_shndx == SHN_UNDEF,
               static_cast<unsigned>(GELF_ST_TYPE(sym.st_info)), 1});
        }
        break;
      }
      case SHT_GNU_versym:
        versym = scn;
        break;
      case SHT_GNU_verneed:
        ok = data && read_version_needs(elf.get(), shdr, data, &facts);
        break;
      case SHT_GNU_verdef:
        ok = data && read_version_definitions(elf.get(), shdr, data, &facts);
        break;
      case SHT_RELA:
      case SHT_REL:
        relocation_sections.push_back(scn);
        break;
      default:
        break;
    }
    if (!ok) {
      *error = path + ": malformed section " +
               string_at(elf.get(), section_names, shdr.sh_name);
      return std::nullopt;
    }
  }

  if (versym != nullptr) {
    Elf_Data* data = elf_getdata(versym, nullptr);
    for (std::size_t i = 0; data && i < facts.dynamic_symbols.size(); ++i) {
      GElf_Versym entry = 0;
      if (gelf_getversym(data, static_cast<int>(i), &entry) == nullptr) {
        *error = path + ": .gnu.version is shorter than .dynsym";
        return std::nullopt;
      }
      // The top bit only hides a definition from unversioned references.
      facts.dynamic_symbols[i].version_index = entry & 0x7fffU;
    }
  }

  // Only relocations against .dynsym are left for the loader; the static
  // ones (of a relocatable link) never reach it.
  for (Elf_Scn* scn : relocation_sections) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    if (dynsym_index == 0 || shdr.sh_link != dynsym_index) continue;
    const std::string name = string_at(elf.get(), section_names, shdr.sh_name);
    Elf_Data* data = elf_getdata(scn, nullptr);
    const std::size_t count =
        shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
    for (std::size_t i = 0; data && i < count; ++i) {
      std::uint64_t info = 0;
      if (shdr.sh_type == SHT_RELA) {
        GElf_Rela rela;
        if (gelf_getrela(data, static_cast<int>(i), &rela) == nullptr) break;
        info = rela.r_info;
      } else {
        GElf_Rel rel;
        if (gelf_getrel(data, static_cast<int>(i), &rel) == nullptr) break;
        info = rel.r_info;
      }
      facts.dynamic_relocations.push_back(
          {name, static_cast<unsigned>(GELF_R_TYPE(info)),
           static_cast<std::size_t>(GELF_R_SYM(info))});
    }
  }

  std::size_t program_headers = 0;
  if (elf_getphdrnum(elf.get(), &program_headers) == 0) {
    for (std::size_t i = 0; i < program_headers; ++i) {
      GElf_Phdr phdr;
      if (gelf_getphdr(elf.get(), static_cast<int>(i), &phdr) == nullptr ||
          phdr.p_type != PT_INTERP) {
        continue;
      }
      std::size_t size = 0;
      const char* raw = elf_rawfile(elf.get(), &size);
      if (raw != nullptr && phdr.p_offset + phdr.p_filesz <= size) {
        facts.interpreter.assign(raw + phdr.p_offset,
                                 strnlen(raw + phdr.p_offset, phdr.p_filesz));
      }
    }
  }
  return facts;
}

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
