// Runs the built wgsl-translate on the sample kernels and on broken input,
// and holds its output to independent oracles: glslangValidator for the
// GLSL, jq for the JSON.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the built command as a child process and compares its exit status, standard output and
// standard error with what a test expects. CommandTest owns a scratch directory and the spawning
// helpers: translate calls run_program, which redirects the standard streams to files, waits for
// the child and returns an Outcome. glslang_accepts and parse_json start the two outside tools
// through that same helper, so their results come back the same way. The parameterized fixtures
// derive from CommandTest and add only a table of cases. Stream files made by the helpers are
// removed after a finished run, because several tests compare the whole directory listing.
struct Outcome {
  // The -1 stays when the program could not be started or waited for. No exit status or signal
  // maps to it, so a status check then fails as well.
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, not a failure, so a missing output shows up
// in the caller's comparison. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns void because ASSERT_TRUE may only be used in a function that does. A failed assertion
// leaves this helper but not the test that called it, which goes on with its next statement.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Hidden files are listed too, so a forgotten temporary file or stream file makes a comparison
// fail; "." and ".." are never part of a directory_iterator walk.
std::vector<std::string> directory_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // The iteration order is unspecified, so the names are sorted to be comparable with a literal
  // vector.
  std::sort(names.begin(), names.end());
  return names;
}

class CommandTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. With an empty path, dir_ / ".stdin"
  // would be a relative name and the stream files would land in the working directory.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  // Runs program with args, standard input from stdin_text (or from
  // stdin_path when given) and standard output into stdout_path (a file
  // of its own unless given). rlimit_fsize, when not 0, is the most a
  // file the program writes may hold (SIGXFSZ ignored, so a write past
  // it fails with EFBIG as on a full disk).
  Outcome run_program(const std::string& program,
                      const std::vector<std::string>& args,
                      const std::string& stdin_text = "",
                      const std::string& stdout_path = "",
                      const std::string& stdin_path = "",
                      rlim_t rlimit_fsize = 0) {
    // The stream files have names starting with a dot, apart from the names the tests use for
    // their own files. A path given by the caller is used as it is and is not removed afterwards.
    const fs::path in =
        stdin_path.empty() ? dir_ / ".stdin" : fs::path(stdin_path);
    const fs::path out =
        stdout_path.empty() ? dir_ / ".stdout" : fs::path(stdout_path);
    const fs::path err = dir_ / ".stderr";
    // Input goes through a regular file rather than a pipe. The parent therefore cannot block
    // while feeding a 16 MiB text, and a child that stops reading early causes no SIGPIPE.
    if (stdin_path.empty()) write_file(in, stdin_text);
    // The limit has to be set inside the child, between fork and exec, so this case takes a path
    // of its own. The last argument tells it whether standard output is a file made here, to be
    // read back and deleted.
    if (rlimit_fsize != 0) {
      return run_limited(program, args, in, out, err, rlimit_fsize,
                         stdout_path.empty());
    }
    // The file actions run in the child before the program starts and open the files directly as
    // descriptors 0, 1 and 2. Output and errors go to separate files, so a test can demand that
    // one of them is empty.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers but does not change the strings. They point into
    // program and args, which both outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // The argument list has to end with a null pointer, since no count is passed.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    // posix_spawn does not search PATH, so program must name the file itself. It returns the error
    // number instead of setting errno, hence the comparison with 0 below.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                    argv.data(), environ);
    // Released before the result is looked at, so that the early returns below do not leak it.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return result;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) {
      ADD_FAILURE() << "waitpid failed";
      return result;
    }
    // Without WUNTRACED, waitpid returns only for a child that has ended, so it either exited or
    // was killed by a signal. A crash with SIGSEGV (11) becomes 139 and an abort with SIGABRT (6)
    // becomes 134, neither of which a test accepts.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                           : 128 + WTERMSIG(wait_status);
    // A caller's own stdout path is not read back. It may be a device: reading /dev/full yields
    // zero bytes without end.
    if (stdout_path.empty()) result.out = read_file(out);
    result.err = read_file(err);
    // Only files this function made are deleted. A stdin_path or stdout_path from the caller
    // survives, which matters when the test passes its input file as standard input.
    if (stdin_path.empty()) fs::remove(in);
    fs::remove(err);
    if (stdout_path.empty()) fs::remove(out);
    return result;
  }

  // run_program with a file size limit, which posix_spawn cannot set.
  Outcome run_limited(const std::string& program,
                      const std::vector<std::string>& args, const fs::path& in,
                      const fs::path& out, const fs::path& err,
                      rlim_t rlimit_fsize, bool own_stdout) {
    Outcome result;
    // The argument strings and the pointers to them are complete before fork, because the child
    // may not allocate memory. The pointers are taken only after argv_text has its final size:
    // growing that vector could move short strings and leave the pointers dangling.
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Both a resource limit and an ignored signal survive execv, so the child sets them on itself
    // and then becomes the program. If any of its steps fails it leaves with 127 through _exit,
    // which runs no exit handlers and flushes no buffers copied from the parent; the tests expect
    // no such status.
    const pid_t pid = fork();
    if (pid == 0) {
      // Only calls that are safe after fork in a threaded process.
      const rlimit limit = {rlimit_fsize, rlimit_fsize};
      const int in_fd = ::open(in.c_str(), O_RDONLY);
      const int out_fd =
          ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd =
          ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 ||
          ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
          ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
          ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
      }
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    // Reached only in the parent, since the child ends in execv or _exit.
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return result;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) {
      ADD_FAILURE() << "waitpid failed";
      return result;
    }
    // The same encoding as in run_program, so callers need not know which of the two ran.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                           : 128 + WTERMSIG(wait_status);
    if (own_stdout) result.out = read_file(out);
    result.err = read_file(err);
    // No flag says who made the input file, so its path is compared with the one run_program uses
    // for its own.
    if (in == dir_ / ".stdin") fs::remove(in);
    fs::remove(err);
    if (own_stdout) fs::remove(out);
    return result;
  }

  // Takes the arguments without the program name, which run_program puts first. The optional
  // parameters keep run_program's meaning and order.
  Outcome translate(const std::vector<std::string>& args,
                    const std::string& stdin_text = "",
                    const std::string& stdout_path = "",
                    const std::string& stdin_path = "",
                    rlim_t rlimit_fsize = 0) {
    return run_program(WGSL_TRANSLATE, args, stdin_text, stdout_path,
                       stdin_path, rlimit_fsize);
  }

  // Compiles GLSL with the reference front end; its complaint on failure.
  testing::AssertionResult glslang_accepts(const std::string& glsl,
                                           bool vulkan) {
    const fs::path file = dir_ / "shader.comp";
    write_file(file, glsl);
    // "-S comp" states the shader stage outright. Without a target environment the validator only
    // parses and checks the text; the Vulkan case also makes it generate SPIR-V, which brings in
    // the Vulkan rules.
    std::vector<std::string> args = {"-S", "comp"};
    if (vulkan) {
      // SPIR-V for Vulkan 1.1, as the Vulkan backend will hand it over.
      const fs::path spirv = dir_ / "shader.spv";
      args.insert(args.end(), {"--target-env", "vulkan1.1", "-o", spirv});
    }
    args.push_back(file);
    // This second run reuses the stream files in dir_. That is possible because the Outcome being
    // checked already holds its text in strings and no longer depends on the files.
    const Outcome result = run_program(GLSLANG_VALIDATOR, args);
    fs::remove(file);
    if (result.status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "glslangValidator rejects it:\n"
           << result.out << result.err << "\n--- GLSL ---\n"
           << glsl;
  }

  // The document parsed by jq, flattened to "path.to.0.leaf" -> the leaf's
  // JSON text ("\"storage\"", "32", "null"); empty when jq rejects it.
  std::map<std::string, std::string> parse_json(const std::string& json) {
    // The filter keeps the paths whose value is neither an object nor an array, then prints one
    // "path=value" line for each. From {"a":[{"b":64}]} comes "a.0.b=64". Empty arrays and objects
    // leave no line at all. tojson keeps the quotes and escapes of a string, so a value with a
    // line break still takes one line.
    const Outcome result = run_program(
        JQ, {"-r", R"jq(paths(type != "object" and type != "array") as $p
                  | "\($p | map(tostring) | join("."))=\(getpath($p) | tojson)")jq"},
        json);
    std::map<std::string, std::string> leaves;
    if (result.status != 0) {
      ADD_FAILURE() << "jq rejects the JSON: " << result.err << json;
      return leaves;
    }
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
      // Split at the first '=', so a value may contain the sign but a key may not.
      const std::size_t eq = line.find('=');
      leaves[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return leaves;
  }

  std::string example(const std::string& name) const {
    return std::string(EXAMPLES_DIR) + "/" + name;
  }
  std::string testdata(const std::string& name) const {
    return std::string(TESTDATA_DIR) + "/" + name;
  }
  // Only builds the path; nothing is created. Tests use it for files that are meant to be missing
  // as well.
  std::string temp(const std::string& name) const { return dir_ / name; }

  test_support::ScratchDir scratch_{"wgsl_translate_test"};
  fs::path dir_;
};

// text as a JSON string, for text that needs no escapes.
std::string quoted(const std::string& text) {
  std::string json = "\"";
  json += text;
  json += '"';
  return json;
}

// Every leaf named in expected, with its JSON text.
void expect_leaves(const std::map<std::string, std::string>& leaves,
                   const std::map<std::string, std::string>& expected) {
  // One-sided: leaves that are not in expected are ignored, so a new field breaks no test. Where a
  // leaf must be absent, the tests check that separately with contains.
  for (const auto& [path, value] : expected) {
    const auto found = leaves.find(path);
    if (found == leaves.end()) {
      // A missing path is reported and the loop goes on, so a single run shows all the
      // differences.
      ADD_FAILURE() << path << " is missing";
    } else {
      EXPECT_EQ(found->second, value) << path;
    }
  }
}

// A "layout(local_size_x = N ...)" in any spacing.
bool has_local_size(const std::string& glsl, const std::string& axis,
                    unsigned value) {
  // The closing word boundary keeps 8 from matching the start of 80. The value must follow the
  // equals sign and blanks directly, so 8 does not match the end of 128 either.
  const std::regex pattern("local_size_" + axis + R"(\s*=\s*)" +
                           std::to_string(value) + R"(\b)");
  return std::regex_search(glsl, pattern);
}

// --- The sample kernels, for both targets --------------------------------

struct KernelCase {
  std::string file;  // in examples/wgsl
  bool vulkan;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages; otherwise it would print the object's raw bytes.
void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << c.file << (c.vulkan ? " glsl-450" : " glsl-es-310");
}

// Lists the directory when the tests are registered, before any of them runs, so a kernel added to
// the examples is covered without a change here. Two files give four cases: each one for GLSL ES
// and then for desktop GLSL. A directory that cannot be opened makes the iterator throw.
std::vector<KernelCase> kernel_cases() {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".wgsl") {
      files.push_back(entry.path().filename().string());
    }
  }
  // Sorted so that the cases keep the same order and index from one run to the next.
  std::sort(files.begin(), files.end());
  std::vector<KernelCase> cases;
  for (const std::string& file : files) {
    cases.push_back({file, false});
    cases.push_back({file, true});
  }
  return cases;
}

class SampleKernelTest : public CommandTest,
                         public testing::WithParamInterface<KernelCase> {};

// The command must succeed silently before its output is judged: the first line shows that the
// requested target was used, and the validator then checks the whole text. On a wrong first line
// only 40 characters are printed, enough to see it.
TEST_P(SampleKernelTest, TranslatesToGlslThatGlslangAccepts) {
  const KernelCase& kernel = GetParam();
  const Outcome result =
      translate({"--target", kernel.vulkan ? "glsl-450" : "glsl-es-310",
                 example(kernel.file)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(kernel.vulkan ? "#version 450\n"
                                                   : "#version 310 es\n"))
      << result.out.substr(0, 40);
  EXPECT_TRUE(glslang_accepts(result.out, kernel.vulkan));
}

TEST_P(SampleKernelTest, ReflectsAsJson) {
  const Outcome result = translate({"--reflect", example(GetParam().file)});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto leaves = parse_json(result.out);
  // The kernels differ in their names and bindings, so only the presence of a first entry point is
  // asked for. The exact values are tested on chosen kernels further down.
  EXPECT_TRUE(leaves.contains("entry_points.0.name")) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Examples, SampleKernelTest,
                         testing::ValuesIn(kernel_cases()),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                           // Cuts off the five characters of ".wgsl", which kernel_cases
                           // guarantees to be there.
                           std::string name = info.param.file.substr(
                               0, info.param.file.size() - 5);
                           // A test name may hold only letters, digits and underscores. For
                           // example, matmul_tiled.wgsl becomes matmul_tiled_glsl450 and
                           // matmul_tiled_es310; the suffix keeps the two names of a kernel apart,
                           // as GoogleTest demands unique ones.
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(c); }, '_');
                           return name +
                                  (info.param.vulkan ? "_glsl450" : "_es310");
                         });

// The first line proves the dialect. The comparison with an explicit --target proves that the
// default is the very same path, and it exercises the "--target=" spelling too.
TEST_F(CommandTest, TheDefaultTargetIsGlslEs310) {
  const Outcome result = translate({example("saxpy.wgsl")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("#version 310 es\n"));
  EXPECT_EQ(result.out,
            translate({"--target=glsl-es-310", example("saxpy.wgsl")}).out);
}

// --- Shader errors -----------------------------------------------------

struct ShaderErrorCase {
  const char* name;
  const char* wgsl;
  // The place the diagnostic must name; 0 for an error without one.
  unsigned line;
  // Counted from 1. In "  let x = 1 $ 2;" two blanks, "let x = 1" and one more blank fill columns
  // 1 to 12, so the '$' stands at 13.
  unsigned column;
  const char* fragment;  // a piece of the message
};

void PrintTo(const ShaderErrorCase& c, std::ostream* os) { *os << c.name; }

class ShaderErrorTest : public CommandTest,
                        public testing::WithParamInterface<ShaderErrorCase> {};

// Both targets must give the same diagnostic, since these errors lie in the WGSL and not in what
// is generated from it. Nothing may reach standard output, so a caller that redirects it gets no
// partial shader.
TEST_P(ShaderErrorTest, ReportsFileLineColumnAndExits1) {
  const ShaderErrorCase& error = GetParam();
  const std::string file = temp("broken.wgsl");
  write_file(file, error.wgsl);
  for (const char* target : {"glsl-es-310", "glsl-450"}) {
    const Outcome result = translate({"--target", target, file});
    EXPECT_EQ(result.status, 1) << target;
    EXPECT_EQ(result.out, "") << target;
    const std::string place =
        error.line == 0 ? file + ": error: "
                        : file + ":" + std::to_string(error.line) + ":" +
                              std::to_string(error.column) + ": error: ";
    EXPECT_TRUE(result.err.starts_with(place))
        << "expected " << place << "...\ngot " << result.err;
    EXPECT_NE(result.err.find(error.fragment), std::string::npos) << result.err;
    // One line, so that editors and CI annotators read it whole.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShaderErrorTest,
    testing::Values(ShaderErrorCase{"BadCharacter",
                                    "@compute @workgroup_size(1)\nfn main() {\n"
                                    "  let x = 1 $ 2;\n}\n",
                                    3, 13, "$"},
                    ShaderErrorCase{"MissingSemicolon",
                                    "@compute @workgroup_size(1)\nfn main() {\n"
                                    "  var x = 1\n  x = 2;\n}\n",
                                    4, 3, "';'"},
                    ShaderErrorCase{"UnknownIdentifier",
                                    "@compute @workgroup_size(1)\nfn main() {\n"
                                    "  let x = 1;\n  let y = x + foo;\n}\n",
                                    4, 15, "foo"},
                    ShaderErrorCase{
                        "Redeclared",
                        "var<private> count: u32;\nvar<private> count: i32;\n",
                        2, 14, "count"},
                    ShaderErrorCase{"NoEntryPoint", "fn helper() {}\n", 0, 0,
                                    "entry point"},
                    ShaderErrorCase{"EmptyFile", "", 0, 0, "entry point"}),
    [](const testing::TestParamInfo<ShaderErrorCase>& info) {
      return std::string(info.param.name);
    });

// The parameter list is broken on the second line. Only the line is checked, so the column the
// parser settles on is left open.
TEST_F(CommandTest, ErrorsOnStandardInputAreReportedAsStdin) {
  const Outcome result =
      translate({"-"}, "@compute @workgroup_size(1)\nfn main( {}");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("<stdin>:2:")) << result.err;
}

// A uniformity error is followed by its notes, one line each with its own
// place, so that an editor can jump to the condition and the value.
TEST_F(CommandTest, UniformityErrorsListTheirNotesAfterTheError) {
  const std::string file = temp("barrier.wgsl");
  write_file(file,
             "@compute @workgroup_size(64)\n"
             "fn main(@builtin(local_invocation_index) li: u32) {\n"
             "  if li == 0u {\n"
             "    workgroupBarrier();\n"
             "  }\n"
             "}\n");
  const Outcome result = translate({file});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            file +
                ":4:5: error: 'workgroupBarrier' must only be called from "
                "uniform control flow\n" +
                file +
                ":3:6: note: control flow depends on possibly non-uniform "
                "value\n" +
                file +
                ":3:6: note: reading from builtin 'local_invocation_index' "
                "may result in a non-uniform value\n");
}

// --- Usage -------------------------------------------------------------

struct UsageCase {
  const char* name;
  // The table is built outside any fixture object, where example() cannot be called, so a
  // placeholder is used and filled in by the test.
  std::vector<std::string> args;  // "@" stands for a good shader file
  const char* fragment;           // a piece of the complaint
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public CommandTest,
                       public testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, PrintsUsageAndExits2) {
  // A copy, because the parameter itself is const and the placeholders are replaced in place.
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "@") arg = example("saxpy.wgsl");
  }
  const Outcome result = translate(args);
  // Status 2 is kept for a wrong command line; a shader or a file that fails gives 1, so a script
  // can tell the two apart.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().fragment), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("usage: wgsl-translate"), std::string::npos)
      << result.err;
}

// TargetTwice gives the same value in both spellings, so it is the repetition that is refused and
// not a conflict. EmptyOutput passes an argument that is there but empty and expects the same
// complaint as no argument. The override cases are those that can be judged without looking at the
// shader; values that depend on its types are in BadOverrideTest.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    testing::Values(
        UsageCase{"NoFile", {}, "no FILE"},
        UsageCase{"TwoFiles", {"@", "@"}, "more than one FILE"},
        UsageCase{"UnknownOption", {"--frobnicate", "@"}, "--frobnicate"},
        UsageCase{"TargetWithoutValue", {"@", "--target"}, "--target needs"},
        UsageCase{"UnknownTarget", {"--target", "glsl-300", "@"}, "glsl-300"},
        UsageCase{"TargetTwice",
                  {"--target", "glsl-450", "--target=glsl-450", "@"},
                  "twice"},
        UsageCase{"EntryWithoutValue", {"@", "--entry"}, "--entry needs"},
        UsageCase{"OutputWithoutValue", {"@", "-o"}, "-o needs"},
        UsageCase{"EmptyOutput", {"-o", "", "@"}, "-o needs"},
        UsageCase{"OverrideWithoutEquals",
                  {"--override", "scale", "@"},
                  "NAME=VALUE"},
        UsageCase{
            "OverrideWithoutName", {"--override", "=1", "@"}, "NAME=VALUE"},
        UsageCase{
            "OverrideNotANumber", {"--override", "scale=big", "@"}, "'big'"},
        UsageCase{"OverrideEmptyValue", {"--override=scale=", "@"}, "scale"},
        UsageCase{"OverrideTwice",
                  {"--override", "0=1", "--override", "0=2", "@"},
                  "twice"}),
    [](const testing::TestParamInfo<UsageCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(CommandTest, HelpDocumentsEveryOptionOnStandardOutput) {
  // --help wins even over a broken command line.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        std::vector<std::string>{"--target", "bogus", "--help", "x", "y"}}) {
    // The second command line has an unknown target and two files, each of which would end with
    // status 2 on its own.
    const Outcome result = translate(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Looked up as plain substrings, so the help text may be reworded as long as these names and
    // formats stay in it.
    for (const char* topic :
         {"--target", "glsl-es-310", "glsl-450", "--entry", "--override",
          "-o OUT", "--reflect", "<stdin>", "FILE:LINE:COL: error: MESSAGE",
          "FILE:LINE:COL: note: MESSAGE", "Exit status", "workgroup_size",
          "min_binding_size", "gl_binding"}) {
      EXPECT_NE(result.out.find(topic), std::string::npos) << topic;
    }
  }
}

// --- Input ---------------------------------------------------------------

TEST_F(CommandTest, ReadsStandardInputForDash) {
  // The same text is given once by name and once through standard input. The GLSL must be
  // identical, so the generated shader cannot depend on the file name; reflection does show it, as
  // "<stdin>".
  const std::string kernel = read_file(example("reduce.wgsl"));
  const Outcome from_stdin = translate({"--target", "glsl-450", "-"}, kernel);
  const Outcome from_file =
      translate({"--target", "glsl-450", example("reduce.wgsl")});
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, from_file.out);
  const Outcome reflected = translate({"--reflect", "-"}, kernel);
  EXPECT_EQ(parse_json(reflected.out)["file"], "\"<stdin>\"");
}

TEST_F(CommandTest, InputOverTheTranslatorsLimitIsRefused) {
  // Blank space only: cut to the limit it would be an empty, valid module.
  const std::string huge(std::size_t{16} << 20 | 1, ' ');
  // The text is 16777217 bytes long: the shift binds tighter than '|', and the lowest bit of 16
  // MiB is 0, so "| 1" adds exactly one byte.
  const Outcome result = translate({"--reflect", "-"}, huge);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("<stdin>:1:1: error: ")) << result.err;
}

TEST_F(CommandTest, AFileThatCannotBeReadIsNamedWithTheSystemsReason) {
  // The missing file fails in the reader's stat call, which it reports as the step "open". That
  // word becomes "cannot open" in the message, and the system's text for ENOENT follows the name.
  const std::string missing = temp("missing.wgsl");
  Outcome result = translate({missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wgsl-translate: error: cannot open '" + missing +
                            "': No such file or directory\n");

  // A directory exists and could even be opened, so the reader refuses it by its type and names
  // the step "read" instead, with the system's text for EISDIR.
  result = translate({dir_.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wgsl-translate: error: cannot read '" + dir_.string() +
                            "': Is a directory\n");
}

TEST_F(CommandTest, AFileNamedLikeAnOptionFollowsDoubleDash) {
  const fs::path file = dir_ / "-kernel.wgsl";
  fs::copy_file(example("saxpy.wgsl"), file);
  // The argument must begin with '-', which a full path does not, so the child has to start in the
  // directory of the file. The working directory belongs to the whole process and is restored
  // before the check. While it is changed, the command's own path and dir_ have to be absolute to
  // be found.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const Outcome result = translate({"--", "-kernel.wgsl"});
  fs::current_path(cwd);
  EXPECT_EQ(result.status, 0) << result.err;
}

// --- Output --------------------------------------------------------------

TEST_F(CommandTest, OutputFileHoldsWhatStandardOutputWouldShow) {
  const std::string out = temp("saxpy.comp");
  const Outcome result = translate({"-o", out, example("saxpy.wgsl")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // Compared with a second run that writes to standard output, so the test holds for whatever GLSL
  // the translator produces.
  EXPECT_EQ(read_file(out), translate({example("saxpy.wgsl")}).out);
  // The exact listing shows that neither a temporary file of the command nor a stream file of the
  // helpers is left.
  EXPECT_EQ(directory_listing(dir_), std::vector<std::string>{"saxpy.comp"});
}

TEST_F(CommandTest, OutputFileIsReplacedByRenameKeepingItsMode) {
  const std::string out = temp("shader.glsl");
  // If the file were overwritten in place without being cut, the rest of the 100000 characters
  // would stay behind the new text and the comparison below would fail.
  write_file(out, std::string(100000, 'x'));  // longer than any output
  // Set with chmod because the umask would alter a mode given at creation. 0640 is an unusual mode
  // for a new file, so finding it afterwards means it was carried over.
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(out.c_str(), &before), 0);

  const Outcome result = translate({"--output", out, example("blur.wgsl")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(out), translate({example("blur.wgsl")}).out);
  struct stat after {};
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  // A new inode: a reader holding the old file never saw it half-written.
  EXPECT_NE(after.st_ino, before.st_ino);
  // The mask drops the file type bits that st_mode also holds and keeps the permissions with
  // setuid, setgid and sticky.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(directory_listing(dir_), std::vector<std::string>{"shader.glsl"});
}

TEST_F(CommandTest, OutputFileIsUntouchedOnAShaderError) {
  const std::string out = temp("kept.glsl");
  const std::string broken = temp("broken.wgsl");
  write_file(out, "precious\n");
  // The let has no name, which is a syntax error. The command therefore fails before there is any
  // GLSL, and the old output has to keep its text.
  write_file(broken, "@compute @workgroup_size(1) fn main() { let = 1; }\n");
  const Outcome result = translate({"-o", out, broken});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(out), "precious\n");
  EXPECT_EQ(directory_listing(dir_),
            (std::vector<std::string>{"broken.wgsl", "kept.glsl"}));
}

TEST_F(CommandTest, AnOutputThatCannotBeWrittenLeavesNoTemporaryFile) {
  // A directory is refused before any temporary file is made.
  fs::create_directory(dir_ / "taken");
  Outcome result = translate({"-o", temp("taken"), example("saxpy.wgsl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wgsl-translate: error: cannot write '" +
                            temp("taken") + "': Is a directory\n");
  EXPECT_EQ(directory_listing(dir_), std::vector<std::string>{"taken"});
  EXPECT_TRUE(fs::is_empty(dir_ / "taken"));

  // Here the parent directory is missing, so no file can be made beside OUT. The message must
  // still name OUT as the user wrote it, not some temporary name.
  const std::string nowhere = temp("no/such/dir/out.glsl");
  result = translate({"-o", nowhere, example("saxpy.wgsl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wgsl-translate: error: cannot write '" + nowhere +
                            "': No such file or directory\n");
}

TEST_F(CommandTest, AFullStandardOutputIsAnError) {
  // Each write to /dev/full fails with ENOSPC, so a status of 0 would mean that the command
  // ignored the failure of its own output. The helper opens the device as descriptor 1 and does
  // not read it back.
  const Outcome result =
      translate({example("particles.wgsl")}, "", "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos)
      << result.err;
}

// --- Entry points --------------------------------------------------------

TEST_F(CommandTest, SeveralEntryPointsNeedEntry) {
  const std::string file = testdata("two_entries.wgsl");
  // With two entry points and no choice the command must not pick one. The message has to list the
  // names and mention the option, so the user can correct the call from it alone.
  Outcome result = translate({file});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with(file + ": error: ")) << result.err;
  EXPECT_NE(result.err.find("clear, fill"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--entry"), std::string::npos) << result.err;

  // An unknown name is quoted back along with the names that exist. It gives status 1 and not 2,
  // because only the parsed shader can show that it is wrong.
  result = translate({"--entry", "nope", file});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("'nope'"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("clear, fill"), std::string::npos) << result.err;

  // The two entry points have different workgroup sizes, 8 by 4 for fill and 64 for clear, so the
  // size in the GLSL proves which one was translated.
  for (const bool vulkan : {false, true}) {
    result = translate({"--entry=fill", "--target",
                        vulkan ? "glsl-450" : "glsl-es-310", file});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has_local_size(result.out, "x", 8)) << result.out;
    EXPECT_TRUE(has_local_size(result.out, "y", 4)) << result.out;
    EXPECT_TRUE(glslang_accepts(result.out, vulkan));
  }
  result = translate({"--entry", "clear", file});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(has_local_size(result.out, "x", 64)) << result.out;
}

// --- Reflection ----------------------------------------------------------

TEST_F(CommandTest, ReflectsBuffersWithWgslLayout) {
  const Outcome result = translate({"--reflect", example("particles.wgsl")});
  ASSERT_EQ(result.status, 0) << result.err;
  // GL bindings are counted separately for each class, not taken over from WGSL. The uniform
  // buffer sim gets 0 and the storage buffer particles gets 0 as well; the buffer at group 1,
  // binding 0 is the second storage buffer and gets 1. The minimum size of the runtime-sized array
  // is 32, room for one element.
  const auto leaves = parse_json(result.out);
  // Particle: vec3 at 0 (align 16), f32 at 12, vec3 at 16, u32 at 28: 32
  // bytes. SimParams: 28 bytes rounded up to its alignment, 16. Stats: two
  // atomics.
  expect_leaves(
      leaves,
      {{"file", quoted(example("particles.wgsl"))},
       {"entry_points.0.name", "\"advance\""},
       {"entry_points.0.workgroup_size.0", "64"},
       {"entry_points.0.workgroup_size.1", "1"},
       {"entry_points.0.workgroup_size.2", "1"},
       {"entry_points.0.workgroup_storage_size", "0"},
       {"entry_points.0.bindings.0.group", "0"},
       {"entry_points.0.bindings.0.binding", "0"},
       {"entry_points.0.bindings.0.variable", "\"sim\""},
       {"entry_points.0.bindings.0.kind", "\"uniform\""},
       {"entry_points.0.bindings.0.type", "\"SimParams\""},
       {"entry_points.0.bindings.0.format", "null"},
       {"entry_points.0.bindings.0.min_binding_size", "32"},
       {"entry_points.0.bindings.0.runtime_array_stride", "0"},
       {"entry_points.0.bindings.0.gl_class", "\"uniform-buffer\""},
       {"entry_points.0.bindings.0.gl_binding", "0"},
       {"entry_points.0.bindings.1.binding", "1"},
       {"entry_points.0.bindings.1.variable", "\"particles\""},
       {"entry_points.0.bindings.1.kind", "\"storage\""},
       {"entry_points.0.bindings.1.access", "\"read_write\""},
       {"entry_points.0.bindings.1.type", "\"array<Particle>\""},
       {"entry_points.0.bindings.1.min_binding_size", "32"},
       {"entry_points.0.bindings.1.runtime_array_offset", "0"},
       {"entry_points.0.bindings.1.runtime_array_stride", "32"},
       {"entry_points.0.bindings.1.gl_class", "\"shader-storage-buffer\""},
       {"entry_points.0.bindings.1.gl_binding", "0"},
       {"entry_points.0.bindings.2.group", "1"},
       {"entry_points.0.bindings.2.binding", "0"},
       {"entry_points.0.bindings.2.type", "\"Stats\""},
       {"entry_points.0.bindings.2.min_binding_size", "8"},
       {"entry_points.0.bindings.2.gl_class", "\"shader-storage-buffer\""},
       {"entry_points.0.bindings.2.gl_binding", "1"}});
  // expect_leaves ignores extra leaves, so the upper bounds are checked here: no fourth binding,
  // no second entry point, and no note on the workgroup size.
  EXPECT_FALSE(leaves.contains("entry_points.0.bindings.3.group"));
  EXPECT_FALSE(leaves.contains("entry_points.1.name"));
  EXPECT_FALSE(leaves.contains("entry_points.0.workgroup_size_note"));
}

TEST_F(CommandTest, ReflectsTexturesAndWorkgroupMemory) {
  // Not const, since the variable is reused for the three kernels. The sampled texture and the
  // storage texture both get GL binding 0, because texture units and image units are numbered
  // apart.
  auto leaves = parse_json(translate({"--reflect", example("blur.wgsl")}).out);
  expect_leaves(leaves,
                {{"entry_points.0.workgroup_size.0", "8"},
                 {"entry_points.0.workgroup_size.1", "8"},
                 {"entry_points.0.bindings.0.kind", "\"texture\""},
                 {"entry_points.0.bindings.0.type", "\"texture_2d<f32>\""},
                 {"entry_points.0.bindings.0.format", "null"},
                 {"entry_points.0.bindings.0.gl_class", "\"texture-unit\""},
                 {"entry_points.0.bindings.0.gl_binding", "0"},
                 {"entry_points.0.bindings.1.kind", "\"storage-texture\""},
                 {"entry_points.0.bindings.1.access", "\"write\""},
                 {"entry_points.0.bindings.1.format", "\"rgba8unorm\""},
                 {"entry_points.0.bindings.1.type",
                  "\"texture_storage_2d<rgba8unorm, write>\""},
                 {"entry_points.0.bindings.1.gl_class", "\"image-unit\""},
                 {"entry_points.0.bindings.1.gl_binding", "0"}});

  // 256 atomics of 4 bytes in workgroup memory; a fixed-size buffer has no
  // runtime-sized part.
  leaves = parse_json(translate({"--reflect", example("histogram.wgsl")}).out);
  // The runtime-sized array<u32> needs 4 bytes for one element and reports a stride of 4. The
  // fixed array needs all of its 256 * 4 = 1024 bytes and reports a stride of 0, which marks it as
  // not runtime-sized.
  expect_leaves(
      leaves,
      {{"entry_points.0.workgroup_storage_size", "1024"},
       {"entry_points.0.bindings.0.kind", "\"read-only-storage\""},
       {"entry_points.0.bindings.0.access", "\"read\""},
       {"entry_points.0.bindings.0.type", "\"array<u32>\""},
       {"entry_points.0.bindings.0.min_binding_size", "4"},
       {"entry_points.0.bindings.0.runtime_array_stride", "4"},
       {"entry_points.0.bindings.1.type", "\"array<atomic<u32>, 256>\""},
       {"entry_points.0.bindings.1.min_binding_size", "1024"},
       {"entry_points.0.bindings.1.runtime_array_stride", "0"},
       {"entry_points.0.bindings.1.gl_binding", "1"}});

  // Two 16 x 16 tiles of f32; a uniform of three u32.
  leaves =
      parse_json(translate({"--reflect", example("matmul_tiled.wgsl")}).out);
  // Workgroup memory is 2 * 16 * 16 * 4 = 2048 bytes. The uniform stays at 3 * 4 = 12 bytes, not
  // rounded up to 16, as a struct of u32 has an alignment of 4. WGSL binding 3 becomes GL binding
  // 2 because the uniform at binding 0 is counted in another class.
  expect_leaves(leaves, {{"entry_points.0.workgroup_size.0", "16"},
                         {"entry_points.0.workgroup_size.1", "16"},
                         {"entry_points.0.workgroup_storage_size", "2048"},
                         {"entry_points.0.bindings.0.kind", "\"uniform\""},
                         {"entry_points.0.bindings.0.min_binding_size", "12"},
                         {"entry_points.0.bindings.3.binding", "3"},
                         {"entry_points.0.bindings.3.gl_binding", "2"}});
}

TEST_F(CommandTest, ReflectsOverridesAndTheWorkgroupSizeTheyGive) {
  const std::string saxpy = example("saxpy.wgsl");
  auto leaves = parse_json(translate({"--reflect", saxpy}).out);
  // Without an option the default of 64 shows up both as the override's value and as the workgroup
  // width. The note must accompany a size that rests on an override.
  expect_leaves(leaves, {{"entry_points.0.workgroup_size.0", "64"},
                         {"overrides.0.name", "\"block_width\""},
                         {"overrides.0.id", "0"},
                         {"overrides.0.type", "\"u32\""},
                         {"overrides.0.has_default", "true"},
                         {"overrides.0.value", "64"}});
  EXPECT_TRUE(leaves.contains("entry_points.0.workgroup_size_note"));

  // The key 0 is the override's @id. The new value has to appear in both places, so the workgroup
  // size is evaluated with it and not read from the default.
  leaves =
      parse_json(translate({"--reflect", "--override", "0=128", saxpy}).out);
  expect_leaves(leaves, {{"entry_points.0.workgroup_size.0", "128"},
                         {"overrides.0.value", "128"}});

  // No default and none given: reflection still answers, without values.
  const std::string needs = testdata("needs_override.wgsl");
  leaves = parse_json(translate({"--reflect", needs}).out);
  // Only what depends on an override is null: the second dimension is still 2. An override without
  // an @id has a null id and is selected by its name, so the command line below uses "scale" for
  // one and "7" for the other.
  expect_leaves(leaves, {{"entry_points.0.workgroup_size.0", "null"},
                         {"entry_points.0.workgroup_size.1", "2"},
                         {"overrides.0.name", "\"scale\""},
                         {"overrides.0.id", "null"},
                         {"overrides.0.type", "\"f32\""},
                         {"overrides.0.has_default", "false"},
                         {"overrides.0.value", "null"},
                         {"overrides.1.id", "7"},
                         {"overrides.1.value", "null"}});
  EXPECT_TRUE(leaves.contains("overrides_note"));

  leaves = parse_json(translate({"--reflect", "--override", "scale=0.1",
                                 "--override", "7=16", needs})
                          .out);
  // With both values given the width is the 16 passed for id 7. The f32 must be printed as 0.1 and
  // not as the longer decimal expansion of the nearest 32-bit float.
  expect_leaves(leaves, {{"entry_points.0.workgroup_size.0", "16"},
                         {"overrides.0.value", "0.1"},
                         {"overrides.1.value", "16"}});
  EXPECT_FALSE(leaves.contains("overrides_note"));
}

TEST_F(CommandTest, ReflectionEscapesTheFileName) {
  // The name holds a quote, a backslash followed by the letter n, a real tab and a real line
  // break. If the backslash were not escaped, a JSON parser would read "\n" as a line break and
  // the name would come back changed.
  const std::string name = temp("we\"ird\\na\tme\n.wgsl");
  fs::copy_file(example("saxpy.wgsl"), name);
  const Outcome result = translate({"--reflect", name});
  ASSERT_EQ(result.status, 0) << result.err;
  // jq decodes the string and -j prints it raw, without a line break at the end, so the output can
  // be compared with the name byte by byte. parse_json would return it in its escaped form.
  const Outcome file = run_program(JQ, {"-j", ".file"}, result.out);
  EXPECT_EQ(file.out, name);
}

TEST_F(CommandTest, ReflectWithEntryListsOnlyThatOne) {
  const auto leaves = parse_json(
      translate({"--reflect", "--entry", "fill", testdata("two_entries.wgsl")})
          .out);
  // The chosen entry point takes index 0 in the document, whatever its place in the module.
  expect_leaves(leaves, {{"entry_points.0.name", "\"fill\""},
                         {"entry_points.0.workgroup_size.0", "8"},
                         {"entry_points.0.workgroup_size.1", "4"}});
  EXPECT_FALSE(leaves.contains("entry_points.1.name"));
}

// --- Overrides in generated GLSL
// --------------------------------------------

TEST_F(CommandTest, OverridesReachTheGeneratedShader) {
  for (const bool vulkan : {false, true}) {
    const Outcome result =
        translate({"--override", "0=128", "--target",
                   vulkan ? "glsl-450" : "glsl-es-310", example("saxpy.wgsl")});
    ASSERT_EQ(result.status, 0) << result.err;
    // The width must be the given 128 and not the default 64, as a literal that the validator
    // accepts for either target.
    EXPECT_TRUE(has_local_size(result.out, "x", 128)) << result.out;
    EXPECT_TRUE(glslang_accepts(result.out, vulkan));
  }
  const std::string needs = testdata("needs_override.wgsl");
  // Reflection of this module succeeds without values, but a shader cannot be generated from it:
  // the override without a default has to be named in the error.
  Outcome result = translate({needs});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("scale"), std::string::npos) << result.err;
  // Giving scale alone is enough. The width comes out as 4 although nothing is passed for the
  // override with id 7.
  result = translate({"--override", "scale=0.5", needs});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(has_local_size(result.out, "x", 4)) << result.out;
  EXPECT_TRUE(glslang_accepts(result.out, false));
}

struct BadOverrideCase {
  const char* name;
  // The whole KEY=VALUE argument, not only the part after the equals sign.
  const char* value;  // for @id(0) block_width: u32
};

void PrintTo(const BadOverrideCase& c, std::ostream* os) { *os << c.name; }

class BadOverrideTest : public CommandTest,
                        public testing::WithParamInterface<BadOverrideCase> {};

TEST_P(BadOverrideTest, IsAnErrorOfTheShaderRun) {
  const std::string saxpy = example("saxpy.wgsl");
  const Outcome result = translate({"--override", GetParam().value, saxpy});
  // The argument is well formed, so it passes the command line check and is refused only against
  // the shader. That gives status 1 and a message that begins with the shader's name, without the
  // usage text.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with(saxpy + ":")) << result.err;
  EXPECT_NE(result.err.find(": error: "), std::string::npos) << result.err;
}

// The override is a u32, so a negative number, a fraction and 4294967296, one more than the
// largest u32, cannot be converted. NotANumber differs from "big" in the usage cases: nan parses
// as a floating-point value and fails only here. Zero is a valid u32 but not a valid workgroup
// size.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOverrideTest,
    testing::Values(BadOverrideCase{"Negative", "0=-1"},
                    BadOverrideCase{"NotWhole", "0=1.5"},
                    BadOverrideCase{"TooLarge", "0=4294967296"},
                    BadOverrideCase{"NotANumber", "0=nan"},
                    // Keyed by @id: the name does not select it.
                    BadOverrideCase{"NameOfAnOverrideWithId", "block_width=8"},
                    BadOverrideCase{"UnknownKey", "3=1"},
                    BadOverrideCase{"ZeroWorkgroupSize", "0=0"}),
    [](const testing::TestParamInfo<BadOverrideCase>& info) {
      return std::string(info.param.name);
    });

// --- Hostile input and output ---------------------------------------------

constexpr std::size_t kLimit = std::size_t{16} << 20;

// The saxpy kernel padded with blanks to exactly `size` bytes.
std::string saxpy_of_size(const std::string& kernel, std::size_t size) {
  std::string text = kernel;
  // Trailing blanks add bytes but no tokens, so the padded kernel translates to the same GLSL. A
  // size below the kernel's length would cut it instead.
  text.resize(size, ' ');
  return text;
}

TEST_F(CommandTest, InputOfExactlyTheLimitTranslatesAndOneByteMoreDoesNot) {
  const std::string kernel = read_file(example("saxpy.wgsl"));
  Outcome result = translate({"-"}, saxpy_of_size(kernel, kLimit));
  EXPECT_EQ(result.status, 0) << result.err;
  // The text must be taken whole at exactly 16777216 bytes. Comparing with the unpadded kernel
  // shows that nothing was lost or changed on the way.
  EXPECT_EQ(result.out, translate({example("saxpy.wgsl")}).out);
  // The added byte is a blank, so the length is the only reason left to refuse the text.
  result = translate({"-"}, saxpy_of_size(kernel, kLimit + 1));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "<stdin>:1:1: error: not supported: shaders larger than 16 MiB\n");
}

// The command and the test share standard input's open file, so the test
// sees where the command stopped reading: exactly one byte past the limit.
TEST_F(CommandTest, ReadsNoMoreThanOneByteOverTheLimit) {
  const std::string path = temp("long.wgsl");
  // The file goes on for 100000 bytes past the limit, so a stop at limit + 1 cannot be mistaken
  // for the end of the file.
  write_file(path,
             saxpy_of_size(read_file(example("saxpy.wgsl")), kLimit + 100000));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Opened by name in the child it would be a new file offset of its own,
  // so the descriptor itself is handed over.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate shares its file offset with fd in this process. dup2 does not copy the
  // close-on-exec flag, so descriptor 0 stays open in the program while the original fd is closed
  // there.
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = WGSL_TRANSLATE;
  std::string dash = "-";
  char* argv[] = {program.data(), dash.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Read only after the child has ended, when the offset no longer moves. The reader's buffer
  // holds 65536 bytes and the limit is 256 times that, so with full reads the 257th asks for a
  // single byte and the offset ends at 16777217.
  const off_t read_to = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_to, static_cast<off_t>(kLimit + 1));
}

struct HostileInputCase {
  const char* name;
  // Makes FILE in dir; "" when it cannot be made here.
  std::string (*make)(const fs::path& dir);
  int status;
  // FILE has to occur in the text, since the test replaces its first occurrence. Without it,
  // replace would get npos as the position and throw std::out_of_range.
  std::string err;  // standard error, FILE standing for FILE's name
};

void PrintTo(const HostileInputCase& c, std::ostream* os) { *os << c.name; }

class HostileInputTest : public CommandTest,
                         public testing::WithParamInterface<HostileInputCase> {
};

// The unnamed stream is destroyed at the end of its statement, so the text is flushed and the file
// closed before the path is returned. The text comes as a std::string, which may contain a NUL
// byte.
std::string source_file(const fs::path& dir, const std::string& text) {
  std::string path = dir / "hostile.wgsl";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST_P(HostileInputTest, IsAMessageAndAnExitStatus) {
  const HostileInputCase& c = GetParam();
  const std::string file = c.make(dir_);
  // An empty path means the file could not be made, for instance because mknod needs a privilege.
  // The case is then skipped instead of failing.
  if (file.empty()) GTEST_SKIP() << "cannot make the file here";
  const Outcome result = translate({file});
  EXPECT_EQ(result.status, c.status) << result.err;
  std::string want = c.err;
  want.replace(want.find("FILE"), 4, file);
  EXPECT_EQ(result.err, want);
  EXPECT_EQ(result.out, "");
}

// "fn f() { let x = 1 " takes 19 columns, so the bad byte after it stands at 20, and an identifier
// after "let x = " starts at 18. Control and direction characters must appear escaped in the
// message, so that printing it cannot drive a terminal or reorder the line. The last case shows
// that ordinary letters outside ASCII are not escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInputTest,
    testing::Values(
        HostileInputCase{"Directory",
                         [](const fs::path& dir) { return dir.string(); }, 1,
                         "wgsl-translate: error: cannot read 'FILE': Is a "
                         "directory\n"},
        HostileInputCase{"BlockDevice",
                         [](const fs::path& dir) {
                           // A loop device's number; never opened.
                           const std::string path = dir / "disk";
                           // Creating a device node usually needs root; on failure the empty
                           // string makes the test skip the case.
                           return ::mknod(path.c_str(), S_IFBLK | 0600,
                                          makedev(7, 0)) == 0
                                      ? path
                                      : std::string();
                         },
                         1,
                         "wgsl-translate: error: cannot read 'FILE': a block "
                         "device, not a shader source\n"},
        HostileInputCase{
            "EndlessCharacterDevice",
            [](const fs::path&) { return std::string("/dev/zero"); }, 1,
            "FILE:1:1: error: not supported: shaders larger than "
            "16 MiB\n"},
        HostileInputCase{"EscapeByte",
                         [](const fs::path& dir) {
                           return source_file(dir,
                                              "fn f() { let x = 1 \x1b]0;"
                                              "owned\x07; }");
                         },
                         1, "FILE:1:20: error: invalid character '\\x1b'\n"},
        HostileInputCase{"NulByte",
                         [](const fs::path& dir) {
                           // The length is given because construction from a plain literal would
                           // stop at the NUL. It covers 19 characters before the NUL, the NUL
                           // itself and the 5 after it, 25 in all.
                           return source_file(
                               dir,
                               std::string("fn f() { let x = 1 \0 2; }", 25));
                         },
                         1, "FILE:1:20: error: invalid character '\\x00'\n"},
        HostileInputCase{
            "InvalidUtf8InAComment",
            [](const fs::path& dir) { return source_file(dir, "// \xff\n"); },
            1, "FILE:1:4: error: invalid UTF-8\n"},
        HostileInputCase{"C1ControlInAnIdentifier",
                         [](const fs::path& dir) {
                           // The two bytes c2 9b are the UTF-8 form of U+009B, a control character
                           // that a check for bytes below 0x20 would miss. It is taken as part of
                           // the identifier, and the message has to show it escaped.
                           return source_file(dir,
                                              "fn f() { let x = a\xc2\x9b; }");
                         },
                         1,
                         "FILE:1:18: error: unknown identifier "
                         "'a\\u{9b}'\n"},
        HostileInputCase{"BidirectionalOverride",
                         [](const fs::path& dir) {
                           // The three bytes encode U+202E, which reverses the direction of the
                           // text displayed after it. "fn f() { " fills nine columns, so the
                           // character stands at column 10.
                           return source_file(dir, "fn f() { \xe2\x80\xae }");
                         },
                         1,
                         "FILE:1:10: error: invalid character '\\u{202e}'\n"},
        HostileInputCase{"OtherUtf8StaysAsItIs",
                         [](const fs::path& dir) {
                           // The bytes c3 a9 are the letter é. It is printable, so the message has
                           // to repeat it unchanged.
                           return source_file(
                               dir, "fn f() { let x = caf\xc3\xa9; }");
                         },
                         1,
                         "FILE:1:18: error: unknown identifier "
                         "'caf\xc3\xa9'\n"}),
    [](const testing::TestParamInfo<HostileInputCase>& info) {
      return std::string(info.param.name);
    });

// A FIFO is read like standard input. The writer connects only while a
// reader is there (O_NONBLOCK fails with ENXIO until then) and gives up
// once the command has ended without opening it, so no case can hang.
TEST_F(CommandTest, AFifoIsReadAsAStream) {
  const std::string fifo = temp("kernel.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string kernel = read_file(example("saxpy.wgsl"));
  // Tells the writer that the command has ended. It is atomic because two threads use it without a
  // lock.
  std::atomic<bool> done{false};
  // The writer needs a thread of its own: the command's open of the FIFO waits for a writer, while
  // this thread waits for the command inside translate.
  std::thread writer([&] {
    int fd = -1;
    while (fd < 0 && !done) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) ::usleep(1000);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    // Blocking mode has been restored by now, so a single write waits until the reader has taken
    // everything, even if the kernel is larger than the pipe's buffer. The close after it gives
    // the reader its end of file.
    const ssize_t n = ::write(fd, kernel.data(), kernel.size());
    EXPECT_EQ(n, static_cast<ssize_t>(kernel.size()));
    ::close(fd);
  });
  const Outcome result = translate({fifo});
  // Set before join: a writer that never found a reader leaves its loop only through this flag,
  // and join would wait forever without it.
  done = true;
  writer.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, translate({example("saxpy.wgsl")}).out);
}

struct HostileOutputCase {
  const char* name;
  // Makes OUT in dir, next to the input dir/in.wgsl; "" when it cannot be
  // made here. Never a system file: a wrong rename could replace it.
  std::string (*make)(const fs::path& dir);
  std::string err;  // after "cannot write 'OUT': "
  // True when the input file is handed over as standard input and the command sees only "-". It
  // then has no input name to compare with OUT.
  bool from_stdin = false;
};

void PrintTo(const HostileOutputCase& c, std::ostream* os) { *os << c.name; }

class HostileOutputTest
    : public CommandTest,
      public testing::WithParamInterface<HostileOutputCase> {};

// What a name is, without following it: the kind of node and its target.
std::string describe(const fs::path& path) {
  // lstat looks at the link itself, so a link replaced by a regular file is noticed. For other
  // nodes the type and inode number are compared; a file renamed over the old one brings a
  // different inode.
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) return "missing";
  if (S_ISLNK(s.st_mode)) return "link to " + fs::read_symlink(path).string();
  return std::to_string(s.st_mode & S_IFMT) + " " + std::to_string(s.st_ino);
}

TEST_P(HostileOutputTest, IsRefusedAndNothingChanges) {
  const HostileOutputCase& c = GetParam();
  const std::string input = temp("in.wgsl");
  // The input is made before OUT because some cases link OUT to it or use its name directly.
  fs::copy_file(example("saxpy.wgsl"), input);
  const std::string out = c.make(dir_);
  if (out.empty()) GTEST_SKIP() << "cannot make OUT here";
  // Both snapshots are taken after OUT exists and before the command runs, so any difference
  // afterwards is the command's doing.
  const std::vector<std::string> listing = directory_listing(dir_);
  const std::string before = describe(out);
  // With from_stdin the input is passed as stdin_path, so the helper opens this very file and does
  // not delete it. The command can recognise it only by the device and inode of its open
  // descriptor.
  const Outcome result = c.from_stdin
                             ? translate({"-o", out, "-"}, "", "", input)
                             : translate({"-o", out, input});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "wgsl-translate: error: cannot write '" + out + "': " + c.err);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(describe(out), before);
  // Checked by content as well: an output written in place would keep the inode and the listing
  // and pass the other two checks.
  EXPECT_EQ(read_file(input), read_file(example("saxpy.wgsl")));
  EXPECT_EQ(directory_listing(dir_), listing);
}

std::string make_fifo(const fs::path& dir) {
  const std::string path = dir / "out.fifo";
  return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

// The target is stored as given and is not checked, so it should be absolute: a relative one would
// be resolved from the link's own directory.
std::string link_to(const fs::path& dir, const fs::path& target) {
  const std::string path = dir / "out.link";
  return ::symlink(target.c_str(), path.c_str()) == 0 ? path : std::string();
}

// The common end of the messages for FIFOs and devices. It brings the line break, so the cases put
// only the kind of node in front of it.
const char kNotRegular[] = ", and -o writes regular files only\n";
const char kIsInput[] =
    "it is the input file, which the output would replace\n";

// The links have the same expected messages as the nodes they lead to, so the command must judge
// what OUT resolves to and not the link. The input is tried under its own name, a second hard
// link, a symbolic link and as standard input; comparing path strings would catch only the first
// of these.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileOutputTest,
    testing::Values(
        HostileOutputCase{"Fifo", make_fifo,
                          std::string("it is a FIFO") + kNotRegular},
        HostileOutputCase{"LinkToAFifo",
                          [](const fs::path& dir) {
                            const std::string fifo = make_fifo(dir);
                            // An empty path is passed on so that the test skips, instead of making
                            // a link to nothing.
                            return fifo.empty() ? fifo : link_to(dir, fifo);
                          },
                          std::string("it is a FIFO") + kNotRegular},
        HostileOutputCase{
            "CharacterDeviceOfItsOwn",
            [](const fs::path& dir) {
              // /dev/null's number, made in the test's own
              // directory (needs CAP_MKNOD).
              const std::string path = dir / "null";
              // Making the node in the scratch directory tests a real device without risk to the
              // system's own; where mknod is not permitted, the case is skipped.
              return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0
                         ? path
                         : std::string();
            },
            std::string("it is a character device") + kNotRegular},
        // A wrong rename would replace the link, never what it names.
        HostileOutputCase{
            "LinkToDevNull",
            [](const fs::path& dir) { return link_to(dir, "/dev/null"); },
            std::string("it is a character device") + kNotRegular},
        HostileOutputCase{
            "LinkToDevFull",
            [](const fs::path& dir) { return link_to(dir, "/dev/full"); },
            std::string("it is a character device") + kNotRegular},
        HostileOutputCase{
            "TheInputItself",
            [](const fs::path& dir) { return (dir / "in.wgsl").string(); },
            kIsInput},
        HostileOutputCase{"AHardLinkToTheInput",
                          [](const fs::path& dir) {
                            // A second name for the same inode: the paths differ and neither is a
                            // symbolic link, so only the device and inode numbers show that it is
                            // the input.
                            const std::string path = dir / "same.wgsl";
                            return ::link((dir / "in.wgsl").c_str(),
                                          path.c_str()) == 0
                                       ? path
                                       : std::string();
                          },
                          kIsInput},
        HostileOutputCase{
            "ALinkToTheInput",
            [](const fs::path& dir) { return link_to(dir, dir / "in.wgsl"); },
            kIsInput},
        HostileOutputCase{
            "TheFileOnStandardInput",
            [](const fs::path& dir) { return (dir / "in.wgsl").string(); },
            kIsInput, true}),
    [](const testing::TestParamInfo<HostileOutputCase>& info) {
      return std::string(info.param.name);
    });

// A device named directly is tried only where the command cannot replace
// it if it is wrong: without root, rename() into /dev fails anyway.
TEST_F(CommandTest, ADeviceAsOutputIsRefusedByName) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "as root a wrong rename could replace /dev/full; the "
                    "links to devices prove the refusal";
  }
  const Outcome result = translate({"-o", "/dev/full", example("saxpy.wgsl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            std::string("wgsl-translate: error: cannot write '/dev/full': it "
                        "is a character device") +
                kNotRegular);
}

// A write that fails half-way (here: past a file size limit, as on a full
// disk) is never renamed into place: OUT keeps its text and no temporary
// file is left.
TEST_F(CommandTest, AFailedWriteLeavesTheOutputAndNoTemporaryFile) {
  const std::string out = temp("kept.glsl");
  write_file(out, "precious\n");
  const std::string glsl = translate({example("particles.wgsl")}).out;
  // The limit below takes effect only if the shader is longer than it. With a shorter one the
  // write would succeed and the test would prove nothing.
  ASSERT_GT(glsl.size(), 1024u);
  // A limit other than 0 sends this through run_limited, where SIGXFSZ is ignored. The write that
  // crosses 1024 bytes then returns EFBIG, "File too large", instead of killing the command, which
  // gets the chance to remove its temporary file.
  const Outcome result =
      translate({"-o", out, example("particles.wgsl")}, "", "", "", 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "wgsl-translate: error: cannot write '" + out +
                            "': File too large\n");
  EXPECT_EQ(read_file(out), "precious\n");
  EXPECT_EQ(directory_listing(dir_), std::vector<std::string>{"kept.glsl"});
}

}  // namespace
