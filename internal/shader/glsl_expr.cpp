// GLSL for names, types, constants and expressions.
#include <cstdio>

#include "shader/glsl_generator.h"
#include "shader/text_format.h"

namespace shader::glsl {
namespace {

// Turns typed expression trees into GLSL text, appended to the Text the caller passes. expr() is
// the recursive centre: it picks a writer by node kind, and the writers for operators, indexing,
// conversions and constructors call back into it for their operands. Where plain GLSL would not
// give WGSL's result, they write a call to an h_ function and tell use() which helper and type it
// needs. Names are a letter, an index and the filtered source name; those of locals and parameters
// are looked up through current_function_, which must be set before a body is written.
std::string_view vector_prefix(TypeId scalar) {
  switch (scalar) {
    case kBoolType:
      return "bvec";
    case kI32Type:
      return "ivec";
    case kU32Type:
      return "uvec";
    default:
      return "vec";
  }
}

// GLSL's < and its relatives take scalars only, and == on two vectors gives a single bool, so
// vectors are compared per component with these functions, which return a bvec. The default serves
// kGreaterEqual; callers must pass one of the six comparisons.
std::string_view comparison_function(BinaryOp op) {
  switch (op) {
    case BinaryOp::kEqual:
      return "equal";
    case BinaryOp::kNotEqual:
      return "notEqual";
    case BinaryOp::kLess:
      return "lessThan";
    case BinaryOp::kLessEqual:
      return "lessThanEqual";
    case BinaryOp::kGreater:
      return "greaterThan";
    default:
      return "greaterThanEqual";
  }
}

std::string_view operator_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd:
      return " + ";
    case BinaryOp::kSubtract:
      return " - ";
    case BinaryOp::kMultiply:
      return " * ";
    case BinaryOp::kDivide:
      return " / ";
    case BinaryOp::kRemainder:
      return " % ";
    case BinaryOp::kAnd:
      return " & ";
    case BinaryOp::kOr:
      return " | ";
    case BinaryOp::kXor:
      return " ^ ";
    case BinaryOp::kShiftLeft:
      return " << ";
    case BinaryOp::kShiftRight:
      return " >> ";
    case BinaryOp::kEqual:
      return " == ";
    case BinaryOp::kNotEqual:
      return " != ";
    case BinaryOp::kLess:
      return " < ";
    case BinaryOp::kLessEqual:
      return " <= ";
    case BinaryOp::kGreater:
      return " > ";
    case BinaryOp::kGreaterEqual:
      return " >= ";
    case BinaryOp::kLogicalAnd:
      return " && ";
    case BinaryOp::kLogicalOr:
      return " || ";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a text; only a
  // value outside the cases gets here.
  return " ? ";
}

}  // namespace

// Keeps ASCII letters, digits and single underscores, because GLSL reserves names containing two
// underscores in a row. After the prefix "g3_", "_a__b" becomes "a_b". Distinct names can come out
// equal, or even empty, so uniqueness rests on the index in the prefix.
void Generator::sanitized(Text& out, std::string_view name) {
  bool after_underscore = true;  // every prefix ends in '_'
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9');
    if (alnum) {
      out << c;
      after_underscore = false;
    } else if (c == '_' && !after_underscore) {
      out << c;
      after_underscore = true;
    }
  }
}

// The prefix also keeps a WGSL name that is a GLSL keyword legal: global 3 called "sampler" is
// written g3_sampler.
void Generator::global_name(Text& out, std::uint32_t index) {
  out << 'g';
  out.unsigned_number(index) << '_';
  sanitized(out, module_.globals[index].name);
}

// Local indices restart in each function, so this gives the right name only while
// current_function_ is the function that owns the local; function() sets it.
void Generator::local_name(Text& out, std::uint32_t index) {
  out << 'l';
  out.unsigned_number(index) << '_';
  sanitized(out, module_.functions[current_function_].locals[index].name);
}

void Generator::param_name(Text& out, std::uint32_t index) {
  out << 'p';
  out.unsigned_number(index) << '_';
  sanitized(out, module_.functions[current_function_].params[index].name);
}

void Generator::function_name(Text& out, std::uint32_t index) {
  out << 'f';
  out.unsigned_number(index) << '_';
  sanitized(out, module_.functions[index].name);
}

void Generator::struct_name(Text& out, TypeId t) {
  out << 'S';
  out.unsigned_number(t) << '_';
  sanitized(out, type(t).name);
}

// The index is the member's position in structure s, so declaration and access agree only if both
// pass the same structure type.
void Generator::member_name(Text& out, TypeId s, std::uint32_t member) {
  out << 'm';
  out.unsigned_number(member) << '_';
  sanitized(out, type(s).members[member].name);
}

// Whatever is not one of the three listed ids comes out as float, so callers strip arrays, vectors
// and atomics first.
void Generator::scalar_type_name(Text& out, TypeId t) {
  switch (t) {
    case kBoolType:
      out << "bool";
      break;
    case kI32Type:
      out << "int";
      break;
    case kU32Type:
      out << "uint";
      break;
    default:
      out << "float";
      break;
  }
}

// Arrays are written with their sizes after the element type, outermost
// first: array<array<f32, 2>, 3> is float[3][2].
void Generator::type_name(Text& out, TypeId t) {
  // Strips every array level, sized or not, since GLSL wants the innermost element type in front
  // of the brackets.
  TypeId base = t;
  while (type(base).kind == TypeKind::kArray ||
         type(base).kind == TypeKind::kRuntimeArray) {
    base = type(base).element;
  }
  const Type& b = type(base);
  switch (b.kind) {
    case TypeKind::kVector:
      out << vector_prefix(b.element);
      out.unsigned_number(b.width);
      break;
    case TypeKind::kStruct:
      struct_name(out, base);
      break;
    // GLSL has no atomic type; its atomic functions work on plain int and uint variables.
    case TypeKind::kAtomic:
      scalar_type_name(out, b.element);
      break;
    case TypeKind::kVoid:
      out << "void";
      break;
    default:
      scalar_type_name(out, base);
      break;
  }
  // Starts again from t so that the outermost count comes first. A runtime-sized array ends the
  // walk at once and gets no brackets, which is why buffer_block() passes its element type and
  // writes the [] itself.
  for (TypeId a = t; type(a).kind == TypeKind::kArray; a = type(a).element) {
    out << '[';
    out.unsigned_number(type(a).count) << ']';
  }
}

void Generator::scalar_constant(Text& out, const Constant& c) {
  switch (c.type) {
    case kBoolType:
      out << (c.i != 0 ? "true" : "false");
      return;
    case kI32Type:
      // GLSL reads a minus sign as an operator on the literal after it, and 2147483648 does not
      // fit an int, so the smallest i32 is built from two values that do.
      if (c.i == -2147483647ll - 1) {
        out << "(-2147483647 - 1)";
      } else if (c.i < 0) {
        // The parentheses keep a preceding minus apart: negating -1 gives (-(-1)), where (--1)
        // would be a decrement.
        out << '(';
        out.number(c.i) << ')';
      } else {
        out.number(c.i);
      }
      return;
    case kU32Type:
      out.number(c.i) << 'u';
      return;
    default:
      break;
  }
  char text[40];
  // Nine significant digits are enough to read back the same 32-bit float.
  int n = format_to(text, sizeof text, "%.9g", c.f);
  // Leaves room for the ".0" appended below. A failed or overlong format sets n to 0, and the text
  // then becomes ".0", a valid zero.
  if (n < 0 || n >= static_cast<int>(sizeof text) - 3) n = 0;
  bool plain = true;
  for (int i = 0; i < n; ++i) {
    if (text[i] == ',') text[i] = '.';  // a locale's decimal comma
    if (text[i] == '.' || text[i] == 'e') plain = false;
  }
  // Without a point or an exponent GLSL would read an integer literal: 1 becomes 1.0, while 1e+10
  // stays as it is.
  if (plain) {
    text[n++] = '.';
    text[n++] = '0';
  }
  const bool negative = n > 0 && text[0] == '-';
  if (negative) out << '(';
  out << std::string_view(text, static_cast<std::size_t>(n));
  if (negative) out << ')';
}

// Composites become constructor calls whose arguments recurse down to scalars, so an array of two
// f32 is written float[2](1.0, 0.5).
void Generator::constant(Text& out, const Constant& c) {
  const Type& t = type(c.type);
  switch (t.kind) {
    case TypeKind::kVector:
    case TypeKind::kArray:
      type_name(out, c.type);
      break;
    case TypeKind::kStruct:
      struct_name(out, c.type);
      break;
    default:
      scalar_constant(out, c);
      return;
  }
  out << '(';
  for (std::size_t i = 0; i < c.elements.size(); ++i) {
    if (i != 0) out << ", ";
    constant(out, c.elements[i]);
  }
  out << ')';
}

void Generator::zero_value(Text& out, TypeId t) {
  const Type& ty = type(t);
  switch (ty.kind) {
    case TypeKind::kVector:
      type_name(out, t);
      out << '(';
      // One scalar argument fills all components of a GLSL vector: vec3(0.0).
      zero_value(out, ty.element);
      out << ')';
      return;
    case TypeKind::kArray:
    case TypeKind::kStruct:
      // The type's id is part of the helper's name because GLSL cannot overload functions that
      // differ only in their return type.
      use(Helper::kZero, t);
      out << "h_zero_";
      out.unsigned_number(t) << "()";
      return;
    case TypeKind::kAtomic:
      zero_value(out, ty.element);
      return;
    case TypeKind::kBool:
      out << "false";
      return;
    case TypeKind::kI32:
      out << '0';
      return;
    case TypeKind::kU32:
      out << "0u";
      return;
    default:
      out << "0.0";
      return;
  }
}

// GLSL allows an unsized array only as the last member of a buffer block, not inside a structure,
// so such a structure's members become the block's own. buffer_block() and expr() both ask here
// and must agree, or accesses would name members that do not exist.
bool Generator::global_flattened(const GlobalVar& g) const {
  return type(g.type).kind == TypeKind::kStruct &&
         (type(g.type).flags & type_flag::kRuntimeSized) != 0;
}

// A non-null expression wins; text is used only when e is null.
void Generator::operand(Text& out, const Expr* e, std::string_view text) {
  if (e != nullptr) {
    expr(out, e);
  } else {
    out << text;
  }
}

void Generator::expr(Text& out, const Expr* e) {
  // A hoisted expression is replaced by its name before its kind is looked at, so this works at
  // any depth of the tree and the operands below it are not written again. An empty name means the
  // node is not hoisted.
  if (hoisted_.size() != 0) {
    const std::string_view name = hoisted_name(e);
    if (!name.empty()) {
      out << name;
      return;
    }
  }
  switch (e->kind) {
    case ExprKind::kConstant:
      constant(out, *e->constant);
      return;
    case ExprKind::kOverride:
      // Overrides were resolved before generation started, so they are written as literals like
      // any constant.
      constant(out, overrides_[e->index]);
      return;
    case ExprKind::kParam:
      param_name(out, e->index);
      return;
    case ExprKind::kLocal:
      local_name(out, e->index);
      return;
    case ExprKind::kGlobal: {
      const GlobalVar& g = module_.globals[e->index];
      global_name(out, e->index);
      const bool buffer = g.space == AddressSpace::kStorage ||
                          g.space == AddressSpace::kUniform;
      // An ordinary buffer block holds its variable as the single member v, as in g0_data.v. For a
      // flattened one the suffix is left out, so that a member access reaches the block's member
      // directly: g0_data.m1_items.
      if (buffer && !global_flattened(g)) out << ".v";
      return;
    }
    case ExprKind::kLoad:
    case ExprKind::kAddressOf:
    case ExprKind::kDeref:
      // References are GLSL lvalues and pointers are inout parameters:
      // all three are the same text.
      expr(out, e->operands[0]);
      return;
    case ExprKind::kUnary: {
      const auto op = static_cast<UnaryOp>(e->op);
      // Matters only for logical not: GLSL's ! takes a single bool, while - and ~ work on vectors
      // too. Each of the four openings holds one parenthesis, closed after the operand.
      const bool vector = type(e->type).kind == TypeKind::kVector;
      out << (op == UnaryOp::kNegate       ? "(-"
              : op == UnaryOp::kComplement ? "(~"
              : vector                     ? "not("
                                           : "(!");
      expr(out, e->operands[0]);
      out << ')';
      return;
    }
    case ExprKind::kBinary:
      binary(out, e);
      return;
    case ExprKind::kIndex:
      index(out, e);
      return;
    case ExprKind::kMember:
      expr(out, e->operands[0]);
      out << '.';
      member_name(out, e->operands[0]->type, e->index);
      return;
    case ExprKind::kSwizzle:
      expr(out, e->operands[0]);
      out << '.';
      for (std::uint32_t i = 0; i < e->swizzle_count; ++i) {
        // Two bits per component, the first in the lowest: a swizzle of 6 with a count of 2 gives
        // 6 & 3 = 2, z, then (6 >> 2) & 3 = 1, y, so ".zy".
        out << "xyzw"[(e->swizzle >> (2 * i)) & 3u];
      }
      return;
    case ExprKind::kCall:
      function_name(out, e->index);
      out << '(';
      call_args(out, e->operands, 0);
      out << ')';
      return;
    case ExprKind::kBuiltin:
      builtin(out, e);
      return;
    case ExprKind::kConstruct:
      construct(out, e);
      return;
    case ExprKind::kSplat:
      type_name(out, e->type);
      out << '(';
      expr(out, e->operands[0]);
      out << ')';
      return;
    case ExprKind::kConvert:
      convert(out, e);
      return;
    case ExprKind::kBitcast:
      bitcast(out, e);
      return;
  }
}

void Generator::call_args(Text& out, std::span<const Expr* const> args,
                          std::size_t first) {
  for (std::size_t i = first; i < args.size(); ++i) {
    if (i != first) out << ", ";
    expr(out, args[i]);
  }
}

void Generator::binary(Text& out, const Expr* e) {
  // The type passed is the left operand's, not the result's: a comparison of two vec3<f32> has a
  // bool vector as its own type, which would hide that the operands are floats.
  binary_parts(out, static_cast<BinaryOp>(e->op), e->operands[0]->type,
               e->operands[0], e->operands[1], {}, {});
}

// One binary operation with WGSL's meaning; the operands are expressions,
// or text when a helper applies the operation to its parameters.
void Generator::binary_parts(Text& out, BinaryOp op, TypeId operand_type,
                             const Expr* a, const Expr* b,
                             std::string_view a_text, std::string_view b_text) {
  const Type& t = type(operand_type);
  const bool vector = t.kind == TypeKind::kVector;
  const TypeId scalar = vector ? t.element : operand_type;
  const bool integer = scalar == kI32Type || scalar == kU32Type;
  const auto call = [&](std::string_view name) {
    out << name << '(';
    operand(out, a, a_text);
    out << ", ";
    operand(out, b, b_text);
    out << ')';
  };
  switch (op) {
    case BinaryOp::kDivide:
      // GLSL leaves integer division by zero undefined while WGSL defines its result, hence the
      // helper. Floats leave the switch for the plain infix form at the end.
      if (!integer) break;
      use(Helper::kDiv, operand_type);
      return call("h_div");
    case BinaryOp::kRemainder:
      // GLSL's % takes no floats, and its mod() rounds down where WGSL truncates: -1.5 % 1.0 is
      // -0.5 in WGSL, but mod(-1.5, 1.0) is 0.5.
      use(integer ? Helper::kRem : Helper::kFmod, operand_type);
      return call(integer ? "h_rem" : "h_fmod");
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      // WGSL takes the shift count modulo the bit width.
      out << '(';
      operand(out, a, a_text);
      out << operator_text(op) << '(';
      // A count of 33 shifts by 33 & 31 = 1. The mask is unsigned because WGSL shift counts are
      // u32 and GLSL's & needs both sides of the same signedness.
      operand(out, b, b_text);
      out << " & 31u))";
      return;
    case BinaryOp::kEqual:
    case BinaryOp::kNotEqual:
    case BinaryOp::kLess:
    case BinaryOp::kLessEqual:
    case BinaryOp::kGreater:
    case BinaryOp::kGreaterEqual:
      if (vector) return call(comparison_function(op));
      break;
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
      // GLSL's & and | take integers only, so bools pass through uint as 0 or 1: true & false
      // becomes bool(uint(true) & uint(false)), which is bool(0u), false. Integer operands go on
      // to the infix form.
      if (scalar == kBoolType) {
        // Both sides are evaluated, unlike && and ||:
        // bvecN(uvecN(a) & uvecN(b)).
        const auto shaped = [&](std::string_view vec, std::string_view one) {
          if (vector) {
            out << vec;
            out.unsigned_number(t.width);
          } else {
            out << one;
          }
        };
        shaped("bvec", "bool");
        out << '(';
        shaped("uvec", "uint");
        out << '(';
        operand(out, a, a_text);
        out << ')' << operator_text(op);
        shaped("uvec", "uint");
        out << '(';
        operand(out, b, b_text);
        out << "))";
        return;
      }
      break;
    default:
      break;
  }
  // Each infix result is parenthesized, so nesting follows the tree and no operator precedence has
  // to be considered: ((a + b) * c).
  out << '(';
  operand(out, a, a_text);
  out << operator_text(op);
  operand(out, b, b_text);
  out << ')';
}

void Generator::runtime_array_length(Text& out, const Expr* array) {
  // length() returns an int in GLSL; the cast matches the unsigned arithmetic index() does with
  // it.
  out << "uint(";
  expr(out, array);
  out << ".length())";
}

// Indices WGSL cannot check at shader creation are clamped into the array,
// which WGSL allows for an out-of-bounds access: a negative i32 to the first
// element, anything past the end to the last, as the software backend's
// interpreter does, so that every backend reads the same element.
void Generator::index(Text& out, const Expr* e) {
  const Expr* base = e->operands[0];
  const Expr* i = e->operands[1];
  expr(out, base);
  out << '[';
  const Type& bt = type(base->type);
  // Constant indices into vectors and sized arrays need no clamp, since the size is known at
  // shader creation. A runtime-sized array has its length only at run time, so even a constant
  // index is clamped there.
  if (i->kind == ExprKind::kConstant && bt.kind != TypeKind::kRuntimeArray) {
    out.number(i->constant->i) << ']';
    return;
  }
  out << "min(";
  if (i->type == kU32Type) {
    expr(out, i);
  } else {
    // max() must come before the cast: for -3 it gives 0 and so the first element, while uint(-3)
    // would be a huge number and select the last. With four elements, an index of 9 becomes
    // min(9u, 3u) = 3.
    out << "uint(max(";
    expr(out, i);
    out << ", 0))";
  }
  out << ", ";
  if (bt.kind == TypeKind::kRuntimeArray) {
    runtime_array_length(out, base);
    out << " - 1u";
  } else {
    out.unsigned_number(bt.kind == TypeKind::kVector ? bt.width - 1u
                                                     : bt.count - 1u)
        << 'u';
  }
  out << ")]";
}

void Generator::convert(Text& out, const Expr* e) {
  const Expr* x = e->operands[0];
  const TypeId to = e->type;
  const Type& tt = type(to);
  const TypeId to_scalar = tt.kind == TypeKind::kVector ? tt.element : to;
  const Type& ft = type(x->type);
  const TypeId from_scalar =
      ft.kind == TypeKind::kVector ? ft.element : x->type;
  if (from_scalar == kF32Type &&
      (to_scalar == kI32Type || to_scalar == kU32Type)) {
    // GLSL leaves a NaN or an out-of-range value undefined here; a helper
    // evaluates the operand once and gives WGSL's saturated result.
    const bool to_signed = to_scalar == kI32Type;
    // All widths share one helper name, and GLSL picks the overload by parameter type, so the
    // helper is requested for the operand's full type, vector included.
    use(to_signed ? Helper::kF32ToI32 : Helper::kF32ToU32, x->type);
    out << (to_signed ? "h_f2i(" : "h_f2u(");
    expr(out, x);
    out << ')';
    return;
  }
  if (from_scalar == kI32Type && to_scalar == kF32Type) {
    use(Helper::kI32ToF32, x->type);
    out << "h_i2f(";
    expr(out, x);
    out << ')';
    return;
  }
  // The remaining conversions are plain GLSL constructors, which work per component on vectors:
  // bools become 0 or 1, and i32 and u32 keep their bits.
  type_name(out, to);
  out << '(';
  expr(out, x);
  out << ')';
}

void Generator::bitcast(Text& out, const Expr* e) {
  const Expr* x = e->operands[0];
  const Type& tt = type(e->type);
  // The bit functions are overloaded for vectors, so the scalar types alone choose the name.
  const TypeId to = tt.kind == TypeKind::kVector ? tt.element : e->type;
  const Type& ft = type(x->type);
  const TypeId from = ft.kind == TypeKind::kVector ? ft.element : x->type;
  if (from == kF32Type) {
    out << (to == kU32Type ? "floatBitsToUint(" : "floatBitsToInt(");
  } else if (to == kF32Type) {
    out << (from == kU32Type ? "uintBitsToFloat(" : "intBitsToFloat(");
  } else {
    // Between i32 and u32 the constructor already keeps the bit pattern: uint(-1) is 4294967295.
    type_name(out, e->type);
    out << '(';
  }
  expr(out, x);
  out << ')';
}

void Generator::construct(Text& out, const Expr* e) {
  // WGSL's T() means the zero value, and GLSL has no constructor without arguments.
  if (e->operands.empty()) {
    zero_value(out, e->type);
    return;
  }
  if (type(e->type).kind == TypeKind::kStruct) {
    struct_name(out, e->type);
  } else {
    type_name(out, e->type);
  }
  out << '(';
  call_args(out, e->operands, 0);
  out << ')';
}

// Tells whether evaluating e has no effect of its own: function calls and the built-ins from
// kAtomicLoad to kStorageBarrier rule it out, at any depth. The test relies on the order of
// BuiltinFn, so a new built-in with effects belongs inside that range. Loads count as pure,
// although a later write may change what they give.
bool Generator::pure(const Expr* e) const {
  if (e->kind == ExprKind::kCall) return false;
  if (e->kind == ExprKind::kBuiltin &&
      static_cast<BuiltinFn>(e->op) >= BuiltinFn::kAtomicLoad &&
      static_cast<BuiltinFn>(e->op) <= BuiltinFn::kStorageBarrier) {
    return false;
  }
  for (const Expr* o : e->operands) {
    if (!pure(o)) return false;
  }
  return true;
}

}  // namespace shader::glsl
