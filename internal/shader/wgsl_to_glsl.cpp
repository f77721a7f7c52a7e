#include "shader/wgsl_to_glsl.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace shader {
namespace {

using operand::kBoolVector;
using operand::kF32;
using operand::kI32;
using operand::kU32;

// WGSL matCxR and GLSL matCxR both have C columns of R rows; the square
// ones get GLSL's short names. Memory layout is the generator's business:
// std140 pads the columns of a matCx2, WGSL's uniform layout does not.
// Absent: f16 and its vectors (GLSL ES has no 16-bit float type, only
// precision qualifiers), atomic<T>, arrays, pointers, samplers and textures
// (a WGSL texture and sampler pair becomes one GLSL sampler).
constexpr TypeName kTypes[] = {
    {"bool", "bool"},        {"f32", "float"},
    {"i32", "int"},          {"mat2x2<f32>", "mat2"},
    {"mat2x2f", "mat2"},     {"mat2x3<f32>", "mat2x3"},
    {"mat2x3f", "mat2x3"},   {"mat2x4<f32>", "mat2x4"},
    {"mat2x4f", "mat2x4"},   {"mat3x2<f32>", "mat3x2"},
    {"mat3x2f", "mat3x2"},   {"mat3x3<f32>", "mat3"},
    {"mat3x3f", "mat3"},     {"mat3x4<f32>", "mat3x4"},
    {"mat3x4f", "mat3x4"},   {"mat4x2<f32>", "mat4x2"},
    {"mat4x2f", "mat4x2"},   {"mat4x3<f32>", "mat4x3"},
    {"mat4x3f", "mat4x3"},   {"mat4x4<f32>", "mat4"},
    {"mat4x4f", "mat4"},     {"u32", "uint"},
    {"vec2<bool>", "bvec2"}, {"vec2<f32>", "vec2"},
    {"vec2<i32>", "ivec2"},  {"vec2<u32>", "uvec2"},
    {"vec2f", "vec2"},       {"vec2i", "ivec2"},
    {"vec2u", "uvec2"},      {"vec3<bool>", "bvec3"},
    {"vec3<f32>", "vec3"},   {"vec3<i32>", "ivec3"},
    {"vec3<u32>", "uvec3"},  {"vec3f", "vec3"},
    {"vec3i", "ivec3"},      {"vec3u", "uvec3"},
    {"vec4<bool>", "bvec4"}, {"vec4<f32>", "vec4"},
    {"vec4<i32>", "ivec4"},  {"vec4<u32>", "uvec4"},
    {"vec4f", "vec4"},       {"vec4i", "ivec4"},
    {"vec4u", "uvec4"},
};

// GLSL ES 3.10 functions with WGSL's meaning and argument order, for the
// operand kinds given. Note the renames that keep the meaning: round is
// roundEven because WGSL rounds halfway cases to even, atan2 is the
// two-argument atan.
//
// Absent, because the generator must do more than rename:
//   select         select(f, t, c) is a conditional; GLSL's mix(x, y, bvec)
//                  takes no scalar condition for vector operands.
//   arrayLength    a method on the runtime-sized array: buf.data.length().
//   saturate       clamp(x, 0.0, 1.0).
//   fma            GLSL ES 3.20 and later only.
//   frexp, modf    return a structure where GLSL uses an out parameter.
//   countOneBits, firstLeadingBit, firstTrailingBit
//                  bitCount, findMSB and findLSB return int for uint operands.
//   extractBits, insertBits
//                  WGSL clamps offset and count; bitfieldExtract and
//                  bitfieldInsert leave those cases undefined and take int.
//   countLeadingZeros, countTrailingZeros, quantizeToF16, dot4I8Packed,
//   dot4U8Packed   no GLSL ES built-in.
//   dpdxCoarse, dpdxFine, dpdyCoarse, dpdyFine, fwidthCoarse, fwidthFine
//                  GLSL ES has no coarse or fine derivatives.
//   bitcast        one WGSL template, several GLSL functions by type.
//   texture, atomic and barrier built-ins
//                  different operands or a sequence of GLSL statements.
constexpr BuiltinName kBuiltins[] = {
    {"abs", "abs", kF32 | kI32},
    {"acos", "acos", kF32},
    {"acosh", "acosh", kF32},
    {"all", "all", kBoolVector},
    {"any", "any", kBoolVector},
    {"asin", "asin", kF32},
    {"asinh", "asinh", kF32},
    {"atan", "atan", kF32},
    {"atan2", "atan", kF32},
    {"atanh", "atanh", kF32},
    {"ceil", "ceil", kF32},
    {"clamp", "clamp", kF32 | kI32 | kU32},
    {"cos", "cos", kF32},
    {"cosh", "cosh", kF32},
    {"cross", "cross", kF32},
    {"degrees", "degrees", kF32},
    {"determinant", "determinant", kF32},
    {"distance", "distance", kF32},
    {"dot", "dot", kF32},
    {"dpdx", "dFdx", kF32},
    {"dpdy", "dFdy", kF32},
    {"exp", "exp", kF32},
    {"exp2", "exp2", kF32},
    {"faceForward", "faceforward", kF32},
    {"floor", "floor", kF32},
    {"fract", "fract", kF32},
    {"fwidth", "fwidth", kF32},
    {"inverseSqrt", "inversesqrt", kF32},
    {"ldexp", "ldexp", kF32},
    {"length", "length", kF32},
    {"log", "log", kF32},
    {"log2", "log2", kF32},
    {"max", "max", kF32 | kI32 | kU32},
    {"min", "min", kF32 | kI32 | kU32},
    {"mix", "mix", kF32},
    {"normalize", "normalize", kF32},
    {"pack2x16float", "packHalf2x16", kF32},
    {"pack2x16snorm", "packSnorm2x16", kF32},
    {"pack2x16unorm", "packUnorm2x16", kF32},
    {"pack4x8snorm", "packSnorm4x8", kF32},
    {"pack4x8unorm", "packUnorm4x8", kF32},
    {"pow", "pow", kF32},
    {"radians", "radians", kF32},
    {"reflect", "reflect", kF32},
    {"refract", "refract", kF32},
    {"reverseBits", "bitfieldReverse", kI32 | kU32},
    {"round", "roundEven", kF32},
    {"sign", "sign", kF32 | kI32},
    {"sin", "sin", kF32},
    {"sinh", "sinh", kF32},
    {"smoothstep", "smoothstep", kF32},
    {"sqrt", "sqrt", kF32},
    {"step", "step", kF32},
    {"tan", "tan", kF32},
    {"tanh", "tanh", kF32},
    {"transpose", "transpose", kF32},
    {"trunc", "trunc", kF32},
    {"unpack2x16float", "unpackHalf2x16", kU32},
    {"unpack2x16snorm", "unpackSnorm2x16", kU32},
    {"unpack2x16unorm", "unpackUnorm2x16", kU32},
    {"unpack4x8snorm", "unpackSnorm4x8", kU32},
    {"unpack4x8unorm", "unpackUnorm4x8", kU32},
};

template <typename Entry, std::size_t N>
constexpr bool strictly_sorted_by_wgsl(const Entry (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(table[i - 1].wgsl.view() < table[i].wgsl.view())) return false;
  }
  return true;
}

constexpr bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

template <typename Entry, std::size_t N>
constexpr bool glsl_names_are_identifiers(const Entry (&table)[N]) {
  for (const Entry& e : table) {
    if (!is_identifier(e.glsl)) return false;
  }
  return true;
}

constexpr bool every_builtin_has_operands() {
  for (const BuiltinName& b : kBuiltins) {
    if (b.operands == 0) return false;
  }
  return true;
}

// Lookups search by halves, and a duplicate would hide one of two meanings.
static_assert(strictly_sorted_by_wgsl(kTypes),
              "kTypes: sort by WGSL, no twins");
static_assert(strictly_sorted_by_wgsl(kBuiltins),
              "kBuiltins: sort by WGSL, no twins");
static_assert(glsl_names_are_identifiers(kTypes));
static_assert(glsl_names_are_identifiers(kBuiltins));
static_assert(every_builtin_has_operands());

template <typename Entry, std::size_t N>
const Entry* find(const Entry (&table)[N], std::string_view wgsl) {
  const Entry* it =
      std::ranges::lower_bound(table, wgsl, std::ranges::less{},
                               [](const Entry& e) { return e.wgsl.view(); });
  if (it == std::end(table) || it->wgsl.view() != wgsl) return nullptr;
  return it;
}

}  // namespace

std::optional<std::string_view> glsl_type_name(std::string_view wgsl_type) {
  if (const TypeName* entry = find(kTypes, wgsl_type)) {
    return entry->glsl.view();
  }
  return std::nullopt;
}

const BuiltinName* find_builtin(std::string_view wgsl_function) {
  return find(kBuiltins, wgsl_function);
}

std::optional<std::string_view> glsl_builtin_name(
    std::string_view wgsl_function) {
  if (const BuiltinName* entry = find_builtin(wgsl_function)) {
    return entry->glsl.view();
  }
  return std::nullopt;
}

std::span<const TypeName> type_names() { return kTypes; }
std::span<const BuiltinName> builtin_names() { return kBuiltins; }

}  // namespace shader
