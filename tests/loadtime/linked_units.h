// The units linkcheck is made of, as the build declared them
// (linkcheck_unit() in cmake/LinkcheckUnit.cmake), and the check that a
// program holds every one of them. The build writes the list from the same
// global list that linkcheck's link is made from (CMakeLists.txt here), so a
// unit declared and then dropped from the link, or linked so that its objects
// fall out, is seen by what the program's symbol table lacks.
#ifndef LINKCHECK_TESTS_LOADTIME_LINKED_UNITS_H_
#define LINKCHECK_TESTS_LOADTIME_LINKED_UNITS_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "symbol_table.h"

namespace loadtime {

struct Unit {
  std::string name;        // the target: linkcheck_<name>
  bool archive = false;    // a static library linked whole; else OBJECT
  bool registers = false;  // does start-up work: defines a `registration`
  std::vector<std::string> files;  // its object files, or its archive
};

// Parses the list the build writes, one unit and then its files:
//   unit NAME object|archive [registers]
//   file PATH
// Lines that are empty or start with '#' are skipped. Fails, naming the line,
// on anything else (a file before any unit among them).
std::optional<std::vector<Unit>> parse_unit_list(std::string_view text,
                                                 std::string* error);

// The symbols whose presence shows that a unit's objects were linked: global,
// non-weak functions, objects and thread-local objects that its files define
// outside any section group. Weak and grouped definitions (inline functions,
// template instances) may come from any other object that emits them too.
std::vector<std::string> defining_symbols(
    const std::vector<LinkSymbol>& symbols);

// The objects named `registration`, in any namespace, that the files define
// (a backend's `const Registration registration = ...`), global or local.
std::vector<std::string> registration_objects(
    const std::vector<LinkSymbol>& symbols);

// Every name `symbols` defines, whatever its binding: the link turns hidden
// globals into locals.
std::set<std::string> defined_names(const std::vector<LinkSymbol>& symbols);

// The demangled form of a symbol name, or the name itself.
std::string demangled(const std::string& name);

// What `program` lacks of `unit`, whose files define `unit_symbols`: one line
// per breach, each starting with the unit's name. A unit with nothing to
// look for (no files, no defining symbol, REGISTERS without a registration)
// is a breach too, so that the check never passes by finding nothing.
std::vector<std::string> unit_breaches(
    const Unit& unit, const std::vector<LinkSymbol>& unit_symbols,
    const std::set<std::string>& program_defines, std::string_view program);

}  // namespace loadtime

#endif  // LINKCHECK_TESTS_LOADTIME_LINKED_UNITS_H_
