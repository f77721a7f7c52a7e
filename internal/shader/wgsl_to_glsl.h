// Name tables shared by the WGSL front end and the GLSL ES generator.
//
// They map WGSL type spellings and built-in function names to their GLSL ES
// counterparts, and hold the generator's defaults. Only direct renames are
// listed: a name the generator must rewrite into something else (another
// argument order, a method call, an expression) is absent, and lookups of it
// report nothing so that the generator takes its own path for it.
//
// The tables are constant data, complete before any code runs.
#ifndef LINKCHECK_INTERNAL_SHADER_WGSL_TO_GLSL_H_
#define LINKCHECK_INTERNAL_SHADER_WGSL_TO_GLSL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shader {

struct GlslTarget {
  int version = 0;
  bool es = false;
  // The first line of every generated shader.
  std::string_view version_directive;
  // Declarations that follow it: ES fragment shaders have no default float
  // precision, and highp keeps i32/u32/f32 at the widths WGSL gives them.
  std::string_view precision_preamble;
};

// GLSL ES 3.10: the first ES level with compute shaders and storage buffers,
// which WGSL has in its core.
inline constexpr GlslTarget kDefaultGlslTarget = {
    310,
    true,
    "#version 310 es",
    "precision highp float;\nprecision highp int;\n",
};

// A name held inside its table entry. A pointer to a string literal would
// give every entry a relocation for the system loader to apply at each start
// of the program; these tables are plain bytes instead.
class InlineName {
 public:
  static constexpr std::size_t kCapacity = 15;

  template <std::size_t N>
  consteval InlineName(const char (&text)[N])  // NOLINT: implicit on purpose
      : size_(N - 1) {
    static_assert(N - 1 <= kCapacity, "raise InlineName::kCapacity");
    for (std::size_t i = 0; i < N - 1; ++i) chars_[i] = text[i];
  }

  constexpr std::string_view view() const { return {chars_, size_}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT

 private:
  char chars_[kCapacity] = {};
  std::uint8_t size_ = 0;
};

struct TypeName {
  InlineName wgsl;
  InlineName glsl;
};

// Operand element kinds for which a built-in maps by name alone. Some WGSL
// built-ins take more kinds than their GLSL namesake (dot on integer vectors,
// abs on u32, all on a scalar bool); for those kinds the generator must not
// use the rename.
namespace operand {
inline constexpr std::uint8_t kF32 = 1u << 0;
inline constexpr std::uint8_t kI32 = 1u << 1;
inline constexpr std::uint8_t kU32 = 1u << 2;
// vecN<bool> only; a scalar bool is not accepted.
inline constexpr std::uint8_t kBoolVector = 1u << 3;
}  // namespace operand

struct BuiltinName {
  InlineName wgsl;
  InlineName glsl;
  std::uint8_t operands = 0;  // operand:: bits
};

// The GLSL spelling of a WGSL type (e.g. "vec3<f32>" or "vec3f" -> "vec3"),
// or nothing for a type with no direct GLSL name. Spellings are matched
// exactly, as the front end writes them: no blanks inside the brackets.
std::optional<std::string_view> glsl_type_name(std::string_view wgsl_type);

// The entry of a WGSL built-in function, or null when it is not a direct
// rename (or not a built-in).
const BuiltinName* find_builtin(std::string_view wgsl_function);

// The GLSL name of a WGSL built-in function, or nothing; see find_builtin.
std::optional<std::string_view> glsl_builtin_name(
    std::string_view wgsl_function);

// The whole tables, sorted by WGSL name.
std::span<const TypeName> type_names();
std::span<const BuiltinName> builtin_names();

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_WGSL_TO_GLSL_H_
