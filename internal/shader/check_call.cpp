// Calls: user functions, value constructors and conversions, bitcast.
#include "shader/checker.h"
#include "shader/text.h"

namespace shader {
namespace checker {

// Checks call expressions and turns them into constants or expression nodes. call() decides what
// the callee name means, in a fixed order: declared symbols, bitcast, type constructors, then
// built-ins. Constructors evaluate their arguments, settle the target type, either written or
// inferred by joining the argument types, and convert each argument to it. They end in
// finish_construct(), which folds constant arguments and builds a node otherwise. A Value with a
// null expr means failure and is passed up at once.
bool builtin_from_name(std::string_view name, BuiltinFn* fn);
bool is_unsupported_builtin(std::string_view name);

namespace {

// The size test comes before n[3] is read. A fifth character is not checked here, so vec3f and any
// other five-letter name starting with vec3 pass, and resolve_type has to settle them.
bool is_constructor_name(std::string_view n) {
  if (n == "bool" || n == "i32" || n == "u32" || n == "f32" || n == "array") {
    return true;
  }
  return n.size() >= 4 && n.size() <= 5 && slice(n, 0, 3) == "vec" &&
         n[3] >= '2' && n[3] <= '4';
}

}  // namespace

// Evaluates from left to right and stops at the first failure, so on false the list holds only the
// arguments before the failing one.
bool Checker::arguments(const syntax::Expr* e, ListBuilder<Value>& args) {
  for (const syntax::Expr* a : e->args) {
    const Value v = value(a);
    if (v.expr == nullptr) return false;
    if (!args.push(v)) return out_of_memory(a->pos);
  }
  return true;
}

// The lookup runs before the predeclared names are tried, so a user function called max is called
// in place of the built-in. Only a name without a symbol reaches the tests further down.
Value Checker::call(const syntax::Expr* e) {
  bool failed = false;
  const Symbol s = lookup(e->name, e->pos, &failed);
  if (failed) return {};
  if (s.kind == SymbolKind::kFunction) {
    if (!e->template_args.empty()) {
      return fail_value(e->pos, "function '", e->name,
                        "' takes no template arguments");
    }
    return user_call(e, s.index);
  }
  if (s.kind == SymbolKind::kType) {
    if (!e->template_args.empty()) {
      return fail_value(e->pos, "type '", e->name,
                        "' takes no template arguments");
    }
    return construct(e, s.type);
  }
  if (s.kind != SymbolKind::kNone) {
    return fail_value(e->pos, "'", e->name, "' cannot be called");
  }
  if (e->name == "bitcast") return bitcast(e);
  if (is_constructor_name(e->name)) {
    // The element type is inferred only for array and the four-letter vec names written without
    // template arguments. vec3f has five letters and already fixes its type, so it goes through
    // resolve_type.
    const bool inferred =
        e->template_args.empty() &&
        (e->name == "array" ||
         (e->name.size() == 4 && slice(e->name, 0, 3) == "vec"));
    if (inferred) return construct_inferred(e, e->name);
    // resolve_type expects a type expression, so a copy of the call is turned into a plain name
    // without arguments: vec3<f32>(1, 2, 3) is resolved as vec3<f32>. The syntax tree itself stays
    // unchanged.
    syntax::Expr as_type = *e;
    as_type.kind = syntax::ExprKind::kName;
    as_type.args = {};
    const TypeId t = resolve_type(&as_type);
    if (t == kNoType) return {};
    return construct(e, t);
  }
  BuiltinFn fn = BuiltinFn::kAbs;
  // Has to precede is_unsupported_builtin, whose "texture" prefix would otherwise refuse the
  // supported texture functions too.
  if (builtin_from_name(e->name, &fn)) {
    if (!e->template_args.empty()) {
      return fail_value(e->pos, "'", e->name, "' takes no template arguments");
    }
    return builtin(e, fn);
  }
  if (is_unsupported_builtin(e->name)) {
    return fail_value(e->pos, "not supported: built-in function ", e->name);
  }
  bool known = false;
  (void)predeclared_type(e, &known);
  // Resolving the name may itself have reported an error. Then an empty Value is returned so that
  // the first message stands and no second one is added.
  if (known || !diag_.empty()) {
    return diag_.empty()
               ? fail_value(e->pos, "cannot construct '", e->name, "'")
               : Value{};
  }
  return fail_value(e->pos, "unknown identifier '", e->name, "'");
}

// A user call is never folded: its value has phase kRuntime even when all arguments are constant.
// Arguments are converted to the parameter types one at a time, and the first mismatch ends the
// check.
Value Checker::user_call(const syntax::Expr* e, std::uint32_t function) {
  // fn_ is the function being checked. Without one the call has no caller to record it in, and its
  // result could not serve as a constant.
  if (fn_ == nullptr) {
    return fail_value(e->pos, "function '", e->name,
                      "' cannot be called in a const-expression");
  }
  if (entry_of_function_[function] != kNone) {
    return fail_value(e->pos, "entry point '", e->name, "' cannot be called");
  }
  const Function& f = functions_[function];
  if (e->args.size() != f.params.size()) {
    return fail_value(
        e->pos, "function '", e->name, "' expects ",
        Decimal(static_cast<std::int64_t>(f.params.size())).view(),
        f.params.size() == 1 ? " argument, found " : " arguments, found ",
        Decimal(static_cast<std::int64_t>(e->args.size())).view());
  }
  auto** operands = arena_.make<const Expr*>(e->args.size());
  // A call without arguments asks for zero operands, so a null pointer counts as a failure only
  // when there is something to store.
  if (operands == nullptr && !e->args.empty()) {
    return fail_value(e->pos, "out of memory");
  }
  for (std::size_t i = 0; i < e->args.size(); ++i) {
    Value v = value(e->args[i]);
    if (v.expr == nullptr) return v;
    const TypeId want = f.params[i].type;
    // Only abstract values convert implicitly. For an f32 parameter the literal 1 is accepted,
    // while a variable of type i32 is a mismatch and needs f32(x).
    if (v.expr->type != want && !(types_.is_abstract(v.expr->type) &&
                                  abstract_converts(v.expr->type, want))) {
      return fail_value(
          syntax::start_of(e->args[i]), "type mismatch in argument ",
          Decimal(static_cast<std::int64_t>(i + 1)).view(), " of '", e->name,
          "': expected '", name_of(want).view(), "'");
    }
    v = convert_to(v, want, syntax::start_of(e->args[i]));
    if (v.expr == nullptr) return v;
    operands[i] = v.expr;
  }
  // Records the callee with the function being checked, once all arguments have passed.
  if (!fn_->callees->push(function)) return fail_value(e->pos, "out of memory");
  Expr* x = new_expr(ExprKind::kCall, f.return_type, e->pos);
  if (x == nullptr) return {};
  x->index = function;
  x->operands = std::span<const Expr* const>(operands, e->args.size());
  return {x, Phase::kRuntime, nullptr};
}

// Expects args already checked and converted for the given kind. For constants, kind selects the
// folding operation; for other values it becomes the kind of the new node.
Value Checker::finish_construct(const syntax::Expr* e, TypeId type,
                                std::span<Value> args, ExprKind kind) {
  bool all_const = true;
  for (const Value& v : args) all_const = all_const && v.phase == Phase::kConst;
  if (all_const) {
    ListBuilder<const Constant*> parts(scratch_);
    for (const Value& v : args) {
      if (!parts.push(v.expr->constant))
        return fail_value(e->pos, "out of memory");
    }
    // An empty list leaves all_const true, so T() ends here as the zero value. This must precede
    // the splat and convert cases, which read parts[0], and it means that the node path below has
    // at least one operand.
    if (args.empty()) return constant_value(folder_.zero(type, e->pos), e->pos);
    if (kind == ExprKind::kSplat) {
      return constant_value(folder_.splat(type, parts[0], e->pos), e->pos);
    }
    if (kind == ExprKind::kConvert) {
      return constant_value(folder_.convert(parts[0], type, e->pos, true),
                            e->pos);
    }
    return constant_value(folder_.composite(type, parts.view(), e->pos),
                          e->pos);
  }
  auto** operands = arena_.make<const Expr*>(args.size());
  if (operands == nullptr) return fail_value(e->pos, "out of memory");
  for (std::size_t i = 0; i < args.size(); ++i) {
    args[i] = concretize(args[i], e->pos);
    if (args[i].expr == nullptr) return args[i];
    operands[i] = args[i].expr;
  }
  Expr* x = new_expr(kind, type, e->pos);
  if (x == nullptr) return {};
  x->operands = std::span<const Expr* const>(operands, args.size());
  return join_phase({x, Phase::kConst, nullptr}, args);
}

// Arguments are evaluated before the type is examined, so an error inside an argument is reported
// ahead of one about the type.
Value Checker::construct(const syntax::Expr* e, TypeId type) {
  ListBuilder<Value> args(scratch_);
  if (!arguments(e, args)) return {};
  const Type& t = types_[type];
  switch (t.kind) {
    case TypeKind::kBool:
    case TypeKind::kI32:
    case TypeKind::kU32:
    case TypeKind::kF32:
      return construct_scalar(e, type, args.span());
    case TypeKind::kVector:
      return construct_vector(e, type, args.span());
    case TypeKind::kArray:
    case TypeKind::kStruct:
      // Arrays and structures need the constructible flag; without it they fall through to the
      // same error as the kinds not listed here.
      if ((t.flags & type_flag::kConstructible) != 0) {
        return construct_composite(e, type, args.span());
      }
      break;
    default:
      break;
  }
  return fail_value(e->pos, "cannot construct a value of type '",
                    name_of(type).view(), "'");
}

Value Checker::construct_scalar(const syntax::Expr* e, TypeId type,
                                std::span<Value> args) {
  if (args.empty())
    return finish_construct(e, type, args, ExprKind::kConstruct);
  if (args.size() > 1) {
    return fail_value(e->pos, "too many arguments to '", name_of(type).view(),
                      "'");
  }
  const TypeId from = args[0].expr->type;
  if (!types_.is_scalar(from) || from == kVoidType) {
    return fail_value(syntax::start_of(e->args[0]), "cannot convert '",
                      name_of(from).view(), "' to '", name_of(type).view(),
                      "'");
  }
  // A conversion to the same type returns the argument itself, keeping its phase and adding no
  // node.
  if (from == type) return args[0];
  return finish_construct(e, type, args, ExprKind::kConvert);
}

// Tries the forms in order: no arguments for zero, one vector of equal width for a conversion, one
// scalar for a splat, and otherwise a list whose components must add up to the width.
Value Checker::construct_vector(const syntax::Expr* e, TypeId type,
                                std::span<Value> args) {
  const std::uint32_t width = types_[type].width;
  const TypeId scalar = types_[type].element;
  if (args.empty())
    return finish_construct(e, type, args, ExprKind::kConstruct);
  const TypeId first = args[0].expr->type;
  if (args.size() == 1 && types_.is_vector(first) &&
      types_.width_of(first) == width) {
    if (first == type) return args[0];
    // An abstract vector that converts implicitly goes through convert_to. Other pairs, such as
    // vec3<i32> from a vec3<f32>, are explicit conversions and get kConvert.
    if (types_.is_abstract(first) && abstract_converts(first, type)) {
      return convert_to(args[0], type, e->pos);
    }
    return finish_construct(e, type, args, ExprKind::kConvert);
  }
  std::uint32_t components = 0;
  for (Value& v : args) {
    const TypeId t = v.expr->type;
    if (!types_.is_scalar(t) && !types_.is_vector(t)) {
      return fail_value(e->pos, "cannot use '", name_of(t).view(),
                        "' as a component of '", name_of(type).view(), "'");
    }
    components += types_.width_of(t);
    // Changes the scalar type but keeps the argument's own width. In vec4<f32>(v, 0, 1) with v of
    // type vec2<f32>, both literals become f32 and the count is 2 + 1 + 1 = 4.
    v = convert_to(v, types_.with_scalar(t, scalar), e->pos);
    if (v.expr == nullptr) return v;
  }
  // Must come before the width test, which a single component would fail. A lone vec2 passed to
  // vec3 has two components, so it is no splat and is refused as "needs 3 components, found 2".
  if (args.size() == 1 && components == 1) {
    return finish_construct(e, type, args, ExprKind::kSplat);
  }
  if (components != width) {
    return fail_value(e->pos, "'", name_of(type).view(), "' needs ",
                      Decimal(width).view(), " components, found ",
                      Decimal(components).view());
  }
  return finish_construct(e, type, args, ExprKind::kConstruct);
}

Value Checker::construct_composite(const syntax::Expr* e, TypeId type,
                                   std::span<Value> args) {
  const Type& t = types_[type];
  const std::size_t want =
      t.kind == TypeKind::kArray ? t.count : t.members.size();
  // Either no arguments, which gives the zero value, or exactly one for each element or member.
  // array<f32, 3>(1, 2) is refused with "needs 3 arguments, found 2".
  if (!args.empty() && args.size() != want) {
    return fail_value(e->pos, "'", name_of(type).view(), "' needs ",
                      Decimal(static_cast<std::int64_t>(want)).view(),
                      " arguments, found ",
                      Decimal(static_cast<std::int64_t>(args.size())).view());
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TypeId element =
        t.kind == TypeKind::kArray ? t.element : t.members[i].type;
    args[i] = convert_to(args[i], element, syntax::start_of(e->args[i]));
    if (args[i].expr == nullptr) return args[i];
  }
  return finish_construct(e, type, args, ExprKind::kConstruct);
}

// Finds the type both sides can take without an explicit conversion: abstract int with f32 gives
// f32, while i32 with f32 gives kNoType. If both are abstract and neither converts to the other, a
// is tried again with abstract float as its scalar.
TypeId Checker::join_types(TypeId a, TypeId b) {
  if (a == b) return a;
  if (types_.is_abstract(a) && abstract_converts(a, b)) return b;
  if (types_.is_abstract(b) && abstract_converts(b, a)) return a;
  if (types_.is_abstract(a) && types_.is_abstract(b)) {
    const TypeId f = types_.replace_abstract(a, kAbstractFloatType);
    if (f != kNoType && (f == b || abstract_converts(b, f))) return f;
  }
  return kNoType;
}

// Needs at least one argument, as it starts from args[0]. It carries a running type through the
// list: 1, 2.5 and an f32 variable go from abstract int to abstract float to f32. The arguments
// are not changed, so the caller must convert them to the result.
TypeId Checker::join(std::span<Value> args, SourcePos pos,
                     std::string_view what) {
  TypeId t = args[0].expr->type;
  for (const Value& v : args) {
    const TypeId j = join_types(t, v.expr->type);
    if (j == kNoType) {
      fail(pos, "type mismatch: cannot mix '", name_of(t).view(), "' and '",
           name_of(v.expr->type).view(), "' in ", what);
      return kNoType;
    }
    t = j;
  }
  return t;
}

// Works out the type, then passes the same arguments to the method used for an explicitly typed
// constructor, which does the conversions. The name must be array or vec with a digit, as call()
// ensures, because name[3] is read as the width.
Value Checker::construct_inferred(const syntax::Expr* e,
                                  std::string_view name) {
  ListBuilder<Value> args(scratch_);
  if (!arguments(e, args)) return {};
  if (name == "array") {
    if (args.size() == 0) {
      return fail_value(e->pos,
                        "'array()' needs an element type or "
                        "arguments");
    }
    const TypeId element = join(args.span(), e->pos, "an array");
    if (element == kNoType) return {};
    if (!types_.has_flag(element, type_flag::kConstructible)) {
      return fail_value(e->pos, "cannot construct an array of '",
                        name_of(element).view(), "'");
    }
    // The length is the number of arguments, so array(1, 2.5) becomes a two-element array of
    // abstract float.
    const TypeId type = checked(
        types_.array(element, static_cast<std::uint32_t>(args.size())), e->pos);
    if (type == kNoType) return {};
    return construct_composite(e, type, args.span());
  }
  const auto width = static_cast<std::uint32_t>(name[3] - '0');
  // Stands when there are no arguments, so vec3() is a zero vector of abstract ints that can still
  // convert to a concrete type.
  TypeId scalar = kAbstractIntType;
  if (args.size() != 0) {
    scalar = types_.scalar_of(args[0].expr->type);
    for (const Value& v : args.view()) {
      // Joins scalar types rather than whole types, since vectors and scalars may be mixed:
      // vec3(v, 1) with v of type vec2<f32> joins f32 with abstract int and gives f32.
      const TypeId j = join_types(scalar, types_.scalar_of(v.expr->type));
      if (j == kNoType || !types_.is_scalar(j) || j == kVoidType) {
        return fail_value(e->pos, "type mismatch: cannot mix '",
                          name_of(scalar).view(), "' and '",
                          name_of(v.expr->type).view(), "' in '", name, "'");
      }
      scalar = j;
    }
  }
  const TypeId type = checked(types_.vector(scalar, width), e->pos);
  if (type == kNoType) return {};
  return construct_vector(e, type, args.span());
}

Value Checker::bitcast(const syntax::Expr* e) {
  if (e->template_args.size() != 1 || e->args.size() != 1) {
    return fail_value(e->pos,
                      "bitcast needs a type, as in "
                      "'bitcast<u32>(x)', and one argument");
  }
  const TypeId to = resolve_type(e->template_args[0]);
  if (to == kNoType) return {};
  // The bits of an abstract number are fixed only once it has a concrete type. A literal 1 is read
  // as i32, and 1.0 as f32, so bitcast<u32>(1.0) gives 1065353216.
  Value v = concretize(value(e->args[0]), syntax::start_of(e->args[0]));
  if (v.expr == nullptr) return v;
  const TypeId from = v.expr->type;
  const auto numeric32 = [&](TypeId t) {
    const TypeId s = types_.scalar_of(t);
    return (types_.is_scalar(t) || types_.is_vector(t)) &&
           (s == kI32Type || s == kU32Type || s == kF32Type);
  };
  // Both sides need 32-bit numeric scalars and the same width, so vec2<f32> to vec2<u32> is
  // allowed, while bool or a change in the number of components is refused.
  if (!numeric32(to) || !numeric32(from) ||
      types_.width_of(to) != types_.width_of(from)) {
    return fail_value(e->pos, "cannot bitcast '", name_of(from).view(),
                      "' to '", name_of(to).view(), "'");
  }
  if (from == to) return v;
  if (v.phase == Phase::kConst) {
    return constant_value(folder_.bitcast(v.expr->constant, to, e->pos),
                          e->pos);
  }
  Expr* x = make_node(ExprKind::kBitcast, to, e->pos, v.expr);
  if (x == nullptr) return {};
  // The node takes over the operand's phase and unfolded mark, since reinterpreting bits does not
  // change when the value is known.
  return {x, v.phase, v.unfolded};
}

}  // namespace checker
}  // namespace shader
