// Function bodies: scopes, statements, and WGSL's behaviour analysis (a
// function that returns a value must not fall off its end).
#include <algorithm>

#include "shader/checker.h"
#include "shader/parser.h"
#include "shader/text.h"

namespace shader {
namespace checker {
namespace {

// add_local compares this with the function's whole list of locals, so it counts declarations in
// closed blocks too. Parameters and consts do not pass through add_local and do not count. The
// error message there spells out the same number.
constexpr std::uint32_t kMaxLocals = 16384;

// Behaviour of two statements run in order. Without kNext in acc control never reaches the second
// one, so it adds nothing; otherwise its behaviour replaces kNext. For example {Next, Return} from
// an if without else, followed by {Return}, gives {Return}. Starting from plain kNext yields next
// unchanged.
std::uint8_t sequence(std::uint8_t acc, std::uint8_t next) {
  if ((acc & behavior::kNext) == 0) return acc;
  return static_cast<std::uint8_t>((acc & ~behavior::kNext) | next);
}

// WGSL's behaviour of a loop: it ends normally only if something leaves
// it; break and continue do not escape it.
std::uint8_t loop_behavior(std::uint8_t inner, bool can_exit) {
  // A return inside the loop passes through on both paths. With inner {Next, Return} and no exit
  // the result is {Return}, so a function may end in such a loop; with an exit it is {Next,
  // Return}.
  if ((inner & behavior::kBreak) != 0 || can_exit) {
    return static_cast<std::uint8_t>((inner | behavior::kNext) &
                                     ~(behavior::kBreak | behavior::kContinue));
  }
  return static_cast<std::uint8_t>(inner &
                                   ~(behavior::kNext | behavior::kContinue));
}

// Sorts in place and returns the front part of the builder's own storage, so the result lives only
// as long as the arena behind the builder. A list 3, 1, 3 comes back as 1, 3.
std::span<const std::uint32_t> sorted_unique(ListBuilder<std::uint32_t>& l) {
  std::span<std::uint32_t> s = l.span();
  std::sort(s.begin(), s.end());
  auto end = std::unique(s.begin(), s.end());
  return {s.data(), static_cast<std::size_t>(end - s.begin())};
}

}  // namespace

// Searches from the newest entry down, so an inner declaration hides an outer one of the same
// name. Module scope is asked only when no local or parameter matches, and only that step is
// handed the failed flag.
Symbol Checker::lookup(std::string_view name, SourcePos pos, bool* failed) {
  *failed = false;
  for (std::size_t i = scope_.size(); i > scope_base_; --i) {
    if (scope_[i - 1].name == name) return scope_[i - 1].symbol;
  }
  return lookup_module(name, pos, failed);
}

// Only entries from block_start_ on can clash, which is what lets an inner block shadow an outer
// name. Parameters sit at the start of the function's own block, so `let a` at the top level of a
// body with a parameter `a` is a redeclaration.
bool Checker::declare_local(std::string_view name, SourcePos pos,
                            Symbol symbol) {
  for (std::size_t i = scope_.size(); i > block_start_; --i) {
    if (scope_[i - 1].name == name) {
      return fail(pos, "redeclaration of '", name, "'");
    }
  }
  return scope_.push({name, symbol}) || out_of_memory(pos);
}

// Returns the local's position in the function's list, or kNone after reporting an error. Closing
// a block pops names from scope_ but leaves this list alone, so an `x` in each of two sibling
// blocks gets two different indices.
std::uint32_t Checker::add_local(std::string_view name, TypeId type,
                                 bool is_var, SourcePos pos) {
  if (fn_->locals->size() >= kMaxLocals) {
    fail(pos, "not supported: more than 16384 declarations in a function");
    return kNone;
  }
  Local l = {};
  l.name = copy(name);
  l.type = type;
  l.is_var = is_var;
  l.pos = pos;
  if (!fn_->locals->push(l)) {
    out_of_memory(pos);
    return kNone;
  }
  const auto index = static_cast<std::uint32_t>(fn_->locals->size() - 1);
  if (!declare_local(name, pos, {SymbolKind::kLocal, index, type, nullptr})) {
    return kNone;
  }
  return index;
}

// Outside a function body fn_ is null and there is nothing to record, which counts as success.
// Repeated uses are pushed again each time; function_body removes the duplicates at the end.
bool Checker::note_global_use(std::uint32_t global) {
  return fn_ == nullptr || fn_->globals->push(global) ||
         out_of_memory(globals_[global].pos);
}

// Returns null once the lack of memory is reported, so callers only have to pass the null on.
Stmt* Checker::new_stmt(StmtKind kind, SourcePos pos) {
  Stmt* s = arena_.make<Stmt>();
  if (s == nullptr) {
    out_of_memory(pos);
    return nullptr;
  }
  s->kind = kind;
  s->pos = pos;
  // Zero is the index of a function's first local, so a statement that declares nothing needs
  // kNone here.
  s->local = kNone;
  return s;
}

// Sets up the per-function state, puts the parameters in scope, then lets the parser call
// read_statement for each top-level statement. The Function entry is filled in only after the
// whole body has passed.
bool Checker::function_body(const syntax::Global& g, std::uint32_t index) {
  // These lists use arena_ because their storage ends up in the finished function, while scratch_
  // is rewound on return.
  ListBuilder<Local> locals(arena_);
  ListBuilder<std::uint32_t> callees(arena_);
  ListBuilder<std::uint32_t> globals(arena_);
  // The initializer is positional, so it must follow the field order of FunctionState. The
  // counters start at zero: the body begins outside any loop, switch or continuing block.
  FunctionState state = {index,    functions_[index].return_type,
                         &locals,  &callees,
                         &globals, 0,
                         0,        false,
                         0,        0};
  fn_ = &state;
  scope_base_ = 0;
  block_start_ = 0;
  const std::span<const Param> params = functions_[index].params;
  for (std::uint32_t i = 0; i < params.size(); ++i) {
    // The name comes from the syntax tree and the type from the checked function, so the two
    // parameter lists must have the same order and length.
    if (!scope_.push({g.params[i].name,
                      {SymbolKind::kParam, i, params[i].type, nullptr}})) {
      return out_of_memory(g.pos);
    }
  }
  // The body is parsed here, one statement at a time: each statement's tree
  // (and the checker's temporaries for it) is dropped once it is checked,
  // a declaration's when the body is done.
  struct Rewind {
    Arena& arena;
    Arena::Mark mark;
    // Running this in a destructor frees the scratch memory on each later return, early or not.
    ~Rewind() { arena.rewind(mark); }
  } rewind{scratch_, scratch_.mark()};
  ListBuilder<const Stmt*> list(arena_);
  // kNext is the right start for sequence() and also the answer for an empty body, which therefore
  // fails the check below if the function returns a value.
  BodyReading reading = {this, &list, behavior::kNext};
  const BodyReadResult read = read_function_body(
      text_, g.body_start, scratch_, {&Checker::read_statement, &reading});
  while (scope_.size() > 0) scope_.pop();
  fn_ = nullptr;
  if (!read.ok) {
    // A message already in diag_ came from checking a statement, which is what stopped the
    // reading, so it must not be overwritten. The parser's own message is used only when there is
    // none.
    if (diag_.empty()) diag_ = read.diagnostic;
    return false;
  }
  const std::uint8_t b = reading.behavior;
  Stmt* body = new_stmt(StmtKind::kBlock, read.pos);
  if (body == nullptr) return false;
  body->statements = list.view();
  // kNext left over means some path reaches the closing brace. `if (c) { return 1; }` alone leaves
  // {Next, Return} and is refused; adding `else { return 2; }` leaves {Return} and passes.
  if (state.return_type != kVoidType && (b & behavior::kNext) != 0) {
    return fail(g.pos, "function '", g.name,
                "' must return a value on every path");
  }
  Function& f = functions_[index];
  f.body = body;
  f.locals = locals.view();
  f.callees = sorted_unique(callees);
  function_globals_[index] = sorted_unique(globals);
  return true;
}

// One top-level statement of the body being read (block_statements for
// the function's own block).
StatementUse Checker::read_statement(void* context, const syntax::Stmt* s) {
  // The parser hands back the context pointer unchanged, so it must be the BodyReading that
  // function_body set up.
  BodyReading& r = *static_cast<BodyReading*>(context);
  std::uint8_t one = behavior::kNext;
  const Stmt* checked_stmt = r.checker->statement(s, &one);
  if (checked_stmt == nullptr) return StatementUse::kStop;
  r.behavior = sequence(r.behavior, one);
  // nothing_ marks a statement that passed but has no run-time effect, such as a const. It must
  // stay distinct from null, which means failure and stops the reading.
  if (checked_stmt != r.checker->nothing_ && !r.list->push(checked_stmt)) {
    r.checker->out_of_memory(s->pos);
    return StatementUse::kStop;
  }
  // Later statements see a declaration's symbol, whose constant may be in
  // the scratch arena.
  const bool declares = s->kind == syntax::StmtKind::kVar ||
                        s->kind == syntax::StmtKind::kLet ||
                        s->kind == syntax::StmtKind::kConst;
  return declares ? StatementUse::kKeep : StatementUse::kDrop;
}

// Checks the statements, then drops the names they declared, on failure as well as on success.
// With new_scope false the names stay in scope and the caller has to pop them. The behaviour is
// written to b only if all statements pass.
const Stmt* Checker::block(const syntax::Stmt* s, std::uint8_t* b,
                           bool new_scope) {
  const std::size_t saved_scope = scope_.size();
  const std::size_t saved_start = block_start_;
  if (new_scope) block_start_ = scope_.size();
  ListBuilder<const Stmt*> list(arena_);
  const bool ok = block_statements(s->statements, list, b);
  if (new_scope) {
    while (scope_.size() > saved_scope) scope_.pop();
    block_start_ = saved_start;
  }
  if (!ok) return nullptr;
  Stmt* out = new_stmt(StmtKind::kBlock, s->pos);
  if (out != nullptr) out->statements = list.view();
  return out;
}

// Statements after a return or break are still fully checked; sequence() merely ignores their
// behaviour. An empty list behaves as kNext.
bool Checker::block_statements(std::span<const syntax::Stmt* const> list,
                               ListBuilder<const Stmt*>& out, std::uint8_t* b) {
  std::uint8_t acc = behavior::kNext;
  for (const syntax::Stmt* s : list) {
    std::uint8_t one = behavior::kNext;
    const Stmt* checked_stmt = statement(s, &one);
    if (checked_stmt == nullptr) return false;
    acc = sequence(acc, one);
    if (checked_stmt == nothing_) continue;
    if (!out.push(checked_stmt)) return out_of_memory(s->pos);
  }
  *b = acc;
  return true;
}

// Returns a checked node, nothing_ for a statement with no run-time effect, or null for failure.
// Since b is preset to kNext, handlers for statements that simply run on to the next one do not
// take it.
const Stmt* Checker::statement(const syntax::Stmt* s, std::uint8_t* b) {
  *b = behavior::kNext;
  switch (s->kind) {
    case syntax::StmtKind::kBlock:
      return block(s, b, true);
    case syntax::StmtKind::kEmpty:
      return nothing_;
    case syntax::StmtKind::kVar:
    case syntax::StmtKind::kLet:
    case syntax::StmtKind::kConst:
      return declaration(s);
    case syntax::StmtKind::kAssign:
    case syntax::StmtKind::kCompound:
      return assignment(s);
    case syntax::StmtKind::kIncrement:
    case syntax::StmtKind::kDecrement:
      return increment(s);
    case syntax::StmtKind::kPhony:
      return phony(s);
    case syntax::StmtKind::kCall:
      return call_statement(s);
    case syntax::StmtKind::kReturn:
      return return_statement(s, b);
    case syntax::StmtKind::kIf:
      return if_statement(s, b);
    case syntax::StmtKind::kSwitch:
      return switch_statement(s, b);
    case syntax::StmtKind::kLoop:
      return loop_statement(s, b);
    case syntax::StmtKind::kFor:
      return for_statement(s, b);
    case syntax::StmtKind::kWhile:
      return while_statement(s, b);
    case syntax::StmtKind::kBreak:
    case syntax::StmtKind::kContinue:
      return jump(s, b);
    case syntax::StmtKind::kBreakIf:
      // continuing() takes a trailing `break if` off its list before checking the rest, so one
      // that arrives here is misplaced.
      fail(s->pos,
           "'break if' must be the last statement of a continuing "
           "block");
      return nullptr;
    case syntax::StmtKind::kConstAssert:
      return const_assert(s);
    case syntax::StmtKind::kDiscard:
      fail(s->pos, "not supported: discard (fragment shaders only)");
      return nullptr;
  }
  return nullptr;
}

const Stmt* Checker::declaration(const syntax::Stmt* s) {
  const syntax::Decl& d = *s->decl;
  if (s->kind == syntax::StmtKind::kConst) {
    Symbol symbol = {};
    // The constant is resolved before its name is declared, so in `const a = a + 1;` the
    // right-hand `a` is the outer one. The symbol carries all that later uses need, so there is no
    // Local and no statement.
    if (!resolve_const(d, &symbol) || !declare_local(d.name, d.pos, symbol)) {
      return nullptr;
    }
    return nothing_;
  }
  const bool is_var = s->kind == syntax::StmtKind::kVar;
  if (is_var) {
    AddressSpace space = AddressSpace::kNone;
    AccessMode access = AccessMode::kNone;
    if (!resolve_var_space(d, &space, &access)) return nullptr;
    if (space != AddressSpace::kNone && space != AddressSpace::kFunction) {
      fail(d.pos,
           "variables inside functions must be in the 'function' "
           "address space");
      return nullptr;
    }
  }
  TypeId type = kNoType;
  if (d.type != nullptr && (type = resolve_type(d.type)) == kNoType) {
    return nullptr;
  }
  Value init = {};
  if (d.init != nullptr) {
    init = value(d.init);
    // A written type decides: `var x: f32 = 1;` converts the 1 to f32. Without one, the
    // initializer decides, and its abstract type must first become concrete, so `var x = 1;` makes
    // an i32.
    init = type == kNoType ? concretize(init, syntax::start_of(d.init))
                           : convert_to(init, type, syntax::start_of(d.init));
    if (init.expr == nullptr) return nullptr;
    type = init.expr->type;
  }
  // Still unset only when the declaration has neither a type nor an initializer.
  if (type == kNoType) {
    fail(d.pos, "variable '", d.name, "' needs a type or an initializer");
    return nullptr;
  }
  if (types_[type].kind == TypeKind::kPointer) {
    fail(d.pos, "not supported: ", is_var ? "var" : "let",
         " declarations of pointer type");
    return nullptr;
  }
  if (!types_.has_flag(type, type_flag::kConstructible)) {
    fail(d.pos, "type '", name_of(type).view(), "' cannot be stored in '",
         d.name, "'");
    return nullptr;
  }
  Stmt* out = new_stmt(StmtKind::kDeclare, s->pos);
  if (out == nullptr) return nullptr;
  // The name is declared after its initializer, which cannot see it.
  out->local = add_local(d.name, type, is_var, d.pos);
  if (out->local == kNone) return nullptr;
  // Null for a declaration such as `var x: i32;`, which has a type but no initializer.
  out->value = init.expr;
  return out;
}

// Shared by assignment and increment. It calls expression() rather than value() because the target
// must stay a reference to memory. The tests run from the most specific message to the most
// general.
Value Checker::writable_reference(const syntax::Expr* e, SourcePos pos) {
  const Value v = expression(e);
  if (v.expr == nullptr) return v;
  if (!v.expr->reference) {
    // A let or a parameter names a value and not memory, so the message can point at the name.
    if (v.expr->kind == ExprKind::kLocal || v.expr->kind == ExprKind::kParam) {
      return fail_value(pos, "cannot assign to '", e->name,
                        "': only variables can be assigned");
    }
    return fail_value(pos, "cannot assign to a value");
  }
  if (v.expr->access == AccessMode::kRead) {
    return fail_value(pos, "cannot assign to read-only memory");
  }
  if (types_.has_flag(v.expr->type, type_flag::kHasAtomic)) {
    return fail_value(pos, "cannot assign to an atomic; use atomicStore");
  }
  if (!types_.has_flag(v.expr->type, type_flag::kConstructible)) {
    return fail_value(pos, "cannot assign a value of type '",
                      name_of(v.expr->type).view(), "'");
  }
  return v;
}

// The target is checked first, since its type decides what the right side must become. A compound
// assignment keeps its operator in the node instead of being rewritten as a plain assignment.
const Stmt* Checker::assignment(const syntax::Stmt* s) {
  const Value target = writable_reference(s->lhs, s->pos);
  if (target.expr == nullptr) return nullptr;
  const TypeId store = target.expr->type;
  Value v = value(s->rhs);
  if (v.expr == nullptr) return nullptr;
  Stmt* out =
      new_stmt(s->kind == syntax::StmtKind::kAssign ? StmtKind::kAssign
                                                    : StmtKind::kCompound,
               s->pos);
  if (out == nullptr) return nullptr;
  if (s->kind == syntax::StmtKind::kAssign) {
    v = convert_to(v, store, syntax::start_of(s->rhs));
  } else {
    const auto op = static_cast<BinaryOp>(s->op);
    Value current = {target.expr, Phase::kRuntime, nullptr};
    // This load stands in for the left operand so that the usual operator rules can be applied. It
    // is not stored in the statement, which keeps only target, operator and right operand.
    current.expr = make_node(ExprKind::kLoad, store, s->pos, target.expr);
    if (current.expr == nullptr || !binary_operands(op, &current, &v, s->pos)) {
      return nullptr;
    }
    const TypeId result =
        binary_result(op, current.expr->type, s->pos, v.expr->type);
    if (result == kNoType) return nullptr;
    // An operator may accept its operands and still give a type the target cannot hold: an f32
    // variable times a vec3<f32> is a vec3<f32>, so `f *= v` is refused, while `v *= f` passes.
    if (result != store) {
      fail(s->pos, "type mismatch: cannot assign '", name_of(result).view(),
           "' to '", name_of(store).view(), "'");
      return nullptr;
    }
    out->op = s->op;
  }
  if (v.expr == nullptr) return nullptr;
  out->target = target.expr;
  out->value = v.expr;
  return out;
}

// Turned into a compound assignment, so `i++` becomes `i += 1` and there is no separate statement
// kind for it.
const Stmt* Checker::increment(const syntax::Stmt* s) {
  const Value target = writable_reference(s->lhs, s->pos);
  if (target.expr == nullptr) return nullptr;
  const TypeId t = target.expr->type;
  if (t != kI32Type && t != kU32Type) {
    fail(s->pos, "'", s->kind == syntax::StmtKind::kIncrement ? "++" : "--",
         "' needs an i32 or u32 variable, found '", name_of(t).view(), "'");
    return nullptr;
  }
  // The 1 is made in the target's own type, i32 or u32, so both operands already match without the
  // conversions that assignment() needs.
  const Value one = constant_value(folder_.scalar(t, 1, 0.0), s->pos);
  Stmt* out = new_stmt(StmtKind::kCompound, s->pos);
  if (out == nullptr || one.expr == nullptr) return nullptr;
  out->op = static_cast<std::uint8_t>(s->kind == syntax::StmtKind::kIncrement
                                          ? BinaryOp::kAdd
                                          : BinaryOp::kSubtract);
  out->target = target.expr;
  out->value = one.expr;
  return out;
}

// Evaluates the right side of `_ = e` and discards it. Because expression() may yield a reference,
// the read of memory has to be added explicitly; a literal such as 1 is made concrete.
const Stmt* Checker::phony(const syntax::Stmt* s) {
  Value v = expression(s->rhs);
  if (v.expr != nullptr && v.expr->reference)
    v = load(v, syntax::start_of(s->rhs));
  v = concretize(v, syntax::start_of(s->rhs));
  if (v.expr == nullptr) return nullptr;
  if (v.expr->type == kVoidType) {
    fail(syntax::start_of(s->rhs), "'", s->rhs->name,
         "' does not return a value");
    return nullptr;
  }
  Stmt* out = new_stmt(StmtKind::kEval, s->pos);
  if (out != nullptr) out->value = v.expr;
  return out;
}

// A call may stand alone only if dropping its result is allowed: a user function without must_use,
// or a builtin with side effects. Anything else merely computes a value and is refused.
const Stmt* Checker::call_statement(const syntax::Stmt* s) {
  const Value v = expression(s->rhs);
  if (v.expr == nullptr) return nullptr;
  if (v.expr->kind == ExprKind::kCall) {
    for (const syntax::Attribute& a :
         function_syntax_[v.expr->index]->attributes) {
      if (a.name == "must_use") {
        fail(s->pos, "the result of '", s->rhs->name, "' must be used");
        return nullptr;
      }
    }
  } else if (v.expr->kind == ExprKind::kBuiltin) {
    const auto fn = static_cast<BuiltinFn>(v.expr->op);
    // This depends on the order of BuiltinFn: entries before kAtomicLoad count as having no
    // effects, later ones as having them unless excluded here. A builtin added to the enum must be
    // placed with this in mind.
    const bool effects =
        fn >= BuiltinFn::kAtomicLoad && fn != BuiltinFn::kTextureLoad &&
        fn != BuiltinFn::kTextureDimensions && fn != BuiltinFn::kAtomicLoad;
    if (!effects) {
      fail(s->pos, "the result of '", s->rhs->name, "' must be used");
      return nullptr;
    }
  } else {
    fail(s->pos, "the result of '", s->rhs->name, "' must be used");
    return nullptr;
  }
  Stmt* out = new_stmt(StmtKind::kEval, s->pos);
  if (out != nullptr) out->value = v.expr;
  return out;
}

const Stmt* Checker::return_statement(const syntax::Stmt* s, std::uint8_t* b) {
  *b = behavior::kReturn;
  if (fn_->in_continuing) {
    fail(s->pos, "'return' is not allowed in a continuing block");
    return nullptr;
  }
  Stmt* out = new_stmt(StmtKind::kReturn, s->pos);
  if (out == nullptr) return nullptr;
  // With no expression the node keeps a null value, which is valid only in a function without a
  // return type.
  if (s->rhs == nullptr) {
    if (fn_->return_type != kVoidType) {
      fail(s->pos, "missing return value of type '",
           name_of(fn_->return_type).view(), "'");
      return nullptr;
    }
    return out;
  }
  if (fn_->return_type == kVoidType) {
    fail(syntax::start_of(s->rhs), "this function does not return a value");
    return nullptr;
  }
  const Value v =
      convert_to(value(s->rhs), fn_->return_type, syntax::start_of(s->rhs));
  if (v.expr == nullptr) return nullptr;
  out->value = v.expr;
  return out;
}

// Used by if, while, for and `break if`. The type must be exactly bool; numbers are not converted.
const Expr* Checker::condition(const syntax::Expr* e) {
  const Value v = concretize(value(e), e->pos);
  if (v.expr == nullptr) return nullptr;
  if (v.expr->type != kBoolType) {
    fail(e->pos, "condition must be bool, found '",
         name_of(v.expr->type).view(), "'");
    return nullptr;
  }
  return v.expr;
}

// An `else if` ladder is walked in a loop, so that its length does not
// count as nesting.
const Stmt* Checker::if_statement(const syntax::Stmt* s, std::uint8_t* b) {
  Stmt* first = nullptr;
  Stmt* last = nullptr;
  // Collects the union of all branches, since any one of them may run. Hence it starts empty and
  // not as kNext.
  std::uint8_t acc = 0;
  for (const syntax::Stmt* at = s; at != nullptr;) {
    Stmt* out = new_stmt(StmtKind::kIf, at->pos);
    if (out == nullptr || (out->value = condition(at->condition)) == nullptr) {
      return nullptr;
    }
    std::uint8_t one = 0;
    if ((out->body = block(at->body, &one, true)) == nullptr) return nullptr;
    acc |= one;
    // Each `else if` hangs off the one before it through orelse, and the head of the chain is
    // returned.
    if (last != nullptr) {
      last->orelse = out;
    } else {
      first = out;
    }
    last = out;
    if (at->orelse == nullptr) {
      // A missing else means that all conditions can be false, so control may go straight on. `if
      // a { return 1; } else if b { return 2; }` gives {Return, Next}; a final `else { return 3;
      // }` makes it {Return}.
      acc |= behavior::kNext;
      at = nullptr;
    } else if (at->orelse->kind == syntax::StmtKind::kIf) {
      at = at->orelse;
    } else {
      if ((out->orelse = block(at->orelse, &one, true)) == nullptr) {
        return nullptr;
      }
      acc |= one;
      at = nullptr;
    }
  }
  *b = acc;
  return first;
}

// seen is shared by all cases of the switch to find duplicates, while values holds only the
// selectors of this case.
bool Checker::switch_case(const syntax::Case& c, TypeId selector,
                          ListBuilder<std::int64_t>& seen, SwitchCase* out,
                          std::uint8_t* b) {
  ListBuilder<std::int64_t> values(arena_);
  for (const syntax::Expr* e : c.selectors) {
    // A null entry stands for `default`, which may appear among ordinary selectors, as in `case 1,
    // default`.
    if (e == nullptr) {
      if (out->is_default) return fail(c.pos, "duplicate 'default' selector");
      out->is_default = true;
      continue;
    }
    Value v = required(e, Phase::kConst, "case selector");
    // Converting before comparing puts all selectors in one type, so with a u32 switch `1` and
    // `1u` are duplicates.
    v = convert_to(v, selector, e->pos);
    if (v.expr == nullptr) return false;
    const std::int64_t n = v.expr->constant->i;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == n) {
        return fail(e->pos, "duplicate case selector ", Decimal(n).view());
      }
    }
    if (!seen.push(n) || !values.push(n)) return out_of_memory(e->pos);
  }
  out->selectors = values.view();
  out->pos = c.pos;
  out->body = block(c.body, b, true);
  return out->body != nullptr;
}

const Stmt* Checker::switch_statement(const syntax::Stmt* s, std::uint8_t* b) {
  Value selector = value(s->condition);
  if (selector.expr == nullptr) return nullptr;
  TypeId type = selector.expr->type;
  if (types_.is_abstract(type)) {
    // An abstract selector takes the type of the first concrete case.
    type = kI32Type;
    for (const syntax::Case& c : s->cases) {
      // Only integer literals with the suffix u matter here, in any case of the switch: `case 2u`
      // makes the selector u32, otherwise it is i32.
      for (const syntax::Expr* e : c.selectors) {
        if (e != nullptr && e->kind == syntax::ExprKind::kInt &&
            e->suffix == 'u') {
          type = kU32Type;
        }
      }
    }
    selector = convert_to(selector, type, syntax::start_of(s->condition));
    if (selector.expr == nullptr) return nullptr;
  }
  if (type != kI32Type && type != kU32Type) {
    fail(syntax::start_of(s->condition),
         "switch selector must be i32 or u32, found '", name_of(type).view(),
         "'");
    return nullptr;
  }
  auto* cases = arena_.make<SwitchCase>(s->cases.size());
  // Needed only while the cases are checked, so it goes in scratch_; the cases themselves are part
  // of the result and live in arena_.
  ListBuilder<std::int64_t> seen(scratch_);
  if (cases == nullptr) return out_of_memory(s->pos), nullptr;
  bool has_default = false;
  std::uint8_t acc = 0;
  // Raised only around the cases, so that jump() accepts a `break` in their bodies.
  ++fn_->switch_depth;
  for (std::size_t i = 0; i < s->cases.size(); ++i) {
    std::uint8_t one = 0;
    if (!switch_case(s->cases[i], type, seen, &cases[i], &one)) return nullptr;
    // switch_case catches a second `default` within one case; this catches one in a later case.
    if (cases[i].is_default && has_default) {
      fail(s->cases[i].pos, "duplicate 'default' selector");
      return nullptr;
    }
    has_default = has_default || cases[i].is_default;
    acc |= one;
  }
  --fn_->switch_depth;
  // Because a default is required, some case always runs, and acc needs no extra kNext for an
  // unmatched value.
  if (!has_default) {
    fail(s->pos, "switch statement must have a 'default' selector");
    return nullptr;
  }
  // A break here leaves only the switch, so it turns into kNext. {Return} from one case and
  // {Break} from the default give {Return, Next}. A continue stays in the set, as it belongs to
  // the loop outside.
  if ((acc & behavior::kBreak) != 0) {
    acc =
        static_cast<std::uint8_t>((acc & ~behavior::kBreak) | behavior::kNext);
  }
  *b = acc;
  Stmt* out = new_stmt(StmtKind::kSwitch, s->pos);
  if (out == nullptr) return nullptr;
  out->value = selector.expr;
  out->cases = std::span<const SwitchCase>(cases, s->cases.size());
  return out;
}

// The continuing block, in the scope of the loop body it follows (it may
// use the body's declarations); a trailing `break if` becomes the loop's
// exit condition.
const Stmt* Checker::continuing(const syntax::Stmt* s, const Expr** break_if,
                                std::uint8_t* b) {
  std::span<const syntax::Stmt* const> list = s->statements;
  const syntax::Stmt* last = list.empty() ? nullptr : list.back();
  // Loops can nest inside continuing blocks, so the outer block's record is saved and put back
  // below.
  const bool saved = fn_->in_continuing;
  const std::uint32_t saved_loop = fn_->continuing_loop_depth;
  const std::uint32_t saved_switch = fn_->continuing_switch_depth;
  fn_->in_continuing = true;
  // jump() compares the current depths with these to tell whether a break or continue would leave
  // this block or only something nested in it. The caller must still have its loop counted in
  // loop_depth.
  fn_->continuing_loop_depth = fn_->loop_depth;
  fn_->continuing_switch_depth = fn_->switch_depth;
  const std::size_t saved_scope = scope_.size();
  const std::size_t saved_start = block_start_;
  // Names from the loop body stay visible, but the block may shadow them without a redeclaration
  // error.
  block_start_ = scope_.size();
  ListBuilder<const Stmt*> out(arena_);
  bool ok = true;
  if (last != nullptr && last->kind == syntax::StmtKind::kBreakIf) {
    list = list.first(list.size() - 1);
    // The exit condition is checked after the other statements and before their names are popped,
    // so `let done = i > 3; break if done;` works.
    ok = block_statements(list, out, b) &&
         (*break_if = condition(last->condition)) != nullptr;
  } else {
    ok = block_statements(list, out, b);
  }
  while (scope_.size() > saved_scope) scope_.pop();
  block_start_ = saved_start;
  fn_->in_continuing = saved;
  fn_->continuing_loop_depth = saved_loop;
  fn_->continuing_switch_depth = saved_switch;
  if (!ok) return nullptr;
  Stmt* block_stmt = new_stmt(StmtKind::kBlock, s->pos);
  if (block_stmt != nullptr) block_stmt->statements = out.view();
  return block_stmt;
}

const Stmt* Checker::loop_statement(const syntax::Stmt* s, std::uint8_t* b) {
  Stmt* out = new_stmt(StmtKind::kLoop, s->pos);
  Stmt* body = new_stmt(StmtKind::kBlock, s->body->pos);
  if (out == nullptr || body == nullptr) return nullptr;
  out->form = LoopForm::kLoop;
  const bool saved = fn_->in_continuing;
  fn_->in_continuing = false;
  ++fn_->loop_depth;
  const std::size_t saved_scope = scope_.size();
  const std::size_t saved_start = block_start_;
  // The scope is opened by hand instead of through block(), which would pop the body's names
  // before the continuing block could use them.
  block_start_ = scope_.size();
  ListBuilder<const Stmt*> list(arena_);
  std::uint8_t inner = 0;
  // Stays empty when there is no continuing block and so adds nothing to the loop's behaviour.
  std::uint8_t cont = 0;
  bool ok = block_statements(s->body->statements, list, &inner);
  if (ok && s->continuing != nullptr) {
    out->continuing = continuing(s->continuing, &out->break_if, &cont);
    ok = out->continuing != nullptr;
  }
  while (scope_.size() > saved_scope) scope_.pop();
  block_start_ = saved_start;
  --fn_->loop_depth;
  fn_->in_continuing = saved;
  if (!ok) return nullptr;
  body->statements = list.view();
  out->body = body;
  *b = loop_behavior(static_cast<std::uint8_t>(inner | cont),
                     out->break_if != nullptr);
  return out;
}

// Becomes a block holding the initializer and a loop, with the update as the loop's continuing
// block. One scope spans all of it, so the loop variable is visible throughout and gone
// afterwards.
const Stmt* Checker::for_statement(const syntax::Stmt* s, std::uint8_t* b) {
  const std::size_t saved_scope = scope_.size();
  const std::size_t saved_start = block_start_;
  block_start_ = scope_.size();
  Stmt* out = new_stmt(StmtKind::kBlock, s->pos);
  Stmt* loop = new_stmt(StmtKind::kLoop, s->pos);
  const Stmt* init = nullptr;
  bool ok = out != nullptr && loop != nullptr;
  std::uint8_t one = 0;
  if (ok && s->init != nullptr)
    ok = (init = statement(s->init, &one)) != nullptr;
  if (ok && s->condition != nullptr) {
    ok = (loop->condition = condition(s->condition)) != nullptr;
  }
  const bool saved = fn_->in_continuing;
  fn_->in_continuing = false;
  ++fn_->loop_depth;
  std::uint8_t inner = 0;
  // The body gets its own scope, closed before the update is checked. It may therefore redeclare
  // the loop variable, and the update cannot see the body's names.
  if (ok) ok = (loop->body = block(s->body, &inner, true)) != nullptr;
  if (ok && s->update != nullptr) {
    // continuing() expects a block, so the single update statement is wrapped in a temporary one.
    // Only its checked copy is kept, so the wrapper may live on the stack.
    syntax::Stmt wrapper = {};
    wrapper.kind = syntax::StmtKind::kBlock;
    wrapper.pos = s->update->pos;
    wrapper.statements = std::span<const syntax::Stmt* const>(&s->update, 1);
    const Expr* unused = nullptr;
    ok = (loop->continuing = continuing(&wrapper, &unused, &one)) != nullptr;
  }
  --fn_->loop_depth;
  fn_->in_continuing = saved;
  while (scope_.size() > saved_scope) scope_.pop();
  block_start_ = saved_start;
  if (!ok) return nullptr;
  loop->form = LoopForm::kFor;
  *b = loop_behavior(inner, loop->condition != nullptr);
  // A const initializer yields nothing_ and takes no slot, just like a missing one.
  const std::size_t n = init != nullptr && init != nothing_ ? 2 : 1;
  auto** list = arena_.make<const Stmt*>(n);
  if (list == nullptr) return out_of_memory(s->pos), nullptr;
  // With n equal to 1 both writes hit the same slot, and the loop, written last, replaces whatever
  // init was.
  list[0] = init;
  list[n - 1] = loop;
  out->statements = std::span<const Stmt* const>(list, n);
  return out;
}

// The condition counts as a way out whatever its value, so even `while true { return 1; }` behaves
// as {Next, Return} and a function needs a return after it.
const Stmt* Checker::while_statement(const syntax::Stmt* s, std::uint8_t* b) {
  Stmt* loop = new_stmt(StmtKind::kLoop, s->pos);
  if (loop == nullptr ||
      (loop->condition = condition(s->condition)) == nullptr) {
    return nullptr;
  }
  const bool saved = fn_->in_continuing;
  fn_->in_continuing = false;
  ++fn_->loop_depth;
  std::uint8_t inner = 0;
  loop->body = block(s->body, &inner, true);
  --fn_->loop_depth;
  fn_->in_continuing = saved;
  if (loop->body == nullptr) return nullptr;
  loop->form = LoopForm::kWhile;
  *b = loop_behavior(inner, true);
  return loop;
}

const Stmt* Checker::jump(const syntax::Stmt* s, std::uint8_t* b) {
  const bool is_break = s->kind == syntax::StmtKind::kBreak;
  // True when the innermost loop is the one whose continuing block is being checked, so a continue
  // here would target that loop.
  const bool continuing_level =
      fn_->in_continuing && fn_->loop_depth == fn_->continuing_loop_depth;
  if (is_break) {
    if (fn_->loop_depth == 0 && fn_->switch_depth == 0) {
      fail(s->pos, "'break' must be inside a loop or switch");
      return nullptr;
    }
    // A break in a switch nested in the continuing block has a greater switch depth and leaves
    // only that switch, so it is allowed.
    if (continuing_level && fn_->switch_depth == fn_->continuing_switch_depth) {
      fail(s->pos,
           "'break' is not allowed in a continuing block; use "
           "'break if'");
      return nullptr;
    }
  } else {
    if (fn_->loop_depth == 0) {
      fail(s->pos, "'continue' must be inside a loop");
      return nullptr;
    }
    if (continuing_level) {
      fail(s->pos, "'continue' is not allowed in a continuing block");
      return nullptr;
    }
  }
  *b = is_break ? behavior::kBreak : behavior::kContinue;
  return new_stmt(is_break ? StmtKind::kBreak : StmtKind::kContinue, s->pos);
}

// Decided entirely during checking, so success leaves no statement behind. The operand must be a
// constant expression, which is why its value can be read here.
const Stmt* Checker::const_assert(const syntax::Stmt* s) {
  const Value v = required(s->condition, Phase::kConst, "const_assert");
  if (v.expr == nullptr) return nullptr;
  if (v.expr->type != kBoolType) {
    fail(syntax::start_of(s->condition), "const_assert needs a bool, found '",
         name_of(v.expr->type).view(), "'");
    return nullptr;
  }
  // A bool constant keeps its value in the integer field, with 0 for false.
  if (v.expr->constant->i == 0) {
    fail(s->pos, "const assertion failed");
    return nullptr;
  }
  return nothing_;
}

}  // namespace checker
}  // namespace shader
