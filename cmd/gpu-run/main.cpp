// gpu-run: one WGSL compute shader, run on a GPU backend through the GPU
// layer, its buffers printed afterwards. The manual is help_text() in
// options.cpp.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "options.h"
#include "run.h"
#include "source_reader.h"
#include "supervisor.h"

namespace {

int run_command(int argc, char** argv) {
  const gpu_run::ParseResult parsed = gpu_run::parse_options(argc, argv);
  if (parsed.options.help) {
    std::fwrite(gpu_run::help_text().data(), 1, gpu_run::help_text().size(),
                stdout);
    return gpu_run::kExitOk;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "gpu-run: %s\n", parsed.error.c_str());
    std::fwrite(gpu_run::usage_text().data(), 1, gpu_run::usage_text().size(),
                stderr);
    return gpu_run::kExitUsage;
  }
  const gpu_run::Options& options = parsed.options;
  const std::string name = options.file == "-" ? "<stdin>" : options.file;
  const source_reader::Source source = source_reader::read_source(options.file);
  if (!source.ok()) {
    std::fprintf(stderr, "gpu-run: cannot read '%s': %s\n", name.c_str(),
                 source.reason.c_str());
    return gpu_run::kExitUsage;
  }
  gpu_run::Limits limits;
  limits.seconds = options.time_limit;
  limits.memory_bytes = options.memory_limit_mb
                            ? *options.memory_limit_mb << 20
                            : gpu_run::default_memory_bytes();
  // The GPU work runs in a child process, which alone loads a driver.
  return gpu_run::supervise(limits, [&] {
    const gpu_run::RunOutput out = gpu_run::run(options, name, source.text);
    std::fwrite(out.out.data(), 1, out.out.size(), stdout);
    std::fwrite(out.err.data(), 1, out.err.size(), stderr);
    return out.exit_code;
  });
}

}  // namespace

// Every failure is a message and an exit status, never an abort: what can
// still throw here is the standard library running out of memory.
int main(int argc, char** argv) {
  try {
    return run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("gpu-run: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gpu-run: %s\n", e.what());
  } catch (...) {
    std::fputs("gpu-run: unexpected failure\n", stderr);
  }
  return gpu_run::kExitShader;
}
