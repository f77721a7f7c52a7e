// gpu-run as its users run it: the built command with arguments, its
// standard output, standard error and exit status. Runs that succeed are
// checked on every backend (a backend that is unavailable here exits 3 and
// the case is skipped with its message); the error paths are the layer's
// and the command's own, the same on every backend, and run on the
// software one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs gpu-run with `args` (and `env` assignments before it, `input` on
// standard input) through the shell, which only redirects.
Outcome gpu_run(const std::vector<std::string>& args,
                const std::string& env = "", const std::string& input = "") {
  char dir_template[] = "/tmp/gpu_run_test.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string in_path = dir + "/in";
  std::ofstream(in_path) << input;
  std::string command = env + " " + quote(GPU_RUN);
  for (const std::string& a : args) command += " " + quote(a);
  command += " <" + quote(in_path) + " >" + quote(dir + "/out") + " 2>" +
             quote(dir + "/err");
  const int status = std::system(command.c_str());
  Outcome run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir + "/out");
  run.err = slurp(dir + "/err");
  for (const char* file : {"/in", "/out", "/err"}) {
    std::remove((dir + file).c_str());
  }
  rmdir(dir.c_str());
  return run;
}

std::string testdata(const char* name) {
  return std::string(TESTDATA_DIR) + "/" + name;
}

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
    args.insert(args.begin(), {"--backend", GetParam()});
    Outcome r = gpu_run(args, "", input);
    if (r.code == 3) {
      skipped_ = true;
      reason_ = r.err;
    }
    return r;
  }
  bool skipped_ = false;
  std::string reason_;
};

#define SKIP_IF_UNAVAILABLE(r)           \
  if (skipped_) GTEST_SKIP() << reason_; \
  ASSERT_EQ((r).code, 0) << (r).err

TEST_P(GpuRunOnBackend, SaxpyWithAnOverride) {
  const std::vector<float> x = {1.5f, -2.0f,    0.1f, 1e-3f,
                                3.0f, 65504.0f, -0.0f};
  const std::vector<float> y = {0.5f, 4.0f, 0.2f, 7.0f, -9.0f, 1.0f, 2.0f};
  std::vector<float> want;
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
  const Outcome r =
      run({"--override", "5=true", "--entry", "grid", "--dispatch", "2,2",
           "--buffer", "1:3=i32:zeros:16", "--buffer",
           "0:0=u32:0xfffffff6," + std::to_string(count) + "," +
               std::to_string(scale) + ",0",
           testdata("params.wgsl")});
  SKIP_IF_UNAVAILABLE(r);
  std::vector<std::int32_t> want(16, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    want[i] = -(static_cast<std::int32_t>(i * scale) + offset);
  }
  EXPECT_EQ(r.out,
            "1:3 i32 " + int_list(want) + "\n0:0 u32 " +
                int_list(std::vector<std::uint32_t>{
                    static_cast<std::uint32_t>(offset), count, scale, 0}) +
                "\n");
}

TEST_P(GpuRunOnBackend, ReadsTheShaderFromStandardInput) {
  const Outcome r =
      run({"--dispatch", "1", "--entry", "fill", "--buffer", "0:0=i32:-7,3,0,0",
           "--buffer", "1:3=i32:1,1,1,1", "-"},
          slurp(testdata("params.wgsl")));
  SKIP_IF_UNAVAILABLE(r);
  EXPECT_EQ(r.out, "0:0 i32 -7,3,0,0\n1:3 i32 -7,-7,-7,1\n");
}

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
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.out, "");
}

std::vector<std::string> software(std::vector<std::string> rest) {
  rest.insert(rest.begin(), {"--backend", "software"});
  return rest;
}

const std::string kSaxpy = testdata("saxpy.wgsl");
const std::vector<std::string> kSaxpyBuffers = {"--buffer", "0:0=f32:1,2",
                                                "--buffer", "0:1=f32:3,4"};

std::vector<std::string> saxpy_with(std::vector<std::string> extra) {
  std::vector<std::string> args = software({"--dispatch", "1"});
  args.insert(args.end(), kSaxpyBuffers.begin(), kSaxpyBuffers.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(kSaxpy);
  return args;
}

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
  const Outcome r = gpu_run({"--backend", "nonsense", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  for (const char* part :
       {"usage: gpu-run --backend software|vulkan|opengles", "--entry NAME",
        "--override NAME=VALUE", "--dispatch X[,Y[,Z]]",
        "--buffer G:B=TYPE:VALUES", "zeros:N", "G:B TYPE v1,v2,...", "%.9g",
        "0  success", "1  a shader error", "2  a usage error",
        "3  the backend is unavailable"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

TEST(GpuRunUsage, UsageErrorsPrintTheSummary) {
  const Outcome r = gpu_run({});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("usage: gpu-run"), std::string::npos) << r.err;
}

}  // namespace
