// Expressions: names, literals, operators, indexing and member access,
// with WGSL's load rule, abstract-value conversions and constant folding.
#include "shader/checker.h"
#include "shader/text.h"

namespace shader {
namespace checker {
namespace {

// Turns parsed expression trees into typed Expr nodes, each returned as a Value that pairs the
// node with the phase at which its result can be known. expression() dispatches on the syntax kind
// and may return a reference; value() adds the load. Abstract operands take the type of the other
// side, operations on constants go to folder_ and come back through constant_value(), and the rest
// become nodes whose phase is the latest of their operands. A Value with a null expr means
// failure, and callers pass it up without further work.
Phase later(Phase a, Phase b) { return a > b ? a : b; }

// It runs only after lookup() has found nothing, to choose a better error, so a prefix match is
// enough. The length tests keep bare 'vec' (three letters) and 'mat2' (four) from matching, while
// 'vec2f' and 'mat2x2' do.
bool is_predeclared_type_name(std::string_view n) {
  return n == "bool" || n == "i32" || n == "u32" || n == "f32" || n == "f16" ||
         n == "array" || n == "atomic" || n == "ptr" ||
         (n.size() >= 4 && slice(n, 0, 3) == "vec") ||
         (n.size() >= 6 && slice(n, 0, 3) == "mat") ||
         slice(n, 0, 8) == "texture_" || n == "sampler";
}

std::string_view verb(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd:
      return "add";
    case BinaryOp::kSubtract:
      return "subtract";
    case BinaryOp::kMultiply:
      return "multiply";
    case BinaryOp::kDivide:
      return "divide";
    case BinaryOp::kRemainder:
      return "take the remainder of";
    case BinaryOp::kAnd:
      return "apply '&' to";
    case BinaryOp::kOr:
      return "apply '|' to";
    case BinaryOp::kXor:
      return "apply '^' to";
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      return "shift";
    case BinaryOp::kLogicalAnd:
      return "apply '&&' to";
    case BinaryOp::kLogicalOr:
      return "apply '||' to";
    default:
      return "compare";
  }
}

// This relies on the order of BinaryOp: the arithmetic operators must come first, with kRemainder
// last among them. A new operator placed before it would be splatted by binary_operands() as
// arithmetic.
bool is_arithmetic(BinaryOp op) { return op <= BinaryOp::kRemainder; }
bool is_shift(BinaryOp op) {
  return op == BinaryOp::kShiftLeft || op == BinaryOp::kShiftRight;
}

}  // namespace

// A null constant is how folder_ reports a failed fold, so callers can wrap a folder_ call
// directly in this one; the folder's diagnostic is then taken over and the result has a null expr.
Value Checker::constant_value(const Constant* c, SourcePos pos) {
  if (c == nullptr) {
    folder_failed();
    return {nullptr, Phase::kConst, nullptr};
  }
  // An abstract value is always concretised before a module keeps it: it
  // lives with the body's scratch memory, as its constant does
  // (ConstFolder::set_abstract_arena).
  Expr* e = new_expr(ExprKind::kConstant, c->type, pos,
                     types_.is_abstract(c->type) ? scratch_ : arena_);
  if (e == nullptr) return {nullptr, Phase::kConst, nullptr};
  e->constant = c;
  return {e, Phase::kConst, nullptr};
}

// The result can be known no sooner than its latest operand: a constant plus an override gives
// kOverride. The first unfolded builtin met is kept, v's own before those of the operands, so that
// required() can name it.
Value Checker::join_phase(Value v, std::span<const Value> from) {
  for (const Value& f : from) {
    v.phase = later(v.phase, f.phase);
    if (v.unfolded == nullptr) v.unfolded = f.unfolded;
  }
  return v;
}

// A name, index or member may come back as a reference, not loaded, because '&', indexing and
// member access need the place itself. Callers that want the contents go through value().
Value Checker::expression(const syntax::Expr* e) {
  switch (e->kind) {
    case syntax::ExprKind::kName:
      return name(e);
    case syntax::ExprKind::kCall:
      return call(e);
    case syntax::ExprKind::kInt: {
      const TypeId t = e->suffix == 'i'   ? kI32Type
                       : e->suffix == 'u' ? kU32Type
                                          : kAbstractIntType;
      return constant_value(folder_.scalar(t, e->int_value, 0.0), e->pos);
    }
    case syntax::ExprKind::kFloat:
      return constant_value(
          folder_.scalar(e->suffix == 'f' ? kF32Type : kAbstractFloatType, 0,
                         e->float_value),
          e->pos);
    case syntax::ExprKind::kBool:
      return constant_value(folder_.scalar(kBoolType, e->int_value, 0.0),
                            e->pos);
    case syntax::ExprKind::kUnary:
      return unary(e);
    case syntax::ExprKind::kBinary:
      return binary(e);
    case syntax::ExprKind::kIndex:
      return index(e);
    case syntax::ExprKind::kMember:
      return member(e);
    case syntax::ExprKind::kParen:
      return expression(e->lhs);
  }
  return fail_value(e->pos, "invalid expression");
}

// Null values and values that are not references pass through, so callers may apply it without
// testing first. The result of a load is kRuntime, since memory is read when the shader runs.
Value Checker::load(Value v, SourcePos pos) {
  if (v.expr == nullptr || !v.expr->reference) return v;
  const TypeId t = v.expr->type;
  if (types_.has_flag(t, type_flag::kHasAtomic)) {
    return fail_value(pos,
                      "atomics cannot be read directly; use "
                      "atomicLoad");
  }
  if (!types_.has_flag(t, type_flag::kConstructible)) {
    return fail_value(pos, "a value of type '", name_of(t).view(),
                      "' cannot be loaded");
  }
  Expr* e = new_expr(ExprKind::kLoad, t, pos);
  if (e == nullptr) return {nullptr, Phase::kRuntime, nullptr};
  auto** operands = arena_.make<const Expr*>(1);
  if (operands == nullptr) return fail_value(pos, "out of memory");
  operands[0] = v.expr;
  e->operands = std::span<const Expr* const>(operands, 1);
  return {e, Phase::kRuntime, v.unfolded};
}

Value Checker::value(const syntax::Expr* e) {
  return load(expression(e), e->pos);
}

// The node's constant is read without a test, which relies on abstract types appearing only on
// kConstant nodes. binary_operands() and index() keep that rule by concretising before they build
// a node that cannot be folded.
Value Checker::concretize(Value v, SourcePos pos) {
  if (v.expr == nullptr || !types_.is_abstract(v.expr->type)) return v;
  const TypeId target = types_.concretize(v.expr->type);
  if (checked(target, pos) == kNoType) return {nullptr, v.phase, nullptr};
  return constant_value(folder_.convert(v.expr->constant, target, pos, false),
                        pos);
}

// Decides by type alone whether WGSL's automatic conversion exists; the value is not looked at.
// Vectors and arrays are compared by element, so a vec3 of AbstractInt converts to vec3<f32> but
// not to vec2<f32>, and AbstractFloat never becomes an integer.
bool Checker::abstract_converts(TypeId from, TypeId to) {
  const Type& f = types_[from];
  const Type& t = types_[to];
  if (from == kAbstractIntType) {
    return to == kI32Type || to == kU32Type || to == kF32Type ||
           to == kAbstractFloatType;
  }
  if (from == kAbstractFloatType) return to == kF32Type;
  if (f.kind != t.kind) return false;
  if (f.kind == TypeKind::kVector && f.width == t.width) {
    return abstract_converts(f.element, t.element);
  }
  if (f.kind == TypeKind::kArray && f.count == t.count) {
    return f.element == t.element || abstract_converts(f.element, t.element);
  }
  return false;
}

// Only abstract values change type here; an i32 given where f32 is expected is a mismatch, as WGSL
// has no implicit conversion between concrete types. A null value passes through, so calls can be
// chained and tested once.
Value Checker::convert_to(Value v, TypeId target, SourcePos pos) {
  if (v.expr == nullptr || v.expr->type == target) return v;
  if (types_.is_abstract(v.expr->type) &&
      abstract_converts(v.expr->type, target)) {
    return constant_value(folder_.convert(v.expr->constant, target, pos, false),
                          pos);
  }
  return fail_value(pos, "type mismatch: expected '", name_of(target).view(),
                    "', found '", name_of(v.expr->type).view(), "'");
}

// The phases are ordered kConst, kOverride, kRuntime, so 'most' is the latest one the caller
// accepts: with kOverride both constants and overrides pass.
Value Checker::required(const syntax::Expr* e, Phase most,
                        std::string_view what) {
  Value v = value(e);
  if (v.expr == nullptr || v.phase <= most) return v;
  // The expression holds a builtin call that was not folded, so the error names that call and
  // points at it, not at the expression around it.
  if (v.unfolded != nullptr) {
    return fail_value(v.unfolded->pos, "not supported: ",
                      builtin_name(static_cast<BuiltinFn>(v.unfolded->op)),
                      " in a const-expression");
  }
  return fail_value(e->pos, what,
                    most == Phase::kConst ? " must be a const-expression"
                                          : " must be a const-expression or an "
                                            "override-expression");
}

Value Checker::symbol_value(const Symbol& s, const syntax::Expr* e) {
  switch (s.kind) {
    case SymbolKind::kLocal: {
      // fn_ must be set here. resolve() clears it while it works on a declaration, and raises
      // scope_base_ so that no local of the interrupted function is found in that time.
      const Local& l = (*fn_->locals)[s.index];
      Expr* x = new_expr(ExprKind::kLocal, l.type, e->pos);
      if (x == nullptr) return {};
      x->index = s.index;
      if (l.is_var) {
        x->reference = true;
        x->space = AddressSpace::kFunction;
        x->access = AccessMode::kReadWrite;
      }
      return {x, Phase::kRuntime, nullptr};
    }
    case SymbolKind::kParam: {
      Expr* x = new_expr(ExprKind::kParam, s.type, e->pos);
      if (x == nullptr) return {};
      x->index = s.index;
      return {x, Phase::kRuntime, nullptr};
    }
    case SymbolKind::kConst:
      return constant_value(s.constant, e->pos);
    case SymbolKind::kGlobalVar: {
      const GlobalVar& g = globals_[s.index];
      Expr* x = new_expr(ExprKind::kGlobal, g.type, e->pos);
      if (x == nullptr || !note_global_use(s.index)) return {};
      x->index = s.index;
      // Textures live in the handle space and are used as values, so they must not become
      // references; load() would otherwise refuse them as not constructible.
      x->reference = g.space != AddressSpace::kHandle;
      x->space = g.space;
      x->access = g.access;
      return {x, Phase::kRuntime, nullptr};
    }
    case SymbolKind::kOverride: {
      Expr* x = new_expr(ExprKind::kOverride, s.type, e->pos);
      if (x == nullptr) return {};
      x->index = s.index;
      return {x, Phase::kOverride, nullptr};
    }
    case SymbolKind::kType:
      return fail_value(e->pos, "'", e->name, "' is a type, not a value");
    case SymbolKind::kFunction:
      return fail_value(e->pos, "function '", e->name,
                        "' cannot be used as a value");
    case SymbolKind::kNone:
      break;
  }
  return fail_value(e->pos, "unknown identifier '", e->name, "'");
}

// lookup() has two ways to find nothing: 'failed' means that an error was met, while kNone means
// that the name is not declared. Declared names are tried first, so a user's own declaration
// called 'sampler' is used as such.
Value Checker::name(const syntax::Expr* e) {
  bool failed = false;
  const Symbol s = lookup(e->name, e->pos, &failed);
  if (failed) return {};
  if (s.kind == SymbolKind::kNone && is_predeclared_type_name(e->name)) {
    return fail_value(e->pos, "'", e->name, "' is a type, not a value");
  }
  if (!e->template_args.empty() && s.kind != SymbolKind::kNone) {
    return fail_value(e->pos, "'", e->name, "' takes no template arguments");
  }
  return symbol_value(s, e);
}

Expr* Checker::make_node(ExprKind kind, TypeId type, SourcePos pos,
                         const Expr* a, const Expr* b) {
  Expr* e = new_expr(kind, type, pos);
  if (e == nullptr) return nullptr;
  const std::size_t n = b != nullptr ? 2 : 1;
  auto** operands = arena_.make<const Expr*>(n);
  if (operands == nullptr) {
    out_of_memory(pos);
    return nullptr;
  }
  operands[0] = a;
  if (b != nullptr) operands[1] = b;
  e->operands = std::span<const Expr* const>(operands, n);
  return e;
}

// The pointer arrives as a value and leaves as a reference to what it points at, with the space
// and access taken from the pointer type, so a read-only pointer gives a read-only reference.
Value Checker::deref(Value v, SourcePos pos) {
  if (v.expr == nullptr) return v;
  const Type& t = types_[v.expr->type];
  if (t.kind != TypeKind::kPointer) {
    return fail_value(pos, "cannot dereference a value of type '",
                      name_of(v.expr->type).view(), "'");
  }
  Expr* e = make_node(ExprKind::kDeref, t.element, pos, v.expr);
  if (e == nullptr) return {};
  e->reference = true;
  e->space = t.space;
  e->access = t.access;
  return {e, Phase::kRuntime, v.unfolded};
}

Value Checker::address_of(const syntax::Expr* e) {
  const Value v = expression(e->lhs);
  if (v.expr == nullptr) return v;
  if (!v.expr->reference) {
    return fail_value(e->pos, "cannot take the address of a value");
  }
  // WGSL has no pointers to vector components, yet 'v.x' and 'v[1]' are references here. A swizzle
  // of several letters does not get this far, as swizzle() has loaded it to a value.
  const bool component =
      v.expr->kind == ExprKind::kSwizzle ||
      (v.expr->kind == ExprKind::kIndex &&
       types_[v.expr->operands[0]->type].kind == TypeKind::kVector);
  if (component) {
    return fail_value(e->pos, "cannot take the address of a vector component");
  }
  const TypeId ptr = checked(
      types_.pointer(v.expr->space, v.expr->type, v.expr->access), e->pos);
  if (ptr == kNoType) return {};
  Expr* x = make_node(ExprKind::kAddressOf, ptr, e->pos, v.expr);
  if (x == nullptr) return {};
  return {x, Phase::kRuntime, v.unfolded};
}

// '&' is handled before anything is loaded, and '*' has its own node kind; the remaining operators
// work on a loaded value. Testing the component type s lets one rule cover scalars and vectors:
// vec2<i32> can be negated, vec2<u32> cannot.
Value Checker::unary(const syntax::Expr* e) {
  const auto op = static_cast<syntax::UnaryOp>(e->op);
  if (op == syntax::UnaryOp::kAddressOf) return address_of(e);
  if (op == syntax::UnaryOp::kDeref) return deref(value(e->lhs), e->pos);
  Value v = value(e->lhs);
  if (v.expr == nullptr) return v;
  const TypeId t = v.expr->type;
  const TypeId s = types_.scalar_of(t);
  UnaryOp out = UnaryOp::kNegate;
  bool ok = false;
  std::string_view what;
  switch (op) {
    case syntax::UnaryOp::kNegate:
      ok = s == kI32Type || s == kF32Type || s == kAbstractIntType ||
           s == kAbstractFloatType;
      what = "negate";
      break;
    case syntax::UnaryOp::kNot:
      ok = s == kBoolType;
      out = UnaryOp::kNot;
      what = "apply '!' to";
      break;
    default:
      ok = types_.is_integer_scalar(s);
      out = UnaryOp::kComplement;
      what = "apply '~' to";
      break;
  }
  if (!ok || (!types_.is_scalar(t) && !types_.is_vector(t))) {
    return fail_value(e->pos, "type mismatch: cannot ", what, " '",
                      name_of(t).view(), "'");
  }
  if (v.phase == Phase::kConst) {
    return constant_value(folder_.unary(out, v.expr->constant, e->pos), e->pos);
  }
  Expr* x = make_node(ExprKind::kUnary, t, e->pos, v.expr);
  if (x == nullptr) return {};
  x->op = static_cast<std::uint8_t>(out);
  return {x, v.phase, v.unfolded};
}

Value Checker::splat(Value v, TypeId vector, SourcePos pos) {
  if (v.expr == nullptr) return v;
  if (v.phase == Phase::kConst) {
    return constant_value(folder_.splat(vector, v.expr->constant, pos), pos);
  }
  Expr* x = make_node(ExprKind::kSplat, vector, pos, v.expr);
  if (x == nullptr) return {};
  return {x, v.phase, v.unfolded};
}

// Brings both operands to one type: an abstract operand takes the other's
// scalar type, AbstractInt meets AbstractFloat as AbstractFloat, and a
// scalar meets a vector as a splat for the arithmetic operators.
bool Checker::binary_operands(BinaryOp op, Value* a, Value* b, SourcePos pos) {
  // If no conversion exists, the operand is left as it is and binary_result() reports the mismatch
  // with both type names. For 'x + 1.5' with x an i32, 1.5 cannot become i32 and the addition is
  // refused there.
  const auto adopt = [&](Value* v, TypeId scalar) {
    const TypeId to = types_.replace_abstract(v->expr->type, scalar);
    if (to != kNoType && abstract_converts(v->expr->type, to)) {
      *v = convert_to(*v, to, pos);
    }
  };
  if (is_shift(op)) {
    // A shift count is u32 whatever the left side is: in 'x << 2' with x an i32, 2 becomes u32 and
    // x keeps its type.
    if (types_.is_abstract(b->expr->type)) adopt(b, kU32Type);
  } else {
    const TypeId sa = types_.scalar_of(a->expr->type);
    const TypeId sb = types_.scalar_of(b->expr->type);
    const bool aa = types_.is_abstract(a->expr->type);
    const bool ab = types_.is_abstract(b->expr->type);
    if (aa && !ab) adopt(a, sb);
    if (ab && !aa) adopt(b, sa);
    if (aa && ab && sa != sb) {
      adopt(sa == kAbstractIntType ? a : b, kAbstractFloatType);
    }
  }
  if (a->expr == nullptr || b->expr == nullptr) return false;
  // The result will be a node in the module, which must not refer to abstract operands. This
  // catches what adoption left over, such as '1 << n' with n known only at run time, where 1
  // becomes i32.
  if (a->phase != Phase::kConst || b->phase != Phase::kConst) {
    *a = concretize(*a, pos);
    *b = concretize(*b, pos);
    if (a->expr == nullptr || b->expr == nullptr) return false;
  }
  // In 'v * 2.0' with v a vec3<f32>, 2.0 has already become f32 and is now spread to vec3<f32>, so
  // binary_result() can ask for equal types. Other operators take no such mix and keep their
  // operands as they are.
  if (is_arithmetic(op)) {
    const TypeId ta = a->expr->type;
    const TypeId tb = b->expr->type;
    if (types_.is_vector(ta) && types_.is_scalar(tb) &&
        types_.scalar_of(ta) == tb) {
      *b = splat(*b, ta, pos);
    } else if (types_.is_vector(tb) && types_.is_scalar(ta) &&
               types_.scalar_of(tb) == ta) {
      *a = splat(*a, tb, pos);
    }
  }
  return a->expr != nullptr && b->expr != nullptr;
}

// Expects operands already matched by binary_operands(). Shifts need a count of the same shape
// with u32 components, as vec2<i32> with vec2<u32>; the other operators need equal types. kNoType
// means failure.
TypeId Checker::binary_result(BinaryOp op, TypeId ta, SourcePos pos,
                              TypeId tb) {
  const TypeId s = types_.scalar_of(ta);
  const bool shaped = types_.is_scalar(ta) || types_.is_vector(ta);
  bool ok = shaped &&
            (is_shift(op) ? tb == types_.with_scalar(ta, kU32Type) : ta == tb);
  TypeId result = ta;
  switch (op) {
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      ok = ok && types_.is_integer_scalar(s);
      break;
    case BinaryOp::kEqual:
    case BinaryOp::kNotEqual:
      ok = ok && (s == kBoolType || types_.is_numeric_scalar(s));
      result = types_.with_scalar(ta, kBoolType);
      break;
    case BinaryOp::kLess:
    case BinaryOp::kLessEqual:
    case BinaryOp::kGreater:
    case BinaryOp::kGreaterEqual:
      ok = ok && types_.is_numeric_scalar(s);
      result = types_.with_scalar(ta, kBoolType);
      break;
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
      ok = ok && (s == kBoolType || types_.is_integer_scalar(s));
      break;
    case BinaryOp::kXor:
      ok = ok && types_.is_integer_scalar(s);
      break;
    case BinaryOp::kLogicalAnd:
    case BinaryOp::kLogicalOr:
      ok = ok && ta == kBoolType;
      break;
    default:
      ok = ok && types_.is_numeric_scalar(s);
      break;
  }
  if (!ok) {
    fail(pos, "type mismatch: cannot ", verb(op), " '", name_of(ta).view(),
         "' and '", name_of(tb).view(), "'");
    return kNoType;
  }
  return checked(result, pos);
}

Value Checker::binary_values(BinaryOp op, Value a, Value b, SourcePos pos) {
  if (a.expr == nullptr || b.expr == nullptr ||
      !binary_operands(op, &a, &b, pos)) {
    return {};
  }
  const TypeId result = binary_result(op, a.expr->type, pos, b.expr->type);
  if (result == kNoType) return {};
  if (a.phase == Phase::kConst && b.phase == Phase::kConst) {
    return constant_value(
        folder_.binary(op, a.expr->constant, b.expr->constant, result, pos),
        pos);
  }
  Expr* x = make_node(ExprKind::kBinary, result, pos, a.expr, b.expr);
  if (x == nullptr) return {};
  x->op = static_cast<std::uint8_t>(op);
  const Value parts[2] = {a, b};
  return join_phase({x, Phase::kConst, nullptr}, parts);
}

Value Checker::binary(const syntax::Expr* e) {
  const Value a = value(e->lhs);
  if (a.expr == nullptr) return a;
  const Value b = value(e->rhs);
  return binary_values(static_cast<BinaryOp>(e->op), a, b, e->pos);
}

// The base is not loaded, so that 'a[i]' on a variable gives a reference to one element instead of
// a copy of the whole. A pointer base is dereferenced first, which makes 'p[i]' mean '(*p)[i]'.
Value Checker::index(const syntax::Expr* e) {
  Value base = expression(e->lhs);
  if (base.expr == nullptr) return base;
  if (types_[base.expr->type].kind == TypeKind::kPointer) {
    base = deref(base, e->pos);
    if (base.expr == nullptr) return base;
  }
  Value i = concretize(value(e->rhs), syntax::start_of(e->rhs));
  if (i.expr == nullptr) return i;
  if (i.expr->type != kI32Type && i.expr->type != kU32Type) {
    return fail_value(syntax::start_of(e->rhs),
                      "index must be i32 or u32, found '",
                      name_of(i.expr->type).view(), "'");
  }
  const Type bt = types_[base.expr->type];
  std::uint64_t count = 0;
  switch (bt.kind) {
    case TypeKind::kArray:
      count = bt.count;
      break;
    case TypeKind::kVector:
      count = bt.width;
      break;
    case TypeKind::kRuntimeArray:
      count = UINT64_MAX;
      break;
    default:
      return fail_value(e->pos, "cannot index a value of type '",
                        name_of(base.expr->type).view(), "'");
  }
  // A constant index is checked now: for an array of 4, 3 passes and 4 is an error. The sign is
  // tested first because -2 cast to unsigned would stay below the UINT64_MAX limit of a
  // runtime-sized array.
  if (i.phase == Phase::kConst) {
    const std::int64_t at = i.expr->constant->i;
    if (at < 0 || static_cast<std::uint64_t>(at) >= count) {
      return fail_value(syntax::start_of(e->rhs), "index ", Decimal(at).view(),
                        " is out of bounds for '",
                        name_of(base.expr->type).view(), "'");
    }
    if (base.phase == Phase::kConst) {
      return constant_value(
          &base.expr->constant->elements[static_cast<std::size_t>(at)], e->pos);
    }
  }
  // An abstract base with an index that is not constant must be concrete before it enters the
  // module. The element type is read only after this, since the conversion changes it.
  base = concretize(base, e->pos);
  if (base.expr == nullptr) return base;
  const TypeId element = types_[base.expr->type].element;
  Expr* x = make_node(ExprKind::kIndex, element, e->pos, base.expr, i.expr);
  if (x == nullptr) return {};
  x->reference = base.expr->reference;
  x->space = base.expr->space;
  x->access = base.expr->access;
  const Value parts[2] = {base, i};
  return join_phase({x, Phase::kConst, nullptr}, parts);
}

Value Checker::member(const syntax::Expr* e) {
  Value base = expression(e->lhs);
  if (base.expr == nullptr) return base;
  if (types_[base.expr->type].kind == TypeKind::kPointer) {
    base = deref(base, e->pos);
    if (base.expr == nullptr) return base;
  }
  const Type& t = types_[base.expr->type];
  if (t.kind == TypeKind::kVector) return swizzle(base, e);
  if (t.kind != TypeKind::kStruct) {
    return fail_value(e->pos, "type '", name_of(base.expr->type).view(),
                      "' has no member '", e->name, "'");
  }
  for (std::uint32_t m = 0; m < t.members.size(); ++m) {
    if (t.members[m].name != e->name) continue;
    // m is both the position in the declared member list and the position in a structure
    // constant's elements, so the two orders must agree.
    if (base.phase == Phase::kConst) {
      return constant_value(&base.expr->constant->elements[m], e->pos);
    }
    Expr* x =
        make_node(ExprKind::kMember, t.members[m].type, e->pos, base.expr);
    if (x == nullptr) return {};
    x->index = m;
    x->reference = base.expr->reference;
    x->space = base.expr->space;
    x->access = base.expr->access;
    return {x, base.phase, base.unfolded};
  }
  return fail_value(e->pos, "structure '", t.name, "' has no member '", e->name,
                    "'");
}

Value Checker::swizzle(Value base, const syntax::Expr* e) {
  const std::string_view letters = e->name;
  const TypeId vector = base.expr->type;
  const std::uint32_t width = types_[vector].width;
  if (letters.empty() || letters.size() > 4) {
    return fail_value(e->pos, "invalid swizzle '", letters, "'");
  }
  // Two bits per letter, the first letter lowest: 'zyx' is 2, 1, 0 and packs to 2 | 1 << 2 | 0 <<
  // 4 = 6. Four letters fill the eight bits exactly.
  std::uint8_t pattern = 0;
  // -1 until the first letter picks xyzw or rgba; after that a letter of the other set is an
  // error, so 'xg' is refused.
  int set = -1;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    constexpr std::string_view kXyzw = "xyzw";
    constexpr std::string_view kRgba = "rgba";
    std::size_t at = kXyzw.find(letters[i]);
    int this_set = 0;
    if (at == std::string_view::npos) {
      at = kRgba.find(letters[i]);
      this_set = 1;
    }
    if (at == std::string_view::npos || (set != -1 && set != this_set)) {
      return fail_value(e->pos, "invalid swizzle '", letters, "'");
    }
    set = this_set;
    if (at >= width) {
      return fail_value(e->pos, "swizzle '", letters, "' is out of range for '",
                        name_of(vector).view(), "'");
    }
    pattern = static_cast<std::uint8_t>(pattern | (at << (2 * i)));
  }
  const auto count = static_cast<std::uint8_t>(letters.size());
  const TypeId scalar = types_[vector].element;
  const TypeId result =
      count == 1 ? scalar : checked(types_.vector(scalar, count), e->pos);
  if (result == kNoType) return {};
  // Several letters give a new vector, not a place in memory, so the base is loaded and the flags
  // copied below are those of a value. One letter leaves the base alone, and 'v.x' on a variable
  // remains a reference.
  if (count > 1) base = load(base, e->pos);
  if (base.expr == nullptr) return base;
  if (base.phase == Phase::kConst) {
    return constant_value(
        folder_.swizzle(base.expr->constant, result, pattern, count, e->pos),
        e->pos);
  }
  Expr* x = make_node(ExprKind::kSwizzle, result, e->pos, base.expr);
  if (x == nullptr) return {};
  x->swizzle = pattern;
  x->swizzle_count = count;
  x->reference = base.expr->reference;
  x->space = base.expr->space;
  x->access = base.expr->access;
  return {x, base.phase, base.unfolded};
}

}  // namespace checker
}  // namespace shader
