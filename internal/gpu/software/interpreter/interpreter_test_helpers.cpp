/*
 * Turns WGSL text into an interpreter program in stages: front end, entry point lookup, override
 * values, then bytecode. Each stage that fails puts its text in the result's error and returns
 * early, leaving program null, so callers test program before using it. Whatever the result keeps
 * is built with the arena it owns, so the program must not be used after its CompiledKernel is
 * gone. The maths table and guarded memory for a run are separate from compiling.
 */
#include "gpu/software/interpreter/interpreter_test_helpers.h"

#include <cmath>
#include <string>
#include <vector>

#include "shader/checker.h"
#include "shader/parser.h"
#include "shader/translate.h"

namespace gpu::software::interp_testing {

namespace {

// parse_and_check without its uniformity analysis, for valid text.
shader::CheckResult check_only(std::string_view wgsl, shader::Arena& arena,
                               shader::Arena& scratch) {
  // The syntax tree goes into scratch, which compile_wgsl destroys on return, so nothing that
  // outlives that call may point into it.
  const shader::ParseResult tree = shader::parse(wgsl, scratch);
  if (!tree.ok()) {
    // A parse error is handed back as a check result, so compile_wgsl reports both kinds from one
    // diagnostic.
    shader::CheckResult failed;
    failed.diagnostic = tree.diagnostic;
    return failed;
  }
  return shader::check(*tree.unit, wgsl, scratch, arena);
}

}  // namespace

CompiledKernel compile_wgsl(std::string_view wgsl,
                            const OverrideList& overrides,
                            std::string_view entry, Uniformity uniformity) {
  CompiledKernel out;
  // On the heap, so moving the CompiledKernel leaves the arena, and what program points to, in
  // place.
  out.arena = std::make_unique<shader::Arena>();
  shader::Arena scratch;
  const shader::CheckResult checked =
      uniformity == Uniformity::kChecked
          ? shader::parse_and_check(wgsl, *out.arena)
          : check_only(wgsl, *out.arena, scratch);
  if (!checked.ok()) {
    out.error = std::to_string(checked.diagnostic.line()) + ":" +
                std::to_string(checked.diagnostic.column()) + ": " +
                std::string(checked.diagnostic.message());
    return out;
  }
  const std::uint32_t index = shader::find_entry_point(*checked.module, entry);
  if (index == shader::kNone) {
    out.error = "no entry point " + std::string(entry);
    return out;
  }
  std::vector<shader::OverrideValue> given;
  for (const auto& [key, value] : overrides) given.push_back({key, value});
  const shader::OverrideResult values =
      shader::resolve_overrides(*checked.module, given, *out.arena);
  if (!values.ok()) {
    out.error = "overrides: " + std::string(values.diagnostic.message());
    return out;
  }
  const ProgramResult compiled =
      compile_program(*checked.module, index, values.values, *out.arena);
  if (!compiled.ok()) {
    out.error = compiled.reason.c_str();
    return out;
  }
  out.program = compiled.program;
  return out;
}

const MathFunctions& host_math() {
  // Built once, on the first call; C++ makes that initialisation thread-safe, so threads may share
  // the table.
  static const MathFunctions table = [] {
    MathFunctions m;
    // The float parameter selects the float overload of each <cmath> function, not the double one.
    m.sin = [](float x) { return std::sin(x); };
    m.cos = [](float x) { return std::cos(x); };
    m.tan = [](float x) { return std::tan(x); };
    m.asin = [](float x) { return std::asin(x); };
    m.acos = [](float x) { return std::acos(x); };
    m.atan = [](float x) { return std::atan(x); };
    m.atan2 = [](float y, float x) { return std::atan2(y, x); };
    m.exp = [](float x) { return std::exp(x); };
    m.exp2 = [](float x) { return std::exp2(x); };
    m.log = [](float x) { return std::log(x); };
    m.log2 = [](float x) { return std::log2(x); };
    m.pow = [](float x, float y) { return std::pow(x, y); };
    return m;
  }();
  return table;
}

// Everything starts as the pattern and the body then clears the middle: size 16 gives 144 bytes,
// with guards at 0 to 63 and 80 to 143.
GuardedBytes::GuardedBytes(std::size_t size)
    : bytes_(size + 2 * kGuard, kPattern), size_(size) {
  std::fill_n(bytes_.data() + kGuard, size, std::byte{0});
}

bool GuardedBytes::guards_intact() const {
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // With size 0 nothing is skipped, and all 128 bytes are checked as guards.
    if (i >= kGuard && i < kGuard + size_) continue;
    if (bytes_[i] != kPattern) return false;
  }
  return true;
}

}  // namespace gpu::software::interp_testing
