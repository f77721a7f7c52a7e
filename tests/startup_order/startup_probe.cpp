/*
 * Takes a snapshot during dynamic initialisation of how many backends have registered and whether
 * the translator's and call facility's tables can be read.
 */
#include "startup_probe.h"

#include "foreign_call/call.h"
#include "gpu/registry.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace startup_order {
namespace {

ProbeRecord probe() {
  ProbeRecord r;
  r.ran = true;
  r.backends_registered = gpu::registry().count();
  r.translator_ready =
      shader::builtin_name(shader::BuiltinFn::kInverseSqrt) == "inverseSqrt" &&
      shader::dialect_name(shader::GlslDialect::kEs310) == "glsl-es-310";
  // A null or different table entry gives false.
  r.call_facility_ready =
      foreign_call::to_ffi_type(foreign_call::Type::kSint32) ==
          &ffi_type_sint32 &&
      ffi_type_sint32.size == 4;
  return r;
}

}  // namespace

// Registrations that come later do not change this copy.
const ProbeRecord probe_record = probe();

}  // namespace startup_order
