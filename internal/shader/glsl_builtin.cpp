// GLSL for WGSL's built-in functions.
#include "shader/glsl_generator.h"

namespace shader::glsl {
namespace {

// Built-ins that GLSL has under a name, with WGSL's meaning and argument
// order for the operand types the checker lets through.
std::string_view direct_name(BuiltinFn fn) {
  switch (fn) {
    case BuiltinFn::kMin:
      return "min";
    case BuiltinFn::kMax:
      return "max";
    case BuiltinFn::kSign:
      return "sign";
    case BuiltinFn::kSqrt:
      return "sqrt";
    case BuiltinFn::kInverseSqrt:
      return "inversesqrt";
    case BuiltinFn::kFloor:
      return "floor";
    case BuiltinFn::kCeil:
      return "ceil";
    case BuiltinFn::kRound:
      return "roundEven";  // halfway cases to even
    case BuiltinFn::kTrunc:
      return "trunc";
    case BuiltinFn::kFract:
      return "fract";
    case BuiltinFn::kExp:
      return "exp";
    case BuiltinFn::kExp2:
      return "exp2";
    case BuiltinFn::kLog:
      return "log";
    case BuiltinFn::kLog2:
      return "log2";
    case BuiltinFn::kPow:
      return "pow";
    case BuiltinFn::kSin:
      return "sin";
    case BuiltinFn::kCos:
      return "cos";
    case BuiltinFn::kTan:
      return "tan";
    case BuiltinFn::kAsin:
      return "asin";
    case BuiltinFn::kAcos:
      return "acos";
    case BuiltinFn::kAtan:
    case BuiltinFn::kAtan2:  // atan(y, x)
      return "atan";
    case BuiltinFn::kCross:
      return "cross";
    case BuiltinFn::kLength:
      return "length";
    case BuiltinFn::kDistance:
      return "distance";
    case BuiltinFn::kNormalize:
      return "normalize";
    case BuiltinFn::kMix:
      return "mix";
    case BuiltinFn::kStep:
      return "step";
    case BuiltinFn::kSmoothstep:
      return "smoothstep";
    case BuiltinFn::kReverseBits:
      return "bitfieldReverse";
    default:
      return {};
  }
}

TypeId scalar_of(std::span<const Type> types, TypeId t) {
  return types[t].kind == TypeKind::kVector ? types[t].element : t;
}

}  // namespace

bool Generator::math_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::span<const Expr* const> args = e->operands;
  const TypeId arg_scalar = scalar_of(module_.types, args[0]->type);
  switch (fn) {
    case BuiltinFn::kAbs:
      if (arg_scalar == kU32Type) {
        expr(out, args[0]);  // already non-negative
        return true;
      }
      out << "abs(";
      break;
    case BuiltinFn::kClamp:
      // WGSL's clamp is min(max(e, low), high), defined for low > high.
      out << "min(max(";
      expr(out, args[0]);
      out << ", ";
      expr(out, args[1]);
      out << "), ";
      expr(out, args[2]);
      out << ')';
      return true;
    case BuiltinFn::kSelect: {
      // mix(f, t, c) takes t where c holds, evaluating both.
      out << "mix(";
      call_args(out, args.first(2), 0);
      out << ", ";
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
    case BuiltinFn::kDot:
      if (arg_scalar != kF32Type) {
        use(Helper::kDot, args[0]->type);
        out << "h_dot(";
      } else {
        out << "dot(";
      }
      break;
    case BuiltinFn::kFma:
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
      out << "fma(";
      break;
    case BuiltinFn::kAll:
    case BuiltinFn::kAny:
      if (type(args[0]->type).kind != TypeKind::kVector) {
        expr(out, args[0]);
        return true;
      }
      out << (fn == BuiltinFn::kAll ? "all(" : "any(");
      break;
    default: {
      const std::string_view name = direct_name(fn);
      if (name.empty()) return false;
      out << name << '(';
      break;
    }
  }
  call_args(out, args, 0);
  out << ')';
  return true;
}

// bitCount, findMSB and findLSB return int (or ivecN) for unsigned
// operands too; WGSL returns the operand's type.
void Generator::bit_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const TypeId t = e->type;
  if (fn == BuiltinFn::kExtractBits || fn == BuiltinFn::kInsertBits) {
    use(fn == BuiltinFn::kExtractBits ? Helper::kExtractBits
                                      : Helper::kInsertBits,
        t);
    out << (fn == BuiltinFn::kExtractBits ? "h_extract_bits("
                                          : "h_insert_bits(");
    call_args(out, e->operands, 0);
    out << ')';
    return;
  }
  const bool unsigned_result = scalar_of(module_.types, t) == kU32Type;
  if (unsigned_result) {
    type_name(out, t);
    out << '(';
  }
  out << (fn == BuiltinFn::kCountOneBits      ? "bitCount("
          : fn == BuiltinFn::kFirstLeadingBit ? "findMSB("
                                              : "findLSB(");
  expr(out, e->operands[0]);
  out << (unsigned_result ? "))" : ")");
}

void Generator::atomic_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::span<const Expr* const> args = e->operands;
  const Type& pointer = type(args[0]->type);
  const bool is_unsigned = type(pointer.element).element == kU32Type;
  const std::string_view zero = is_unsigned ? "0u" : "0";
  switch (fn) {
    case BuiltinFn::kAtomicLoad:
      // GLSL has no atomic load: an atomic OR with zero reads the value.
      out << "atomicOr(";
      expr(out, args[0]);
      out << ", " << zero << ')';
      return;
    case BuiltinFn::kAtomicStore:
      out << "atomicExchange(";
      break;
    case BuiltinFn::kAtomicSub:
      out << "atomicAdd(";
      expr(out, args[0]);
      out << ", " << zero << " - (";
      expr(out, args[1]);
      out << "))";
      return;
    case BuiltinFn::kAtomicCompareExchangeWeak:
      // The comparand is written twice (to compare with the old value).
      if (!pure(args[1])) {
        fail(e->pos,
             "not supported: atomicCompareExchangeWeak with a "
             "comparand that calls a function");
        return;
      }
      use(Helper::kCompareExchange, e->type);
      out << "h_compare_exchange_";
      out.unsigned_number(e->type) << "(atomicCompSwap(";
      call_args(out, args, 0);
      out << "), ";
      expr(out, args[1]);
      out << ')';
      return;
    case BuiltinFn::kAtomicAdd:
      out << "atomicAdd(";
      break;
    case BuiltinFn::kAtomicMax:
      out << "atomicMax(";
      break;
    case BuiltinFn::kAtomicMin:
      out << "atomicMin(";
      break;
    case BuiltinFn::kAtomicAnd:
      out << "atomicAnd(";
      break;
    case BuiltinFn::kAtomicOr:
      out << "atomicOr(";
      break;
    case BuiltinFn::kAtomicXor:
      out << "atomicXor(";
      break;
    default:
      out << "atomicExchange(";
      break;
  }
  call_args(out, args, 0);
  out << ')';
}

void Generator::texture_builtin(Text& out, const Expr* e) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  const std::span<const Expr* const> args = e->operands;
  const bool storage = type(args[0]->type).kind == TypeKind::kStorageTexture2d;
  switch (fn) {
    case BuiltinFn::kTextureLoad:
      use(Helper::kTextureLoad, args[0]->type);
      out << "h_texture_load(";
      expr(out, args[0]);
      out << ", ivec2(";
      expr(out, args[1]);
      out << "), int(";
      expr(out, args[2]);
      out << "))";
      return;
    case BuiltinFn::kTextureStore:
      // Stores outside the image have no effect in GLSL, as WGSL allows.
      out << "imageStore(";
      expr(out, args[0]);
      out << ", ivec2(";
      expr(out, args[1]);
      out << "), ";
      expr(out, args[2]);
      out << ')';
      return;
    default:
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
  switch (fn) {
    case BuiltinFn::kCountOneBits:
    case BuiltinFn::kFirstLeadingBit:
    case BuiltinFn::kFirstTrailingBit:
    case BuiltinFn::kExtractBits:
    case BuiltinFn::kInsertBits:
      bit_builtin(out, e);
      return;
    case BuiltinFn::kArrayLength:
      runtime_array_length(out, e->operands[0]);
      return;
    case BuiltinFn::kWorkgroupBarrier:
      out << "memoryBarrierShared(); barrier()";
      return;
    case BuiltinFn::kStorageBarrier:
      out << "memoryBarrierBuffer(); barrier()";
      return;
    case BuiltinFn::kTextureLoad:
    case BuiltinFn::kTextureStore:
    case BuiltinFn::kTextureDimensions:
      texture_builtin(out, e);
      return;
    default:
      break;
  }
  if (fn >= BuiltinFn::kAtomicLoad &&
      fn <= BuiltinFn::kAtomicCompareExchangeWeak) {
    atomic_builtin(out, e);
    return;
  }
  if (!math_builtin(out, e)) {
    fail(e->pos, "internal error: no GLSL for '", builtin_name(fn), "'");
  }
}

}  // namespace shader::glsl
