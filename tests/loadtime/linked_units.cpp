/*
 * Turns the text of a unit list into Unit records, then compares the symbols of a unit's files
 * with the names a program defines and words each gap as a message. A caller parses the list
 * first, reads the symbols of the listed files, and hands them with the result of defined_names()
 * to unit_breaches(). That function chooses what to look for through defining_symbols() and
 * registration_objects() and compares mangled names; demangled forms serve only the messages and
 * the search for `registration`. No file is opened here and no state is kept between calls.
 */
#include "linked_units.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace loadtime {
namespace {

bool is_code_or_data(unsigned type) {
  return type == STT_FUNC || type == STT_OBJECT || type == STT_TLS;
}

// "name rest" split at the first space; `rest` is empty when there is none.
std::pair<std::string_view, std::string_view> first_word(
    std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

bool parse_unit_line(std::string_view rest, Unit* unit) {
  const auto [name, after_name] = first_word(rest);
  const auto [kind, flag] = first_word(after_name);
  // The flag is all that follows the kind, so "object registers x" gives the flag "registers x"
  // and fails. Two spaces after `unit` leave the name empty and fail too.
  if (name.empty() || (kind != "object" && kind != "archive") ||
      (!flag.empty() && flag != "registers")) {
    return false;
  }
  unit->name = std::string(name);
  unit->archive = kind == "archive";
  unit->registers = flag == "registers";
  return true;
}

// The first few names of `names`, demangled, for a message.
std::string some_of(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    out += (i == 0 ? "" : ", ") + demangled(names[i]);
  }
  return names.size() > kShown ? out + ", ..." : out;
}

}  // namespace

std::optional<std::vector<Unit>> parse_unit_list(std::string_view text,
                                                 std::string* error) {
  std::vector<Unit> units;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline takes the whole remainder, which empties `text` and ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank and comment lines are skipped, so that the number in an error matches
    // the line in the file.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto [keyword, rest] = first_word(line);
    bool ok = false;
    if (keyword == "unit") {
      // The new unit goes in before it is parsed, so later `file` lines reach it through back().
      // If parsing fails, the half-filled entry is dropped with the whole list.
      ok = parse_unit_line(rest, &units.emplace_back());
    } else if (keyword == "file") {
      ok = !units.empty() && !rest.empty();
      // Only the first space of the line was split off, so a path may itself contain spaces.
      if (ok) units.back().files.emplace_back(rest);
    }
    if (!ok) {
      *error = "line " + std::to_string(number) +
               " of the unit list: " + std::string(line);
      return std::nullopt;
    }
  }
  return units;
}

std::vector<std::string> defining_symbols(
    const std::vector<LinkSymbol>& symbols) {
  std::vector<std::string> names;
  for (const LinkSymbol& s : symbols) {
    if (s.defined && s.binding == STB_GLOBAL && !s.in_group &&
        is_code_or_data(s.type)) {
      names.push_back(s.name);
    }
  }
  return names;
}

std::vector<std::string> registration_objects(
    const std::vector<LinkSymbol>& symbols) {
  std::vector<std::string> names;
  for (const LinkSymbol& s : symbols) {
    if (!s.defined || s.in_group || s.type != STT_OBJECT) continue;
    // A variable demangles without a parameter list, so gpu::gles::registration matches by its
    // ending, while gpu::gles::registration_key does not.
    const std::string plain = demangled(s.name);
    if (plain == "registration" || plain.ends_with("::registration")) {
      names.push_back(s.name);
    }
  }
  return names;
}

std::set<std::string> defined_names(const std::vector<LinkSymbol>& symbols) {
  std::set<std::string> names;
  for (const LinkSymbol& s : symbols) {
    if (s.defined) names.insert(s.name);
  }
  return names;
}

std::string demangled(const std::string& name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  const std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : name;
}

std::vector<std::string> unit_breaches(
    const Unit& unit, const std::vector<LinkSymbol>& unit_symbols,
    const std::set<std::string>& program_defines, std::string_view program) {
  const std::string in = std::filesystem::path(program).filename().string();
  if (unit.files.empty()) {
    return {unit.name + ": the unit list names no file for it"};
  }
  std::vector<std::string> breaches;
  const std::vector<std::string> defining = defining_symbols(unit_symbols);
  std::vector<std::string> missing;
  std::copy_if(defining.begin(), defining.end(), std::back_inserter(missing),
               [&](const std::string& n) { return !program_defines.count(n); });
  // Tested before `missing`: with nothing to look for, `missing` is empty as well, and the unit
  // would pass unnoticed.
  if (defining.empty()) {
    breaches.push_back(unit.name +
                       ": its files define no global function or object, so "
                       "nothing shows whether it is linked in");
  } else if (!missing.empty()) {
    breaches.push_back(unit.name + ": " + in + " lacks " +
                       std::to_string(missing.size()) + " of the " +
                       std::to_string(defining.size()) +
                       " symbols the unit defines (" + some_of(missing) + ")");
  }
  if (!unit.registers) return breaches;
  const std::vector<std::string> registrations =
      registration_objects(unit_symbols);
  if (registrations.empty()) {
    breaches.push_back(unit.name +
                       ": declared REGISTERS, but its files define no "
                       "`registration` object");
  }
  // A global registration that is absent is also counted among the missing symbols above; a local
  // one is reported only here, because defining_symbols() leaves locals out.
  for (const std::string& r : registrations) {
    if (program_defines.count(r) == 0) {
      breaches.push_back(unit.name + ": its registration " + demangled(r) +
                         " is not in " + in + ", so it never registers");
    }
  }
  return breaches;
}

}  // namespace loadtime
