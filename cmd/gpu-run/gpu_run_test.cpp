// gpu-run as its users run it: the built command with arguments, its
// standard output, standard error and exit status. Runs that succeed are
// checked on every backend (a backend that is unavailable here exits 3 and
// the case is skipped with its message); the error paths are the layer's
// and the command's own, the same on every backend, and run on the
// software one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// The code stays -1 unless the command started and exited by itself. A failed start or a death by
// signal therefore can't pass for one of the exit statuses 0 to 4 that the tests expect.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads in binary up to end of file, so NUL bytes and line ends come through unchanged. A file
// that can't be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs gpu-run with `args`, `env` assignments ("A=1 B=2") added to the
// environment and `input` on standard input, or standard input from
// stdin_fd when it is not -1 (shared with the test, so that the test sees
// how far the command read).
Outcome gpu_run(const std::vector<std::string>& args,
                const std::string& env = "", const std::string& input = "",
                int stdin_fd = -1) {
  Outcome run;
  const test_support::ScratchDir dir("gpu_run_test");
  if (dir.path().empty()) {
    ADD_FAILURE() << "no scratch directory";
    return run;
  }
  const std::string in_path = dir / "in";
  // Output goes to files, not pipes. The command can then write any amount while the test sits in
  // waitpid; a full pipe that nobody drains would leave both waiting for each other.
  const std::string out_path = dir / "out";
  const std::string err_path = dir / "err";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command is started.
  std::ofstream(in_path, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    // dup2 makes descriptor 0 share the open file description and so its offset: what the command
    // reads moves the caller's position too. The copy doesn't inherit close-on-exec, so a
    // descriptor opened with O_CLOEXEC still works here.
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::istringstream assignments(env);
  // Assignments are split at white space, so a value can't contain a blank. Each one needs its
  // '=', because the text up to and including it decides which inherited variables are dropped.
  for (std::string a; assignments >> a;) {
    // Replaces the variable: getenv would find an earlier one first.
    const std::string name = a.substr(0, a.find('=') + 1);
    // The name is matched together with its '=', so setting A removes "A=1" but leaves "AB=1" in
    // place.
    std::erase_if(environment,
                  [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(a);
  }
  // These pointers refer to the characters inside the strings of environment, so that vector must
  // not change from here until the spawn. The closing null pointer marks the end of the list, as
  // it does for argv below.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program's own path is argv[0] by convention; the caller's arguments follow from argv[1] in
  // the order given.
  std::vector<std::string> argv_text = {GPU_RUN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so zero means success and errno isn't consulted.
  // The path is used as it is, without a search through PATH.
  const int spawned =
      posix_spawn(&pid, GPU_RUN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << GPU_RUN;
    return run;
  }
  int status = 0;
  // A signal that arrives in the test process can interrupt the wait with EINTR. Without the retry
  // the status would be read while the command was still running.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both files are read only after waitpid has returned, so they hold all that the command wrote
  // before it ended.
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

std::string testdata(const char* name) {
  return std::string(TESTDATA_DIR) + "/" + name;
}

// Nine significant digits tell any two different floats apart, so comparing this text is as strict
// as comparing the values: 0.1f becomes 0.100000001 and -0.0f becomes -0. The same text serves as
// a --buffer value and as the expected output.
std::string f32_list(const std::vector<float>& values) {
  std::string text;
  char buffer[32];
  for (float v : values) {
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    if (!text.empty()) text += ',';
    text += buffer;
  }
  return text;
}

// Writes the values in decimal with commas between them and none at the end; an empty vector gives
// an empty string. Signedness comes from T: the same 32 bits print as -10 for int32_t and
// 4294967286 for uint32_t.
template <typename T>
std::string int_list(const std::vector<T>& values) {
  std::string text;
  for (T v : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

class GpuRunOnBackend : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs on this case's backend; skips when it is unavailable here.
  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    // The backend goes in front, so a FILE given last by the test stays last.
    args.insert(args.begin(), {"--backend", GetParam()});
    Outcome r = gpu_run(args, "", input);
    // Exit status 3 is only recorded here, because GTEST_SKIP returns from the function it stands
    // in. Used in this helper it would not leave the test body, so the macro below does the
    // skipping there.
    if (r.code == 3) {
      skipped_ = true;
      reason_ = r.err;
    }
    return r;
  }
  // GoogleTest builds a new fixture object for each test, so this starts false every time and one
  // skipped case doesn't affect the next.
  bool skipped_ = false;
  std::string reason_;
};

// This is a macro because both GTEST_SKIP and ASSERT_EQ must return from the test body itself. The
// skip has to come first: status 3 would otherwise fail the assertion. Use it directly after run()
// and before looking at the output.
#define SKIP_IF_UNAVAILABLE(r)           \
  if (skipped_) GTEST_SKIP() << reason_; \
  ASSERT_EQ((r).code, 0) << (r).err

TEST_P(GpuRunOnBackend, SaxpyWithAnOverride) {
  const std::vector<float> x = {1.5f, -2.0f,    0.1f, 1e-3f,
                                3.0f, 65504.0f, -0.0f};
  const std::vector<float> y = {0.5f, 4.0f, 0.2f, 7.0f, -9.0f, 1.0f, 2.0f};
  std::vector<float> want;
  // The output is compared as exact text, so the backend must reach the same float as the host.
  // Multiplying these values by 0.25 is exact, which leaves a single rounding in the addition, and
  // a fused multiply-add gives the same result as two separate steps. First element: 0.25 * 1.5 +
  // 0.5 = 0.875.
  for (std::size_t i = 0; i < x.size(); ++i)
    want.push_back(0.25f * x[i] + y[i]);
  const Outcome r = run({"--override", "a=0.25", "--dispatch", "1", "--buffer",
                         "0:0=f32:" + f32_list(x), "--buffer",
                         "0:1=f32:" + f32_list(y), testdata("saxpy.wgsl")});
  SKIP_IF_UNAVAILABLE(r);
  EXPECT_EQ(r.out,
            "0:0 f32 " + f32_list(x) + "\n0:1 f32 " + f32_list(want) + "\n");
  EXPECT_EQ(r.err, "");
}

// A uniform struct as u32 words (offset -10 as two's complement), a second
// group, a two-dimensional dispatch and a bool override by its @id.
TEST_P(GpuRunOnBackend, StructAsWordsGroupsAndTwoDimensions) {
  const std::uint32_t count = 14;
  const std::uint32_t scale = 3;
  const std::int32_t offset = -10;
  // Binding 1:3 is passed before 0:0 on purpose for the check below: results are expected in the
  // order of the --buffer options, not sorted by group and binding.
  const Outcome r =
      run({"--override", "5=true", "--entry", "grid", "--dispatch", "2,2",
           "--buffer", "1:3=i32:zeros:16", "--buffer",
           "0:0=u32:0xfffffff6," + std::to_string(count) + "," +
               std::to_string(scale) + ",0",
           testdata("params.wgsl")});
  SKIP_IF_UNAVAILABLE(r);
  // Only the first 14 of the 16 elements are expected to change; the last two must keep their
  // zeros, which shows that the count is respected.
  std::vector<std::int32_t> want(16, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    // With scale 3 and offset -10, element 0 is -(0 - 10) = 10 and element 13 is -(39 - 10) = -29.
    // The product is formed unsigned and converted before the signed addition.
    want[i] = -(static_cast<std::int32_t>(i * scale) + offset);
  }
  // The uniform buffer is printed too, in the type it was given with: the hexadecimal word
  // 0xfffffff6 comes back as the decimal u32 4294967286.
  EXPECT_EQ(r.out,
            "1:3 i32 " + int_list(want) + "\n0:0 u32 " +
                int_list(std::vector<std::uint32_t>{
                    static_cast<std::uint32_t>(offset), count, scale, 0}) +
                "\n");
}

// Floats as C's %a writes them, beside the decimal ones: 0x1p-3 is 0.125.
TEST_P(GpuRunOnBackend, ReadsHexadecimalFloats) {
  // With a=1 and y all zeros the result equals x, so both lines show the parsed values: -0x1.8p+1
  // is -(1.5 * 2) = -3, 0X10 without an exponent is 16, 0x.8p0 is 0.5, and 1e1 is still read as
  // decimal 10.
  const Outcome r = run({"--override", "a=1", "--dispatch", "1", "--buffer",
                         "0:0=f32:0x1p-3,-0x1.8p+1,0X10,0x.8p0,1e1", "--buffer",
                         "0:1=f32:zeros:5", testdata("saxpy.wgsl")});
  SKIP_IF_UNAVAILABLE(r);
  EXPECT_EQ(r.out, "0:0 f32 0.125,-3,16,0.5,10\n0:1 f32 0.125,-3,16,0.5,10\n");
}

TEST_P(GpuRunOnBackend, ReadsTheShaderFromStandardInput) {
  // The same uniform is given as i32 words here, so -7 can be written directly. The count is 3:
  // the first three elements of 1:3 become -7 and the fourth keeps its 1.
  const Outcome r =
      run({"--dispatch", "1", "--entry", "fill", "--buffer", "0:0=i32:-7,3,0,0",
           "--buffer", "1:3=i32:1,1,1,1", "-"},
          slurp(testdata("params.wgsl")));
  SKIP_IF_UNAVAILABLE(r);
  EXPECT_EQ(r.out, "0:0 i32 -7,3,0,0\n1:3 i32 -7,-7,-7,1\n");
}

// Each test of the fixture is registered once per backend. The function at the end names the case
// after the backend, which works because GoogleTest accepts only letters, digits and underscores
// in such names.
INSTANTIATE_TEST_SUITE_P(Backends, GpuRunOnBackend,
                         ::testing::Values("software", "vulkan", "opengles"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  // The start of standard error, or a part of it.
  std::string err;
  // When true, err must be the very beginning of standard error, so nothing may be printed before
  // it. When false, it may occur anywhere in it.
  bool prefix = false;
  // Environment assignments for the run.
  std::string env;

  ErrorCase(const char* n, std::vector<std::string> a, int c, std::string e,
            bool p = false, std::string v = "")
      : name(n),
        args(std::move(a)),
        code(c),
        err(std::move(e)),
        prefix(p),
        env(std::move(v)) {}
};

class GpuRunErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GpuRunErrors, ExitWithTheirCodeAndSayWhy) {
  const ErrorCase& c = GetParam();
  const Outcome r = gpu_run(c.args, c.env);
  EXPECT_EQ(r.code, c.code) << r.err;
  if (c.prefix) {
    // substr stops at the end of the string, so a message shorter than expected gives a plain
    // mismatch and no exception.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A failed run must leave standard output empty, so that whoever reads it never takes part of a
  // result for a whole one.
  EXPECT_EQ(r.out, "");
}

std::vector<std::string> software(std::vector<std::string> rest) {
  rest.insert(rest.begin(), {"--backend", "software"});
  return rest;
}

const std::string kSaxpy = testdata("saxpy.wgsl");
const std::vector<std::string> kSaxpyBuffers = {"--buffer", "0:0=f32:1,2",
                                                "--buffer", "0:1=f32:3,4"};

// Builds a complete, valid saxpy command and places extra just before FILE. Whatever error the
// command then reports is caused by extra alone.
std::vector<std::string> saxpy_with(std::vector<std::string> extra) {
  std::vector<std::string> args = software({"--dispatch", "1"});
  args.insert(args.end(), kSaxpyBuffers.begin(), kSaxpyBuffers.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(kSaxpy);
  return args;
}

// Status 1 goes with errors in the shader, 2 with errors in the arguments or their fit to the
// shader, 3 with a missing backend. Several values lie just past a limit: 2147483648 is one more
// than the greatest i32, 0x1p200 is beyond the f32 range, and two u32 words are 8 bytes where 16
// are needed. The last two cases point the Vulkan and EGL loaders at files that don't exist, so
// they find no driver even on a machine that has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuRunErrors,
    ::testing::Values(
        ErrorCase{"SyntaxErrorAtItsPlace",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:0",
                            testdata("syntax_error.wgsl")}),
                  1, testdata("syntax_error.wgsl") + ":4:", true},
        ErrorCase{"WorkgroupAboveTheLimitAtItsEntryPoint",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:0",
                            testdata("big_workgroup.wgsl")}),
                  1, testdata("big_workgroup.wgsl") + ":4:4: error: ", true},
        ErrorCase{"WorkgroupLimitNamed",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:0",
                            testdata("big_workgroup.wgsl")}),
                  1, "maxComputeInvocationsPerWorkgroup"},
        ErrorCase{"NoBackend",
                  {"--dispatch", "1", kSaxpy},
                  2,
                  "--backend is required"},
        ErrorCase{"UnknownBackend",
                  {"--backend", "metal", "--dispatch", "1", kSaxpy},
                  2,
                  "expected software, vulkan or opengles"},
        ErrorCase{"NoDispatch", software({kSaxpy}), 2,
                  "--dispatch is required"},
        ErrorCase{"FourDispatchCounts",
                  software({"--dispatch", "1,1,1,1", kSaxpy}), 2,
                  "expected X[,Y[,Z]]"},
        ErrorCase{"NoFile", software({"--dispatch", "1"}), 2, "no FILE given"},
        ErrorCase{"MissingFile",
                  software({"--dispatch", "1", "/nonexistent/x.wgsl"}), 2,
                  "cannot read '/nonexistent/x.wgsl'"},
        ErrorCase{"UnknownOption", software({"--dispatch", "1", "-x", kSaxpy}),
                  2, "unknown option '-x'"},
        ErrorCase{"BufferWithoutPlace",
                  software({"--dispatch", "1", "--buffer", "f32:1", kSaxpy}), 2,
                  "expected G:B=TYPE:VALUES"},
        ErrorCase{
            "BufferOfUnknownType",
            software({"--dispatch", "1", "--buffer", "0:0=f64:1", kSaxpy}), 2,
            "TYPE must be u32, i32 or f32"},
        ErrorCase{
            "NegativeU32",
            software({"--dispatch", "1", "--buffer", "0:0=u32:1,-1", kSaxpy}),
            2, "'-1' is not a u32 value"},
        ErrorCase{"I32OutOfRange",
                  software({"--dispatch", "1", "--buffer", "0:0=i32:2147483648",
                            kSaxpy}),
                  2, "'2147483648' is not a i32 value"},
        ErrorCase{"ZeroZeros",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:zeros:0",
                            kSaxpy}),
                  2, "zeros:N needs a count"},
        ErrorCase{"BufferGivenTwice",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:1",
                            "--buffer", "0:0=u32:2", kSaxpy}),
                  2, "--buffer 0:0 given twice"},
        ErrorCase{"BufferForABindingTheShaderLacks",
                  saxpy_with({"--buffer", "2:0=u32:1"}), 2,
                  "the entry point uses no binding 2:0"},
        ErrorCase{"UnusedBindingRefusedWithTheReason",
                  saxpy_with({"--buffer", "2:0=u32:1"}), 2,
                  "(WebGPU's automatic layout holds only the bindings the "
                  "entry point uses)"},
        ErrorCase{
            "HexFloatWithoutDigits",
            software({"--dispatch", "1", "--buffer", "0:0=f32:0x", kSaxpy}), 2,
            "'0x' is not a f32 value"},
        ErrorCase{
            "HexFloatWithSignAfterPrefix",
            software({"--dispatch", "1", "--buffer", "0:0=f32:0x-1p3", kSaxpy}),
            2, "'0x-1p3' is not a f32 value"},
        ErrorCase{
            "HexFloatWithoutExponentDigits",
            software({"--dispatch", "1", "--buffer", "0:0=f32:0x1p", kSaxpy}),
            2, "'0x1p' is not a f32 value"},
        ErrorCase{"HexFloatOutOfRange",
                  software({"--dispatch", "1", "--buffer", "0:0=f32:0x1p200",
                            kSaxpy}),
                  2, "'0x1p200' is not a f32 value"},
        ErrorCase{"ZeroTimeLimit", saxpy_with({"--time-limit", "0"}), 2,
                  "--time-limit '0': expected a number of seconds above 0"},
        ErrorCase{"TimeLimitNotANumber", saxpy_with({"--time-limit", "soon"}),
                  2, "--time-limit 'soon'"},
        ErrorCase{"ZeroMemoryLimit", saxpy_with({"--memory-limit", "0"}), 2,
                  "--memory-limit '0': expected megabytes from 1"},
        ErrorCase{
            "BindingWithoutBuffer",
            software({"--dispatch", "1", "--buffer", "0:0=f32:1", kSaxpy}), 2,
            "binding 0:1 (storage buffer) has no --buffer"},
        ErrorCase{"UniformStructTooSmall",
                  software({"--dispatch", "1", "--entry", "fill", "--buffer",
                            "0:0=u32:1,2", "--buffer", "1:3=i32:0",
                            testdata("params.wgsl")}),
                  2, "the shader needs at least 16 bytes, 8"},
        ErrorCase{"TextureBinding",
                  software({"--dispatch", "1", "--buffer", "0:0=f32:1",
                            "--buffer", "0:1=f32:0", testdata("texture.wgsl")}),
                  2, "the binding is a storage texture"},
        ErrorCase{"SeveralEntryPointsNoneNamed",
                  software({"--dispatch", "1", "--buffer", "0:0=u32:1,2,3,4",
                            "--buffer", "1:3=i32:0", testdata("params.wgsl")}),
                  2, "the module has 2 entry points; name one"},
        ErrorCase{"UnknownEntryPoint", saxpy_with({"--entry", "nope"}), 2,
                  "no entry point called 'nope'"},
        ErrorCase{"UnknownOverride", saxpy_with({"--override", "b=1"}), 2,
                  "constants"},
        ErrorCase{"OverrideWithoutNumber", saxpy_with({"--override", "a=x"}), 2,
                  "expected NAME=VALUE"},
        ErrorCase{"TooManyWorkgroups",
                  software({"--dispatch", "70000", "--buffer", "0:0=f32:1",
                            "--buffer", "0:1=f32:1", kSaxpy}),
                  2, "maxComputeWorkgroupsPerDimension"},
        ErrorCase{"VulkanWithoutADriver",
                  {"--backend", "vulkan", "--dispatch", "1", kSaxpy},
                  3,
                  "gpu-run: the vulkan backend is unavailable here: ",
                  true,
                  "VK_DRIVER_FILES=/nonexistent.json "
                  "VK_ICD_FILENAMES=/nonexistent.json"},
        ErrorCase{"OpenGlEsWithoutAVendor",
                  {"--backend", "opengles", "--dispatch", "1", kSaxpy},
                  3,
                  "gpu-run: the opengles backend is unavailable here: ",
                  true,
                  "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuRunHelp, DocumentsEveryOptionAndExitStatus) {
  // The backend name is invalid on purpose: --help must win over a usage error elsewhere on the
  // command line, with status 0 and the text on standard output.
  const Outcome r = gpu_run({"--backend", "nonsense", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  for (const char* part : {"usage: gpu-run --backend software|vulkan|opengles",
                           "--entry NAME",
                           "--override NAME=VALUE",
                           "--dispatch X[,Y[,Z]]",
                           "--buffer G:B=TYPE:VALUES",
                           "zeros:N",
                           "G:B TYPE v1,v2,...",
                           "%.9g",
                           "0  success",
                           "1  a shader error",
                           "2  a usage error",
                           "3  the backend is unavailable",
                           "4  a limit was passed",
                           "--time-limit SECONDS",
                           "default 60",
                           "--memory-limit MB",
                           "half of physical memory",
                           "\"compile\"",
                           "\"dispatch\"",
                           "0x1p-3",
                           "WebGPU's automatic layout holds only",
                           "16 MiB + 1 byte",
                           "FIFO",
                           "\\xNN",
                           "\\u{NNNN}"}) {
    // The search is for fragments, so the help may be reworded or laid out anew around them. A
    // miss prints the fragment that was not found.
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

TEST(GpuRunUsage, UsageErrorsPrintTheSummary) {
  // With no arguments at all the summary belongs on standard error and the status is 2, unlike
  // --help, which prints to standard output and succeeds.
  const Outcome r = gpu_run({});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("usage: gpu-run"), std::string::npos) << r.err;
}

// --- Hostile input -------------------------------------------------------

constexpr std::size_t kLimit = std::size_t{16} << 20;

// A saxpy kernel padded with blanks to exactly `size` bytes.
std::string saxpy_of_size(std::size_t size) {
  // Blanks after the last line don't change the program, so the padded source still compiles.
  // resize would cut the kernel off if size were below the file's length; callers pass 16 MiB or
  // more.
  std::string text = slurp(testdata("saxpy.wgsl"));
  text.resize(size, ' ');
  return text;
}

// make is a plain function pointer, so the lambdas in the table can't capture anything; the
// directory reaches them as an argument. It runs inside the test, when the scratch directory
// exists, not when the table is built.
struct HostileCase {
  const char* name;
  // Makes FILE in the test's directory; "" when the case cannot be made
  // here (a device node needs the privilege to make one).
  std::string (*make)(const std::filesystem::path& dir);
  int code;
  // Standard error, with FILE for the file's name.
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be shown as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::string write_source(const std::filesystem::path& dir,
                         const std::string& text) {
  std::string path = dir / "hostile.wgsl";
  // The text is written by its length, so NUL bytes inside it reach the file. The unnamed stream
  // is closed at the end of the statement, before the command opens the file.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class GpuRunHostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(GpuRunHostileInput, IsAMessageAndAnExitStatus) {
  const HostileCase& c = GetParam();
  const test_support::ScratchDir dir("gpu_run_test");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = c.make(dir.path());
  if (file.empty()) GTEST_SKIP() << "cannot make the file here";
  const Outcome r =
      gpu_run(software({"--dispatch", "1", "--buffer", "0:0=f32:1", "--buffer",
                        "0:1=f32:1", file}));
  EXPECT_EQ(r.code, c.code) << r.err;
  std::string want = c.err;
  // Every err in the table must contain FILE: find would otherwise return npos and replace would
  // throw. Only the first occurrence is replaced.
  want.replace(want.find("FILE"), 4, file);
  // The whole of standard error is compared, not a part. A control byte passed through raw, or an
  // additional line, fails the test.
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuRunHostileInput,
    ::testing::Values(
        HostileCase{
            "Directory",
            [](const std::filesystem::path& dir) { return dir.string(); }, 2,
            "gpu-run: cannot read 'FILE': Is a directory\n"},
        HostileCase{"BlockDevice",
                    [](const std::filesystem::path& dir) {
                      // A loop device's number; never opened.
                      const std::string path = dir / "disk";
                      return ::mknod(path.c_str(), S_IFBLK | 0600,
                                     makedev(7, 0)) == 0
                                 ? path
                                 : std::string();
                    },
                    2,
                    "gpu-run: cannot read 'FILE': a block device, not a "
                    "shader source\n"},
        HostileCase{"EndlessCharacterDevice",
                    [](const std::filesystem::path&) {
                      // This device never reaches an end, so the run finishes only if the command
                      // stops reading at its own limit. The refusal counts as a shader error,
                      // status 1, unlike the unreadable files above with status 2.
                      return std::string("/dev/zero");
                    },
                    1,
                    "FILE:1:1: error: not supported: shaders larger than 16 "
                    "MiB\n"},
        HostileCase{"EmptyCharacterDevice",
                    [](const std::filesystem::path&) {
                      // Reads as an empty source. That is a valid module without an entry point,
                      // so the message carries the file's name but no line or column.
                      return std::string("/dev/null");
                    },
                    1, "FILE: error: the module has no @compute entry point\n"},
        HostileCase{"EscapeByteInSource",
                    [](const std::filesystem::path& dir) {
                      // Nineteen characters come before the escape byte, hence column 20. Sent raw
                      // to a terminal, this sequence would clear the screen; the message must
                      // spell the byte as \x1b instead.
                      return write_source(dir, "fn f() { let x = 1 \x1b[2J; }");
                    },
                    1, "FILE:1:20: error: invalid character '\\x1b'\n"},
        HostileCase{"NulByteInSource",
                    [](const std::filesystem::path& dir) {
                      // The length 25 is needed because a string built from the bare literal would
                      // end at the NUL. The byte is the 20th of the 25, which gives column 20.
                      return write_source(
                          dir, std::string("fn f() { let x = 1 \0 2; }", 25));
                    },
                    1, "FILE:1:20: error: invalid character '\\x00'\n"},
        HostileCase{"BidirectionalOverrideInSource",
                    [](const std::filesystem::path& dir) {
                      // The three bytes are the UTF-8 form of U+202E, which reverses the display
                      // order of the text after it. The message names it by its code point, at
                      // column 10 after nine plain characters.
                      return write_source(dir, "fn f() { \xe2\x80\xae }");
                    },
                    1, "FILE:1:10: error: invalid character '\\u{202e}'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO is read like standard input. The writer never blocks the test: it
// connects only while a reader is there (O_NONBLOCK fails with ENXIO until
// then) and gives up when the command has ended without opening it.
class FifoWriter {
 public:
  // The thread uses this object through its captured pointer, so finish() must be called before
  // the object goes away: destroying a std::thread that has not been joined ends the process.
  FifoWriter(std::string path, std::string text)
      : thread_([this, path = std::move(path), text = std::move(text)] {
          int fd = -1;
          while (fd < 0 && !done_) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) ::usleep(1000);
          }
          // No descriptor means that finish() was called before any reader came. Otherwise
          // O_NONBLOCK has done its work and is cleared next, so that a full pipe makes write wait
          // instead of failing with EAGAIN.
          if (fd < 0) return;
          ::fcntl(fd, F_SETFL, 0);
          std::size_t at = 0;
          while (at < text.size()) {
            // write may take only part of the text, so the position moves on by what was accepted
            // and the loop sends the rest.
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n <= 0) break;  // the reader is gone (EPIPE)
            at += static_cast<std::size_t>(n);
          }
          written_ = at;
          ::close(fd);
        }) {}
  // Waits for the writer; the bytes the reader took at most.
  std::size_t finish() {
    // The flag has to be set before the join: if the command never opened the FIFO, the loop in
    // the thread would never end. A writer already connected is not stopped by it; it ends when
    // its text is sent or the reader has gone.
    done_ = true;
    thread_.join();
    return written_;
  }

 private:
  std::atomic<bool> done_{false};
  // A plain integer is enough, since finish() reads it only after join, which orders the thread's
  // write before the read.
  std::size_t written_ = 0;
  // Must stay the last member. Members are initialised in the order of declaration, and the thread
  // starts at once and uses done_ and written_.
  std::thread thread_;
};

class GpuRunFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // A reader that stops early must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  test_support::ScratchDir dir_{"gpu_run_test"};
  // Declared after dir_ because its value is built from the directory's path.
  const std::string fifo_ = dir_ / "fifo";
};

TEST_F(GpuRunFifo, IsReadAsAStream) {
  // The writer needs its own thread, since gpu_run returns only when the command has ended and the
  // command is waiting for this text.
  FifoWriter writer(fifo_, slurp(testdata("saxpy.wgsl")));
  const Outcome r =
      gpu_run(software({"--dispatch", "1", "--buffer", "0:0=f32:1,2",
                        "--buffer", "0:1=f32:3,4", fifo_}));
  writer.finish();
  EXPECT_EQ(r.code, 0) << r.err;
  // No override is given, so the shader's default for a applies; 5 and 8 are 2 * 1 + 3 and 2 * 2 +
  // 4.
  EXPECT_EQ(r.out, "0:0 f32 1,2\n0:1 f32 5,8\n");
}

TEST_F(GpuRunFifo, LongerThanTheLimitIsRefusedWithoutReadingTheRest) {
  // The text is 20 MiB, 4 MiB over the limit. That is far more than a pipe holds (64 KiB by
  // default on Linux), so the writer can't finish unless the command reads well past the limit.
  FifoWriter writer(fifo_, saxpy_of_size(kLimit + (std::size_t{4} << 20)));
  const Outcome r =
      gpu_run(software({"--dispatch", "1", "--buffer", "0:0=f32:1", "--buffer",
                        "0:1=f32:1", fifo_}));
  const std::size_t written = writer.finish();
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err, fifo_ +
                       ":1:1: error: not supported: shaders larger than "
                       "16 MiB\n");
  // The writer was cut off: at most a pipe's buffer beyond what was read.
  EXPECT_LT(written, kLimit + (std::size_t{4} << 20));
}

// Standard input held to the same limit: exactly 16 MiB runs, one byte
// more is refused, and the command reads exactly 16 MiB + 1 byte of a
// longer one (the test shares the open file, so it sees where the command
// stopped).
TEST(GpuRunInputLimit, ExactlyTheLimitRunsAndOneByteMoreIsRefused) {
  const std::vector<std::string> args =
      software({"--dispatch", "1", "--buffer", "0:0=f32:1", "--buffer",
                "0:1=f32:2", "-"});
  // The limit is inclusive: 16777216 bytes must run and give 2 * 1 + 2 = 4, while the run below
  // with 16777217 bytes must fail.
  Outcome r = gpu_run(args, "", saxpy_of_size(kLimit));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0:0 f32 1\n0:1 f32 4\n");
  r = gpu_run(args, "", saxpy_of_size(kLimit + 1));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err,
            "<stdin>:1:1: error: not supported: shaders larger than 16 MiB\n");
}

TEST(GpuRunInputLimit, ReadsNoMoreThanOneByteOverTheLimit) {
  const test_support::ScratchDir dir("gpu_run_test");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "long.wgsl";
  // The 100000 surplus bytes give the command something to read past the limit, so that stopping
  // there is its own choice and not the end of the file.
  std::ofstream(path, std::ios::binary) << saxpy_of_size(kLimit + 100000);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // No buffers are given, yet status 1 is expected and not 2: the size must be refused before the
  // bindings are checked.
  const Outcome r = gpu_run(software({"--dispatch", "1", "-"}), "", "", fd);
  // Asks for the current offset without moving it. This needs a regular file, as a pipe has no
  // position, and must happen before the descriptor is closed.
  const off_t read_to = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  EXPECT_EQ(r.code, 1) << r.err;
  // One byte past the limit is the least that tells a source of exactly 16 MiB from a longer one.
  // A command that read ahead in large blocks would leave the offset further on and fail here.
  EXPECT_EQ(read_to, static_cast<off_t>(kLimit + 1));
}

// --- Limits of the run ----------------------------------------------------

class GpuRunLimits : public ::testing::TestWithParam<const char*> {};

// 2^32 - 2^17 + 1 workgroups (the most a driver counting them in 32 bits
// takes; a larger total is refused) of long loops: no backend finishes
// them, and the run is stopped by the limit, whatever the backend's own
// budget.
TEST_P(GpuRunLimits, ANeverEndingDispatchPassesTheTimeLimit) {
  const Outcome r = gpu_run({"--backend", GetParam(), "--time-limit", "1",
                             "--dispatch", "65535,65535,1", "--buffer",
                             "0:0=u32:zeros:64", testdata("endless.wgsl")});
  if (r.code == 3) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err,
            "gpu-run: time limit exceeded: the dispatch phase was still "
            "running after 1 s (--time-limit)\n");
  // The buffers of a dispatch that was cut off must not be printed.
  EXPECT_EQ(r.out, "");
}

// gpu-run holds more than a megabyte before a backend starts: the check as
// the run begins stops it, whatever the sampling every 10 ms saw.
TEST_P(GpuRunLimits, StartingABackendPassesAOneMegabyteLimit) {
  // There is no skip for status 3 here. The limit is expected to stop the run before the backend
  // is found to be missing, so the case holds on a machine without that backend as well.
  const Outcome r =
      gpu_run({"--backend", GetParam(), "--memory-limit", "1", "--dispatch",
               "1", "--buffer", "0:0=f32:1", "--buffer", "0:1=f32:1", kSaxpy});
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.err,
            "gpu-run: memory limit exceeded: the backend start phase used "
            "more than 1 MB (--memory-limit)\n");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Backends, GpuRunLimits,
                         ::testing::Values("software", "vulkan", "opengles"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
