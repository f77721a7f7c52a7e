/*
 * Checks a built program twice against fixed lists of symbols: what its dynamic symbol table says
 * it takes from other libraries, and what the loader was seen to bind for it in one run. Both
 * checks return one message per breach, so an empty vector means the check passed. They share the
 * exact-name look-up in the tables but no state, and can be called in either order.
 */
#include "startup_imports.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "load_contract.h"

namespace loadtime {
namespace {

template <std::size_t N>
bool holds(const SanctionedSymbol (&table)[N], std::string_view name) {
  return std::any_of(
      std::begin(table), std::end(table),
      [name](const SanctionedSymbol& s) { return s.name == name; });
}

bool is_opencl_entry_point(std::string_view name) {
  return std::any_of(kOpenClEntryPoints.begin(), kOpenClEntryPoints.end(),
                     [name](const EntryPoint& e) { return e.name == name; });
}

std::string file_name_of(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

std::vector<std::string> import_breaches(const ElfFacts& facts) {
  std::vector<std::string> breaches;
  for (const DynamicSymbol& symbol : facts.dynamic_symbols) {
    const VersionNeed* need = facts.need_for(symbol.version_index);
    // Data the program refers to directly (stderr, environ) is copied into
    // it: the symbol is defined here, but at a version of another library.
    const bool copied = !symbol.undefined && need != nullptr;
    // Entry 0 of .dynsym is the null symbol.
    if ((!symbol.undefined && !copied) || symbol.name.empty() ||
        is_opencl_entry_point(symbol.name) ||
        holds(kSanctionedImports, symbol.name)) {
      continue;
    }
    breaches.push_back(
        "imports " + symbol.name +
        (need != nullptr ? "@" + need->version + " from " + need->file
                         : " (unversioned)") +
        (copied ? " (data copied into the program)" : "") +
        ", which is not a sanctioned import (startup_imports.h)");
  }
  return breaches;
}

std::vector<std::string> startup_binding_breaches(const LdDebugLog& log,
                                                  std::string_view program) {
  std::vector<std::string> breaches;
  for (const std::string& line : log.unreadable) {
    breaches.push_back("unreadable binding line: " + line);
  }
  const std::string program_name = file_name_of(program);
  bool saw_start = false;
  for (const SymbolBinding& b : log.bindings) {
    // Compares file names without directories, so "/opt/bin/tool" and "./tool" count as the same
    // program. Bindings made for the libraries themselves are skipped.
    if (file_name_of(b.from) != program_name) continue;
    saw_start = saw_start || b.symbol == "__libc_start_main";
    if (!holds(kStartupBindings, b.symbol)) {
      breaches.push_back("the loader bound " + b.symbol +
                         (b.version.empty() ? "" : "@" + b.version) + " of " +
                         b.to + " for " + program_name +
                         ", which its start-up does not need");
    }
  }
  // Without this check an empty trace, or one of some other program, would give no breaches and
  // look like a pass.
  if (!saw_start) {
    breaches.push_back("the trace shows no __libc_start_main bound for " +
                       program_name + ": it cannot have seen the start");
  }
  return breaches;
}

}  // namespace loadtime
