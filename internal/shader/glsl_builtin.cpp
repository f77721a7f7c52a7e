// GLSL for WGSL's built-in functions.
#include "shader/glsl_generator.h"

namespace shader::glsl {
namespace {

// Writes the GLSL text for calls to WGSL built-in functions. The entry point, builtin, looks up
// the function's lowering in builtin_info and hands bit, texture and atomic calls to their own
// methods; it writes array lengths and barriers itself and leaves the rest to math_builtin. The
// methods append to the caller's Text and write operands through expr or call_args, so nested
// calls come back through the generator. Where a plain GLSL call won't do, they wrap it in a
// conversion, rewrite it with operators, or ask for a helper function with use. Calls that can't
// be expressed end in fail.
TypeId scalar_of(std::span<const Type> types, TypeId t) {
  return types[t].kind == TypeKind::kVector ? types[t].element : t;
}

}  // namespace

// Returns false with nothing yet appended to out, so the caller can report the failure without a
// half-written call. Cases that break out of the switch fall through to the plain form,
// name(args). The first operand's type is read before the switch, so the call must have at least
// one operand.
bool Generator::math_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::string_view name = builtin_glsl_name(fn);
  const std::span<const Expr* const> args = e->operands;
  const TypeId arg_scalar = scalar_of(module_.types, args[0]->type);
  switch (builtin_info(fn).glsl_lowering) {
    case GlslLowering::kAbs:
      if (arg_scalar == kU32Type) {
        expr(out, args[0]);  // already non-negative
        return true;
      }
      break;
    // With low above high the outer min decides: clamp(5, 8, 3) becomes min(max(5, 8), 3), which
    // is 3, while GLSL's own clamp is undefined there.
    case GlslLowering::kClamp:
      // WGSL's clamp is min(max(e, low), high), defined for low > high.
      out << "min(max(";
      expr(out, args[0]);
      out << ", ";
      expr(out, args[1]);
      out << "), ";
      expr(out, args[2]);
      out << ')';
      return true;
    case GlslLowering::kSelect: {
      // mix(f, t, c) takes t where c holds, evaluating both.
      out << name << '(';
      call_args(out, args.first(2), 0);
      out << ", ";
      // GLSL's mix needs a boolean selector as wide as its values, but WGSL also accepts one bool
      // for whole vectors. For a vec3 result the condition becomes bvec3(c), hence the second
      // closing bracket below.
      const bool widen = type(args[2]->type).kind != TypeKind::kVector &&
                         type(e->type).kind == TypeKind::kVector;
      if (widen) {
        out << "bvec";
        out.unsigned_number(type(e->type).width) << '(';
      }
      expr(out, args[2]);
      out << (widen ? "))" : ")");
      return true;
    }
    case GlslLowering::kDot:
      // GLSL's dot takes floating-point vectors only, so integer operands go to a helper requested
      // for their type.
      if (arg_scalar != kF32Type) {
        use(Helper::kDot, args[0]->type);
        out << "h_dot(";
        call_args(out, args, 0);
        out << ')';
        return true;
      }
      break;
    case GlslLowering::kFma:
      // The brackets keep each operand whole: fma(a + b, c, d) becomes ((a + b) * (c) + (d)).
      if (es()) {
        // GLSL ES 3.10 has no fma.
        out << "((";
        expr(out, args[0]);
        out << ") * (";
        expr(out, args[1]);
        out << ") + (";
        expr(out, args[2]);
        out << "))";
        return true;
      }
      break;
    case GlslLowering::kReduce:
      // Reducing a scalar gives the scalar itself, so no call is written.
      if (type(args[0]->type).kind != TypeKind::kVector) {
        expr(out, args[0]);
        return true;
      }
      break;
    case GlslLowering::kDirect:
      break;
    default:
      return false;
  }
  if (name.empty()) return false;
  out << name << '(';
  call_args(out, args, 0);
  out << ')';
  return true;
}

// bitCount, findMSB and findLSB return int (or ivecN) for unsigned
// operands too; WGSL returns the operand's type.
void Generator::bit_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const GlslLowering lowering = builtin_info(fn).glsl_lowering;
  const TypeId t = e->type;
  if (lowering == GlslLowering::kExtractBits ||
      lowering == GlslLowering::kInsertBits) {
    use(lowering == GlslLowering::kExtractBits ? Helper::kExtractBits
                                               : Helper::kInsertBits,
        t);
    out << builtin_glsl_name(fn) << '(';
    call_args(out, e->operands, 0);
    out << ')';
    return;
  }
  // The cast also keeps the "not found" result right: findMSB(0u) is the int -1, and uint(-1) is
  // 0xffffffff, which is what WGSL's firstLeadingBit(0u) returns.
  const bool unsigned_result = scalar_of(module_.types, t) == kU32Type;
  if (unsigned_result) {
    type_name(out, t);
    out << '(';
  }
  out << builtin_glsl_name(fn) << '(';
  expr(out, e->operands[0]);
  out << (unsigned_result ? "))" : ")");
}

void Generator::atomic_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::string_view name = builtin_glsl_name(fn);
  const std::span<const Expr* const> args = e->operands;
  const Type& pointer = type(args[0]->type);
  // The pointer leads to an atomic type, whose element is the integer type; the zero literal must
  // match it.
  const bool is_unsigned = type(pointer.element).element == kU32Type;
  const std::string_view zero = is_unsigned ? "0u" : "0";
  switch (builtin_info(fn).glsl_lowering) {
    case GlslLowering::kAtomicLoad:
      // GLSL has no atomic load: an atomic OR with zero reads the value.
      out << name << '(';
      expr(out, args[0]);
      out << ", " << zero << ')';
      return;
    // Subtraction is an addition of the negated operand. For u32, 0u - (2u) wraps to 4294967294,
    // and adding that modulo 2^32 takes 2 away. The brackets keep an operand such as a - b
    // together.
    case GlslLowering::kAtomicSub:
      out << name << '(';
      expr(out, args[0]);
      out << ", " << zero << " - (";
      expr(out, args[1]);
      out << "))";
      return;
    case GlslLowering::kAtomicCompareExchange:
      // The comparand is written twice (to compare with the old value).
      if (!pure(args[1])) {
        fail(e->pos,
             "not supported: atomicCompareExchangeWeak with a "
             "comparand that calls a function");
        return;
      }
      // The result type's number is part of the helper's name, which keeps the i32 and u32
      // versions apart.
      use(Helper::kCompareExchange, e->type);
      out << "h_compare_exchange_";
      out.unsigned_number(e->type) << '(' << name << '(';
      call_args(out, args, 0);
      out << "), ";
      expr(out, args[1]);
      out << ')';
      return;
    default:
      out << name << '(';
      call_args(out, args, 0);
      out << ')';
      return;
  }
}

void Generator::texture_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::span<const Expr* const> args = e->operands;
  const bool storage = type(args[0]->type).kind == TypeKind::kStorageTexture2d;
  switch (builtin_info(fn).glsl_lowering) {
    case GlslLowering::kTextureLoad:
      use(Helper::kTextureLoad, args[0]->type);
      out << builtin_glsl_name(fn) << '(';
      expr(out, args[0]);
      out << ", ivec2(";
      expr(out, args[1]);
      out << "), int(";
      expr(out, args[2]);
      out << "))";
      return;
    case GlslLowering::kTextureStore:
      // Stores outside the image have no effect in GLSL, as WGSL allows.
      out << builtin_glsl_name(fn) << '(';
      expr(out, args[0]);
      out << ", ivec2(";
      expr(out, args[1]);
      out << "), ";
      expr(out, args[2]);
      out << ')';
      return;
    default:
      // WGSL wants unsigned sizes while both GLSL queries return signed ones, hence uvec2.
      // imageSize takes no level; textureSize requires one, so 0 stands in when the WGSL call
      // omits it.
      if (storage) {
        out << "uvec2(imageSize(";
        expr(out, args[0]);
        out << "))";
        return;
      }
      out << "uvec2(textureSize(";
      expr(out, args[0]);
      out << ", ";
      if (args.size() > 1) {
        out << "int(";
        expr(out, args[1]);
        out << ')';
      } else {
        out << '0';
      }
      out << "))";
      return;
  }
}

void Generator::builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  switch (builtin_info(fn).glsl_lowering) {
    case GlslLowering::kBitCount:
    case GlslLowering::kExtractBits:
    case GlslLowering::kInsertBits:
      bit_builtin(out, e);
      return;
    case GlslLowering::kArrayLength:
      runtime_array_length(out, e->operands[0]);
      return;
    // This writes two statements without the last semicolon, so it fits only where the call is a
    // statement of its own.
    case GlslLowering::kBarrier:
      // The memory barrier orders the accesses; barrier() alone only
      // synchronises execution.
      out << builtin_glsl_name(fn) << "(); barrier()";
      return;
    case GlslLowering::kTextureLoad:
    case GlslLowering::kTextureStore:
    case GlslLowering::kTextureDimensions:
      texture_builtin(out, e);
      return;
    case GlslLowering::kAtomic:
    case GlslLowering::kAtomicLoad:
    case GlslLowering::kAtomicSub:
    case GlslLowering::kAtomicCompareExchange:
      atomic_builtin(out, e);
      return;
    default:
      break;
  }
  if (!math_builtin(out, e)) {
    fail(e->pos, "internal error: no GLSL for '", builtin_name(fn), "'");
  }
}

}  // namespace shader::glsl
