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
#include "shader/arena.h"
#include "shader/translate.h"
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
  // A whole translation, front end to generator, in whichever link order.
  static constexpr char kKernel[] =
      "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(global_invocation_id) id: vec3u) {\n"
      "  data[id.x] = inverseSqrt(f32(data[id.x])) > 0.5 ? 1u : 0u;\n"
      "}\n";
  shader::Arena arena;
  const shader::CheckResult checked = shader::parse_and_check(kKernel, arena);
  check(!checked.ok(), "the translator rejects a ternary, which WGSL lacks");
  static constexpr char kValid[] =
      "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(global_invocation_id) id: vec3u) {\n"
      "  data[id.x] = select(0u, 1u, inverseSqrt(f32(data[id.x])) > 0.5);\n"
      "}\n";
  const shader::CheckResult good = shader::parse_and_check(kValid, arena);
  check(good.ok(), "the translator checks a small kernel");
  if (!good.ok()) return;
  const std::uint32_t entry = shader::find_entry_point(*good.module, "main");
  check(entry != shader::kNone, "the kernel's entry point is found");
  const shader::GlslResult glsl = shader::generate_glsl(
      *good.module, entry, shader::GlslDialect::kEs310, {}, arena);
  check(glsl.ok() && glsl.text.starts_with("#version 310 es") &&
            glsl.text.find("inversesqrt") != std::string_view::npos,
        "the translator generates GLSL ES 3.10");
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
