// linkcheck holds every unit the build declares: each unit's defining
// symbols are in its symbol table, and each registering unit's
// `registration` object. The list of units comes from the build itself
// (--units=PATH), so a new unit is checked without an edit here.
#include "linked_units.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "symbol_table.h"
#include "test_paths.h"

namespace loadtime {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += "\n  " + i;
  return out;
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. ADD_FAILURE
// records the failure and the empty optional tells the caller to stop.
std::optional<std::vector<Unit>> declared_units() {
  const std::string& path = test_paths().units;
  if (path.empty()) {
    ADD_FAILURE() << "no unit list given: run through ctest, which passes "
                     "--units=PATH";
    return std::nullopt;
  }
  std::string error;
  auto units = parse_unit_list(read_text_file(path), &error);
  if (!units) ADD_FAILURE() << path << ": " << error;
  return units;
}

std::optional<std::vector<LinkSymbol>> symbols_of(const std::string& path) {
  std::string error;
  auto symbols = read_symbol_table(path, &error);
  if (!symbols) ADD_FAILURE() << error;
  return symbols;
}

// Every breach of every declared unit against `program`; a file that cannot
// be read fails the test.
std::vector<std::string> breaches_of(const std::string& program) {
  const auto units = declared_units();
  const auto program_symbols = symbols_of(program);
  // An empty result here does not let a test pass: declared_units() or symbols_of() has already
  // recorded a failure. Both are called before this check, so one run reports trouble with either
  // input.
  if (!units || !program_symbols) return {};
  // Without this line an empty list would skip the loop below and look like a program that lacks
  // nothing.
  if (units->empty()) return {"the unit list names no unit"};
  const std::set<std::string> defines = defined_names(*program_symbols);
  std::vector<std::string> breaches;
  for (const Unit& unit : *units) {
    // Symbols of all the unit's files are pooled before the check, so a file that defines no
    // global symbol is no breach as long as another file of the same unit defines one.
    std::vector<LinkSymbol> unit_symbols;
    for (const std::string& file : unit.files) {
      const auto symbols = symbols_of(file);
      if (!symbols) return {};
      unit_symbols.insert(unit_symbols.end(), symbols->begin(), symbols->end());
    }
    const auto found = unit_breaches(unit, unit_symbols, defines, program);
    breaches.insert(breaches.end(), found.begin(), found.end());
  }
  return breaches;
}

TEST(LinkedUnits, LinkcheckHoldsEveryDeclaredUnitAndEveryRegistration) {
  ASSERT_FALSE(test_paths().linkcheck.empty());
  EXPECT_THAT(breaches_of(test_paths().linkcheck), IsEmpty())
      << "units of " << test_paths().units;
}

// Guards against a check that passes whatever it is given: the same list and the same code run
// against a program that must fail for each unit.
TEST(LinkedUnits, CheckRejectsAProgramWithoutAnyUnit) {
  // The probe is plain C and links no unit: every unit and every
  // registration must be reported missing, each by its name.
  const auto units = declared_units();
  ASSERT_TRUE(units);
  ASSERT_THAT(*units, Not(IsEmpty()));
  const std::vector<std::string> breaches = breaches_of(test_paths().probe);
  for (const Unit& unit : *units) {
    // The text after the unit's name is the file name of the probe's path, so this expectation
    // depends on the probe being built as loadtime_probe.
    EXPECT_THAT(breaches,
                Contains(HasSubstr(unit.name + ": loadtime_probe lacks ")))
        << listed(breaches);
    if (unit.registers) {
      // The leading "::" means that a registering unit must keep its object inside a namespace; a
      // plain global `registration` would be reported without it and would not match here.
      EXPECT_THAT(breaches, Contains(AllOf(HasSubstr(unit.name + ": "),
                                           HasSubstr("::registration is not "
                                                     "in loadtime_probe"))));
    }
  }
}

// --- The pieces of the check ------------------------------------------------

LinkSymbol symbol(std::string name, unsigned binding, unsigned type,
                  bool in_group = false) {
  // The fixed `true` marks the symbol as defined. An undefined one has to be written out in
  // braces, as memcpy is below.
  return {std::move(name), binding, type, true, in_group};
}

// Each of the last five symbols must fall out: the inline function is weak, the template instance
// is global but grouped, `helper` and the file symbol are local, and memcpy is undefined.
// ElementsAre also fixes the order, which is that of the input.
TEST(LinkedUnits, DefiningSymbolsLeaveOutWeakGroupedLocalAndUndefinedOnes) {
  const std::vector<LinkSymbol> symbols = {
      symbol("_ZN3gpu4gles14request_deviceEv", STB_GLOBAL, STT_FUNC),
      symbol("_ZN3gpu4gles5tableE", STB_GLOBAL, STT_OBJECT),
      symbol("_ZN3gpu4gles3tlsE", STB_GLOBAL, STT_TLS),
      symbol("_ZN3gpu6inlineEv", STB_WEAK, STT_FUNC),
      symbol("_ZN3gpu8instanceIiEEvv", STB_GLOBAL, STT_FUNC, true),
      symbol("helper", STB_LOCAL, STT_FUNC),
      symbol("backend_gles.cpp", STB_LOCAL, STT_FILE),
      {"memcpy", STB_GLOBAL, STT_NOTYPE, false, false},
  };
  EXPECT_THAT(
      defining_symbols(symbols),
      ::testing::ElementsAre("_ZN3gpu4gles14request_deviceEv",
                             "_ZN3gpu4gles5tableE", "_ZN3gpu4gles3tlsE"));
}

// The third symbol has the right name but is a function, and the fourth is an object whose name
// merely begins with `registration`. The local object in the unnamed namespace must be kept, since
// binding plays no part in this search.
TEST(LinkedUnits, RegistrationObjectsAreObjectsNamedRegistration) {
  const std::vector<LinkSymbol> symbols = {
      symbol("_ZN3gpu4gles12registrationE", STB_GLOBAL, STT_OBJECT),
      symbol("_ZN3gpu12_GLOBAL__N_112registrationE", STB_LOCAL, STT_OBJECT),
      symbol("_ZN3gpu4gles12registrationEv", STB_GLOBAL, STT_FUNC),
      symbol("_ZN3gpu4gles16registration_keyE", STB_GLOBAL, STT_OBJECT),
  };
  EXPECT_THAT(registration_objects(symbols),
              ::testing::ElementsAre("_ZN3gpu4gles12registrationE",
                                     "_ZN3gpu12_GLOBAL__N_112registrationE"));
}

// One call of unit_breaches() with made-up symbols: `unit_symbols` stands for what the unit's
// files define, `program_defines` for what the linked program holds. `breach` is a part of one
// expected message, not the whole result.
struct UnitCase {
  const char* name;
  Unit unit;
  std::vector<LinkSymbol> unit_symbols;
  std::set<std::string> program_defines;
  const char* breach;  // null: no breach
};

class UnitCheck : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitCheck, NamesTheUnitAndWhatIsMissing) {
  const UnitCase& c = GetParam();
  // The program is only a name to this function, which never opens it; messages show the last part
  // of the path, here "prog".
  const auto breaches =
      unit_breaches(c.unit, c.unit_symbols, c.program_defines, "/bin/prog");
  if (c.breach == nullptr) {
    EXPECT_THAT(breaches, IsEmpty());
  } else {
    EXPECT_THAT(breaches, Contains(HasSubstr(c.breach))) << listed(breaches);
  }
}

// The file name only has to be there, because unit_breaches() checks that the list is not empty
// and takes the symbols from its caller.
const Unit kGles = {"linkcheck_gpu_gles", false, true, {"gles.o"}};
// Both are global, so both count as defining symbols, and the first is also the registration. A
// program without it therefore draws two breaches, one for the missing symbol and one for the
// registration.
const std::vector<LinkSymbol> kGlesSymbols = {
    symbol("_ZN3gpu4gles12registrationE", STB_GLOBAL, STT_OBJECT),
    symbol("_ZN3gpu4gles14request_deviceEv", STB_GLOBAL, STT_FUNC),
};

// Each case removes one thing. In OneSymbolMissing the program has the registration but not
// request_device(), hence "1 of the 2". In RegistersWithoutARegistration the only function is
// present, so the flag alone causes the breach. In NothingToLookFor the program does hold the
// inline function, yet a weak symbol proves nothing and the unit is still reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitCheck,
    ::testing::Values(
        UnitCase{
            "AllThere",
            kGles,
            kGlesSymbols,
            {"_ZN3gpu4gles12registrationE", "_ZN3gpu4gles14request_deviceEv"},
            nullptr},
        UnitCase{"OneSymbolMissing",
                 kGles,
                 kGlesSymbols,
                 {"_ZN3gpu4gles12registrationE"},
                 "linkcheck_gpu_gles: prog lacks 1 of the 2 symbols the unit "
                 "defines (gpu::gles::request_device())"},
        UnitCase{"RegistrationMissing",
                 kGles,
                 kGlesSymbols,
                 {"_ZN3gpu4gles14request_deviceEv"},
                 "linkcheck_gpu_gles: its registration "
                 "gpu::gles::registration is not in prog"},
        UnitCase{
            "RegistersWithoutARegistration",
            kGles,
            {symbol("_ZN3gpu4gles14request_deviceEv", STB_GLOBAL, STT_FUNC)},
            {"_ZN3gpu4gles14request_deviceEv"},
            "declared REGISTERS, but its files define no "
            "`registration` object"},
        UnitCase{"NothingToLookFor",
                 {"linkcheck_empty", false, false, {"empty.o"}},
                 {symbol("_ZN3gpu6inlineEv", STB_WEAK, STT_FUNC)},
                 {"_ZN3gpu6inlineEv"},
                 "linkcheck_empty: its files define no global function"},
        UnitCase{"NoFiles",
                 {"linkcheck_nothing", true, false, {}},
                 {},
                 {},
                 "linkcheck_nothing: the unit list names no file"}),
    [](const ::testing::TestParamInfo<UnitCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and each must be
      // unique within the suite.
      return std::string(info.param.name);
    });

// --- The unit list -----------------------------------------------------------

TEST(UnitList, ReadsUnitsKindsRegistrationsAndFiles) {
  // The two file lines after the second unit show that files go to the latest unit until another
  // one starts, and the path with spaces must come through whole. The comment and the blank line
  // must add nothing.
  std::string error;
  const auto units = parse_unit_list(
      "# a comment\n"
      "unit linkcheck_generator_opencl archive\n"
      "file /b/libgenerator_opencl.a\n"
      "\n"
      "unit linkcheck_gpu_gles object registers\n"
      "file /b/dir with space/backend_gles.cpp.o\n"
      "file /b/other.cpp.o\n",
      &error);
  ASSERT_TRUE(units) << error;
  ASSERT_EQ(units->size(), 2U);
  EXPECT_EQ((*units)[0].name, "linkcheck_generator_opencl");
  EXPECT_TRUE((*units)[0].archive);
  EXPECT_FALSE((*units)[0].registers);
  EXPECT_THAT((*units)[0].files,
              ::testing::ElementsAre("/b/libgenerator_opencl.a"));
  EXPECT_FALSE((*units)[1].archive);
  EXPECT_TRUE((*units)[1].registers);
  EXPECT_THAT((*units)[1].files,
              ::testing::ElementsAre("/b/dir with space/backend_gles.cpp.o",
                                     "/b/other.cpp.o"));
}

// In order: a file before any unit, an unknown kind, no kind, an unknown flag, a file without a
// path, and an unknown keyword. The fifth text fails at its second line, after a valid unit, and
// still yields no list at all.
TEST(UnitList, RejectsLinesOfAnotherShape) {
  for (const char* text :
       {"file /b/x.o\n", "unit linkcheck_x shared\n", "unit linkcheck_x\n",
        "unit linkcheck_x object loud\n", "unit linkcheck_x object\nfile\n",
        "units linkcheck_x object\n"}) {
    // Declared inside the loop so that a message left by one text cannot satisfy the check for the
    // next.
    std::string error;
    EXPECT_FALSE(parse_unit_list(text, &error)) << text;
    EXPECT_THAT(error, HasSubstr("of the unit list")) << text;
  }
}

}  // namespace
}  // namespace loadtime
