// The command line of wgsl-translate, parsed into what main needs.
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_OPTIONS_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shader/translate.h"

namespace wgsl_translate {

// One --override NAME=VALUE, VALUE already read as a number (true and false
// are 1 and 0); the translator converts it to the override's type.
struct OverrideArg {
  std::string key;
  double value = 0;
};

struct Options {
  bool help = false;
  shader::GlslDialect dialect = shader::GlslDialect::kEs310;
  std::optional<std::string> entry;
  std::vector<OverrideArg> overrides;
  std::optional<std::string> output;  // -o; absent or "-": standard output
  bool reflect = false;
  std::string input;  // a path, or "-" for standard input
};

struct ParseResult {
  Options options;
  std::string error;  // a usage error when not empty
};

// Reads argv[1..argc). --help anywhere before "--" wins over every other
// argument, so that a half-typed command line still shows the manual.
ParseResult parse_options(int argc, const char* const* argv);

// The one-screen summary printed with a usage error.
std::string_view usage_text();
// The manual printed by --help.
std::string_view help_text();

}  // namespace wgsl_translate

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_OPTIONS_H_
