// wgsl-translate: a WGSL compute shader in, GLSL (or its reflection as
// JSON) out. The manual is help_text() in options.cpp.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "files.h"
#include "options.h"
#include "reflect.h"
#include "shader/translate.h"
#include "source_reader.h"

namespace wgsl_translate {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "FILE:LINE:COL: error: MESSAGE", or "FILE: error: MESSAGE" for an error
// without a place, then each of its notes as "FILE:LINE:COL: note: MESSAGE".
void report(std::string_view file, const shader::Diagnostic& diagnostic) {
  const std::string name(file);
  const std::string message(diagnostic.message());
  if (diagnostic.line() == 0) {
    std::fprintf(stderr, "%s: error: %s\n", name.c_str(), message.c_str());
  } else {
    std::fprintf(stderr, "%s:%u:%u: error: %s\n", name.c_str(),
                 diagnostic.line(), diagnostic.column(), message.c_str());
  }
  for (std::size_t i = 0; i < diagnostic.note_count(); ++i) {
    const shader::SourcePos pos = diagnostic.note_pos(i);
    const std::string note(diagnostic.note_message(i));
    std::fprintf(stderr, "%s:%u:%u: note: %s\n", name.c_str(), pos.line,
                 pos.column, note.c_str());
  }
}

void report(std::string_view file, const std::string& message) {
  std::fprintf(stderr, "%s: error: %s\n", std::string(file).c_str(),
               message.c_str());
}

std::string entry_point_list(const shader::Module& module) {
  std::string list;
  for (const shader::EntryPoint& entry : module.entry_points) {
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

// The entry point to translate or reflect on: the one named by --entry, the
// only one, or (reflection without --entry) all of them as kNone. Reports
// and returns false when there is no such choice.
bool choose_entry(const Options& options, std::string_view file,
                  const shader::Module& module, std::uint32_t* entry) {
  if (options.entry) {
    *entry = shader::find_entry_point(module, *options.entry);
    if (*entry != shader::kNone) return true;
    report(file, module.entry_points.empty()
                     ? "no entry point '" + *options.entry +
                           "': the module has no @compute function"
                     : "no entry point '" + *options.entry +
                           "' (entry points: " + entry_point_list(module) +
                           ")");
    return false;
  }
  if (options.reflect) {
    *entry = shader::kNone;
    return true;
  }
  if (module.entry_points.size() == 1) {
    *entry = 0;
    return true;
  }
  report(file, module.entry_points.empty()
                   ? std::string("no @compute entry point to translate")
                   : "several entry points (" + entry_point_list(module) +
                         "): choose one with --entry");
  return false;
}

int run(const Options& options) {
  const std::string_view file = options.input == "-"
                                    ? std::string_view("<stdin>")
                                    : std::string_view(options.input);
  const source_reader::Source source =
      source_reader::read_source(options.input);
  if (!source.ok()) {
    std::fprintf(stderr, "wgsl-translate: error: cannot %.*s '%.*s': %s\n",
                 static_cast<int>(source.failed_step.size()),
                 source.failed_step.data(), static_cast<int>(file.size()),
                 file.data(), source.reason.c_str());
    return kExitFailure;
  }

  shader::Arena arena;
  const shader::CheckResult checked =
      shader::parse_and_check(source.text, arena);
  if (!checked.ok()) {
    report(file, checked.diagnostic);
    return kExitFailure;
  }
  const shader::Module& module = *checked.module;
  std::uint32_t entry = shader::kNone;
  if (!choose_entry(options, file, module, &entry)) return kExitFailure;

  std::vector<shader::OverrideValue> overrides;
  overrides.reserve(options.overrides.size());
  for (const OverrideArg& arg : options.overrides) {
    overrides.push_back({arg.key, arg.value});
  }

  std::string output;
  if (options.reflect) {
    output = reflect_json({&module, file, entry, overrides}, arena);
  } else {
    const shader::GlslResult glsl =
        shader::generate_glsl(module, entry, options.dialect, overrides, arena);
    if (!glsl.ok()) {
      report(file, glsl.diagnostic);
      return kExitFailure;
    }
    output = glsl.text;
  }

  std::string error;
  const bool written =
      !options.output || *options.output == "-"
          ? write_stdout(output, &error)
          : replace_file(*options.output, output, {source.device, source.inode},
                         &error);
  if (!written) {
    std::fprintf(stderr, "wgsl-translate: error: %s\n", error.c_str());
    return kExitFailure;
  }
  return 0;
}

int run_command(int argc, char** argv) {
  const ParseResult parsed = parse_options(argc, argv);
  if (parsed.options.help) {
    std::string error;
    if (!write_stdout(help_text(), &error)) {
      std::fprintf(stderr, "wgsl-translate: error: %s\n", error.c_str());
      return kExitFailure;
    }
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "wgsl-translate: %s\n%.*s", parsed.error.c_str(),
                 static_cast<int>(usage_text().size()), usage_text().data());
    return kExitUsage;
  }
  return run(parsed.options);
}

}  // namespace
}  // namespace wgsl_translate

// Every failure is a message and an exit status: what the standard library
// can still throw here is running out of memory (a 16 MiB source, a large
// output), and nothing is left half-written when it happens, since the
// output is renamed into place only once it is whole.
int main(int argc, char** argv) {
  try {
    return wgsl_translate::run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("wgsl-translate: error: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wgsl-translate: error: %s\n", e.what());
  } catch (...) {
    std::fputs("wgsl-translate: error: unexpected failure\n", stderr);
  }
  return wgsl_translate::kExitFailure;
}
