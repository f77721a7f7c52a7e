#include "startup_probe.h"

#include "foreign_call/call.h"
#include "gpu/registry.h"
#include "shader/wgsl_to_glsl.h"

namespace startup_order {
namespace {

ProbeRecord probe() {
  ProbeRecord r;
  r.ran = true;
  r.backends_registered = gpu::registry().count();
  r.translator_ready =
      shader::glsl_builtin_name("inverseSqrt") == "inversesqrt" &&
      shader::glsl_type_name("vec4<f32>") == "vec4" &&
      shader::kDefaultGlslTarget.version_directive == "#version 310 es";
  r.call_facility_ready =
      foreign_call::to_ffi_type(foreign_call::Type::kSint32) ==
          &ffi_type_sint32 &&
      ffi_type_sint32.size == 4;
  return r;
}

}  // namespace

const ProbeRecord probe_record = probe();

}  // namespace startup_order
