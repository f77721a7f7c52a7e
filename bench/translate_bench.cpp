// The translator's speed beside glslangValidator's, on one large generated
// WGSL shader (built and run by bench/translate, which says more).
//
//   translate_bench --glslang PATH [--kib N] [--reps N] [--keep DIR]
//                   [--sweep-kib N]
//
// Generates N KiB of WGSL (many functions with loops, branches, switches
// and arithmetic, all reached from one entry point: generated_shader.h),
// times parse + check + generate in this process for each GLSL dialect,
// then times glslangValidator compiling each generated shader and an empty
// one (its start-up); prints the medians, the translator's time per KiB of
// WGSL, and the ratio with and without glslangValidator's start-up.
//
// Then, for shaders of 64 KiB, four times that, ... up to --sweep-kib
// (default 16384, the translator's input limit; 0: none), the
// translator's memory (the arena's high-water mark, which holds
// everything a translation allocates: syntax tree, module, GLSL text)
// per byte of WGSL, after parse + check and after generating, and each
// phase's throughput in MB/s (10^6 bytes of WGSL per second).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "shader/generated_shader.h"
#include "shader/translate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This run's own directory when --keep was not given; a failure removes it
// too, so that no run leaves files behind.
fs::path g_scratch;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "translate_bench: %s\n", message.c_str());
  if (!g_scratch.empty()) {
    std::error_code ignored;
    fs::remove_all(g_scratch, ignored);
  }
  std::exit(2);
}

struct Timings {
  std::vector<double> check;     // parse + check
  std::vector<double> generate;  // generate_glsl
  std::string glsl;
};

Timings time_translation(const std::string& wgsl, shader::GlslDialect dialect,
                         int reps) {
  Timings timings;
  for (int rep = 0; rep < reps; ++rep) {
    shader::Arena arena;
    const Clock::time_point start = Clock::now();
    const shader::CheckResult checked = shader::parse_and_check(wgsl, arena);
    timings.check.push_back(seconds_since(start));
    if (!checked.ok()) {
      fail("the generated shader does not check: " +
           std::to_string(checked.diagnostic.line()) + ":" +
           std::to_string(checked.diagnostic.column()) + ": " +
           std::string(checked.diagnostic.message()));
    }
    const Clock::time_point generate_start = Clock::now();
    const shader::GlslResult glsl =
        shader::generate_glsl(*checked.module, 0, dialect, {}, arena);
    timings.generate.push_back(seconds_since(generate_start));
    if (!glsl.ok()) {
      fail("no GLSL for the generated shader: " +
           std::string(glsl.diagnostic.message()));
    }
    if (rep == 0) timings.glsl = std::string(glsl.text);
  }
  return timings;
}

// Wall time of glslangValidator on file, median of reps; fails when it
// rejects the shader, since a time for a rejected shader says nothing.
double time_glslang(const std::string& glslang, const fs::path& file,
                    bool vulkan, int reps) {
  std::vector<std::string> args = {glslang, "-S", "comp"};
  if (vulkan)
    args.insert(args.end(),
                {"--target-env", "vulkan1.1", "-o", file.string() + ".spv"});
  args.push_back(file.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = file.string() + ".log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<double> times;
  for (int rep = 0; rep < reps; ++rep) {
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, glslang.c_str(), &actions, nullptr, argv.data(),
                    environ) != 0) {
      fail("cannot run " + glslang);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    times.push_back(seconds_since(start));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fail("glslangValidator rejects " + file.string() + " (see " + log + ")");
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return median(times);
}

// One size of the sweep: memory is the same in every repetition; times are
// medians.
struct SweepRow {
  std::size_t bytes = 0;
  std::size_t check_peak = 0;  // high-water mark after parse + check
  std::size_t module = 0;      // held after parse + check (the module)
  std::size_t peak = 0;        // high-water mark after generating
  std::size_t glsl = 0;
  double check = 0;
  double generate = 0;
  double total = 0;
};

SweepRow measure_size(std::size_t bytes, int reps) {
  const std::string wgsl = shader::generated::shader_of_size(bytes).text;
  SweepRow row;
  row.bytes = wgsl.size();
  std::vector<double> check;
  std::vector<double> generate;
  std::vector<double> total;
  for (int rep = 0; rep < reps; ++rep) {
    shader::Arena arena;
    const Clock::time_point start = Clock::now();
    const shader::CheckResult checked = shader::parse_and_check(wgsl, arena);
    const double checked_at = seconds_since(start);
    if (!checked.ok()) {
      fail("the generated shader of " + std::to_string(bytes) +
           " bytes does not check: " +
           std::string(checked.diagnostic.message()));
    }
    row.check_peak = arena.peak_reserved();
    row.module = arena.bytes_reserved();
    const Clock::time_point generate_start = Clock::now();
    const shader::GlslResult glsl = shader::generate_glsl(
        *checked.module, 0, shader::GlslDialect::kGlsl450, {}, arena);
    const double generated = seconds_since(generate_start);
    if (!glsl.ok()) {
      fail("no GLSL for the generated shader of " + std::to_string(bytes) +
           " bytes: " + std::string(glsl.diagnostic.message()));
    }
    row.peak = arena.peak_reserved();
    row.glsl = glsl.text.size();
    check.push_back(checked_at);
    generate.push_back(generated);
    total.push_back(checked_at + generated);
  }
  row.check = median(check);
  row.generate = median(generate);
  row.total = median(total);
  return row;
}

void sweep(std::size_t max_kib, int reps) {
  std::printf(
      "\nmemory (arena high-water mark) and throughput, glsl-450, %d "
      "repetitions (medians)\n"
      "%10s %10s %9s %9s %9s %10s %10s %10s\n",
      reps, "WGSL KiB", "GLSL KiB", "B/B check", "B/B kept", "B/B peak",
      "check MB/s", "gen MB/s", "total MB/s");
  std::vector<std::size_t> sizes;
  for (std::size_t kib = 64; kib < max_kib; kib *= 4) sizes.push_back(kib);
  sizes.push_back(max_kib);
  for (const std::size_t kib : sizes) {
    const SweepRow r = measure_size(kib * 1024, reps);
    const auto per_byte = [&](std::size_t n) {
      return static_cast<double>(n) / static_cast<double>(r.bytes);
    };
    const auto mb_per_s = [&](double seconds) {
      return static_cast<double>(r.bytes) / seconds / 1e6;
    };
    std::printf("%10zu %10zu %9.2f %9.2f %9.2f %10.1f %10.1f %10.1f\n",
                r.bytes >> 10, r.glsl >> 10, per_byte(r.check_peak),
                per_byte(r.module), per_byte(r.peak), mb_per_s(r.check),
                mb_per_s(r.generate), mb_per_s(r.total));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string glslang;
  std::size_t kib = 400;
  int reps = 7;
  std::size_t sweep_kib = shader::kMaxSourceBytes >> 10;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      fail(
          "usage: translate_bench --glslang PATH [--kib N] [--reps N] [--keep "
          "DIR]");
    const char* value = argv[++i];
    if (arg == "--glslang") {
      glslang = value;
    } else if (arg == "--kib") {
      kib = std::strtoul(value, nullptr, 10);
    } else if (arg == "--reps") {
      reps = std::atoi(value);
    } else if (arg == "--sweep-kib") {
      sweep_kib = std::strtoul(value, nullptr, 10);
    } else if (arg == "--keep") {
      keep = value;
    } else {
      fail("unknown argument " + std::string(arg));
    }
  }
  if (glslang.empty() || kib == 0 || reps < 1) fail("bad arguments");

  const shader::generated::Shader generated =
      shader::generated::shader_of_size(kib * 1024);
  const std::string& wgsl = generated.text;
  const unsigned functions = generated.functions;
  // Without --keep, a directory of this run's own (two runs at once must not
  // share one), removed at the end.
  fs::path dir = keep;
  if (keep.empty()) {
    std::string pattern =
        (fs::temp_directory_path() / "translate_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a directory");
    dir = g_scratch = pattern;
  }
  fs::create_directories(dir);
  std::ofstream(dir / "large.wgsl") << wgsl;
  const double wgsl_kib = static_cast<double>(wgsl.size()) / 1024;
  std::printf("WGSL: %.0f KiB, %u functions, %d repetitions (medians)\n",
              wgsl_kib, functions, reps);

  for (const shader::GlslDialect dialect :
       {shader::GlslDialect::kEs310, shader::GlslDialect::kGlsl450}) {
    const bool vulkan = dialect == shader::GlslDialect::kGlsl450;
    const Timings timings = time_translation(wgsl, dialect, reps);
    const fs::path glsl_file =
        dir / (std::string(shader::dialect_name(dialect)) + ".comp");
    std::ofstream(glsl_file) << timings.glsl;
    const double check = median(timings.check);
    const double generate = median(timings.generate);
    std::vector<double> totals;
    for (int rep = 0; rep < reps; ++rep) {
      totals.push_back(timings.check[rep] + timings.generate[rep]);
    }
    const double total = median(totals);
    const double glslang_time = time_glslang(glslang, glsl_file, vulkan, reps);
    // What glslangValidator costs on a shader that does nothing: process
    // start and set-up, included in its time above.
    const fs::path empty_file =
        dir / (std::string(shader::dialect_name(dialect)) + "-empty.comp");
    std::ofstream(empty_file)
        << (vulkan ? "#version 450\n" : "#version 310 es\n")
        << "layout(local_size_x = 1) in;\nvoid main() {}\n";
    const double glslang_empty =
        time_glslang(glslang, empty_file, vulkan, reps);
    std::printf(
        "%-12s translator: %8.2f ms (parse+check %.2f, generate %.2f) = "
        "%6.1f us/KiB WGSL; GLSL %.0f KiB\n"
        "%-12s glslangValidator%s: %8.2f ms (%.2f ms of it on an empty "
        "shader)\n"
        "%-12s glslang / translator = %.3g (%.3g without glslang's "
        "empty-shader "
        "time)\n",
        std::string(shader::dialect_name(dialect)).c_str(), total * 1e3,
        check * 1e3, generate * 1e3, total * 1e6 / wgsl_kib,
        static_cast<double>(timings.glsl.size()) / 1024, "",
        vulkan ? " (to SPIR-V)" : " (check)", glslang_time * 1e3,
        glslang_empty * 1e3, "", glslang_time / total,
        (glslang_time - glslang_empty) / total);
  }
  if (keep.empty()) fs::remove_all(dir);
  if (sweep_kib > 0) sweep(sweep_kib, reps);
  return 0;
}
