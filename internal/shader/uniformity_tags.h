// What the uniformity analysis (uniformity.h) keeps of a function once its
// graph is gone: the summary its callers' graphs use in place of its body.
#ifndef LINKCHECK_INTERNAL_SHADER_UNIFORMITY_TAGS_H_
#define LINKCHECK_INTERNAL_SHADER_UNIFORMITY_TAGS_H_

#include <cstdint>
#include <span>

#include "shader/builtin_functions.h"
#include "shader/diagnostic.h"
#include "shader/module.h"

namespace shader::uniformity {

// Where a requirement to be uniform comes from: the barrier at the bottom
// of a chain of calls, for the note that shows it.
struct Cause {
  SourcePos pos = {};
  BuiltinFn builtin = {};
  std::uint32_t function = kNone;
};

// What a parameter's uniformity means to a caller.
enum class Requirement : std::uint8_t {
  kNone,
  kValue,     // the argument must be uniform
  kContents,  // what the (function-space pointer) argument points to must be
};

// A fact about what a call's pointer argument points to afterwards: it
// depends on argument param (kValue), on what argument param pointed to
// before the call (kContents), or on the control flow of the call.
enum class Dependence : std::uint8_t { kValue, kContents, kControlFlow };

struct PointerDependence {
  std::uint32_t param = {};
  Dependence on = {};
};

struct ParamTag {
  Requirement required = {};
  Cause cause;  // when required
  // The result is uniform only if the argument (and, for a pointer, what
  // it points to) is.
  bool return_depends = {};
  // A function-space pointer: what it points to may be non-uniform after
  // the call, or depends on these.
  bool pointer_non_uniform = {};
  std::span<const PointerDependence> pointer_depends;
};

struct FunctionTag {
  // A call must be in uniform control flow.
  bool call_site_required = {};
  Cause cause;  // when call_site_required
  bool return_non_uniform = {};
  std::span<const ParamTag> params;
};

}  // namespace shader::uniformity

#endif  // LINKCHECK_INTERNAL_SHADER_UNIFORMITY_TAGS_H_
