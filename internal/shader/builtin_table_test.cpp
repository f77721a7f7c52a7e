// Every row of the built-in table (builtin_functions.h) reaches the
// checker: each name resolves to its built-in, and calls with one argument
// too few or too many are refused with the row's arity.
#include <gtest/gtest.h>

#include <string>

#include "shader/builtin_functions.h"
#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// `_ = name(1.0, ...)` with n arguments, and the diagnostic it gives.
std::string arity_error(BuiltinFn fn, std::size_t n) {
  std::string text = "fn f() { _ = ";
  text += builtin_name(fn);
  text += '(';
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "1.0" : ", 1.0";
  text += "); }";
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  return r.ok() ? std::string("accepted: ") + text
                : std::string(r.diagnostic.message());
}

std::string expects(BuiltinFn fn, std::size_t want, std::size_t found) {
  std::string m = "'";
  m += builtin_name(fn);
  m += "' expects ";
  m += std::to_string(want);
  m += want == 1 ? " argument, found " : " arguments, found ";
  m += std::to_string(found);
  return m;
}

TEST(BuiltinTable, EveryRowHasItsArityInTheChecker) {
  for (std::uint32_t i = 0; i < kBuiltinFnCount; ++i) {
    const auto fn = static_cast<BuiltinFn>(i);
    const BuiltinInfo& info = builtin_info(fn);
    ASSERT_FALSE(builtin_name(fn).empty()) << i;
    ASSERT_LE(info.min_args, info.max_args) << builtin_name(fn);
    EXPECT_EQ(arity_error(fn, info.max_args + 1u),
              expects(fn, info.max_args, info.max_args + 1u));
    if (info.min_args > 0) {
      EXPECT_EQ(arity_error(fn, info.min_args - 1u),
                expects(fn, info.min_args, info.min_args - 1u));
    }
  }
}

TEST(BuiltinTable, NamesAreDistinct) {
  for (std::uint32_t i = 0; i < kBuiltinFnCount; ++i) {
    for (std::uint32_t j = i + 1; j < kBuiltinFnCount; ++j) {
      EXPECT_NE(builtin_name(static_cast<BuiltinFn>(i)),
                builtin_name(static_cast<BuiltinFn>(j)));
    }
  }
}

}  // namespace
}  // namespace shader
