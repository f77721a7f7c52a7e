// --reflect: what a pipeline needs to know about a checked module, as JSON
// (the fields are documented in the --help text, options.cpp).
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_REFLECT_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_REFLECT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shader/translate.h"

namespace wgsl_translate {

struct ReflectInput {
  const shader::Module* module;
  std::string_view file;  // as the user named it
  // One entry point (a Module::entry_points index), or shader::kNone for
  // all of them.
  std::uint32_t entry;
  std::span<const shader::OverrideValue> overrides;
};

// The JSON document; arena holds the translator's scratch work.
std::string reflect_json(const ReflectInput& input, shader::Arena& arena);

}  // namespace wgsl_translate

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_REFLECT_H_
