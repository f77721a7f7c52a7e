// Checks, as the first thing main does, that every platform unit finished its
// start-up work whatever order the link put their initialisers in. Built
// twice from the same objects in opposite link orders; STARTUP_PROBE_FIRST
// says which end of the link line the probe object sits at in this build.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foreign_call/call.h"
#include "gpu/gpu.h"
#include "gpu/registry.h"
#include "shader/wgsl_to_glsl.h"
#include "startup_probe.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "startup_order: FAILED: %s\n", what);
  ++failures;
}

void check_backends() {
  gpu::BackendRegistry& registry = gpu::registry();
  if (registry.count() != gpu::kBackendKindCount) {
    std::fprintf(stderr, "startup_order: %zu backends registered, want %zu\n",
                 registry.count(), gpu::kBackendKindCount);
  }
  check(registry.count() == gpu::kBackendKindCount,
        "every backend kind has registered");
  for (std::size_t i = 0; i < gpu::kBackendKindCount; ++i) {
    const auto kind = static_cast<gpu::BackendKind>(i);
    const gpu::BackendDescriptor* d = registry.find(kind);
    if (d == nullptr) {
      std::fprintf(stderr, "startup_order: no backend under kind %s\n",
                   gpu::to_string(kind));
      check(false, "every kind has its backend");
      continue;
    }
    check(d->kind == kind, "a backend sits under its own kind");
    check(std::strcmp(d->name, gpu::to_string(kind)) == 0,
          "each kind holds the backend of its name");
    // The slot is taken: a second registration of the kind is refused.
    const gpu::Registration again = registry.add(*d);
    check(again.status == gpu::RegistrationStatus::kDuplicateKind &&
              again.holder == d,
          "a kind registered once refuses another registration");
  }
  // Nothing of the Vulkan or OpenGL ES stacks is loaded until asked for.
  for (const char* soname : {"libvulkan.so.1", "libEGL.so.1"}) {
    void* loaded = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (loaded != nullptr) {
      std::fprintf(stderr, "startup_order: %s was loaded at start-up\n",
                   soname);
      ::dlclose(loaded);
    }
    check(loaded == nullptr, "no graphics library is loaded at start-up");
  }
}

void check_translator() {
  check(shader::kDefaultGlslTarget.version == 310 &&
            shader::kDefaultGlslTarget.es &&
            shader::kDefaultGlslTarget.version_directive == "#version 310 es",
        "the translator's default target is GLSL ES 3.10");
  check(shader::glsl_builtin_name("inverseSqrt") == "inversesqrt" &&
            shader::glsl_builtin_name("dpdx") == "dFdx",
        "the translator's built-in table answers");
  check(shader::glsl_type_name("mat4x4<f32>") == "mat4" &&
            shader::glsl_type_name("vec2f") == "vec2",
        "the translator's type table answers");
  check(!shader::glsl_builtin_name("select").has_value(),
        "the translator leaves select to the generator");
}

void check_call_facility() {
  bool table_complete = true;
  for (std::size_t i = 0; i < foreign_call::kTypeCount; ++i) {
    const auto type = static_cast<foreign_call::Type>(i);
    table_complete = table_complete &&
                     foreign_call::to_ffi_type(type) != nullptr &&
                     foreign_call::size_of(type) ==
                         (type == foreign_call::Type::kVoid
                              ? 0
                              : foreign_call::to_ffi_type(type)->size);
  }
  check(table_complete, "the call facility's type table is complete");
  const char* text = "startup";
  const void* argument = text;
  void* arguments[] = {&argument};
  const foreign_call::Type types[] = {foreign_call::Type::kPointer};
  std::uint64_t length = 0;
  const foreign_call::CallStatus status = foreign_call::call(
      reinterpret_cast<foreign_call::Function>(&std::strlen),
      {foreign_call::Type::kUint64, types}, &length, arguments);
  check(status == foreign_call::CallStatus::kOk && length == 7,
        "the call facility calls strlen");
}

void check_probe() {
  const startup_order::ProbeRecord& probe = startup_order::probe_record;
  check(probe.ran, "the start-up probe ran");
  check(probe.translator_ready,
        "the translator's tables were ready during start-up");
  check(probe.call_facility_ready,
        "the call facility's tables were ready during start-up");
  // Proves the two builds really differ in initialisation order: linked
  // first, the probe runs before any backend registers; linked last, after
  // all of them.
#if STARTUP_PROBE_FIRST
  check(probe.backends_registered == 0,
        "the probe, linked first, ran before every backend registered");
#else
  check(probe.backends_registered == gpu::kBackendKindCount,
        "the probe, linked last, ran after every backend registered");
#endif
}

}  // namespace

int main() {
  check_backends();
  check_translator();
  check_call_facility();
  check_probe();
  return failures == 0 ? 0 : 1;
}
