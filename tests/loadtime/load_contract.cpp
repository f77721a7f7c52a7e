/*
 * Turns facts from an ELF file, a loader binding trace, a system-call trace and a finished run
 * into breach messages, where an empty result means the clause holds. The checks on the ELF file
 * share one test of what counts as an OpenCL symbol, by the library of its version or by its name.
 * The trace checks also demand positive evidence, such as a binding made for the program or both
 * libraries being opened, so an empty trace fails. Nothing is kept between calls, so the checks
 * can run in any order.
 */
#include "load_contract.h"

#include <elf.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace loadtime {
namespace {

// Gives the last path component, so /lib/libc.so.6 and /usr/lib64/libc.so.6 compare equal as
// libc.so.6.
std::string file_name_of(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

bool is_entry_point(std::string_view symbol) {
  return std::any_of(
      kOpenClEntryPoints.begin(), kOpenClEntryPoints.end(),
      [symbol](const EntryPoint& e) { return e.name == symbol; });
}

// A symbol counts as OpenCL's when its version comes from libOpenCL.so.1 or
// when its name says so, so that an unversioned reference is caught too.
bool is_opencl_symbol(const ElfFacts& facts, const DynamicSymbol& symbol) {
  // Null means the index leads to no version requirement; the name alone then decides.
  const VersionNeed* need = facts.need_for(symbol.version_index);
  return (need != nullptr && need->file == kOpenClLibrary) ||
         is_entry_point(symbol.name) || is_opencl_style_name(symbol.name);
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  // The set iterates in sorted order, so the same names give the same message whatever their order
  // in the file.
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return "{" + out + "}";
}

std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 200;
  std::ostringstream s;
  // The count is of the full text even when the excerpt is cut: 250 bytes show as "250 bytes [",
  // the first 200 and "...".
  s << text.size() << " bytes [" << text.substr(0, kShown)
    << (text.size() > kShown ? "..." : "") << "]";
  return s.str();
}

}  // namespace

bool is_opencl_style_name(std::string_view symbol) {
  // The length test must come first, as it keeps symbol[2] in range: "cl" stops there, while
  // clFinish passes on its 'F'.
  return symbol.size() > 2 && symbol.starts_with("cl") && symbol[2] >= 'A' &&
         symbol[2] <= 'Z';
}

std::vector<std::string> needed_breaches(const ElfFacts& facts) {
  const std::set<std::string> expected = {std::string(kOpenClLibrary),
                                          std::string(kCLibrary)};
  std::vector<std::string> breaches;
  std::set<std::string> seen;
  for (const std::string& lib : facts.needed) {
    // A repeated stranger is reported on both grounds: libm.so.6 listed twice gives "not in" for
    // the first, then "twice" and "not in" for the second.
    if (!seen.insert(lib).second) {
      breaches.push_back("NEEDED lists " + lib + " twice");
    }
    if (expected.count(lib) == 0) {
      breaches.push_back("NEEDED has " + lib + ", which is not in " +
                         joined(expected));
    }
  }
  for (const std::string& lib : expected) {
    if (seen.count(lib) == 0) breaches.push_back("NEEDED lacks " + lib);
  }
  return breaches;
}

std::string entry_point_breach(const ElfFacts& facts, const EntryPoint& entry) {
  const DynamicSymbol* found = nullptr;
  int count = 0;
  // Runs through the whole table instead of stopping at the first match, because duplicates must
  // be counted.
  for (const DynamicSymbol& symbol : facts.dynamic_symbols) {
    if (symbol.name == entry.name) {
      found = &symbol;
      ++count;
    }
  }
  const std::string name(entry.name);
  // The tests below run from presence to version and return at the first failure; those after this
  // one dereference found.
  if (found == nullptr) return name + " is not a dynamic symbol";
  if (count > 1)
    return name + " appears " + std::to_string(count) + " times in .dynsym";
  if (!found->undefined)
    return name + " is defined in the file, not taken from " +
           std::string(kOpenClLibrary);
  // An undefined reference may carry no type, since the definition that has one is in the library.
  if (found->type != STT_FUNC && found->type != STT_NOTYPE) {
    return name + " is not a function symbol (type " +
           std::to_string(found->type) + ")";
  }
  const VersionNeed* need = facts.need_for(found->version_index);
  if (need == nullptr) {
    return name + " carries no version (.gnu.version index " +
           std::to_string(found->version_index) + ")";
  }
  // Library and version must both match: clCreateCommandQueueWithProperties at OPENCL_1.0 is a
  // breach even though libOpenCL.so.1 is the right file.
  if (need->file != kOpenClLibrary || need->version != entry.version) {
    return name + " is bound at " + need->version + " of " + need->file +
           ", expected " + std::string(entry.version) + " of " +
           std::string(kOpenClLibrary);
  }
  return "";
}

std::vector<std::string> opencl_version_breaches(const ElfFacts& facts) {
  std::vector<std::string> breaches;
  const std::set<std::string> expected = {std::string(kOpenCl10),
                                          std::string(kOpenCl20)};
  std::set<std::string> needed;
  for (const VersionNeed& need : facts.version_needs) {
    if (need.file == kOpenClLibrary) needed.insert(need.version);
  }
  // Comparing whole sets catches a missing version and an extra one alike, in a single breach that
  // prints both sets.
  if (needed != expected) {
    breaches.push_back("versions needed from " + std::string(kOpenClLibrary) +
                       " are " + joined(needed) + ", expected " +
                       joined(expected));
  }
  for (const EntryPoint& entry : kOpenClEntryPoints) {
    std::string breach = entry_point_breach(facts, entry);
    if (!breach.empty()) breaches.push_back(std::move(breach));
  }
  // Looks for OpenCL references outside the table; names in the table were already judged by the
  // loop above.
  for (const DynamicSymbol& symbol : facts.dynamic_symbols) {
    if (symbol.undefined && is_opencl_symbol(facts, symbol) &&
        !is_entry_point(symbol.name)) {
      breaches.push_back(symbol.name +
                         " is taken from OpenCL but is none of the " +
                         std::to_string(kOpenClEntryPoints.size()) +
                         " entry points linkcheck binds");
    }
  }
  return breaches;
}

std::vector<std::string> eager_binding_breaches(const ElfFacts& facts) {
  std::vector<std::string> breaches;
  // The tag may be absent, so its presence is tested before its bits are read.
  if (facts.dt_flags && (*facts.dt_flags & DF_BIND_NOW) != 0) {
    breaches.push_back("DT_FLAGS has DF_BIND_NOW (linked with -z now)");
  }
  if (facts.dt_flags_1 && (*facts.dt_flags_1 & DF_1_NOW) != 0) {
    breaches.push_back("DT_FLAGS_1 has DF_1_NOW (linked with -z now)");
  }
  if (facts.has_dt_bind_now)
    breaches.push_back("the dynamic section has DT_BIND_NOW");

  std::set<std::string> plt_slots;
  for (const DynamicRelocation& reloc : facts.dynamic_relocations) {
    // Index 0 is ELF's null symbol, used by relocations that refer to no symbol; the upper bound
    // keeps the lookup below inside the vector.
    if (reloc.symbol == 0 || reloc.symbol >= facts.dynamic_symbols.size())
      continue;
    const DynamicSymbol& symbol = facts.dynamic_symbols[reloc.symbol];
    if (!is_opencl_symbol(facts, symbol)) continue;
    // Only a jump slot can wait for the first call. A symbol with both a slot and, say, a GLOB_DAT
    // relocation is still a breach, because the other one is resolved at start.
    if (reloc.type == R_X86_64_JUMP_SLOT) {
      plt_slots.insert(symbol.name);
    } else {
      breaches.push_back(symbol.name + " has a " +
                         relocation_type_name(reloc.type) + " relocation in " +
                         reloc.section +
                         ", which the loader resolves at start");
    }
  }
  // Without a slot per entry point the check above would pass for a file
  // that does not call OpenCL at all.
  for (const EntryPoint& entry : kOpenClEntryPoints) {
    if (plt_slots.count(std::string(entry.name)) == 0) {
      breaches.push_back(std::string(entry.name) +
                         " has no R_X86_64_JUMP_SLOT relocation");
    }
  }
  return breaches;
}

std::vector<std::string> opencl_binding_breaches(const LdDebugLog& log,
                                                 std::string_view program) {
  std::vector<std::string> breaches;
  // A line that could not be parsed might hide an OpenCL binding, so it counts against the run.
  for (const std::string& line : log.unreadable) {
    breaches.push_back("unreadable binding line: " + line);
  }
  const std::string program_name = file_name_of(program);
  bool program_bound = false;
  for (const SymbolBinding& b : log.bindings) {
    program_bound = program_bound || file_name_of(b.from) == program_name;
    // Either sign is enough, and b.from is not consulted, so an OpenCL binding made on behalf of
    // another library is reported too.
    if (is_opencl_style_name(b.symbol) ||
        file_name_of(b.to) == kOpenClLibrary) {
      breaches.push_back("the loader bound " + b.symbol +
                         (b.version.empty() ? "" : "@" + b.version) + " of " +
                         b.to + " for " + b.from);
    }
  }
  if (!program_bound) {
    breaches.push_back("the trace shows no binding for " + program_name + " (" +
                       std::to_string(log.bindings.size()) +
                       " bindings in all): it cannot have traced the run");
  }
  return breaches;
}

std::vector<std::string> quiet_run_breaches(const RunResult& run) {
  // Returns at once because a run that never started has no exit status or signal to judge.
  if (!run.launch_error.empty())
    return {"it never started: " + run.launch_error};
  std::vector<std::string> breaches;
  if (!run.exited) {
    breaches.push_back("killed by signal " + std::to_string(run.signal));
  } else if (run.exit_code != 0) {
    breaches.push_back("exit status " + std::to_string(run.exit_code));
  }
  if (!run.out.empty()) breaches.push_back("stdout: " + shown(run.out));
  if (!run.err.empty()) breaches.push_back("stderr: " + shown(run.err));
  return breaches;
}

std::vector<std::string> syscall_breaches(const StraceLog& log,
                                          std::string_view program) {
  std::vector<std::string> breaches;
  for (const std::string& line : log.unreadable) {
    breaches.push_back("unreadable trace line: " + line);
  }
  // An empty pid list passes here; the execve and exit checks further down report a trace with
  // nothing in it.
  if (log.pids.size() > 1) {
    breaches.push_back("the trace has " + std::to_string(log.pids.size()) +
                       " processes or threads, expected one");
  }

  // Failed opens count as much as successful ones: a file the program looks
  // for and does not find here is a file it reads on a machine that has it.
  // The loader's own misses (LD_LIBRARY_PATH entries, glibc-hwcaps
  // subdirectories) are attempts at the two libraries and stay allowed.
  const std::set<std::string> opens = {"open", "openat", "openat2", "creat"};
  // This call takes a file handle, not a path, so it cannot be matched against the allowed files
  // and is a breach outright.
  const std::set<std::string> handle_opens = {"open_by_handle_at"};
  const std::set<std::string> spawns = {"clone", "clone3", "fork", "vfork"};
  const std::set<std::string> writes = {"write", "writev", "pwrite64",
                                        "pwritev", "pwritev2"};
  std::set<std::string> libraries_opened;
  int execs = 0;
  for (std::size_t i = 0; i < log.calls.size(); ++i) {
    const SyscallRecord& call = log.calls[i];
    const std::vector<std::string> args = syscall_arguments(call.arguments);
    constexpr std::size_t kShownArguments = 240;
    const std::string where =
        call.name + "(" + call.arguments.substr(0, kShownArguments) +
        (call.arguments.size() > kShownArguments ? "..." : "") +
        ") = " + call.result;
    if (call.name == "execve" || call.name == "execveat") {
      ++execs;
      // execveat takes a directory descriptor first, which moves the path to index 1.
      const std::size_t path_arg = call.name == "execve" ? 0 : 1;
      const auto path = args.size() > path_arg
                            ? decode_string_argument(args[path_arg])
                            : std::nullopt;
      // The one allowed exec is the first call of the trace, succeeds and names the program by
      // exactly the path given; a later exec of the same path is a breach.
      if (i != 0 || execs != 1 || !path || *path != program ||
          call.result != "0") {
        breaches.push_back("exec other than the one of " +
                           std::string(program) + ": " + where);
      }
    } else if (opens.count(call.name) != 0) {
      // openat and openat2 take a directory descriptor before the path; open and creat start with
      // the path.
      const std::size_t path_arg =
          (call.name == "openat" || call.name == "openat2") ? 1 : 0;
      const auto path = args.size() > path_arg
                            ? decode_string_argument(args[path_arg])
                            : std::nullopt;
      if (!path) {
        breaches.push_back("open with an unreadable path: " + where);
        continue;
      }
      const std::string name = file_name_of(*path);
      const bool is_library = name == kOpenClLibrary || name == kCLibrary;
      // The cache must match by full path, the libraries by file name in whatever directory the
      // loader tries.
      if (*path != "/etc/ld.so.cache" && !is_library) {
        breaches.push_back("opened a file: " + where);
      } else if (is_library && !call.failed()) {
        libraries_opened.insert(name);
      }
    } else if (handle_opens.count(call.name) != 0) {
      breaches.push_back("opened a file: " + where);
    } else if (spawns.count(call.name) != 0) {
      breaches.push_back("started a thread or process: " + where);
    } else if (writes.count(call.name) != 0) {
      // The result is not looked at, so a failed write is a breach as well.
      breaches.push_back("wrote: " + where);
    }
  }
  if (execs == 0)
    breaches.push_back("the trace has no execve of " + std::string(program));
  // The loader must be seen opening both libraries; a trace that misses them
  // did not see the start-up and would pass for any program.
  for (std::string_view lib : {kOpenClLibrary, kCLibrary}) {
    if (libraries_opened.count(std::string(lib)) == 0) {
      breaches.push_back("the trace never shows " + std::string(lib) +
                         " opened");
    }
  }
  // The first pid is taken as the program's, so that another process exiting with 0 cannot stand
  // in for it.
  const int first_pid = log.pids.empty() ? 0 : log.pids.front();
  const bool exited_zero = std::any_of(
      log.exits.begin(), log.exits.end(), [first_pid](const ProcessExit& e) {
        return e.pid == first_pid && e.exited && e.code == 0;
      });
  if (!exited_zero) {
    breaches.push_back("the trace shows no exit with status 0 of the program");
  }
  return breaches;
}

}  // namespace loadtime
