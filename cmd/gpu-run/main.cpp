// gpu-run: one WGSL compute shader, run on a GPU backend through the GPU
// layer, its buffers printed afterwards. The manual is help_text() in
// options.cpp.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "options.h"
#include "run.h"

namespace {

bool read_source(const std::string& path, std::string* text) {
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    *text = all.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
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
  std::string source;
  if (!read_source(options.file, &source)) {
    std::fprintf(stderr, "gpu-run: cannot read '%s'\n", options.file.c_str());
    return gpu_run::kExitUsage;
  }
  const std::string name = options.file == "-" ? "<stdin>" : options.file;
  const gpu_run::RunOutput out = gpu_run::run(options, name, source);
  std::fwrite(out.out.data(), 1, out.out.size(), stdout);
  std::fwrite(out.err.data(), 1, out.err.size(), stderr);
  return out.exit_code;
}
