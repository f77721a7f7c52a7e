// What the built linkcheck file asks of the system loader, read with libelf:
// which libraries it needs, which OpenCL symbol versions it needs, and
// whether anything makes the loader bind OpenCL at start, and what else it
// imports. Each clause is
// checked on linkcheck, and its predicate is also shown to reject a program
// that breaks the clause and to accept the probe that keeps it.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "elf_facts.h"
#include "load_contract.h"
#include "startup_imports.h"
#include "test_paths.h"

namespace loadtime {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Reads `path`, failing the current test when it cannot.
std::optional<ElfFacts> facts_of(const std::string& path) {
  if (path.empty()) {
    ADD_FAILURE() << "no path given: run through ctest, which passes the "
                     "built files as --NAME=PATH arguments";
    return std::nullopt;
  }
  std::string error;
  std::optional<ElfFacts> facts = read_elf_facts(path, &error);
  if (!facts) ADD_FAILURE() << error;
  return facts;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += "\n  " + i;
  return out;
}

// --- NEEDED ----------------------------------------------------------------

TEST(NeededLibraries, AreExactlyLibOpenClAndLibC) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  EXPECT_THAT(needed_breaches(*facts), IsEmpty())
      << "NEEDED of " << test_paths().linkcheck << ":" << listed(facts->needed);
}

TEST(NeededLibraries, CheckRejectsAProgramLinkedAgainstTheCxxRuntime) {
  // This test program needs libstdc++, libm, libgcc_s, libelf and no OpenCL.
  const auto facts = facts_of("/proc/self/exe");
  ASSERT_TRUE(facts);
  const auto breaches = needed_breaches(*facts);
  EXPECT_THAT(breaches, Contains(HasSubstr("NEEDED has libstdc++.so.6")));
  EXPECT_THAT(breaches, Contains(HasSubstr("NEEDED lacks libOpenCL.so.1")));
}

TEST(NeededLibraries, CheckAcceptsTheProbe) {
  const auto facts = facts_of(test_paths().probe);
  ASSERT_TRUE(facts);
  EXPECT_THAT(needed_breaches(*facts), IsEmpty()) << listed(facts->needed);
}

// --- Symbol versions -------------------------------------------------------

TEST(OpenClVersions, NeededFromLibOpenClAreExactlyOpenCl10And20) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  std::vector<std::string> from_opencl;
  for (const VersionNeed& need : facts->version_needs) {
    if (need.file == kOpenClLibrary) from_opencl.push_back(need.version);
  }
  EXPECT_THAT(from_opencl, ::testing::UnorderedElementsAre(
                               std::string(kOpenCl10), std::string(kOpenCl20)));
}

TEST(OpenClVersions, NothingElseIsTakenFromOpenCl) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  EXPECT_THAT(opencl_version_breaches(*facts), IsEmpty());
}

class OpenClEntryPointVersion : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(OpenClEntryPointVersion, IsAnUndefinedSymbolAtItsVersion) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  EXPECT_EQ(entry_point_breach(*facts, GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Linkcheck, OpenClEntryPointVersion,
                         ::testing::ValuesIn(kOpenClEntryPoints),
                         [](const ::testing::TestParamInfo<EntryPoint>& info) {
                           return std::string(info.param.name);
                         });

TEST(OpenClVersions, CheckAcceptsTheProbe) {
  const auto facts = facts_of(test_paths().probe);
  ASSERT_TRUE(facts);
  EXPECT_THAT(opencl_version_breaches(*facts), IsEmpty());
}

TEST(OpenClVersions, CheckRejectsAProgramBindingOpenCl12InsteadOf20) {
  const auto facts = facts_of(test_paths().probe_opencl_1_2);
  ASSERT_TRUE(facts);
  const auto breaches = opencl_version_breaches(*facts);
  EXPECT_THAT(breaches, Contains(HasSubstr("are {OPENCL_1.0, OPENCL_1.2}")));
  EXPECT_THAT(
      breaches,
      Contains(HasSubstr(
          "clCreateCommandQueueWithProperties is not a dynamic symbol")));
  EXPECT_THAT(breaches,
              Contains(HasSubstr("clCreateSubDevices is taken from OpenCL")));
}

TEST(OpenClVersions, CheckRejectsAProgramWithoutOpenCl) {
  const auto facts = facts_of("/proc/self/exe");
  ASSERT_TRUE(facts);
  const auto breaches = opencl_version_breaches(*facts);
  EXPECT_THAT(breaches, Contains(HasSubstr("are {}")));
  EXPECT_THAT(breaches,
              Contains(HasSubstr("clGetPlatformIDs is not a dynamic symbol")));
}

// --- Lazy binding ----------------------------------------------------------

TEST(LazyBinding, FileAsksForNoEagerBindingOfOpenCl) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  EXPECT_THAT(eager_binding_breaches(*facts), IsEmpty());
}

TEST(LazyBinding, CheckAcceptsTheProbe) {
  const auto facts = facts_of(test_paths().probe);
  ASSERT_TRUE(facts);
  EXPECT_THAT(eager_binding_breaches(*facts), IsEmpty());
}

TEST(LazyBinding, CheckRejectsAProgramLinkedWithZNow) {
  const auto facts = facts_of(test_paths().probe_bind_now);
  ASSERT_TRUE(facts);
  const auto breaches = eager_binding_breaches(*facts);
  EXPECT_THAT(breaches, Contains(HasSubstr("DF_BIND_NOW")));
  EXPECT_THAT(breaches, Contains(HasSubstr("DF_1_NOW")));
}

TEST(LazyBinding, CheckRejectsAProgramCompiledWithoutPlt) {
  const auto facts = facts_of(test_paths().probe_no_plt);
  ASSERT_TRUE(facts);
  const auto breaches = eager_binding_breaches(*facts);
  EXPECT_THAT(breaches,
              Contains(HasSubstr("clGetPlatformIDs has a R_X86_64_GLOB_DAT")));
  EXPECT_THAT(breaches,
              Contains(HasSubstr("clFinish has no R_X86_64_JUMP_SLOT")));
  // Nothing but the missing PLT is wrong with it.
  EXPECT_THAT(breaches, Not(Contains(HasSubstr("BIND_NOW"))));
}

// --- Relocations -----------------------------------------------------------

// Each R_X86_64_RELATIVE relocation is a pointer in the executable's data
// that the loader rewrites at every start, about 13 instructions each
// against a start-up gate of 1.005 times the baseline. The twelve there
// are: the init and fini arrays' entries, the C runtime's __dso_handle, and
// libffi's three complex types with their element lists. The units write
// no pointer into constant data (inline names, indices and switches
// instead), so one more is a table or a namespace-scope string_view that
// slipped in.
constexpr std::size_t kRelativeRelocations = 12;

TEST(Relocations, NoMoreRelativeOnesThanTheRuntimeAndLibffiNeed) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  std::size_t relative = 0;
  std::string at;
  for (const DynamicRelocation& r : facts->dynamic_relocations) {
    if (r.type != R_X86_64_RELATIVE) continue;
    ++relative;
    char address[32];
    std::snprintf(address, sizeof address, "\n  0x%llx",
                  static_cast<unsigned long long>(r.offset));
    at += address;
  }
  EXPECT_LE(relative, kRelativeRelocations)
      << "RELATIVE relocations of " << test_paths().linkcheck
      << " at (nm -C names what lies there):" << at;
}

// --- Imports ---------------------------------------------------------------

TEST(Imports, AreTheOpenClEntryPointsAndTheSanctionedOnesOnly) {
  const auto facts = facts_of(test_paths().linkcheck);
  ASSERT_TRUE(facts);
  EXPECT_THAT(import_breaches(*facts), IsEmpty());
}

TEST(Imports, CheckRejectsAProgramReadingTheEnvironmentAtStart) {
  const auto facts = facts_of(test_paths().probe_startup_getenv);
  ASSERT_TRUE(facts);
  EXPECT_THAT(import_breaches(*facts),
              Contains(HasSubstr("imports getenv@GLIBC_")));
}

TEST(Imports, CheckRejectsAProgramThatPrintsOpensAndStartsThreads) {
  const auto facts = facts_of(test_paths().probe);
  ASSERT_TRUE(facts);
  const auto breaches = import_breaches(*facts);
  // An optimised, fortified build calls printf as __printf_chk.
  EXPECT_THAT(breaches,
              Contains(AnyOf(HasSubstr("imports printf@GLIBC_"),
                             HasSubstr("imports __printf_chk@GLIBC_"))))
      << listed(breaches);
  for (const char* name : {"open", "pthread_create", "fork"}) {
    EXPECT_THAT(breaches,
                Contains(HasSubstr("imports " + std::string(name) + "@GLIBC_")))
        << listed(breaches);
  }
  // What the probe shares with linkcheck is allowed.
  EXPECT_THAT(breaches, Not(Contains(HasSubstr("__libc_start_main"))));
  EXPECT_THAT(breaches, Not(Contains(HasSubstr("clGetPlatformIDs"))));
}

struct ImportCase {
  const char* name;
  DynamicSymbol symbol;
  const char* breach;  // null: allowed
};

class ImportCheck : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportCheck, JudgesOneDynamicSymbol) {
  ElfFacts facts;
  facts.version_needs = {{"libc.so.6", "GLIBC_2.2.5", 2},
                         {std::string(kOpenClLibrary), "OPENCL_1.0", 3}};
  facts.dynamic_symbols = {{"", false, STT_NOTYPE, 0}, GetParam().symbol};
  const auto breaches = import_breaches(facts);
  if (GetParam().breach == nullptr) {
    EXPECT_THAT(breaches, IsEmpty());
  } else {
    EXPECT_THAT(breaches, ::testing::ElementsAre(HasSubstr(GetParam().breach)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, ImportCheck,
    ::testing::Values(
        ImportCase{
            "SanctionedFunction", {"calloc", true, STT_FUNC, 2}, nullptr},
        ImportCase{
            "OpenClEntryPoint", {"clFinish", true, STT_FUNC, 3}, nullptr},
        ImportCase{"OtherFunction",
                   {"getenv", true, STT_FUNC, 2},
                   "imports getenv@GLIBC_2.2.5 from libc.so.6,"},
        ImportCase{"UnversionedFunction",
                   {"secure_getenv", true, STT_FUNC, 1},
                   "imports secure_getenv (unversioned)"},
        // A program that reads environ or writes to stderr directly has the
        // variable copied in: defined in .dynsym, at libc's version.
        ImportCase{"CopiedData",
                   {"environ", false, STT_OBJECT, 2},
                   "imports environ@GLIBC_2.2.5 from libc.so.6 (data copied"},
        // A definition of the program's own, exported, is no import.
        ImportCase{"OwnDefinition",
                   {"_IO_stdin_used", false, STT_OBJECT, 1},
                   nullptr}),
    [](const ::testing::TestParamInfo<ImportCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace loadtime
