// Test helpers shared by the shader translator's suites.
#ifndef LINKCHECK_INTERNAL_SHADER_SHADER_TEST_HELPERS_H_
#define LINKCHECK_INTERNAL_SHADER_SHADER_TEST_HELPERS_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shader/translate.h"

namespace shader::test_helpers {

inline std::string describe(const Diagnostic& d) {
  return std::to_string(d.line()) + ":" + std::to_string(d.column()) + ": " +
         std::string(d.message());
}

// Checks text, failing the test (with the diagnostic) when it is refused.
inline const Module* checked(std::string_view text, Arena& arena) {
  const CheckResult r = parse_and_check(text, arena);
  EXPECT_TRUE(r.ok()) << describe(r.diagnostic) << "\n" << text;
  return r.module;
}

// GLSL for the first entry point, or "" (and a failure) on error.
inline std::string glsl(std::string_view text, GlslDialect dialect,
                        std::span<const OverrideValue> overrides = {}) {
  Arena arena;
  const Module* m = checked(text, arena);
  if (m == nullptr) return {};
  const GlslResult g = generate_glsl(*m, 0, dialect, overrides, arena);
  EXPECT_TRUE(g.ok()) << describe(g.diagnostic);
  return std::string(g.text);
}

}  // namespace shader::test_helpers

#endif  // LINKCHECK_INTERNAL_SHADER_SHADER_TEST_HELPERS_H_
