/*
 * Turns argv into an Options value or one usage error, and holds the usage and manual texts.
 * parse_options goes over the arguments twice: first for a help request alone, then for everything
 * else, stopping at the first error. In the second pass take_value recognizes the options that
 * carry a value and steps over the argument it consumed, while parse_override_value reads the
 * number of an override. When ParseResult::error is set, Options may be half filled or hold a
 * rejected value, so callers have to look at help and error before they use the rest.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>

#include "shader/limits.h"

namespace wgsl_translate {
namespace {

// The synopsis also stands in kHelp, so a change of options has to be made in both.
constexpr std::string_view kUsage =
    "usage: wgsl-translate [--target glsl-es-310|glsl-450] [--entry NAME]\n"
    "                      [--override NAME=VALUE]... [-o OUT] [--reflect] "
    "FILE\n"
    "       wgsl-translate --help\n";

// The manual names the translator's input limit in words.
static_assert(shader::kMaxSourceBytes == std::size_t{16} << 20,
              "the manual says 16 MiB");

// Printed as it stands, so its line breaks and indentation are part of the output. The exit
// statuses and the default target it describes are set in main.cpp and in Options::dialect, and
// have to be changed along with it.
constexpr std::string_view kHelp =
    R"(wgsl-translate: translate a WGSL compute shader into GLSL

usage: wgsl-translate [--target glsl-es-310|glsl-450] [--entry NAME]
                      [--override NAME=VALUE]... [-o OUT] [--reflect] FILE
       wgsl-translate --help

Reads the WGSL in FILE ("-" reads standard input), checks it, and prints
the GLSL compute shader for one entry point on standard output. FILE may
be a regular file or a stream (a FIFO, which is waited on for a writer as
cat does, or a character device such as a terminal); a directory, a block
device or a socket is refused. At most 16 MiB + 1 byte is read: a longer
input is refused at 1:1 without the rest being read.

Options (each takes its value as the next argument or after "=", as in
--target=glsl-450):
  --target T        glsl-es-310 (default): "#version 310 es" for OpenGL ES;
                    resources are bound per class from 0 (see gl_binding
                    under --reflect).
                    glsl-450: "#version 450" for Vulkan; a resource of
                    @group(G) @binding(B) is layout(set = G, binding = B).
  --entry NAME      the @compute entry point to translate. Needed only when
                    FILE has several; without it the error lists them.
  --override NAME=VALUE
                    the value of an override, as a pipeline would give it:
                    NAME is the override's @id in decimal, or its name when
                    it has no @id. VALUE is a number (decimal, hexadecimal
                    0x..., or with an exponent) or true/false; it must fit
                    the override's type (integers whole and in range, f32
                    finite). Repeat for several. Overrides not given take
                    their default; one without a default must be given.
  -o OUT, --output OUT
                    write to OUT instead of standard output ("-": standard
                    output). OUT is replaced whole: the text goes to a
                    temporary file in OUT's directory, which is synced and
                    renamed over OUT (a symbolic link there is replaced, not
                    followed); OUT keeps its permissions. OUT must be a
                    regular file or not exist: one that is a directory, a
                    device or a FIFO (also through a symbolic link, which
                    is followed for this check), or that is FILE itself,
                    is refused with exit status 1. On any error OUT is left
                    as it was and no temporary file remains.
  --reflect         print, instead of GLSL, what a pipeline needs to know
                    about the shader, as JSON (below).
  --help, -h        print this manual and exit 0.
  --                end of options (a FILE that starts with "-").

Errors go to standard error, in the form compilers use:
  FILE:LINE:COL: error: MESSAGE     an error in the shader (LINE and COL
                                    count from 1; COL counts bytes)
  FILE: error: MESSAGE              an error without a place in the text
                                    (a bad --override value, no entry point)
  FILE:LINE:COL: note: MESSAGE      after an error whose cause is elsewhere
                                    (a barrier in non-uniform control flow:
                                    the condition and the value it reads)
  wgsl-translate: error: MESSAGE    a file that cannot be read or written,
                                    named with the system's reason, as in
                                    "cannot open 'x.wgsl': No such file or
                                    directory"
FILE is "<stdin>" for standard input. The first error ends the run.
A MESSAGE that quotes the source shows control bytes and bytes that are
not UTF-8 as \xNN, and C1 and bidirectional control characters as
\u{NNNN}; other UTF-8 is shown as it is.

Exit status:
  0  success (or --help)
  1  the shader or the input is at fault: a WGSL error, an entry point that
     is missing or not chosen, a rejected override value, a FILE that
     cannot be read, or output that cannot be written
  2  usage error: an unknown option, a missing or repeated value, not
     exactly one FILE, an --override without "=" or with a VALUE that is
     not a number (usage is printed to standard error)

--reflect prints one JSON object:
  "file"            FILE as given ("<stdin>" for standard input)
  "entry_points"    one object per @compute function (only the one of
                    --entry when given), in source order:
    "name", "line", "column"
    "workgroup_size"    [x, y, z]; a dimension given by an
                        override-expression is evaluated with the
                        overrides' values (defaults and --override), or
                        null when it cannot be
    "workgroup_size_note"
                        present when a dimension is an override-expression:
                        which ones, and why a null could not be evaluated
    "workgroup_storage_size"
                        bytes of var<workgroup> memory the entry point uses
    "bindings"          the resources it uses, by group and binding:
      "group", "binding", "variable" (its WGSL name)
      "kind"            "uniform", "read-only-storage", "storage" (buffers),
                        "texture" (texture_2d<f32>) or "storage-texture"
      "access"          "read", "write", "read_write", or null
      "format"          a storage texture's texel format, else null
      "type"            the store type in WGSL spelling
      "min_binding_size", "runtime_array_offset", "runtime_array_stride"
                        buffers: the least size a bound range may have, and
                        where a runtime-sized array starts and its stride
                        (both 0 without one), in bytes
      "gl_class", "gl_binding"
                        the GLSL ES binding point: class
                        "shader-storage-buffer", "uniform-buffer",
                        "texture-unit" or "image-unit", and its number
  "overrides"       every override of the module, in source order:
      "name", "id" (@id or null), "type", "has_default",
      "value"           the value in effect, or null when the overrides
                        cannot be resolved
  "overrides_note"  present when they cannot be resolved: why (an override
                    without a default not given, a bad --override)
)";

// Reads VALUE of --override: a number strtod accepts in full, or true/false.
bool parse_override_value(std::string_view text, double* value) {
  // Only these exact lower-case words are booleans; True goes on to strtod and fails there.
  if (text == "true" || text == "false") {
    *value = text == "true" ? 1 : 0;
    return true;
  }
  // strtod on an empty string stops where it starts, which the check of end below would take for a
  // full read of 0. So NAME= is refused here.
  if (text.empty()) return false;
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  // Leading white space is skipped, so " 8" gives 8, while "8 " and "8u" leave end short of the
  // last character and are refused. A number too large for a double, such as 1e999, comes back as
  // infinity and passes like inf.
  const double parsed = std::strtod(copy.c_str(), &end);
  // strtod also reads "nan" and "inf"; they are numbers the translator
  // rejects with a message that names the override, so they pass here.
  if (end != copy.c_str() + copy.size()) return false;
  *value = parsed;
  return true;
}

// An option that takes a value. An empty short_name means there is none, and take_value has to
// test for that, as an empty argument would otherwise equal it.
struct ValueOption {
  std::string_view name;
  std::string_view short_name;
};

constexpr ValueOption kTarget = {"--target", ""};
constexpr ValueOption kEntry = {"--entry", ""};
constexpr ValueOption kOverride = {"--override", ""};
constexpr ValueOption kOutput = {"--output", "-o"};

// Matches argv[*i] against an option that takes a value, given as the next
// argument or after "=" (long form only). Returns false when it is another
// argument; on a match with no value, sets error.
bool take_value(const ValueOption& option, int argc, const char* const* argv,
                int* i, std::string* value, std::string* error) {
  const std::string_view arg = argv[*i];
  // The next argument is taken whatever it looks like: -o --reflect names an output file
  // --reflect. Stepping *i makes the caller's loop go on after the value.
  if (arg == option.name ||
      (!option.short_name.empty() && arg == option.short_name)) {
    // Nothing follows the option. True is still returned, because the argument was recognized, so
    // the caller has to test error before it uses value.
    if (*i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return true;
    }
    *value = argv[++*i];
    return true;
  }
  // For --target=glsl-450 the name has 8 characters, arg[8] is '=' and the value starts at 9. The
  // size test keeps that index in range, and the test for '=' keeps --targets from matching.
  // --target= matches with an empty value and no error.
  if (arg.size() > option.name.size() && arg.starts_with(option.name) &&
      arg[option.name.size()] == '=') {
    *value = arg.substr(option.name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

// Both views are onto string constants, so they stay valid for the whole run.
std::string_view usage_text() { return kUsage; }
std::string_view help_text() { return kHelp; }

ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  Options& options = result.options;
  // Looks at the arguments up to -- without knowing which are values, so --entry -h also asks for
  // help. Returning at once leaves the other options at their defaults and error empty.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return result;
    }
  }

  bool have_target = false;
  bool have_input = false;
  bool options_done = false;
  std::string& error = result.error;
  // The first error ends the loop, so later arguments cannot replace its message.
  for (int i = 1; i < argc && error.empty(); ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    // A lone - is standard input and not an option. An empty argument does not start with -
    // either, so it counts as FILE.
    if (options_done || arg == "-" || !arg.starts_with('-')) {
      if (have_input) {
        error = "more than one FILE ('" + options.input + "' and '" +
                std::string(arg) + "')";
      }
      options.input = arg;
      have_input = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--reflect") {
      options.reflect = true;
    } else if (take_value(kTarget, argc, argv, &i, &value, &error)) {
      // The option matched but had no value. Leaving now keeps take_value's message, which the
      // checks below could replace.
      if (!error.empty()) break;
      if (have_target) {
        error = "--target given twice";
      } else if (!shader::parse_dialect(value, &options.dialect)) {
        error =
            "unknown target '" + value + "' (expected glsl-es-310 or glsl-450)";
      }
      have_target = true;
    } else if (take_value(kEntry, argc, argv, &i, &value, &error)) {
      if (!error.empty()) break;
      // The optional itself tells whether the option was seen, so --entry= counts as given, with
      // an empty name.
      if (options.entry) error = "--entry given twice";
      options.entry = value;
    } else if (take_value(kOutput, argc, argv, &i, &value, &error)) {
      if (!error.empty()) break;
      if (options.output) error = "-o given twice";
      // Without this an empty name would reach main as an output path, since only an absent one or
      // - means standard output.
      if (value.empty()) error = "-o needs a file name";
      options.output = value;
    } else if (take_value(kOverride, argc, argv, &i, &value, &error)) {
      if (!error.empty()) break;
      // Splits at the first =, so in a=b=1 the name is a and the value is b=1, which is then
      // refused as no number.
      const std::size_t eq = value.find('=');
      OverrideArg override_arg;
      if (eq == std::string::npos || eq == 0) {
        error = "--override needs NAME=VALUE, not '" + value + "'";
      } else if (!parse_override_value(std::string_view(value).substr(eq + 1),
                                       &override_arg.value)) {
        error = "--override " + value.substr(0, eq) + ": '" +
                value.substr(eq + 1) + "' is not a number or true/false";
      } else {
        override_arg.key = value.substr(0, eq);
        // Names are compared as text with those stored so far. This has to run before the new one
        // is added, or it would find itself.
        const bool repeated = std::any_of(
            options.overrides.begin(), options.overrides.end(),
            [&](const OverrideArg& o) { return o.key == override_arg.key; });
        if (repeated) error = "--override " + override_arg.key + " given twice";
        options.overrides.push_back(std::move(override_arg));
      }
    } else {
      error = "unknown option '" + std::string(arg) + "'";
    }
  }
  // An earlier error stays, since the loop may have stopped before it came to FILE.
  if (error.empty() && !have_input) error = "no FILE given";
  return result;
}

}  // namespace wgsl_translate
