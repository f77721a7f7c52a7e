/*
 * Turns gpu-run's argument list into an Options, or into the text of one usage error.
 * parse_options walks argv and hands an option's value to a small parser; --buffer goes through
 * parse_buffer, which splits off the place, and parse_values, which turns the list into bytes. A
 * parser reports failure by returning false, and the first failure ends the walk. Numbers count
 * only when std::from_chars used the text up to its last character, so 12abc is refused instead of
 * read as 12.
 */
#include "options.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace gpu_run {
namespace {

// Printed to standard error after a usage error. The same synopsis stands again inside kHelp, so a
// changed option has to be edited in both.
constexpr std::string_view kUsage =
    "usage: gpu-run --backend software|vulkan|opengles [--entry NAME]\n"
    "               [--override NAME=VALUE]... --dispatch X[,Y[,Z]]\n"
    "               [--buffer G:B=TYPE:VALUES]... [--time-limit SECONDS]\n"
    "               [--memory-limit MB] FILE\n"
    "       gpu-run --help\n";

constexpr std::string_view kHelp =
    "gpu-run: run one WGSL compute shader on a GPU backend and print its "
    "buffers.\n"
    "\n"
    "usage: gpu-run --backend software|vulkan|opengles [--entry NAME]\n"
    "               [--override NAME=VALUE]... --dispatch X[,Y[,Z]]\n"
    "               [--buffer G:B=TYPE:VALUES]... [--time-limit SECONDS]\n"
    "               [--memory-limit MB] FILE\n"
    "\n"
    "FILE is a WGSL file (\"-\" reads standard input), or a stream: a FIFO\n"
    "(waited on for a writer, as cat does) or a character device. At most\n"
    "16 MiB + 1 byte is read, and a longer source is refused as a shader\n"
    "error at 1:1; a directory, a block device or a socket is refused as a\n"
    "usage error. gpu-run creates a\n"
    "compute pipeline for the entry point, binds one buffer per --buffer,\n"
    "dispatches X x Y x Z workgroups (Y and Z default to 1), waits for the\n"
    "work to finish and prints every buffer's contents afterwards.\n"
    "\n"
    "options:\n"
    "  --backend NAME        software (the shader interpreter), vulkan or\n"
    "                        opengles\n"
    "  --entry NAME          the entry point; needed only when the file has\n"
    "                        several\n"
    "  --override NAME=VALUE a pipeline-overridable constant: NAME is the\n"
    "                        override's name or its @id; VALUE a number, true\n"
    "                        or false\n"
    "  --dispatch X[,Y[,Z]]  workgroup counts, each 0 to 65535\n"
    "  --buffer G:B=TYPE:VALUES\n"
    "                        the buffer bound at @group(G) @binding(B).\n"
    "                        TYPE (u32, i32 or f32) says only how VALUES are\n"
    "                        written into the buffer's bytes (4 each,\n"
    "                        little-endian) and how they are printed: a\n"
    "                        buffer is untyped bytes, and binds to any\n"
    "                        uniform or storage binding it is large enough\n"
    "                        for (give a struct as u32 words). VALUES is a\n"
    "                        comma-separated list (integers in decimal or\n"
    "                        0x hex; floats as C writes them: 1.5, 1e-3,\n"
    "                        hexadecimal 0x1p-3, inf and nan) or zeros:N for\n"
    "                        N zero values. Every binding the entry point\n"
    "                        uses needs one, and a binding it does not use\n"
    "                        is refused: WebGPU's automatic layout holds only\n"
    "                        the bindings the entry point uses, so there is\n"
    "                        nothing to bind such a buffer to.\n"
    "  --time-limit SECONDS  stop the run when it takes longer (default 60;\n"
    "                        fractions allowed): a driver that compiles or\n"
    "                        runs without end ends with exit status 4\n"
    "  --memory-limit MB     stop the run when its resident memory passes MB\n"
    "                        megabytes (default: half of physical memory),\n"
    "                        looked at every 10 ms and at each phase's end;\n"
    "                        exit status 4\n"
    "                        The run is a child process of gpu-run; the\n"
    "                        message names its phase: \"backend start\",\n"
    "                        \"compile\" (shader and pipeline) or "
    "\"dispatch\"\n"
    "                        (buffers, the dispatch and the read-back).\n"
    "  --help                print this manual\n"
    "\n"
    "output: one line per --buffer, in the order given:\n"
    "  G:B TYPE v1,v2,...\n"
    "with f32 values printed as %.9g (they read back as the same float).\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  a shader error: FILE:LINE:COL: error: MESSAGE on standard error\n"
    "     (also a shader that exceeds a limit, or one whose run fails)\n"
    "  2  a usage error, or a --buffer that does not match the shader's\n"
    "     bindings (the message says which)\n"
    "  3  the backend is unavailable here (the message says why)\n"
    "  4  a limit was passed: \"gpu-run: time limit exceeded: ...\" or\n"
    "     \"gpu-run: memory limit exceeded: ...\", naming the phase\n"
    "\n"
    "Messages quote source text and drivers' words with control bytes and\n"
    "bytes that are not UTF-8 escaped as \\xNN, and C1 and bidirectional\n"
    "control characters as \\u{NNNN}; other UTF-8 is shown as it is.\n";

// Reads a whole number from 0 to max and writes *value only on success. No sign is accepted,
// because std::from_chars takes none for an unsigned type; parse_i32 relies on that once it has
// removed its own minus.
bool parse_unsigned(std::string_view text, std::uint64_t max,
                    std::uint64_t* value) {
  int base = 10;
  // from_chars takes no 0x prefix, so it is cut off here: 0x1F becomes 1F, which is 31. A bare 0x
  // stays decimal, stops at the x and fails the end check.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Refuses a text with no digits or a value past 64 bits, then leftover characters, then a value
  // above max. Without the last test the callers' narrowing casts would wrap.
  if (error != std::errc{} || end != text.data() + text.size() || v > max) {
    return false;
  }
  *value = v;
  return true;
}

bool parse_i32(std::string_view text, std::int32_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  // The negative side reaches one further: 2147483648 passes after a minus and is refused without
  // one.
  const std::uint64_t max =
      negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (!parse_unsigned(text, max, &magnitude)) return false;
  // Negated in 64 bits, since 2147483648 does not fit an int32_t before its sign is applied.
  const std::int64_t signed_value = negative
                                        ? -static_cast<std::int64_t>(magnitude)
                                        : static_cast<std::int64_t>(magnitude);
  *value = static_cast<std::int32_t>(signed_value);
  return true;
}

// Hexadecimal floats lose their 0x and are read with chars_format::hex; other text goes to
// from_chars whole, minus included. A number outside float's range, such as 1e39, is an error and
// not infinity.
bool parse_f32(std::string_view text, float* value) {
  if (text.empty()) return false;
  // from_chars takes no leading '+'; accept what C's printf can write.
  // That includes %a's hexadecimal floats (0x1p-3, -0x1.8p+1), which
  // from_chars reads only without their 0x, after the sign.
  const bool negative = text[0] == '-';
  const std::string_view rest = text.substr(negative ? 1 : 0);
  // For -0x1.8p+1 the sign is set aside, 1.8p+1 is read as 1.5 times 2, and the result is -3.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    const std::string_view digits = rest.substr(2);
    // from_chars would take the minus in 0x-1 as the number's own. The size test above guarantees
    // that digits is not empty.
    if (digits[0] == '-' || digits[0] == '+') return false;
    float v = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), v,
                        std::chars_format::hex);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
      return false;
    }
    *value = negative ? -v : v;
    return true;
  }
  float v = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  *value = v;
  return true;
}

// Shifting makes the order little-endian whatever the host uses: 1.5f is the word 0x3FC00000 and
// goes in as 00 00 C0 3F.
void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
}

// "G:B=TYPE:VALUES"
bool parse_buffer(std::string_view text, BufferArg* arg, std::string* error) {
  arg->text = std::string(text);
  // The first = ends the place, and the colon is looked for only in front of it, so the one after
  // TYPE is not mistaken for it. In 0:1=f32:1.5,2 the place is 0:1 and parse_values gets
  // f32:1.5,2.
  const std::size_t equals = text.find('=');
  const std::string_view place = text.substr(0, equals);
  const std::size_t colon = place.find(':');
  std::uint64_t group = 0;
  std::uint64_t binding = 0;
  if (equals == std::string_view::npos || colon == std::string_view::npos ||
      !parse_unsigned(place.substr(0, colon), 0xFFFFFFFFu, &group) ||
      !parse_unsigned(place.substr(colon + 1), 0xFFFFFFFFu, &binding)) {
    *error = "--buffer '" + arg->text +
             "': expected G:B=TYPE:VALUES, e.g. 0:1=f32:1.5,2";
    return false;
  }
  arg->group = static_cast<std::uint32_t>(group);
  arg->binding = static_cast<std::uint32_t>(binding);
  std::string why;
  if (!parse_values(text.substr(equals + 1), arg, &why)) {
    *error = "--buffer '" + arg->text + "': " + why;
    return false;
  }
  return true;
}

// Counts left out stay 1, so 8,2 gives 8, 2, 1. Only the 32-bit range is checked here, and zero is
// accepted. counts is written once the whole text has been read, so a failure leaves it as it was.
bool parse_dispatch(std::string_view text, std::uint32_t counts[3]) {
  std::uint32_t parsed[3] = {1, 1, 1};
  int n = 0;
  while (true) {
    // Tested before the write, so a fourth count is refused and not stored past the array's end.
    if (n == 3) return false;
    const std::size_t comma = text.find(',');
    std::uint64_t v = 0;
    if (!parse_unsigned(text.substr(0, comma), 0xFFFFFFFFu, &v)) return false;
    parsed[n++] = static_cast<std::uint32_t>(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  for (int i = 0; i < 3; ++i) counts[i] = parsed[i];
  return true;
}

// Splits at the first = and requires a name before it. Unlike buffer values, a number here has no
// 0x form: N=0x10 stops at the x and fails. arg may be half filled on failure, and parse_options
// then drops it.
bool parse_override(std::string_view text, OverrideArg* arg) {
  const std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  arg->key = std::string(text.substr(0, equals));
  const std::string_view value = text.substr(equals + 1);
  if (value == "true" || value == "false") {
    arg->value = value == "true" ? 1 : 0;
    return true;
  }
  if (value.empty()) return false;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), arg->value);
  return error == std::errc{} && end == value.data() + value.size();
}

// Up to about eleven days: long enough for any run, and short enough to
// stay exact in the supervisor's clock arithmetic.
bool parse_seconds(std::string_view text, double* seconds) {
  double v = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), v);
  // Writing !(v > 0) also refuses nan, for which v > 0 and v <= 0 are both false; inf falls to the
  // upper bound.
  if (text.empty() || error != std::errc{} ||
      end != text.data() + text.size() || !(v > 0) || v > 1e6) {
    return false;
  }
  *seconds = v;
  return true;
}

// 2^44 bytes: more memory than a machine this runs on has.
constexpr std::uint64_t kMaxMemoryLimitMb = std::uint64_t{1} << 24;

// The accepted spellings are whatever gpu::to_string returns. A new backend has to join this list
// to be selectable, and the message in parse_options spells the names out separately.
bool parse_backend(std::string_view name, gpu::BackendKind* kind) {
  for (gpu::BackendKind k :
       {gpu::BackendKind::kSoftware, gpu::BackendKind::kVulkan,
        gpu::BackendKind::kOpenGlEs}) {
    if (name == gpu::to_string(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::kU32:
      return "u32";
    case ValueType::kI32:
      return "i32";
    case ValueType::kF32:
      return "f32";
  }
  return "?";
}

// On failure arg's type and bytes may already have changed, so the caller has to discard it. The
// error speaks only of the type or value, and parse_buffer puts the whole argument in front.
bool parse_values(std::string_view text, BufferArg* arg, std::string* error) {
  const std::size_t colon = text.find(':');
  const std::string_view type = text.substr(0, colon);
  if (type == "u32") {
    arg->type = ValueType::kU32;
  } else if (type == "i32") {
    arg->type = ValueType::kI32;
  } else if (type == "f32") {
    arg->type = ValueType::kF32;
  } else {
    *error = "TYPE must be u32, i32 or f32";
    return false;
  }
  if (colon == std::string_view::npos) {
    *error = "expected TYPE:VALUES after '='";
    return false;
  }
  std::string_view values = text.substr(colon + 1);
  arg->bytes.clear();
  if (values.substr(0, 6) == "zeros:") {
    // The count is bounded before it is multiplied by 4 and allocated. It may be hex: zeros:0x10
    // gives 16 values, 64 bytes.
    std::uint64_t n = 0;
    // Up to WebGPU's maxBufferSize worth of words.
    if (!parse_unsigned(values.substr(6), gpu::kMaxBufferSize / 4, &n) ||
        n == 0) {
      *error = "zeros:N needs a count from 1 to " +
               std::to_string(gpu::kMaxBufferSize / 4);
      return false;
    }
    arg->bytes.assign(static_cast<std::size_t>(n) * 4, 0);
    return true;
  }
  // Takes one value per turn until no comma is left. An empty list needs no test of its own: it
  // yields one empty value, which the type's parser refuses, as it does the one after a trailing
  // comma.
  while (true) {
    const std::size_t comma = values.find(',');
    const std::string_view value = values.substr(0, comma);
    bool ok = false;
    std::uint32_t word = 0;
    switch (arg->type) {
      case ValueType::kU32: {
        std::uint64_t v = 0;
        ok = parse_unsigned(value, 0xFFFFFFFFu, &v);
        word = static_cast<std::uint32_t>(v);
        break;
      }
      case ValueType::kI32: {
        std::int32_t v = 0;
        ok = parse_i32(value, &v);
        // The conversion wraps modulo 2^32 and so keeps the two's-complement bits: -1 becomes
        // 0xFFFFFFFF.
        word = static_cast<std::uint32_t>(v);
        break;
      }
      case ValueType::kF32: {
        float v = 0;
        ok = parse_f32(value, &v);
        // Copies the float's bits, where a cast would convert the number and turn 1.5 into 1.
        std::memcpy(&word, &v, sizeof word);
        break;
      }
    }
    if (!ok) {
      // Appended piece by piece: g++ 12 at -O3 reads "'" + std::string as
      // a possibly overlapping memcpy (-Wrestrict).
      error->assign(1, '\'');
      error->append(value);
      error->append("' is not a ");
      error->append(type_name(arg->type));
      error->append(" value");
      return false;
    }
    append_word(arg->bytes, word);
    if (comma == std::string_view::npos) return true;
    values.remove_prefix(comma + 1);
  }
}

// Works in two passes, the first looking only for help. After an error the options read so far
// stay in the result, so callers must test error before using them. A repeated --backend, --entry
// or --dispatch takes the last value, while --override accumulates.
ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  Options& o = result.options;
  // This pass does not know which options take values, so --entry --help asks for help too. It
  // stops at --, after which --help is a file name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      o.help = true;
      return result;
    }
  }
  bool have_backend = false;
  bool have_dispatch = false;
  bool have_file = false;
  bool options_done = false;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Operands are whatever follows --, a lone -, and words without two leading dashes. That last
    // group still holds -x, which the next test refuses unless -- came before it.
    if (options_done || a == "-" || a.substr(0, 2) != "--") {
      if (!options_done && a.size() > 1 && a[0] == '-' && a != "-") {
        return fail("unknown option '" + std::string(a) + "'");
      }
      if (have_file) return fail("more than one FILE given");
      o.file = std::string(a);
      have_file = true;
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // --name VALUE or --name=VALUE.
    std::string_view name = a;
    std::string_view value;
    bool inline_value = false;
    // Only the first = separates, so --override=N=2 leaves N=2 for parse_override to split again.
    const std::size_t equals = a.find('=');
    if (equals != std::string_view::npos) {
      name = a.substr(0, equals);
      value = a.substr(equals + 1);
      inline_value = true;
    }
    // Tested before a value is taken, so an unknown option at the end is not reported as lacking
    // one. The final else below handles what remains as --buffer, so a name added here needs its
    // own branch.
    const bool takes_value = name == "--backend" || name == "--entry" ||
                             name == "--override" || name == "--dispatch" ||
                             name == "--buffer" || name == "--time-limit" ||
                             name == "--memory-limit";
    if (!takes_value) return fail("unknown option '" + std::string(a) + "'");
    if (!inline_value) {
      if (i + 1 >= argc) return fail(std::string(name) + " needs a value");
      value = argv[++i];
    }
    if (name == "--backend") {
      if (!parse_backend(value, &o.backend)) {
        return fail("--backend '" + std::string(value) +
                    "': expected software, vulkan or opengles");
      }
      have_backend = true;
    } else if (name == "--entry") {
      if (value.empty()) return fail("--entry needs a name");
      o.entry = std::string(value);
    } else if (name == "--override") {
      OverrideArg arg;
      if (!parse_override(value, &arg)) {
        return fail("--override '" + std::string(value) +
                    "': expected NAME=VALUE with a number, true or false");
      }
      o.overrides.push_back(std::move(arg));
    } else if (name == "--dispatch") {
      if (!parse_dispatch(value, o.dispatch)) {
        return fail("--dispatch '" + std::string(value) +
                    "': expected X[,Y[,Z]] with unsigned integers");
      }
      have_dispatch = true;
    } else if (name == "--time-limit") {
      if (!parse_seconds(value, &o.time_limit)) {
        return fail("--time-limit '" + std::string(value) +
                    "': expected a number of seconds above 0, at most "
                    "1000000");
      }
    } else if (name == "--memory-limit") {
      // The upper bound also keeps main's shift to bytes in range: 2^24 megabytes shifted by 20 is
      // 2^44.
      std::uint64_t mb = 0;
      if (!parse_unsigned(value, kMaxMemoryLimitMb, &mb) || mb == 0) {
        return fail("--memory-limit '" + std::string(value) +
                    "': expected megabytes from 1 to " +
                    std::to_string(kMaxMemoryLimitMb));
      }
      o.memory_limit_mb = mb;
    } else {
      BufferArg arg;
      std::string error;
      if (!parse_buffer(value, &arg, &error)) return fail(error);
      // Compared as numbers, so 0:1 and 0x0:0x1 are the same place. run() relies on this for one
      // buffer per binding.
      for (const BufferArg& other : o.buffers) {
        if (other.group == arg.group && other.binding == arg.binding) {
          return fail("--buffer " + std::to_string(arg.group) + ":" +
                      std::to_string(arg.binding) + " given twice");
        }
      }
      o.buffers.push_back(std::move(arg));
    }
  }
  // Options holds usable defaults for the backend and the dispatch, which would hide a missing
  // option; the flags record what was really given.
  if (!have_backend) return fail("--backend is required");
  if (!have_dispatch) return fail("--dispatch is required");
  if (!have_file) return fail("no FILE given");
  return result;
}

std::string_view usage_text() { return kUsage; }
std::string_view help_text() { return kHelp; }

}  // namespace gpu_run
