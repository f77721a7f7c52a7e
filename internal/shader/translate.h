// The shader translator: WGSL compute shaders in, a checked module and GLSL
// out.
//
//   Arena arena;
//   CheckResult checked = parse_and_check(wgsl_text, arena);
//   if (!checked.ok()) report(checked.diagnostic);       // line, column, text
//   std::uint32_t entry = find_entry_point(*checked.module, "main");
//   GlslResult glsl = generate_glsl(*checked.module, entry,
//                                   GlslDialect::kEs310, overrides, arena);
//
// The module (module.h) is what the GPU layer reflects on (entry points,
// workgroup sizes, bindings, overrides) and what its software backend
// executes. Nothing here throws, uses operator new or keeps state between
// calls; all memory comes from the caller's Arena. Hostile input ends in a
// Diagnostic, never a crash: nesting is limited so that recursion stays
// shallow, and every allocation is bounded by the arena's limit.
//
// The subset (everything else is "not supported: ..."): compute entry
// points only; scalar types bool, i32, u32, f32 (no f16); vectors (no
// matrices); fixed and runtime-sized arrays; structures without @align or
// @size; atomic<i32|u32>; texture_2d<f32> read with textureLoad;
// texture_storage_2d<rgba8unorm|rgba32float|r32float|r32uint, write>; no
// samplers; pointers as function parameters in the function and private
// address spaces; overrides of scalar type, not as array sizes.
#ifndef LINKCHECK_INTERNAL_SHADER_TRANSLATE_H_
#define LINKCHECK_INTERNAL_SHADER_TRANSLATE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "shader/arena.h"
#include "shader/diagnostic.h"
#include "shader/limits.h"
#include "shader/module.h"

namespace shader {

struct [[nodiscard]] CheckResult {
  const Module* module = nullptr;  // in the arena; null on error
  Diagnostic diagnostic;           // set when module is null
  bool ok() const { return module != nullptr; }
};

// Lexes, parses, resolves and checks text (UTF-8 WGSL). The module and
// everything it refers to are allocated in arena and stay valid until the
// arena is released; text may be discarded once this returns. The first
// error ends the translation; an arena that runs out of memory gives the
// diagnostic "out of memory".
CheckResult parse_and_check(std::string_view text, Arena& arena);

// The index in module.entry_points of the entry point called name, or
// kNone.
std::uint32_t find_entry_point(const Module& module, std::string_view name);

// WGSL's spelling of an access mode ("read_write") and of a storage
// texture's texel format ("rgba8unorm"); "none" for kNone.
std::string_view access_mode_name(AccessMode access);
std::string_view texel_format_name(TexelFormat format);

// Writes the WGSL spelling of a type ("vec3<f32>", "array<u32, 4>", the
// structure's name) into out, cut to fit and NUL-terminated; returns its
// length.
std::size_t format_type(const Module& module, TypeId type, char* out,
                        std::size_t capacity);

// A pipeline-creation constant, as WebGPU passes them: key is an override's
// @id in decimal, or its name when it has no @id; the value is converted to
// the override's type (bool: non-zero; integers must be whole and in range;
// f32 must be finite and in range).
struct OverrideValue {
  std::string_view key;
  double value = 0;
};

struct [[nodiscard]] OverrideResult {
  // One per Module::overrides entry, in order; empty on error.
  std::span<const Constant> values;
  Diagnostic diagnostic;
  bool ok() const { return diagnostic.empty(); }
};

// The value of every override: the one given, else its initializer
// evaluated over the others. An unknown key, a value the type cannot hold,
// or an override with neither is an error.
OverrideResult resolve_overrides(const Module& module,
                                 std::span<const OverrideValue> given,
                                 Arena& arena);

struct [[nodiscard]] WorkgroupSizeResult {
  std::uint32_t size[3] = {1, 1, 1};
  Diagnostic diagnostic;
  bool ok() const { return diagnostic.empty(); }
};

// An entry point's workgroup size with override values from
// resolve_overrides; each dimension must come out at least 1.
WorkgroupSizeResult evaluate_workgroup_size(
    const Module& module, std::uint32_t entry,
    std::span<const Constant> override_values);

enum class GlslDialect : std::uint8_t {
  kEs310,    // "glsl-es-310": #version 310 es, for OpenGL ES
  kGlsl450,  // "glsl-450": #version 450, set/binding layouts, for Vulkan
};

// "glsl-es-310" or "glsl-450".
std::string_view dialect_name(GlslDialect dialect);
// The dialect called name; false for any other name.
bool parse_dialect(std::string_view name, GlslDialect* dialect);

struct [[nodiscard]] GlslResult {
  std::string_view text;  // in the arena; null data on error
  Diagnostic diagnostic;
  bool ok() const { return text.data() != nullptr; }
};

// GLSL for one compute entry point (an index from find_entry_point) with
// the given override values substituted. The program keeps WGSL's meaning
// where GLSL's differs (integer division by zero, shift counts, clamped
// indices, float remainder, ...). Buffers, textures and images are bound as
// EntryPoint::bindings says: set = group and binding = binding for
// GLSL 4.50, binding = gl_binding of its class for GLSL ES 3.10.
GlslResult generate_glsl(const Module& module, std::uint32_t entry,
                         GlslDialect dialect,
                         std::span<const OverrideValue> overrides,
                         Arena& arena);

// A per-invocation loop budget written into the GLSL, for drivers that end
// long loops silently (Mesa's CPU drivers stop at 65,535 iterations and
// report success). Every loop is written as `for (;;)`; each back-edge (the
// end of an iteration and every `continue`) adds one to a counter of the
// invocation, and a loop's head, seeing the counter past `iterations`,
// writes 1 to the status buffer's first uint and leaves the loop (every
// enclosing loop then leaves at its head too). The backend binds the
// buffer at status_set/status_binding (GLSL 4.50) or at status_binding
// among the storage buffers (GLSL ES), where no WGSL binding is.
struct LoopBudget {
  std::uint32_t iterations = 0;  // 0: no counter, no status buffer
  std::uint32_t status_set = 0;
  std::uint32_t status_binding = 0;
};

GlslResult generate_glsl(const Module& module, std::uint32_t entry,
                         GlslDialect dialect,
                         std::span<const OverrideValue> overrides,
                         const LoopBudget& budget, Arena& arena);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TRANSLATE_H_
