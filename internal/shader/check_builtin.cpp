// Built-in functions: overload resolution, with abstract arguments
// converted as WGSL's overload rules allow, and folding of the built-ins
// the constant folder knows.
#include "shader/checker.h"
#include "shader/text.h"

namespace shader {
namespace checker {

// Turns a call to a built-in function into a folded constant or an expression node. Checker::call
// finds the table row by name and hands it to builtin(), which evaluates the arguments and asks
// builtin_signature() to check them. That method tests the count first, because the per-class
// checkers behind it index the arguments directly, then picks a checker by the row's argument
// class. The checkers rewrite the argument values in place with their converted forms and set the
// result type. So builtin() must fold or build its node from the span after the signature check,
// not before.
bool builtin_from_name(std::string_view name, BuiltinFn* fn) {
  for (std::uint32_t i = 0; i < kBuiltinFnCount; ++i) {
    const auto candidate = static_cast<BuiltinFn>(i);
    if (builtin_name(candidate) == name) {
      *fn = candidate;
      return true;
    }
  }
  return false;
}

// WGSL built-ins outside the subset, named so that their use says so.
bool is_unsupported_builtin(std::string_view n) {
  // A prefix covers a whole family, so "dpd" catches dpdx and dpdy, while "dot4" leaves plain dot
  // alone. "texture" also matches supported names such as textureLoad, so a caller has to try
  // builtin_from_name first, as Checker::call does.
  constexpr std::string_view kPrefixes[] = {
      "texture", "pack", "unpack", "dpd", "fwidth", "subgroup", "quad", "dot4"};
  for (std::string_view p : kPrefixes) {
    if (slice(n, 0, p.size()) == p) return true;
  }
  return n == "acosh" || n == "asinh" || n == "atanh" || n == "cosh" ||
         n == "sinh" || n == "tanh" || n == "degrees" || n == "radians" ||
         n == "determinant" || n == "transpose" || n == "faceForward" ||
         n == "reflect" || n == "refract" || n == "frexp" || n == "modf" ||
         n == "ldexp" || n == "saturate" || n == "quantizeToF16" ||
         n == "countLeadingZeros" || n == "countTrailingZeros" ||
         n == "workgroupUniformLoad" || n == "textureBarrier";
}

// Accepts low to high inclusive. Otherwise the message quotes the bound that was missed: with a
// range of 2 to 3, one argument gives "expects 2 arguments, found 1" and four give "expects 3
// arguments, found 4".
bool Checker::arity(const syntax::Expr* e, BuiltinFn fn, std::size_t given,
                    std::size_t low, std::size_t high) {
  if (given >= low && given <= high) return true;
  const std::size_t want = given < low ? low : high;
  return fail(e->pos, "'", builtin_name(fn), "' expects ",
              Decimal(static_cast<std::int64_t>(want)).view(),
              want == 1 ? " argument, found " : " arguments, found ",
              Decimal(static_cast<std::int64_t>(given)).view());
}

// Spells the argument types as they stand in args at that moment, so a checker that has already
// converted some of them reports the converted types. It passes on fail()'s result, which lets
// checkers return it directly.
bool Checker::argument_type_error(const syntax::Expr* e, BuiltinFn fn,
                                  std::span<Value> args) {
  char list[160];
  std::size_t n = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TypeSpelling t = name_of(args[i].expr->type);
    for (char c : (i == 0 ? std::string_view() : std::string_view(", "))) {
      // Text that does not fit is dropped: the last index written is 158, so n stops at 159. The
      // list is passed on with its length and needs no terminator.
      if (n + 1 < sizeof list) list[n++] = c;
    }
    for (char c : t.view()) {
      if (n + 1 < sizeof list) list[n++] = c;
    }
  }
  return fail(e->pos, "no matching overload for '", builtin_name(fn), "(",
              std::string_view(list, n), ")'");
}

// Float-only, numeric and integer built-ins whose arguments share one type
// T (scalar or vector); the result is T or, for reductions, its scalar.
bool Checker::numeric_args(const syntax::Expr* e, BuiltinFn fn,
                           std::span<Value> args, TypeId* result) {
  const BuiltinInfo& info = builtin_info(fn);
  // mix(vecN, vecN, f32) splats its last argument.
  std::span<Value> shared = args;
  // For mix(vec3f, vec3f, f32) only the first two arguments are joined, since a vector and a
  // scalar have no common type. The scalar is converted separately further down.
  if (info.args == BuiltinArgs::kFloatSplatLast && args.size() == 3 &&
      types_.is_vector(args[0].expr->type) &&
      types_.is_scalar(args[2].expr->type)) {
    shared = args.first(2);
  }
  const TypeId t = join(shared, e->pos, "the arguments");
  if (t == kNoType) return argument_type_error(e, fn, args);
  const BuiltinArgs c = info.args;
  const bool floats =
      c == BuiltinArgs::kFloat || c == BuiltinArgs::kFloatSplatLast ||
      c == BuiltinArgs::kFloatVector || c == BuiltinArgs::kFloatVec3;
  const bool signed_only = c == BuiltinArgs::kSigned;
  const bool vectors = c == BuiltinArgs::kVector ||
                       c == BuiltinArgs::kFloatVector ||
                       c == BuiltinArgs::kFloatVec3;
  TypeId use = t;
  // Float built-ins also take abstract integers: in sqrt(4) the joined type is abstract int, and
  // the argument is converted to abstract float rather than refused.
  if (floats && types_.scalar_of(t) == kAbstractIntType) {
    use = types_.replace_abstract(t, kAbstractFloatType);
  }
  const TypeId us = types_.scalar_of(use);
  // The tests narrow one another, and ok stays false once one fails. Scalar or vector shape comes
  // first, because the later tests look only at the scalar type or the width.
  bool ok = (types_.is_scalar(use) || types_.is_vector(use)) &&
            types_.is_numeric_scalar(us);
  ok = ok && (!floats || types_.is_float_scalar(us));
  // Excluding u32 is enough here, as the numeric test above has already dealt with bool. Abstract
  // numbers pass.
  ok = ok && (!signed_only || us != kU32Type);
  ok = ok && (!vectors || types_.is_vector(use));
  ok = ok && (c != BuiltinArgs::kFloatVec3 || types_.width_of(use) == 3);
  if (!ok) return argument_type_error(e, fn, args);
  // Each v refers to an element of args, so the caller sees the converted values.
  for (Value& v : shared) {
    v = convert_to(v, use, e->pos);
    if (v.expr == nullptr) return false;
  }
  // The sizes differ only in the splat case, where args has exactly three elements. The last one
  // becomes the vector's scalar type, for example f32 beside vec3<f32>.
  if (shared.size() != args.size()) {
    args[2] = convert_to(args[2], us, e->pos);
    if (args[2].expr == nullptr) return false;
  }
  *result = info.result == BuiltinResult::kScalar ? us : use;
  return true;
}

bool Checker::bit_args(const syntax::Expr* e, BuiltinFn fn,
                       std::span<Value> args, TypeId* result) {
  // e (and insertBits' newbits) share an integer type; offsets and counts
  // are u32.
  const std::size_t shared =
      builtin_info(fn).args == BuiltinArgs::kBitsPair ? 2 : 1;
  TypeId t = join(args.first(shared), e->pos, "the arguments");
  if (t == kNoType) return false;
  t = checked(types_.concretize(t), e->pos);
  if (t == kNoType) return false;
  const TypeId s = types_.scalar_of(t);
  bool ok = (s == kI32Type || s == kU32Type) &&
            (types_.is_scalar(t) || types_.is_vector(t));
  // Offsets and counts must be u32 already or be abstract values that convert to it: the literal 3
  // is accepted, a variable of type i32 is not.
  for (std::size_t i = shared; i < args.size() && ok; ++i) {
    const TypeId a = args[i].expr->type;
    ok = a == kU32Type ||
         (types_.is_abstract(a) && abstract_converts(a, kU32Type));
  }
  if (!ok) return argument_type_error(e, fn, args);
  for (std::size_t i = 0; i < args.size(); ++i) {
    args[i] = convert_to(args[i], i < shared ? t : kU32Type, e->pos);
    if (args[i].expr == nullptr) return false;
  }
  *result = t;
  return true;
}

// Joins only the two candidate values; the condition in args[2] has its own rule and is never
// converted.
bool Checker::select_args(const syntax::Expr* e, std::span<Value> args,
                          TypeId* result) {
  const TypeId t = join(args.first(2), e->pos, "'select'");
  if (t == kNoType) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    args[i] = convert_to(args[i], t, e->pos);
    if (args[i].expr == nullptr) return false;
  }
  // With three constants the result may stay abstract, so select(1, 2, true) can still become f32
  // later. Once one argument is not constant no folding is possible, and the candidates need
  // concrete types: with a runtime condition the same call yields i32.
  if (args[0].phase != Phase::kConst || args[1].phase != Phase::kConst ||
      args[2].phase != Phase::kConst) {
    args[0] = concretize(args[0], e->pos);
    args[1] = concretize(args[1], e->pos);
    if (args[0].expr == nullptr || args[1].expr == nullptr) return false;
  }
  const TypeId vt = args[0].expr->type;
  const TypeId c = args[2].expr->type;
  const bool shaped = types_.is_scalar(vt) || types_.is_vector(vt);
  // The condition is a single bool or has one bool per component: for vec3<f32> values, either
  // bool or vec3<bool>, but not vec2<bool>.
  if (!shaped || (c != kBoolType && c != types_.with_scalar(vt, kBoolType))) {
    return argument_type_error(e, BuiltinFn::kSelect, args);
  }
  *result = vt;
  return true;
}

TypeId Checker::compare_exchange_result(TypeId scalar) {
  // One structure per scalar type, made on first use.
  const std::string_view name = scalar == kI32Type
                                    ? "__atomic_compare_exchange_result_i32"
                                    : "__atomic_compare_exchange_result_u32";
  // Types are compared by TypeId, so each call on the same scalar must get the same structure
  // back. A second structure of the same name would make the results of two such calls
  // incompatible.
  for (TypeId t = 0; t < types_.all().size(); ++t) {
    if (types_[t].kind == TypeKind::kStruct && types_[t].name == name) {
      return t;
    }
  }
  StructMember* members = arena_.make<StructMember>(2);
  if (members == nullptr) return kNoType;
  members[0].name = "old_value";
  members[0].type = scalar;
  members[1].name = "exchanged";
  members[1].type = kBoolType;
  return types_.add_struct(name, std::span<StructMember>(members, 2), true);
}

// The first argument decides everything: it must be a read_write pointer to an atomic, and the
// type inside that atomic becomes the type of the remaining arguments. With a pointer to
// atomic<u32>, the literal in atomicAdd(&x, 1) becomes a u32.
bool Checker::atomic_args(const syntax::Expr* e, BuiltinFn fn,
                          std::span<Value> args, TypeId* result) {
  const Type& p = types_[args[0].expr->type];
  const bool ok = p.kind == TypeKind::kPointer &&
                  types_[p.element].kind == TypeKind::kAtomic &&
                  p.access == AccessMode::kReadWrite;
  if (!ok) {
    return fail(syntax::start_of(e->args[0]), "'", builtin_name(fn),
                "' needs a pointer to a read_write atomic, as in '&x', "
                "found '",
                name_of(args[0].expr->type).view(), "'");
  }
  const TypeId scalar = types_[p.element].element;
  // Starts at 1 because the pointer itself keeps its type.
  for (std::size_t i = 1; i < args.size(); ++i) {
    args[i] = convert_to(args[i], scalar, syntax::start_of(e->args[i]));
    if (args[i].expr == nullptr) return false;
  }
  switch (builtin_info(fn).result) {
    case BuiltinResult::kVoid:
      *result = kVoidType;
      break;
    case BuiltinResult::kCompareExchange:
      *result = checked(compare_exchange_result(scalar), e->pos);
      break;
    default:
      *result = scalar;
      break;
  }
  return *result != kNoType;
}

// Load and store index args[1] and args[2] without looking at the size, so the arity check must
// have run. The kind of the first argument, sampled or storage, decides which forms are allowed.
bool Checker::texture_args(const syntax::Expr* e, BuiltinFn fn,
                           std::span<Value> args, TypeId* result) {
  const TypeKind k = types_[args[0].expr->type].kind;
  const bool sampled = k == TypeKind::kTexture2d;
  const bool storage = k == TypeKind::kStorageTexture2d;
  for (Value& v : args) {
    v = concretize(v, e->pos);
    if (v.expr == nullptr) return false;
  }
  // Arguments are concrete by now, so vec2(0, 0) arrives as vec2<i32> and matches. Both components
  // must share one integer type.
  const auto coords = [&](const Value& v) {
    const TypeId t = v.expr->type;
    return t == types_.vector(kI32Type, 2) || t == types_.vector(kU32Type, 2);
  };
  const auto integer = [&](const Value& v) {
    return v.expr->type == kI32Type || v.expr->type == kU32Type;
  };
  bool ok = false;
  switch (fn) {
    case BuiltinFn::kTextureLoad:
      // Tested before the overload check so that the message names the unsupported feature instead
      // of reporting a type mismatch.
      if (storage) {
        return fail(e->pos, "not supported: textureLoad on storage textures");
      }
      ok = sampled && coords(args[1]) && integer(args[2]);
      break;
    case BuiltinFn::kTextureStore: {
      // The texel value has four components whatever the format: vec4<u32> for kR32uint, vec4<f32>
      // for the other formats. For a texture that is not a storage texture the channel is not
      // used.
      const TypeId channel =
          storage && types_[args[0].expr->type].format == TexelFormat::kR32uint
              ? kU32Type
              : kF32Type;
      if (storage) {
        args[2] = convert_to(args[2], types_.vector(channel, 4), e->pos);
        if (args[2].expr == nullptr) return false;
      }
      ok = storage && coords(args[1]);
      break;
    }
    default:  // textureDimensions
      // The optional second argument is accepted for sampled textures only.
      ok = (sampled && (args.size() == 1 || integer(args[1]))) ||
           (storage && args.size() == 1);
      break;
  }
  if (!ok) return argument_type_error(e, fn, args);
  *result = fixed_result(builtin_info(fn).result);
  return *result != kNoType;
}

// The result types that do not depend on the arguments.
TypeId Checker::fixed_result(BuiltinResult rule) {
  // Rules that follow the argument types fall to the default and give kNoType, so only rows with a
  // fixed result may rely on this method.
  switch (rule) {
    case BuiltinResult::kVoid:
      return kVoidType;
    case BuiltinResult::kBool:
      return kBoolType;
    case BuiltinResult::kU32:
      return kU32Type;
    case BuiltinResult::kVec4F32:
      return types_.vector(kF32Type, 4);
    case BuiltinResult::kVec2U32:
      return types_.vector(kU32Type, 2);
    default:
      return kNoType;
  }
}

bool Checker::builtin_signature(const syntax::Expr* e, BuiltinFn fn,
                                std::span<Value> args, TypeId* result) {
  const BuiltinInfo& info = builtin_info(fn);
  // Must stay ahead of the switch: the cases read args[0] and beyond on the strength of this
  // count.
  if (!arity(e, fn, args.size(), info.min_args, info.max_args)) return false;
  switch (info.args) {
    case BuiltinArgs::kNone:
      *result = fixed_result(info.result);
      return true;
    case BuiltinArgs::kSelect:
      return select_args(e, args, result);
    case BuiltinArgs::kBoolShaped:
      // Looking at the scalar type lets both bool and vectors of bool through.
      if (types_.scalar_of(args[0].expr->type) != kBoolType) {
        return argument_type_error(e, fn, args);
      }
      *result = fixed_result(info.result);
      return true;
    case BuiltinArgs::kRuntimeArrayPointer: {
      const Type& p = types_[args[0].expr->type];
      // All three must hold: a pointer, into storage, to a runtime-sized array. A pointer to an
      // array of fixed length is refused.
      if (p.kind != TypeKind::kPointer || p.space != AddressSpace::kStorage ||
          types_[p.element].kind != TypeKind::kRuntimeArray) {
        return fail(syntax::start_of(e->args[0]),
                    "'arrayLength' needs a pointer to a "
                    "runtime-sized array in storage, as in "
                    "'&buffer.data'");
      }
      *result = fixed_result(info.result);
      return true;
    }
    case BuiltinArgs::kBits:
    case BuiltinArgs::kBitsPair:
      return bit_args(e, fn, args, result);
    case BuiltinArgs::kAtomic:
      return atomic_args(e, fn, args, result);
    case BuiltinArgs::kTexture:
      return texture_args(e, fn, args, result);
    default:
      return numeric_args(e, fn, args, result);
  }
}

// Has two outcomes. If all arguments are constant and the folder knows the function, the result is
// a constant, possibly of abstract type; otherwise the operands and the result are made concrete
// and a kBuiltin node is built.
Value Checker::builtin(const syntax::Expr* e, BuiltinFn fn) {
  ListBuilder<Value> args(scratch_);
  if (!arguments(e, args)) return {};
  TypeId result = kNoType;
  if (!builtin_signature(e, fn, args.span(), &result)) return {};
  bool all_const = true;
  for (const Value& v : args.view()) {
    all_const = all_const && v.phase == Phase::kConst;
  }
  if (all_const && ConstFolder::can_fold(fn)) {
    ListBuilder<const Constant*> constants(scratch_);
    for (const Value& v : args.view()) {
      if (!constants.push(v.expr->constant))
        return fail_value(e->pos, "out of memory");
    }
    return constant_value(folder_.builtin(fn, constants.view(), result, e->pos),
                          e->pos);
  }
  // The extra slot keeps the request above zero even for a call with no arguments, so a null
  // pointer here means that memory ran out.
  auto** operands = arena_.make<const Expr*>(args.size() + 1);
  if (operands == nullptr) return fail_value(e->pos, "out of memory");
  for (std::size_t i = 0; i < args.size(); ++i) {
    args[i] = concretize(args[i], e->pos);
    if (args[i].expr == nullptr) return args[i];
    operands[i] = args[i].expr;
  }
  // The operands were made concrete above, so the result has to follow: an abstract int result
  // becomes i32, matching its operands.
  result = checked(types_.concretize(result), e->pos);
  if (result == kNoType) return {};
  Expr* x = new_expr(ExprKind::kBuiltin, result, e->pos);
  if (x == nullptr) return {};
  x->op = static_cast<std::uint8_t>(fn);
  x->operands = std::span<const Expr* const>(operands, args.size());
  Value v = join_phase({x, Phase::kConst, nullptr}, args.view());
  // A built-in that cannot be folded gives a runtime value even if its arguments are constant. In
  // that case unfolded records this node, unless an argument already brought one along, so the
  // earliest cause is kept.
  if (!ConstFolder::can_fold(fn)) {
    if (v.unfolded == nullptr && v.phase != Phase::kRuntime) v.unfolded = x;
    v.phase = Phase::kRuntime;
  }
  return v;
}

}  // namespace checker
}  // namespace shader
