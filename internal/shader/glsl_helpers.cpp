// Helper functions that give generated GLSL WGSL's semantics, written only
// when used, once per GLSL type.
#include "shader/glsl_generator.h"
#include "shader/text.h"

namespace shader::glsl {
namespace {

// A component's letter; a table of strings would cost relocations.
char component(std::uint32_t i) { return "xyzw"[i & 3u]; }

// Elements of a zero constructor on one line of the GLSL.
constexpr std::uint64_t kZerosPerLine = 16;

}  // namespace

void Generator::use(Helper h, TypeId t, std::uint8_t op) {
  for (const HelperUse& u : used_.view()) {
    if (u.helper == h && u.type == t && u.op == op) return;
  }
  if (!used_.push({h, op, t})) fail({0, 0}, "out of memory");
}

// Division and remainder: x / 0 is x and x % 0 is 0, and the one
// overflowing case, MIN / -1, gives MIN (remainder 0). GLSL leaves all of
// these undefined, and its % is undefined for negative operands, so the
// remainder is computed from the quotient.
void Generator::div_rem_helper(Text& out, const HelperUse& h) {
  const bool div = h.helper == Helper::kDiv;
  const std::string_view name = div ? "h_div" : "h_rem";
  const Type& t = type(h.type);
  type_name(out, h.type);
  out << ' ' << name << '(';
  type_name(out, h.type);
  out << " a, ";
  type_name(out, h.type);
  out << " b) {\n  return ";
  if (t.kind == TypeKind::kVector) {
    use(h.helper, t.element);
    type_name(out, h.type);
    out << '(';
    for (std::uint32_t i = 0; i < t.width; ++i) {
      if (i != 0) out << ", ";
      out << name << "(a." << component(i) << ", b." << component(i) << ')';
    }
    out << ')';
  } else if (h.type == kU32Type) {
    out << (div ? "b == 0u ? a : a / b" : "b == 0u ? 0u : a % b");
  } else {
    out << "(b == 0 || (a == (-2147483647 - 1) && b == -1)) ? "
        << (div ? "a : a / b" : "0 : a - b * (a / b)");
  }
  out << ";\n}\n";
}

// An array's zero is one constructor of its elements' zeros, a structure's
// one of its members': no loop. Mesa's CPU drivers count every loop
// iteration of an invocation against one limit of 65,535, of which the
// loop budget leaves 535, and a zeroing loop runs wherever its array is
// declared or constructed, inside the user's loops too; the interpreter
// zeroes with no loop at all, so any loop here would either shorten the
// user's loops silently or have to be counted in the budget on every
// backend. An element that is itself an array or a structure is built
// once into `z`, so the text grows by a few bytes per element of each
// array type, not per scalar of the whole value (README.md: "Zero values").
void Generator::zero_helper(Text& out, TypeId t) {
  const Type& ty = type(t);
  type_name(out, t);
  out << " h_zero_";
  out.unsigned_number(t) << "() {\n";
  if (ty.kind == TypeKind::kStruct) {
    out << "  return ";
    struct_name(out, t);
    out << '(';
    for (std::size_t i = 0; i < ty.members.size(); ++i) {
      if (i != 0) out << ", ";
      zero_value(out, ty.members[i].type);
    }
    out << ");\n}\n";
    return;
  }
  const TypeKind element = type(ty.element).kind;
  const bool composite =
      element == TypeKind::kArray || element == TypeKind::kStruct;
  if (composite) {
    out << "  ";
    type_name(out, ty.element);
    out << " z = ";
    zero_value(out, ty.element);
    out << ";\n";
  }
  out << "  return ";
  type_name(out, t);
  out << '(';
  for (std::uint64_t i = 0; i < ty.count; ++i) {
    if (i != 0) out << (i % kZerosPerLine == 0 ? ",\n    " : ", ");
    if (composite) {
      out << 'z';
    } else {
      zero_value(out, ty.element);
    }
  }
  out << ");\n}\n";
}

// textureLoad clamps coordinates into the level, as WGSL allows for an
// out-of-bounds load. GLSL ES cannot ask how many levels a texture has, so
// there the level is only kept non-negative.
void Generator::texture_load_helper(Text& out) {
  out << (es()
              ? "vec4 h_texture_load(highp sampler2D t, ivec2 c, int level) {\n"
                "  int l = max(level, 0);\n"
              : "vec4 h_texture_load(texture2D t, ivec2 c, int level) {\n"
                "  int l = clamp(level, 0, textureQueryLevels(t) - 1);\n")
      << "  ivec2 last = textureSize(t, l) - ivec2(1);\n"
         "  return texelFetch(t, clamp(c, ivec2(0), last), l);\n}\n";
}

void Generator::assign_helper(Text& out, const HelperUse& h) {
  out << "void h_assign_";
  out.unsigned_number(h.op) << "(inout ";
  type_name(out, h.type);
  out << " t, ";
  type_name(out, h.type);
  out << " v) {\n  t = ";
  binary_parts(out, static_cast<BinaryOp>(h.op), h.type, nullptr, nullptr, "t",
               "v");
  out << ";\n}\n";
}

// f32 to i32 or u32 as WGSL converts: truncated, saturated at the largest
// f32 values the integer type holds, and NaN to 0, as the interpreter
// gives. GLSL leaves both a NaN and clamp() of a NaN undefined (the Mesa
// drivers give INT_MIN), so the NaN is selected away after the conversion.
// For u32 one comparison does both jobs: !(x > 0) holds for negatives,
// zeros and NaN.
void Generator::float_to_integer_helper(Text& out, const HelperUse& h) {
  const bool to_signed = h.helper == Helper::kF32ToI32;
  const Type& t = type(h.type);
  const bool vector = t.kind == TypeKind::kVector;
  const auto shaped = [&](std::string_view vec, std::string_view one) {
    out << (vector ? vec : one);
    if (vector) out.unsigned_number(t.width);
  };
  shaped(to_signed ? "ivec" : "uvec", to_signed ? "int" : "uint");
  out << (to_signed ? " h_f2i(" : " h_f2u(");
  type_name(out, h.type);
  out << " x) {\n  return ";
  if (to_signed) {
    const std::string_view clamped = "(clamp(x, -2147483648.0, 2147483520.0))";
    if (vector) {
      out << "mix(ivec";
      out.unsigned_number(t.width) << clamped << ", ivec";
      out.unsigned_number(t.width) << "(0), isnan(x))";
    } else {
      out << "isnan(x) ? 0 : int" << clamped;
    }
  } else if (vector) {
    out << "mix(uvec";
    out.unsigned_number(t.width) << "(0u), uvec";
    out.unsigned_number(t.width) << "(min(x, 4294967040.0)), greaterThan(x, ";
    type_name(out, h.type);
    out << "(0.0)))";
  } else {
    out << "x > 0.0 ? uint(min(x, 4294967040.0)) : 0u";
  }
  out << ";\n}\n";
}

// i32 to f32 with the integer 0 as +0.0. Mesa folds float(int(y)) into
// trunc(y), which keeps the sign of a y in (-1, -0], and it folds x + 0.0
// into x as well; a select on the integer operand is exact, so no float
// rewrite can undo it. u32 needs none: h_f2u converts only an x > 0.
void Generator::integer_to_float_helper(Text& out, TypeId t) {
  const Type& ty = type(t);
  if (ty.kind != TypeKind::kVector) {
    out << "float h_i2f(int i) {\n  return i == 0 ? 0.0 : float(i);\n}\n";
    return;
  }
  out << "vec";
  out.unsigned_number(ty.width) << " h_i2f(ivec";
  out.unsigned_number(ty.width) << " i) {\n  return mix(vec";
  out.unsigned_number(ty.width) << "(i), vec";
  out.unsigned_number(ty.width) << "(0.0), equal(i, ivec";
  out.unsigned_number(ty.width) << "(0)));\n}\n";
}

void Generator::helper(Text& out, const HelperUse& h) {
  const Type& t = type(h.type);
  switch (h.helper) {
    case Helper::kDiv:
    case Helper::kRem:
      div_rem_helper(out, h);
      return;
    case Helper::kFmod:
      // WGSL's float remainder truncates (GLSL's mod floors).
      type_name(out, h.type);
      out << " h_fmod(";
      type_name(out, h.type);
      out << " a, ";
      type_name(out, h.type);
      out << " b) {\n  return a - b * trunc(a / b);\n}\n";
      return;
    case Helper::kDot:
      scalar_type_name(out, t.element);
      out << " h_dot(";
      type_name(out, h.type);
      out << " a, ";
      type_name(out, h.type);
      out << " b) {\n  ";
      type_name(out, h.type);
      out << " p = a * b;\n  return p.x";
      for (std::uint32_t i = 1; i < t.width; ++i) {
        out << " + p." << component(i);
      }
      out << ";\n}\n";
      return;
    case Helper::kExtractBits:
    case Helper::kInsertBits: {
      // WGSL clamps offset and count to the bit width; GLSL leaves those
      // cases undefined.
      const bool extract = h.helper == Helper::kExtractBits;
      type_name(out, h.type);
      out << (extract ? " h_extract_bits(" : " h_insert_bits(");
      type_name(out, h.type);
      out << " e, ";
      if (!extract) {
        type_name(out, h.type);
        out << " newbits, ";
      }
      out << "uint offset, uint count) {\n"
             "  uint o = min(offset, 32u);\n"
             "  uint c = min(count, 32u - o);\n  return c == 0u ? ";
      if (extract) {
        type_name(out, h.type);
        out << "(0) : bitfieldExtract(e, int(o), int(c));\n}\n";
      } else {
        out << "e : bitfieldInsert(e, newbits, int(o), int(c));\n}\n";
      }
      return;
    }
    case Helper::kCompareExchange: {
      const TypeId scalar = t.members[0].type;
      struct_name(out, h.type);
      out << " h_compare_exchange_";
      out.unsigned_number(h.type) << '(';
      scalar_type_name(out, scalar);
      out << " old_value, ";
      scalar_type_name(out, scalar);
      out << " comparand) {\n  return ";
      struct_name(out, h.type);
      out << "(old_value, old_value == comparand);\n}\n";
      return;
    }
    case Helper::kZero:
      zero_helper(out, h.type);
      return;
    case Helper::kTextureLoad:
      texture_load_helper(out);
      return;
    case Helper::kAssign:
      assign_helper(out, h);
      return;
    case Helper::kF32ToI32:
    case Helper::kF32ToU32:
      float_to_integer_helper(out, h);
      return;
    case Helper::kI32ToF32:
      integer_to_float_helper(out, h.type);
      return;
  }
}

// Helpers call one another, so every one is declared before any is
// defined.
void Generator::helpers(Text& out) {
  Text definitions(arena_);
  for (std::size_t i = 0; i < used_.size(); ++i) {
    Text one(arena_);
    const HelperUse h = used_[i];  // helper() may add to used_
    helper(one, h);
    const std::string_view text = one.view();
    const std::size_t brace = text.find('{');
    out << slice(text, 0, brace == std::string_view::npos ? 0 : brace - 1)
        << ";\n";
    definitions << text;
  }
  out << definitions.view();
  if (!definitions.ok()) fail({0, 0}, "out of memory");
}

}  // namespace shader::glsl
