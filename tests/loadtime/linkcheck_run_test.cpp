// Real runs of the built linkcheck: what it prints and how it exits with odd
// arguments and with no OpenCL vendor, what the loader binds while it runs,
// which system calls it makes, and how the loader refuses it where
// libOpenCL.so.1 lacks OPENCL_2.0 or is missing altogether. Each check is
// also run on the probe (probe.c), which breaks it on request, to show that
// the check can fail.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "elf_facts.h"
#include "ld_debug_log.h"
#include "load_contract.h"
#include "process.h"
#include "startup_imports.h"
#include "strace_log.h"
#include "test_paths.h"

namespace loadtime {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Loader settings a developer's shell may carry would change what the loader
// does, and so what these runs observe; every run starts without them.
std::vector<std::string> clean_environment() {
  return inherited_environment({"LD_BIND_NOW", "LD_DEBUG", "LD_DEBUG_OUTPUT",
                                "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_AUDIT",
                                "LD_PROFILE"});
}

// The ICD loader reads its vendor list from `vendors` only (an empty
// directory: no platform at all), so that no run reaches a real driver.
std::vector<std::string> without_icd_vendors(const fs::path& vendors) {
  std::vector<std::string> env = clean_environment();
  set_variable(&env, "OCL_ICD_VENDORS", vendors.string());
  unset_variable(&env, "OCL_ICD_FILENAMES");
  return env;
}

#define ASSERT_PATH_GIVEN(path)                                            \
  ASSERT_FALSE((path).empty()) << "no path given for " #path               \
                               << ": run through ctest, which passes the " \
                                  "built files as --NAME=PATH arguments"

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += "\n  " + i;
  return out;
}

// --- What the loader binds during a run ------------------------------------

struct BindingTrace {
  RunResult run;
  LdDebugLog log;
};

BindingTrace trace_bindings(std::vector<std::string> argv,
                            std::vector<std::string> env,
                            const char* what = "bindings") {
  const TempDir dir;
  const fs::path prefix = dir.path() / "ld";
  set_variable(&env, "LD_DEBUG", what);
  set_variable(&env, "LD_DEBUG_OUTPUT", prefix.string());
  BindingTrace trace;
  trace.run = run({std::move(argv), std::move(env), ""});
  trace.log = read_ld_debug_output(prefix);
  return trace;
}

TEST(LazyBinding, RunBindsNoOpenClSymbol) {
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  const BindingTrace trace = trace_bindings({linkcheck}, clean_environment());
  EXPECT_THAT(quiet_run_breaches(trace.run), IsEmpty()) << trace.run.describe();
  EXPECT_THAT(opencl_binding_breaches(trace.log, linkcheck), IsEmpty());
}

TEST(LazyBinding, BindingCheckRejectsATraceWithNoBindings) {
  EXPECT_THAT(opencl_binding_breaches(LdDebugLog{}, "linkcheck"),
              Contains(HasSubstr("no binding for linkcheck")));
}

struct BindingCase {
  const char* name;
  std::string TestPaths::*program;
  std::vector<std::string> args;
  bool binds_opencl;
};

class BindingCheck : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingCheck, TellsWhetherOpenClWasBound) {
  const BindingCase& c = GetParam();
  const std::string& program = test_paths().*c.program;
  ASSERT_PATH_GIVEN(program);
  const TempDir vendors;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const BindingTrace trace =
      trace_bindings(argv, without_icd_vendors(vendors.path()));
  ASSERT_TRUE(trace.run.exited && trace.run.exit_code == 0)
      << trace.run.describe();
  const auto breaches = opencl_binding_breaches(trace.log, program);
  if (c.binds_opencl) {
    EXPECT_THAT(breaches,
                Contains(HasSubstr("bound clGetPlatformIDs@OPENCL_1.0")));
  } else {
    EXPECT_THAT(breaches, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, BindingCheck,
    ::testing::Values(
        BindingCase{"LazyAndIdle", &TestPaths::probe, {}, false},
        BindingCase{
            "LazyButCallingOpenCl", &TestPaths::probe, {"platforms"}, true},
        BindingCase{"LinkedWithZNow", &TestPaths::probe_bind_now, {}, true},
        BindingCase{"CompiledWithoutPlt", &TestPaths::probe_no_plt, {}, true}),
    [](const ::testing::TestParamInfo<BindingCase>& info) {
      return std::string(info.param.name);
    });

// --- What start-up binds ----------------------------------------------------

TEST(StartupBindings, RunBindsOnlyWhatStartUpNeeds) {
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  const BindingTrace trace = trace_bindings({linkcheck}, clean_environment());
  EXPECT_THAT(quiet_run_breaches(trace.run), IsEmpty()) << trace.run.describe();
  EXPECT_THAT(startup_binding_breaches(trace.log, linkcheck), IsEmpty());
}

TEST(StartupBindings, CheckRejectsATraceThatMissedTheStart) {
  EXPECT_THAT(startup_binding_breaches(LdDebugLog{}, "linkcheck"),
              Contains(HasSubstr("no __libc_start_main bound for linkcheck")));
}

struct StartupBindingCase {
  const char* name;
  std::string TestPaths::*program;
  std::vector<std::string> args;
  const char* breach;  // null: the run must pass
};

class StartupBindingCheck
    : public ::testing::TestWithParam<StartupBindingCase> {};

TEST_P(StartupBindingCheck, TellsStartUpFromWorkOfItsOwn) {
  const StartupBindingCase& c = GetParam();
  const std::string& program = test_paths().*c.program;
  ASSERT_PATH_GIVEN(program);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const BindingTrace trace = trace_bindings(argv, clean_environment());
  ASSERT_TRUE(trace.run.exited && trace.run.exit_code == 0)
      << trace.run.describe();
  const auto breaches = startup_binding_breaches(trace.log, program);
  if (c.breach == nullptr) {
    EXPECT_THAT(breaches, IsEmpty());
  } else {
    EXPECT_THAT(breaches, Contains(HasSubstr(c.breach))) << listed(breaches);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, StartupBindingCheck,
    ::testing::Values(
        StartupBindingCase{"Idle", &TestPaths::probe, {}, nullptr},
        StartupBindingCase{"ReadsTheEnvironmentAtStart",
                           &TestPaths::probe_startup_getenv,
                           {},
                           "bound getenv@GLIBC_"},
        StartupBindingCase{
            "Writes", &TestPaths::probe, {"write"}, "bound write@GLIBC_"},
        StartupBindingCase{"StartsAThread",
                           &TestPaths::probe,
                           {"thread"},
                           "bound pthread_create@GLIBC_"}),
    [](const ::testing::TestParamInfo<StartupBindingCase>& info) {
      return std::string(info.param.name);
    });

// --- Odd arguments ----------------------------------------------------------

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
};

std::vector<ArgumentCase> argument_cases() {
  return {
      {"NoArguments", {}},
      {"Help", {"--help"}},
      {"ShortFlag", {"-v"}},
      {"EmptyString", {""}},
      {"HundredKilobytes", {std::string(std::size_t{100} * 1024, 'x')}},
      {"NotUtf8", {"\xff\xfe"}},
      {"SeveralAtOnce", {"--help", "", "\xff\xfe", "-v", "--"}},
  };
}

class OddArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(OddArguments, RunExitsZeroAndPrintsNothing) {
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  std::vector<std::string> argv = {linkcheck};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult result = run({argv, clean_environment(), ""});
  EXPECT_THAT(quiet_run_breaches(result), IsEmpty()) << result.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Linkcheck, OddArguments, ::testing::ValuesIn(argument_cases()),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      return std::string(info.param.name);
    });

TEST(QuietRunCheck, AcceptsTheIdleProbeAndRejectsOneThatPrints) {
  const std::string& probe = test_paths().probe;
  ASSERT_PATH_GIVEN(probe);
  EXPECT_THAT(quiet_run_breaches(run({{probe}, clean_environment(), ""})),
              IsEmpty());
  EXPECT_THAT(
      quiet_run_breaches(run({{probe, "write"}, clean_environment(), ""})),
      Contains(HasSubstr("stdout: 15 bytes [probe was here")));
  EXPECT_THAT(quiet_run_breaches(
                  run({{probe, "no such mode"}, clean_environment(), ""})),
              Contains(HasSubstr("exit status 2")));
}

// --- System calls -----------------------------------------------------------

struct SyscallTrace {
  RunResult strace_run;
  StraceLog log;
};

// Runs `argv` under strace -f, the trace going to a file so that the
// program's own stdout and stderr stay apart from it. -s 4096 prints every
// path whole (PATH_MAX), so that no path is judged from a cut-off prefix.
SyscallTrace trace_syscalls(const std::vector<std::string>& argv,
                            std::vector<std::string> env) {
  const TempDir dir;
  const fs::path file = dir.path() / "strace.txt";
  std::vector<std::string> command = {
      test_paths().strace, "-f", "-s", "4096", "-o", file.string(), "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  SyscallTrace trace;
  trace.strace_run = run({std::move(command), std::move(env), ""});
  trace.log = parse_strace_log(read_text_file(file));
  return trace;
}

#define SKIP_WITHOUT_STRACE()                                             \
  if (test_paths().strace.empty())                                        \
  GTEST_SKIP() << "strace was not found when this tree was configured "   \
                  "(Debian package strace): no system-call trace can be " \
                  "taken"

TEST(SystemCalls, RunOpensOnlyItsLibrariesAndNeitherWritesNorStartsThreads) {
  SKIP_WITHOUT_STRACE();
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  const SyscallTrace trace = trace_syscalls({linkcheck}, clean_environment());
  // strace exits with the status of the program it ran.
  ASSERT_TRUE(trace.strace_run.exited && trace.strace_run.exit_code == 0 &&
              trace.strace_run.out.empty())
      << trace.strace_run.describe();
  EXPECT_THAT(syscall_breaches(trace.log, linkcheck), IsEmpty());
}

struct SyscallCase {
  const char* name;
  std::vector<std::string> args;
  const char* breach;  // null: the trace must pass
};

class SystemCallCheck : public ::testing::TestWithParam<SyscallCase> {};

TEST_P(SystemCallCheck, TellsAQuietProbeFromABusyOne) {
  SKIP_WITHOUT_STRACE();
  const std::string& probe = test_paths().probe;
  ASSERT_PATH_GIVEN(probe);
  std::vector<std::string> argv = {probe};
  for (const std::string& a : GetParam().args)
    argv.push_back(a == "SELF" ? probe : a);
  const SyscallTrace trace = trace_syscalls(argv, clean_environment());
  ASSERT_TRUE(trace.strace_run.exited) << trace.strace_run.describe();
  const auto breaches = syscall_breaches(trace.log, probe);
  if (GetParam().breach == nullptr) {
    EXPECT_THAT(breaches, IsEmpty());
  } else {
    EXPECT_THAT(breaches, Contains(HasSubstr(GetParam().breach)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, SystemCallCheck,
    ::testing::Values(
        SyscallCase{"Idle", {}, nullptr},
        SyscallCase{
            "Writes", {"write"}, "wrote: write(1, \"probe was here\\n\""},
        SyscallCase{"OpensAFile", {"open", "SELF"}, "opened a file: openat("},
        SyscallCase{"TriesToOpenAMissingFile",
                    {"open", "/nonexistent/linkcheck-loadtime"},
                    "opened a file: openat(AT_FDCWD, \"/nonexistent/"},
        SyscallCase{"StartsAThread",
                    {"thread"},
                    "started a thread or process: clone3("},
        SyscallCase{"StartsAProcess", {"fork"}, "2 processes or threads"}),
    [](const ::testing::TestParamInfo<SyscallCase>& info) {
      return std::string(info.param.name);
    });

// --- No OpenCL vendor -------------------------------------------------------

TEST(EmptyIcdVendors, RunExitsZeroAndPrintsNothing) {
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  const TempDir vendors;
  ASSERT_FALSE(vendors.path().empty());
  const RunResult result =
      run({{linkcheck}, without_icd_vendors(vendors.path()), ""});
  EXPECT_THAT(quiet_run_breaches(result), IsEmpty()) << result.describe();
}

TEST(EmptyIcdVendors, LeaveTheIcdLoaderWithoutAnyPlatform) {
  // Shows that the environment above really takes every vendor away: a
  // program that asks finds none (and says so, which the check rejects).
  const std::string& probe = test_paths().probe;
  ASSERT_PATH_GIVEN(probe);
  const TempDir vendors;
  const RunResult result =
      run({{probe, "platforms"}, without_icd_vendors(vendors.path()), ""});
  EXPECT_THAT(result.out, HasSubstr("platforms 0")) << result.describe();
  EXPECT_THAT(quiet_run_breaches(result), Not(IsEmpty()));
}

// --- A libOpenCL.so.1 without OPENCL_2.0 ------------------------------------

TEST(OpenCl10OnlyLibrary, LoaderRefusesLinkcheckBeforeAnyOfItsCodeRuns) {
  const std::string& linkcheck = test_paths().linkcheck;
  const std::string& stub_dir = test_paths().stub_opencl_dir;
  ASSERT_PATH_GIVEN(linkcheck);
  ASSERT_PATH_GIVEN(stub_dir);
  const std::string stub = stub_dir + "/" + std::string(kOpenClLibrary);

  // The stub is what it claims: OPENCL_1.0 and no OPENCL_2.0.
  std::string error;
  const auto stub_facts = read_elf_facts(stub, &error);
  ASSERT_TRUE(stub_facts) << error;
  std::vector<std::string> defined;
  for (const VersionDefinition& d : stub_facts->version_definitions) {
    if (!d.is_base) defined.push_back(d.name);
  }
  ASSERT_THAT(defined, ::testing::ElementsAre(std::string(kOpenCl10)));

  std::vector<std::string> env = clean_environment();
  set_variable(&env, "LD_LIBRARY_PATH", stub_dir);
  const RunResult result = run({{linkcheck}, env, ""});
  ASSERT_TRUE(result.launch_error.empty()) << result.describe();
  EXPECT_TRUE(result.exited && result.exit_code != 0) << result.describe();
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("version `OPENCL_2.0' not found"));
  EXPECT_THAT(result.err, HasSubstr(stub + ": "));  // the stub was the one used
  EXPECT_THAT(result.err, Not(HasSubstr("no version information available")));

  // The loader's own account: it never ran an initialiser nor handed
  // control to linkcheck. The same account of a normal run shows both, so
  // their absence here means something.
  const BindingTrace refused = trace_bindings({linkcheck}, env, "files");
  EXPECT_FALSE(refused.log.transferred_control);
  EXPECT_THAT(refused.log.initialised, IsEmpty())
      << listed(refused.log.initialised);
  const BindingTrace normal =
      trace_bindings({linkcheck}, clean_environment(), "files");
  EXPECT_TRUE(normal.log.transferred_control);
  EXPECT_THAT(normal.log.initialised, Not(IsEmpty()));
}

// --- No libOpenCL.so.1 at all -----------------------------------------------

// Where the loader found `soname` for this process, or empty.
std::string loaded_path(const char* soname, int flags) {
  void* handle = ::dlopen(soname, flags);
  if (handle == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    path = map->l_name;
  }
  ::dlclose(handle);
  return path;
}

// Recreates `path` inside `root` as this machine has it: every symbolic link
// on the way (a merged /usr has /lib64 -> usr/lib64, and the loader itself is
// a link) becomes the same link under `root`, and the file at the end is
// copied.
bool replicate(const fs::path& root, const fs::path& path, std::string* error,
               int depth = 0) {
  if (depth > 16) {
    *error = "too many links on the way to " + path.string();
    return false;
  }
  fs::path walked = "/";
  for (auto it = std::next(path.begin()); it != path.end(); ++it) {
    walked /= *it;
    const fs::path inside = root / walked.relative_path();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(walked, ec);
    if (ec) {
      *error = walked.string() + ": " + ec.message();
      return false;
    }
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(walked, ec);
      if (!ec && !fs::exists(fs::symlink_status(inside))) {
        fs::create_symlink(target, inside, ec);
      }
      if (ec) {
        *error = inside.string() + ": " + ec.message();
        return false;
      }
      fs::path rest;
      for (auto r = std::next(it); r != path.end(); ++r) rest /= *r;
      const fs::path resolved =
          (target.is_absolute() ? target : walked.parent_path() / target)
              .lexically_normal();
      return replicate(root, rest.empty() ? resolved : resolved / rest, error,
                       depth + 1);
    }
    if (fs::is_directory(status)) {
      fs::create_directories(inside, ec);
    } else {
      fs::copy_file(walked, inside, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
      *error = inside.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

TEST(NoLibOpenCl, LoaderRefusesLinkcheckNamingTheLibrary) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the check changes into a throwaway root "
                    "with chroot, and this runs as uid "
                 << ::geteuid();
  }
  const std::string& linkcheck = test_paths().linkcheck;
  ASSERT_PATH_GIVEN(linkcheck);
  std::string error;
  const auto facts = read_elf_facts(linkcheck, &error);
  ASSERT_TRUE(facts) << error;
  ASSERT_FALSE(facts->interpreter.empty());
  const std::string libc = loaded_path("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_FALSE(libc.empty()) << ::dlerror();

  // The loader, libc and linkcheck, nothing else: no /etc/ld.so.cache and
  // no libOpenCL.so.1 anywhere the loader looks. It is made in the build
  // tree (the working directory), which runs programs anyway, where the
  // system's temporary directory may be mounted noexec.
  const TempDir root(fs::current_path());
  ASSERT_FALSE(root.path().empty());
  ASSERT_TRUE(replicate(root.path(), facts->interpreter, &error)) << error;
  ASSERT_TRUE(replicate(root.path(), libc, &error)) << error;
  ASSERT_TRUE(fs::copy_file(linkcheck, root.path() / "linkcheck"));

  const RunResult refused = run({{"/linkcheck"}, {}, root.path().string()});
  if (refused.launch_error.starts_with("chroot: ")) {
    GTEST_SKIP() << "this root user may not chroot (" << refused.launch_error
                 << ")";
  }
  ASSERT_TRUE(refused.launch_error.empty()) << refused.describe();
  EXPECT_TRUE(refused.exited && refused.exit_code != 0) << refused.describe();
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              HasSubstr("error while loading shared libraries: "
                        "libOpenCL.so.1: cannot open shared object file"));

  // The same root with the real library added runs: the refusal above was
  // about libOpenCL.so.1 and nothing else missing from the root.
  const std::string opencl =
      loaded_path("libOpenCL.so.1", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_FALSE(opencl.empty()) << ::dlerror();
  ASSERT_TRUE(replicate(root.path(), opencl, &error)) << error;
  const RunResult accepted = run({{"/linkcheck"}, {}, root.path().string()});
  EXPECT_THAT(quiet_run_breaches(accepted), IsEmpty()) << accepted.describe();
}

}  // namespace
}  // namespace loadtime
