// WGSL evaluates an expression's operands left to right; GLSL leaves the
// order of a binary operator's operands unspecified, and llvmpipe runs a
// call with an inout argument before it loads a left operand that the call
// writes (k + f(k)). Where an operand that reads memory is evaluated before
// a sibling that holds a call with effects, it is read into a temporary
// (h_t<n>) ahead of the statement, in WGSL's order. Expressions without
// such a call are written as they are.
#include "shader/glsl_generator.h"

namespace shader::glsl {
namespace {

// The variable a reference ends in: its local, parameter or global.
const Expr* root_of(const Expr* e) {
  while (e->kind == ExprKind::kIndex || e->kind == ExprKind::kMember ||
         e->kind == ExprKind::kSwizzle || e->kind == ExprKind::kDeref ||
         e->kind == ExprKind::kLoad || e->kind == ExprKind::kAddressOf) {
    e = e->operands[0];
  }
  return e;
}

}  // namespace

// A call can change what an earlier operand read when its function takes
// a pointer, stores to a module-scope variable, uses an atomic or barrier,
// or calls a function that does. WGSL has no recursion, so the walk over
// callees ends; each function is judged once.
bool Generator::function_writes(std::uint32_t f) {
  if (effects_ == nullptr) {
    effects_ = arena_.make<std::uint8_t>(module_.functions.size());
    if (effects_ == nullptr) {
      fail({0, 0}, "out of memory");
      return true;
    }
    for (std::size_t i = 0; i < module_.functions.size(); ++i) effects_[i] = 0;
  }
  if (effects_[f] != 0) return effects_[f] == 2;
  const Function& fn = module_.functions[f];
  bool writes = false;
  for (const Param& p : fn.params) {
    writes = writes || type(p.type).kind == TypeKind::kPointer;
  }
  writes = writes || statement_writes(fn.body);
  effects_[f] = writes ? 2 : 1;
  return writes;
}

bool Generator::statement_writes(const Stmt* s) {
  if (s == nullptr) return false;
  const auto any = [&](const Expr* e) { return e != nullptr && writes(e); };
  switch (s->kind) {
    case StmtKind::kBlock:
      for (const Stmt* c : s->statements) {
        if (statement_writes(c)) return true;
      }
      return false;
    case StmtKind::kAssign:
    case StmtKind::kCompound:
      return root_of(s->target)->kind == ExprKind::kGlobal || any(s->target) ||
             any(s->value);
    case StmtKind::kIf:
      return any(s->value) || statement_writes(s->body) ||
             statement_writes(s->orelse);
    case StmtKind::kSwitch:
      if (any(s->value)) return true;
      for (const SwitchCase& c : s->cases) {
        if (statement_writes(c.body)) return true;
      }
      return false;
    case StmtKind::kLoop:
      return any(s->condition) || any(s->break_if) ||
             statement_writes(s->body) || statement_writes(s->continuing);
    default:
      return any(s->value);
  }
}

bool Generator::writes(const Expr* e) {
  if (e->kind == ExprKind::kCall && function_writes(e->index)) return true;
  if (e->kind == ExprKind::kBuiltin &&
      static_cast<BuiltinFn>(e->op) >= BuiltinFn::kAtomicLoad &&
      static_cast<BuiltinFn>(e->op) <= BuiltinFn::kStorageBarrier) {
    return true;
  }
  for (const Expr* o : e->operands) {
    if (writes(o)) return true;
  }
  return false;
}

// A value no call can change: constants, overrides, lets and by-value
// parameters, and pure operations on them.
bool Generator::stable(const Expr* e) const {
  switch (e->kind) {
    case ExprKind::kConstant:
    case ExprKind::kOverride:
      return true;
    case ExprKind::kParam:
      return type(e->type).kind != TypeKind::kPointer;
    case ExprKind::kLocal:
      return !e->reference &&
             !module_.functions[current_function_].locals[e->index].is_var;
    case ExprKind::kGlobal:
    case ExprKind::kLoad:
    case ExprKind::kDeref:
    case ExprKind::kAddressOf:
    case ExprKind::kCall:
      return false;
    case ExprKind::kBuiltin:
      if (!pure(e)) return false;  // an atomic reads memory
      break;
    default:
      break;
  }
  for (const Expr* o : e->operands) {
    if (!stable(o)) return false;
  }
  return true;
}

std::string_view Generator::hoisted_name(const Expr* e) const {
  for (const Hoisted& h : hoisted_.view()) {
    if (h.expr == e) return h.name;
  }
  return {};
}

// Walks e in evaluation order and, with out set, declares the temporaries;
// without it, only says whether any is needed.
bool Generator::hoist(Text* out, const Expr* e, std::uint32_t depth) {
  if (!writes(e)) return false;
  // A pointer argument is a GLSL lvalue and cannot be copied; the right
  // side of && and || runs only sometimes, so nothing in it moves ahead.
  if (e->kind == ExprKind::kAddressOf) return false;
  std::span<const Expr* const> ops = e->operands;
  if (e->kind == ExprKind::kBinary &&
      (static_cast<BinaryOp>(e->op) == BinaryOp::kLogicalAnd ||
       static_cast<BinaryOp>(e->op) == BinaryOp::kLogicalOr)) {
    ops = ops.first(1);
  }
  bool any = false;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Expr* o = ops[i];
    bool later_call = false;
    for (std::size_t j = i + 1; j < ops.size() && !later_call; ++j) {
      later_call = writes(ops[j]);
    }
    any = hoist(out, o, depth) || any;
    if (!later_call || o->reference || o->kind == ExprKind::kAddressOf ||
        stable(o) || !hoisted_name(o).empty()) {
      continue;
    }
    any = true;
    if (out == nullptr) continue;
    Text name(arena_);
    name << "h_t";
    name.unsigned_number(++next_temp_);
    indent(*out, depth);
    type_name(*out, o->type);
    *out << ' ' << name.view() << " = ";
    expr(*out, o);
    *out << ";\n";
    if (!name.ok() || !hoisted_.push({o, name.view()})) {
      fail(o->pos, "out of memory");
    }
  }
  return any;
}

// Compound assignment loads its target before the value runs. With a call
// in the value, the load is a temporary and the statement a plain
// assignment; the target is written twice, so only when its place cannot
// move (its indices stable).
bool Generator::hoist_compound_target(Text& out, const Stmt* s,
                                      std::uint32_t depth) {
  if (!writes(s->value) || !stable_place(s->target)) return false;
  Text name(arena_);
  name << "h_t";
  name.unsigned_number(++next_temp_);
  indent(out, depth);
  type_name(out, s->target->type);
  out << ' ' << name.view() << " = ";
  expr(out, s->target);
  out << ";\n";
  hoist(&out, s->value, depth);
  indent(out, depth);
  expr(out, s->target);
  out << " = ";
  binary_parts(out, static_cast<BinaryOp>(s->op), s->target->type, nullptr,
               s->value, name.view(), {});
  out << ";\n";
  if (!name.ok()) fail(s->pos, "out of memory");
  return true;
}

// A reference whose indices no call can change.
bool Generator::stable_place(const Expr* e) const {
  switch (e->kind) {
    case ExprKind::kLocal:
    case ExprKind::kGlobal:
    case ExprKind::kParam:
      return true;
    case ExprKind::kDeref:
    case ExprKind::kMember:
    case ExprKind::kSwizzle:
      return stable_place(e->operands[0]);
    case ExprKind::kIndex:
      return stable_place(e->operands[0]) && stable(e->operands[1]);
    default:
      return false;
  }
}

}  // namespace shader::glsl
