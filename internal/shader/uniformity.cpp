// WGSL's uniformity analysis (uniformity.h): one graph per function, built
// by a walk over its checked statements, then searched from the
// requirements.
#include "shader/uniformity.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "shader/checker.h"
#include "shader/list_builder.h"
#include "shader/uniformity_graph.h"
#include "shader/uniformity_report.h"
#include "shader/uniformity_tags.h"

namespace shader {
namespace {

using uniformity::Dependence;
using uniformity::FunctionTag;
using uniformity::Graph;
using uniformity::kCfStart;
using uniformity::kFirstParamNode;
using uniformity::kMayBeNonUniform;
using uniformity::kNodesPerParam;
using uniformity::kNoNode;
using uniformity::kRequiredToBeUniform;
using uniformity::kValueReturn;
using uniformity::MarkKind;
using uniformity::Node;
using uniformity::param_contents_node;
using uniformity::param_node;
using uniformity::ParamTag;
using uniformity::PointerDependence;
using uniformity::Requirement;
using uniformity::return_contents_node;

// Statement behaviours, as a set.
namespace behavior {
// One bit per way control can leave a statement; sets are joined with OR. An `if` whose body
// returns and that has no else gives kNext | kReturn = 9: some invocations go on, others have
// left.
inline constexpr std::uint8_t kNext = 1;
inline constexpr std::uint8_t kBreak = 2;
inline constexpr std::uint8_t kContinue = 4;
inline constexpr std::uint8_t kReturn = 8;
}  // namespace behavior

struct LogEntry {
  std::uint32_t slot;
  Node old;
};

// A slot's value at the end of each branch of an `if`. kNoNode stands for a branch that did not
// change the slot, whose value is then the one from before.
struct BranchValues {
  std::uint32_t slot;
  Node then_value;
  Node else_value;
};

// The exit nodes an outer loop or switch has gathered for a slot, put aside while an inner
// construct uses the same arrays. `exit` is the join so far, `last` the value joined last.
struct SavedExits {
  std::uint32_t slot;
  Node break_exit, break_last, continue_exit, continue_last;
};

template <typename T>
void truncate(ListBuilder<T>& list, std::size_t size) {
  while (list.size() > size) list.pop();
}

// Builds and searches one function's graph.
//
// Function-scope variables (and the memory behind function-space pointer
// parameters, which WGSL treats as variables of the callee) are "slots":
// cur_[slot] is the node of the slot's value at the point the walk has
// reached. Every change of a slot is logged, so that a branch's changes
// can be undone and joined with the other branch's; every change is also
// noted as dirty for the innermost loop or switch, so that a `break` or
// `continue` joins into the construct's exit only the slots that changed
// since the last one. Each change is so handled a bounded number of times
// (once per enclosing construct), which keeps the walk linear.
class FunctionAnalysis {
 public:
  // Two arenas with different lifetimes: nodes, slot arrays and work lists go into `graph`, which
  // is released after this function, while what the tag points to goes into `tags_arena`, since
  // the analyses of callers read it later. `tags` must already hold the entries of this function's
  // callees.
  FunctionAnalysis(const Module& module, std::span<const FunctionTag> tags,
                   std::uint32_t index, Arena& graph, Arena& tags_arena)
      : module_(module),
        tags_(tags),
        index_(index),
        fn_(module.functions[index]),
        arena_(graph),
        tags_arena_(tags_arena),
        g_(graph),
        log_(graph),
        dirty_break_(graph),
        dirty_continue_(graph),
        branch_values_(graph),
        saved_(graph),
        assigned_(graph),
        loop_values_(graph),
        call_nodes_(graph) {}

  // Builds the graph and the function's tag; false on a uniformity
  // failure or when memory runs out, with *diag set.
  bool run(FunctionTag* tag, Diagnostic* diag);

 private:
  // Graph helpers.
  Node node() { return g_.node(); }
  // `from` depends on `to`. The searches start at what must be uniform and follow the edges
  // towards the causes.
  void edge(Node from, Node to) { g_.edge(from, to); }
  Node join(Node a, Node b) { return g_.join(a, b); }
  Node condition(Node value, SourcePos pos);

  // Slots.
  std::uint32_t local_slot(std::uint32_t local) const { return local; }
  // Parameters follow the locals: with 3 locals, parameter 1 has slot 4. Each parameter gets a
  // slot, though only function-space pointers have theirs read.
  std::uint32_t param_slot(std::uint32_t param) const {
    return static_cast<std::uint32_t>(fn_.locals.size()) + param;
  }
  bool is_function_pointer(TypeId type) const;
  bool is_private_pointer(TypeId type) const;
  void set_slot(std::uint32_t slot, Node value);
  void note_dirty(std::uint32_t slot);
  void undo_to(std::size_t log_size);
  void snapshot(ListBuilder<std::uint32_t>& dirty, std::size_t base,
                Node* exits, Node* lasts);
  void collect_assigned(const Stmt* s);
  void collect_assigned(const Expr* e);
  void add_assigned(std::uint32_t slot);

  // The slot a reference or pointer expression reaches, kNone for memory
  // outside the function; *full is false when only part of it is meant.
  std::uint32_t root_slot(const Expr* e, bool* full) const;
  const Expr* root_expr(const Expr* e) const;

  // Expressions: the node of the value (the rules for "RHS" expressions).
  Node eval(const Expr* e, Node cf);
  // With `loaded` the node covers what the memory holds; without it, just where the reference
  // points, such as the indices in it.
  Node eval_reference(const Expr* e, Node cf, bool loaded);
  Node eval_param(const Expr* e, Node cf);
  Node contents(const Expr* pointer, Node cf);
  Node call(const Expr* e, Node cf);
  Node builtin(const Expr* e, Node cf);

  // Statements: the node of the control flow after them.
  Node statement(const Stmt* s, Node cf, std::uint8_t* behavior);
  Node block(const Stmt* s, Node cf, std::uint8_t* behavior);
  Node assign(const Stmt* s, Node cf);
  Node if_statement(const Stmt* s, Node cf, std::uint8_t* behavior);
  Node loop(const Stmt* s, Node cf, std::uint8_t* behavior);
  Node switch_statement(const Stmt* s, Node cf, std::uint8_t* behavior);
  void returns();

  // Searches.
  bool search_requirements(FunctionTag* tag, Diagnostic* diag);
  void search_returns(FunctionTag* tag, ParamTag* params);

  const Module& module_;
  std::span<const FunctionTag> tags_;
  std::uint32_t index_;
  const Function& fn_;
  Arena& arena_;
  Arena& tags_arena_;
  Graph g_;

  Node* cur_ = nullptr;  // per slot
  // The four exit arrays belong to the innermost construct, per slot: the node that joins the
  // values at its breaks or continues, and the value last added, which spares a repeated edge.
  Node* break_exit_ = nullptr;
  Node* break_last_ = nullptr;
  Node* continue_exit_ = nullptr;
  Node* continue_last_ = nullptr;
  // Equals epoch_ when the slot is already in the current collection, so starting a new one needs
  // no clearing.
  std::uint32_t* stamp_ = nullptr;         // per slot, collect_assigned
  std::uint32_t* branch_index_ = nullptr;  // per slot, if_statement
  std::uint32_t epoch_ = 0;
  std::uint32_t slot_count_ = 0;

  ListBuilder<LogEntry> log_;
  ListBuilder<std::uint32_t> dirty_break_;
  ListBuilder<std::uint32_t> dirty_continue_;
  std::size_t break_base_ = 0;
  std::size_t continue_base_ = 0;
  bool in_breakable_ = false;
  bool in_loop_ = false;
  ListBuilder<BranchValues> branch_values_;
  ListBuilder<SavedExits> saved_;
  ListBuilder<std::uint32_t> assigned_;
  ListBuilder<Node> loop_values_;
  ListBuilder<Node> call_nodes_;

  // The searches' work arrays, one entry per node.
  std::uint32_t* seen_ = nullptr;
  Node* queue_ = nullptr;
  std::uint32_t round_ = 0;
};

// Where an expression starts: its first operand's place when that comes
// no later (a binary expression's own place is its operator, a load's and
// a member's the member's name).
SourcePos start_of(const Expr* e) {
  const auto after = [](SourcePos a, SourcePos b) {
    return a.line > b.line || (a.line == b.line && a.column > b.column);
  };
  while (!e->operands.empty() && e->operands[0]->pos.line != 0 &&
         !after(e->operands[0]->pos, e->pos)) {
    e = e->operands[0];
  }
  return e->pos;
}

// An extra node on top of the value, marked with the condition's place. What runs under the
// condition takes it as its control flow and so depends on the value.
Node FunctionAnalysis::condition(Node value, SourcePos pos) {
  const Node n = g_.marked(MarkKind::kCondition, pos);
  edge(n, value);
  return n;
}

bool FunctionAnalysis::is_function_pointer(TypeId type) const {
  const Type& t = module_.type(type);
  return t.kind == TypeKind::kPointer && t.space == AddressSpace::kFunction;
}

bool FunctionAnalysis::is_private_pointer(TypeId type) const {
  const Type& t = module_.type(type);
  return t.kind == TypeKind::kPointer && t.space == AddressSpace::kPrivate;
}

// A slot may be noted more than once; snapshot skips the repeats by comparing values. A lost entry
// would leave a value out of an exit, so a failed push fails the whole graph.
void FunctionAnalysis::note_dirty(std::uint32_t slot) {
  if (in_breakable_ && !dirty_break_.push(slot)) g_.fail();
  if (in_loop_ && !dirty_continue_.push(slot)) g_.fail();
}

void FunctionAnalysis::set_slot(std::uint32_t slot, Node value) {
  if (!log_.push({slot, cur_[slot]})) g_.fail();
  cur_[slot] = value;
  note_dirty(slot);
}

// Newest first, so a slot changed twice ends with its oldest value. Going back is a change too: a
// later `break` has to see the restored value, hence the note.
void FunctionAnalysis::undo_to(std::size_t log_size) {
  while (log_.size() > log_size) {
    const LogEntry e = log_.back();
    log_.pop();
    cur_[e.slot] = e.old;
    note_dirty(e.slot);
  }
}

// Joins the current value of every slot changed since the last snapshot
// into the construct's exit node for the slot (a `break` or `continue`).
void FunctionAnalysis::snapshot(ListBuilder<std::uint32_t>& dirty,
                                std::size_t base, Node* exits, Node* lasts) {
  for (std::size_t k = base; k < dirty.size(); ++k) {
    const std::uint32_t s = dirty[k];
    const Node v = cur_[s];
    if (v == kNoNode || v == lasts[s]) continue;
    if (exits[s] == kNoNode) exits[s] = node();
    edge(exits[s], v);
    lasts[s] = v;
  }
  // Emptied down to the base, so that the next `break` or `continue` looks just at slots changed
  // after this one.
  truncate(dirty, base);
}

// Callers pass root_slot's result unchecked, so kNone, memory outside the function, is dropped
// here. The stamp keeps a slot from entering twice.
void FunctionAnalysis::add_assigned(std::uint32_t slot) {
  if (slot == kNone || stamp_[slot] == epoch_) return;
  stamp_[slot] = epoch_;
  if (!assigned_.push(slot)) g_.fail();
}

// Strips the path down to what it starts from. `*&x` cancels out, but the dereference of anything
// else is itself the root, because the pointer under it, such as a parameter, decides what memory
// is meant.
const Expr* FunctionAnalysis::root_expr(const Expr* e) const {
  for (;;) {
    switch (e->kind) {
      case ExprKind::kIndex:
      case ExprKind::kMember:
      case ExprKind::kSwizzle:
      case ExprKind::kAddressOf:
        e = e->operands[0];
        break;
      case ExprKind::kDeref:
        if (e->operands[0]->kind != ExprKind::kAddressOf) return e;
        e = e->operands[0]->operands[0];
        break;
      default:
        return e;
    }
  }
}

// For `(*p).a[i]` with a function-space p this gives p's parameter slot with *full false, for `*p`
// the same slot with *full true. A `let`, a global or a pointer to another address space has no
// slot.
std::uint32_t FunctionAnalysis::root_slot(const Expr* e, bool* full) const {
  *full = true;
  for (;;) {
    switch (e->kind) {
      case ExprKind::kIndex:
      case ExprKind::kMember:
      case ExprKind::kSwizzle:
        *full = false;
        e = e->operands[0];
        break;
      case ExprKind::kAddressOf:
      case ExprKind::kDeref:
        e = e->operands[0];
        break;
      case ExprKind::kLocal:
        return fn_.locals[e->index].is_var ? local_slot(e->index) : kNone;
      case ExprKind::kParam:
        return is_function_pointer(fn_.params[e->index].type)
                   ? param_slot(e->index)
                   : kNone;
      default:
        return kNone;
    }
  }
}

// A callee may write through a pointer it is given, so the memory behind a pointer argument counts
// as assigned whether or not it really writes. Naming too many slots costs some nodes; missing one
// would leave a loop head without its back edge.
void FunctionAnalysis::collect_assigned(const Expr* e) {
  if (e == nullptr) return;
  if (e->kind == ExprKind::kCall) {
    for (const Expr* arg : e->operands) {
      if (module_.type(arg->type).kind == TypeKind::kPointer) {
        bool full = false;
        add_assigned(root_slot(arg, &full));
      }
    }
  }
  for (const Expr* op : e->operands) collect_assigned(op);
}

// Goes by the text alone, including unreachable statements, so the result covers whatever the walk
// may change. Declarations count because a `var` in a loop body gets its value anew in each
// iteration.
void FunctionAnalysis::collect_assigned(const Stmt* s) {
  if (s == nullptr) return;
  switch (s->kind) {
    case StmtKind::kBlock:
      for (const Stmt* st : s->statements) collect_assigned(st);
      break;
    case StmtKind::kDeclare:
      if (fn_.locals[s->local].is_var) add_assigned(local_slot(s->local));
      collect_assigned(s->value);
      break;
    case StmtKind::kAssign:
    case StmtKind::kCompound: {
      bool full = false;
      add_assigned(root_slot(s->target, &full));
      collect_assigned(s->target);
      collect_assigned(s->value);
      break;
    }
    case StmtKind::kEval:
    case StmtKind::kReturn:
      collect_assigned(s->value);
      break;
    case StmtKind::kIf:
      collect_assigned(s->value);
      collect_assigned(s->body);
      collect_assigned(s->orelse);
      break;
    case StmtKind::kSwitch:
      collect_assigned(s->value);
      for (const SwitchCase& c : s->cases) collect_assigned(c.body);
      break;
    case StmtKind::kLoop:
      collect_assigned(s->condition);
      collect_assigned(s->body);
      collect_assigned(s->continuing);
      collect_assigned(s->break_if);
      break;
    case StmtKind::kBreak:
    case StmtKind::kContinue:
      break;
  }
}

Node FunctionAnalysis::eval_param(const Expr* e, Node cf) {
  const Param& p = fn_.params[e->index];
  if (fn_.stage == Stage::kCompute) {
    // An entry point's parameters are built-in values, or structures of
    // them; a structure is as uniform as its least uniform member.
    if (p.builtin != BuiltinValue::kNone) {
      if (checker::compute_input_is_uniform(p.builtin)) return cf;
      return g_.source(MarkKind::kBuiltinValue, e->pos,
                       static_cast<std::uint32_t>(p.builtin));
    }
    const Type& t = module_.type(p.type);
    if (t.kind == TypeKind::kStruct) {
      // One non-uniform member makes the whole parameter non-uniform, even where the code reads
      // another member of it.
      for (const StructMember& m : t.members) {
        if (m.builtin != BuiltinValue::kNone &&
            !checker::compute_input_is_uniform(m.builtin)) {
          return g_.source(MarkKind::kBuiltinValue, e->pos,
                           static_cast<std::uint32_t>(m.builtin));
        }
      }
    }
    return cf;
  }
  // For a function-space pointer this is the node of the pointer itself; what it points to has its
  // own node and slot. A private pointer adds nothing of its own, and other parameters depend on
  // the argument and on control flow.
  if (is_function_pointer(p.type)) return param_node(e->index);
  if (is_private_pointer(p.type)) return cf;
  return join(cf, param_node(e->index));
}

// Follows a reference to its root. Indices on the way count with or without `loaded`, since a
// non-uniform index picks different elements for different invocations. A variable that is not
// loaded yields cf: its place is the same for all.
Node FunctionAnalysis::eval_reference(const Expr* e, Node cf, bool loaded) {
  switch (e->kind) {
    case ExprKind::kLocal:
      if (!fn_.locals[e->index].is_var) return join(cf, cur_[e->index]);
      return loaded ? join(cf, cur_[local_slot(e->index)]) : cf;
    case ExprKind::kGlobal: {
      const GlobalVar& g = module_.globals[e->index];
      if (!loaded) return cf;
      switch (g.space) {
        case AddressSpace::kStorage:
          // Read-only storage counts as uniform, as no invocation can change it; a writable buffer
          // may change between two reads and is a source.
          if (g.access == AccessMode::kRead) return cf;
          return g_.source(MarkKind::kStorage, e->pos, e->index);
        case AddressSpace::kWorkgroup:
          return g_.source(MarkKind::kWorkgroup, e->pos, e->index);
        case AddressSpace::kPrivate:
          return g_.source(MarkKind::kPrivate, e->pos, e->index);
        default:
          return cf;  // uniform buffers, textures
      }
    }
    case ExprKind::kDeref: {
      const Expr* p = e->operands[0];
      if (p->kind == ExprKind::kAddressOf) {
        return eval_reference(p->operands[0], cf, loaded);
      }
      if (p->kind == ExprKind::kParam) {
        const Param& param = fn_.params[p->index];
        // With a load the slot stands for the contents at this point of the walk, not at entry;
        // without one the pointer's own node is meant.
        if (is_function_pointer(param.type)) {
          return loaded ? join(cf, cur_[param_slot(p->index)])
                        : param_node(p->index);
        }
        // Pointers to other address spaces have no slot to follow, so what is read through them
        // counts as non-uniform.
        if (loaded) {
          return g_.source(MarkKind::kPointerParam, p->pos, p->index);
        }
        return cf;
      }
      return eval(p, cf);
    }
    case ExprKind::kIndex: {
      const Expr* base = e->operands[0];
      const Node v1 =
          base->reference ? eval_reference(base, cf, loaded) : eval(base, cf);
      const Node v2 = eval(e->operands[1], cf);
      return join(v1, v2);
    }
    case ExprKind::kMember:
    case ExprKind::kSwizzle: {
      const Expr* base = e->operands[0];
      return base->reference ? eval_reference(base, cf, loaded)
                             : eval(base, cf);
    }
    default:
      return eval(e, cf);
  }
}

// The uniformity of the memory a pointer argument points to.
Node FunctionAnalysis::contents(const Expr* pointer, Node cf) {
  // A slot gives the memory's current node. Without one, a global or a dereferenced parameter at
  // the root is asked as if it were loaded, which yields what reading it there would.
  bool full = false;
  const std::uint32_t slot = root_slot(pointer, &full);
  if (slot != kNone) return join(cf, cur_[slot]);
  const Expr* root = root_expr(pointer);
  if (root->kind == ExprKind::kGlobal) {
    return eval_reference(root, cf, /*loaded=*/true);
  }
  if (root->kind == ExprKind::kDeref &&
      root->operands[0]->kind == ExprKind::kParam) {
    return eval_reference(root, cf, /*loaded=*/true);
  }
  return cf;
}

Node FunctionAnalysis::builtin(const Expr* e, Node cf) {
  const auto fn = static_cast<BuiltinFn>(e->op);
  switch (fn) {
    case BuiltinFn::kWorkgroupBarrier:
    case BuiltinFn::kStorageBarrier:
      // Invocations have to reach a barrier together, so its control flow must be uniform; the
      // mark says where and for which built-in.
      g_.require(cf, MarkKind::kBarrierCall, e->pos,
                 static_cast<std::uint32_t>(fn));
      return cf;
    case BuiltinFn::kArrayLength:
      // A built-in's result is uniform only if its arguments are, and for
      // a pointer what it points to: WGSL does not tell the length of a
      // read_write buffer from its contents.
      return join(join(cf, eval(e->operands[0], cf)),
                  contents(e->operands[0], cf));
    default:
      break;
  }
  Node result = cf;
  for (const Expr* arg : e->operands) result = join(result, eval(arg, cf));
  if (!e->operands.empty() &&
      module_.type(e->operands[0]->type).kind == TypeKind::kPointer) {
    // An atomic: other invocations may change the memory at any time, so
    // what it returns is not the same for all.
    result = join(result, g_.source(MarkKind::kAtomic, e->pos,
                                    static_cast<std::uint32_t>(fn)));
  }
  return result;
}

// Applies the callee's tag to this call. The arguments are evaluated first, then come the
// requirements and the result, then the new contents of the caller's variables, and slots change
// last. The callee must have been analysed before.
Node FunctionAnalysis::call(const Expr* e, Node cf) {
  const std::uint32_t callee = e->index;
  const FunctionTag& tag = tags_[callee];
  const Function& f = module_.functions[callee];
  // Calls nested in the arguments push and cut above this mark, so the nodes from `mark` on are
  // this call's arguments in order.
  const std::size_t mark = call_nodes_.size();
  for (const Expr* arg : e->operands) {
    if (!call_nodes_.push(eval(arg, cf))) g_.fail();
  }
  if (g_.failed()) return cf;
  const Node result = node();
  edge(result, cf);
  // The callee needs uniform control flow at its entry, for example because it has a barrier, so
  // the place of this call must have it.
  if (tag.call_site_required) {
    g_.require(cf, MarkKind::kUserCall, e->pos, callee);
  }
  if (tag.return_non_uniform) {
    edge(result, g_.source(MarkKind::kReturnValue, e->pos, callee));
  }
  const std::size_t n = e->operands.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ParamTag& p = tag.params[i];
    const Expr* arg = e->operands[i];
    const auto param = static_cast<std::uint32_t>(i);
    if (p.required == Requirement::kValue) {
      g_.require(call_nodes_[mark + i], MarkKind::kUserArgument, arg->pos,
                 callee, param);
    }
    // return_depends covers a parameter's value and its contents alike, hence the second edge for
    // pointers.
    if (p.return_depends) {
      edge(result, call_nodes_[mark + i]);
      if (module_.type(arg->type).kind == TypeKind::kPointer) {
        edge(result, contents(arg, cf));
      }
    }
  }
  // What function-space memory holds after the call, from the values
  // before it: every Vout is built before any slot changes.
  const std::size_t outs = call_nodes_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Expr* arg = e->operands[i];
    bool full = false;
    const std::uint32_t slot =
        is_function_pointer(f.params[i].type) ? root_slot(arg, &full) : kNone;
    if (slot == kNone) continue;
    const ParamTag& p = tag.params[i];
    const Node out = node();
    // `&s.a` lets the callee write a part, so the rest keeps what it held.
    if (!full) edge(out, cur_[slot]);
    if (p.pointer_non_uniform) {
      edge(out, g_.source(MarkKind::kPointerOut, arg->pos, callee,
                          static_cast<std::uint32_t>(i)));
    }
    for (const PointerDependence& d : p.pointer_depends) {
      switch (d.on) {
        case Dependence::kValue:
          edge(out, call_nodes_[mark + d.param]);
          break;
        case Dependence::kContents: {
          // What the argument pointed to before the call, unchanged.
          bool whole = false;
          const std::uint32_t from = root_slot(e->operands[d.param], &whole);
          edge(out,
               from != kNone ? cur_[from] : contents(e->operands[d.param], cf));
          break;
        }
        case Dependence::kControlFlow:
          edge(out, cf);
          break;
      }
    }
    if (p.required == Requirement::kContents) {
      g_.require(out, MarkKind::kUserContents, arg->pos, callee,
                 static_cast<std::uint32_t>(i));
    }
    if (!call_nodes_.push(slot) || !call_nodes_.push(out)) g_.fail();
  }
  for (std::size_t k = outs; k + 1 < call_nodes_.size(); k += 2) {
    set_slot(call_nodes_[k], call_nodes_[k + 1]);
  }
  truncate(call_nodes_, mark);
  return result;
}

Node FunctionAnalysis::eval(const Expr* e, Node cf) {
  if (g_.failed()) return cf;
  switch (e->kind) {
    case ExprKind::kConstant:
    case ExprKind::kOverride:
      return cf;
    case ExprKind::kParam:
      return eval_param(e, cf);
    case ExprKind::kLocal:
    case ExprKind::kGlobal:
    case ExprKind::kDeref:
      return eval_reference(e, cf, /*loaded=*/false);
    case ExprKind::kLoad:
      return eval_reference(e->operands[0], cf, /*loaded=*/true);
    case ExprKind::kAddressOf:
      return eval_reference(e->operands[0], cf, /*loaded=*/false);
    case ExprKind::kIndex:
    case ExprKind::kMember:
    case ExprKind::kSwizzle:
      if (e->reference) return eval_reference(e, cf, /*loaded=*/false);
      if (e->kind == ExprKind::kIndex) {
        return join(eval(e->operands[0], cf), eval(e->operands[1], cf));
      }
      return eval(e->operands[0], cf);
    case ExprKind::kUnary:
    case ExprKind::kSplat:
    case ExprKind::kConvert:
    case ExprKind::kBitcast:
      return eval(e->operands[0], cf);
    case ExprKind::kBinary: {
      const auto op = static_cast<BinaryOp>(e->op);
      const Node v1 = eval(e->operands[0], cf);
      // The result starts from the condition node, so the left side counts without a join: in `a
      // && true` the value is that node, which depends on a.
      if (op == BinaryOp::kLogicalAnd || op == BinaryOp::kLogicalOr) {
        // The right side runs only for some invocations when the left
        // side differs between them.
        return eval(e->operands[1], condition(v1, start_of(e->operands[0])));
      }
      return join(v1, eval(e->operands[1], cf));
    }
    case ExprKind::kConstruct: {
      Node v = cf;
      for (const Expr* op : e->operands) v = join(v, eval(op, cf));
      return v;
    }
    case ExprKind::kCall:
      return call(e, cf);
    case ExprKind::kBuiltin:
      return builtin(e, cf);
  }
  return cf;
}

Node FunctionAnalysis::assign(const Stmt* s, Node cf) {
  Node value = eval(s->value, cf);
  // A compound assignment reads its target too: `x += 1` keeps x non-uniform if it was, while `x =
  // 1` makes it as uniform as the control flow.
  if (s->kind == StmtKind::kCompound) {
    value = join(value, eval_reference(s->target, cf, /*loaded=*/true));
  }
  bool full = false;
  const std::uint32_t slot = root_slot(s->target, &full);
  // The indices of the target decide which element changes.
  const Node where = eval_reference(s->target, cf, /*loaded=*/false);
  if (slot == kNone) return cf;  // memory outside: never uniform anyway
  // A new node, because the old value's node may be in use elsewhere. After `v.x = 0` the other
  // components remain, so the old value joins in; with a non-uniform `i`, `a[i] = 0` makes the
  // whole of `a` non-uniform through `where`.
  const Node out = node();
  edge(out, where);
  edge(out, value);
  if (!full) edge(out, cur_[slot]);
  set_slot(slot, out);
  return cf;
}

Node FunctionAnalysis::block(const Stmt* s, Node cf, std::uint8_t* b) {
  // The set starts at kNext and each statement replaces that bit with its own set: `if (c) {
  // return; }` gives 9 and a plain assignment after it 8 | 1 = 9 again. An empty block gives
  // kNext.
  std::uint8_t seen = behavior::kNext;
  for (const Stmt* st : s->statements) {
    // What follows a statement that never goes on is unreachable and not
    // analysed.
    if ((seen & behavior::kNext) == 0 || g_.failed()) break;
    std::uint8_t one = 0;
    cf = statement(st, cf, &one);
    seen = static_cast<std::uint8_t>((seen & ~behavior::kNext) | one);
  }
  *b = seen;
  return cf;
}

Node FunctionAnalysis::if_statement(const Stmt* s, Node cf, std::uint8_t* b) {
  // Evaluated before the marks are taken, so changes made by calls in the condition survive the
  // undo below.
  const Node branch = condition(eval(s->value, cf), start_of(s->value));
  const std::size_t log_mark = log_.size();
  const std::size_t values_mark = branch_values_.size();
  // Finds or makes the slot's entry for this `if`. The stored index can be left over from another
  // one, so it counts if it lies in this range and the entry names the same slot.
  const auto entry_for = [&](std::uint32_t slot) -> BranchValues* {
    const std::uint32_t k = branch_index_[slot];
    if (k >= values_mark && k < branch_values_.size() &&
        branch_values_[k].slot == slot) {
      return &branch_values_[k];
    }
    if (!branch_values_.push({slot, kNoNode, kNoNode})) {
      g_.fail();
      return nullptr;
    }
    branch_index_[slot] = static_cast<std::uint32_t>(branch_values_.size() - 1);
    return &branch_values_.back();
  };

  std::uint8_t b1 = 0;
  const Node cf1 = block(s->body, branch, &b1);
  // A slot logged several times just gets the same final value again. The value has to be taken
  // before undo_to, which then gives the else branch the state from before the `if`.
  for (std::size_t k = log_mark; k < log_.size(); ++k) {
    BranchValues* v = entry_for(log_[k].slot);
    if (v != nullptr) v->then_value = cur_[log_[k].slot];
  }
  undo_to(log_mark);
  const std::size_t then_end = branch_values_.size();

  std::uint8_t b2 = behavior::kNext;
  Node cf2 = branch;
  if (s->orelse != nullptr) cf2 = statement(s->orelse, branch, &b2);
  // Nested ifs in the else branch reused the index; point it back.
  for (std::size_t k = values_mark; k < then_end; ++k) {
    branch_index_[branch_values_[k].slot] = static_cast<std::uint32_t>(k);
  }
  for (std::size_t k = log_mark; k < log_.size(); ++k) {
    BranchValues* v = entry_for(log_[k].slot);
    if (v != nullptr) v->else_value = cur_[log_[k].slot];
  }
  undo_to(log_mark);

  const bool then_goes_on = (b1 & behavior::kNext) != 0;
  const bool else_goes_on = (b2 & behavior::kNext) != 0;
  // Only a branch that goes on reaches the code behind. `if (c) { x = a; return; }` therefore
  // leaves x as it was, while without the return x joins a's value with the old one. Values set in
  // a branch already depend on the condition through its control flow.
  for (std::size_t k = values_mark; k < branch_values_.size(); ++k) {
    const BranchValues v = branch_values_[k];
    const Node before = cur_[v.slot];
    const Node t = v.then_value == kNoNode ? before : v.then_value;
    const Node f = v.else_value == kNoNode ? before : v.else_value;
    Node after = before;
    if (then_goes_on && else_goes_on) {
      after = join(t, f);
    } else if (then_goes_on) {
      after = t;
    } else if (else_goes_on) {
      after = f;
    }
    if (after != before) set_slot(v.slot, after);
  }
  truncate(branch_values_, values_mark);

  *b = static_cast<std::uint8_t>(b1 | b2);
  // If both branches just go on, the invocations meet again and control flow is what it was.
  // Otherwise some may be gone, and what follows depends on which branch each took.
  if (*b == behavior::kNext) return cf;
  const Node end = node();
  edge(end, cf1);
  edge(end, cf2);
  return end;
}

Node FunctionAnalysis::loop(const Stmt* s, Node cf, std::uint8_t* b) {
  // The slots the loop may change get a node at its head that joins the
  // value before the loop with the value at the end of an iteration.
  const std::size_t assigned_mark = assigned_.size();
  ++epoch_;
  collect_assigned(s);
  const std::size_t assigned_end = assigned_.size();

  const std::size_t saved_mark = saved_.size();
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    const std::uint32_t slot = assigned_[k];
    if (!saved_.push({slot, break_exit_[slot], break_last_[slot],
                      continue_exit_[slot], continue_last_[slot]})) {
      g_.fail();
    }
    break_exit_[slot] = break_last_[slot] = kNoNode;
    continue_exit_[slot] = continue_last_[slot] = kNoNode;
  }
  const std::size_t outer_break_base = break_base_;
  const std::size_t outer_continue_base = continue_base_;
  const bool outer_breakable = in_breakable_;
  const bool outer_loop = in_loop_;
  break_base_ = dirty_break_.size();
  continue_base_ = dirty_continue_.size();
  in_breakable_ = in_loop_ = true;

  const std::size_t log_mark = log_.size();
  const std::size_t heads_mark = loop_values_.size();
  // Setting the head after the flags are up also notes the slot as dirty, so the first `break`
  // joins every assigned slot, changed by then or not.
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    const std::uint32_t slot = assigned_[k];
    const Node head = node();
    edge(head, cur_[slot]);
    if (!loop_values_.push(head)) g_.fail();
    set_slot(slot, head);
  }

  const Node head = node();
  edge(head, cf);
  Node body_cf = head;
  std::uint8_t b1 = 0;
  if (s->condition != nullptr) {
    // `if !condition { break; }` at the top of the body.
    body_cf = condition(eval(s->condition, head), start_of(s->condition));
    // The loop can end here, so the values at this point, after calls in the condition have taken
    // effect, belong to the break exits.
    snapshot(dirty_break_, break_base_, break_exit_, break_last_);
    b1 = behavior::kBreak;
  }
  std::uint8_t body = 0;
  const Node cf1 = block(s->body, body_cf, &body);
  b1 = static_cast<std::uint8_t>(b1 | body);

  const bool has_continuing =
      s->continuing != nullptr || s->break_if != nullptr;
  // A body that just breaks or returns does not come round again: no continuing block runs and
  // there is no back edge.
  const bool iterates = (b1 & (behavior::kNext | behavior::kContinue)) != 0;
  std::uint8_t b2 = 0;
  if (iterates) {
    // Reaching the end of the body leads to the continuing block just as `continue` does.
    if ((b1 & behavior::kNext) != 0) {
      snapshot(dirty_continue_, continue_base_, continue_exit_, continue_last_);
    }
    // The continuing block starts from every way the body reaches it.
    for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
      const std::uint32_t slot = assigned_[k];
      if (continue_exit_[slot] != kNoNode) {
        set_slot(slot, continue_exit_[slot]);
      }
    }
    Node cf2 = cf1;
    b2 = behavior::kNext;
    if (s->continuing != nullptr) cf2 = block(s->continuing, cf1, &b2);
    // `break if` is reached only when the continuing block goes on. Its condition also becomes
    // part of the control flow of the next iteration.
    if (s->break_if != nullptr && (b2 & behavior::kNext) != 0) {
      const Node end = condition(eval(s->break_if, cf2), start_of(s->break_if));
      cf2 = end;
      b2 = static_cast<std::uint8_t>(b2 | behavior::kBreak);
    }
    snapshot(dirty_break_, break_base_, break_exit_, break_last_);
    edge(head, cf2);
    // Closes the cycle: a value that is non-uniform at the end of an iteration makes the slot
    // non-uniform at the head, and so in code earlier in the body.
    for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
      edge(loop_values_[heads_mark + (k - assigned_mark)], cur_[assigned_[k]]);
    }
  }

  // The loop's own behaviour: `break` turns into going on.
  const auto all = static_cast<std::uint8_t>(b1 | b2);
  // A `while` with a plain body has b1 = kBreak | kNext = 3 and ends as kNext alone. `loop {
  // return; }` has 8 and stays 8; a loop with no `break` does not go on, so kNext is taken away.
  if ((all & behavior::kBreak) != 0) {
    *b = static_cast<std::uint8_t>((all | behavior::kNext) &
                                   ~(behavior::kBreak | behavior::kContinue));
  } else {
    *b = static_cast<std::uint8_t>(all &
                                   ~(behavior::kContinue | behavior::kNext));
  }

  // Leave: the exits' joins become the slots' values after the loop.
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    // Taken before the outer construct's exits are put back into the arrays. loop_values_ is
    // reused because the heads have served their purpose.
    loop_values_[heads_mark + (k - assigned_mark)] = break_exit_[assigned_[k]];
  }
  // The undo still notes these slots as dirty for this loop, so the dirty lists are cut after it
  // and before the outer bases return.
  undo_to(log_mark);
  truncate(dirty_break_, break_base_);
  truncate(dirty_continue_, continue_base_);
  break_base_ = outer_break_base;
  continue_base_ = outer_continue_base;
  in_breakable_ = outer_breakable;
  in_loop_ = outer_loop;
  for (std::size_t k = saved_.size(); k-- > saved_mark;) {
    const SavedExits& v = saved_[k];
    break_exit_[v.slot] = v.break_exit;
    break_last_[v.slot] = v.break_last;
    continue_exit_[v.slot] = v.continue_exit;
    continue_last_[v.slot] = v.continue_last;
  }
  truncate(saved_, saved_mark);
  // Comes after the outer state is back, so that the change is logged and noted for the outer
  // construct. A slot without an exit keeps its value from before the loop.
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    const Node exit = loop_values_[heads_mark + (k - assigned_mark)];
    if (exit != kNoNode) set_slot(assigned_[k], exit);
  }
  truncate(loop_values_, heads_mark);
  truncate(assigned_, assigned_mark);

  // If no invocation returns, those that leave the loop meet again behind it and cf holds.
  // Otherwise some may have left the function, and what follows depends on the flow inside.
  const bool returns = (b1 & behavior::kReturn) != 0;
  if (!has_continuing) return returns ? cf1 : cf;
  if (!iterates) return (b1 == behavior::kBreak) ? cf : cf1;
  return returns ? head : cf;
}

Node FunctionAnalysis::switch_statement(const Stmt* s, Node cf,
                                        std::uint8_t* b) {
  const Node branch = condition(eval(s->value, cf), start_of(s->value));
  const std::size_t assigned_mark = assigned_.size();
  ++epoch_;
  collect_assigned(s);
  const std::size_t assigned_end = assigned_.size();

  const std::size_t saved_mark = saved_.size();
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    const std::uint32_t slot = assigned_[k];
    // `continue` in a switch goes to the loop around it, so the continue exits are not set aside;
    // their fields here are fillers that are not read.
    if (!saved_.push(
            {slot, break_exit_[slot], break_last_[slot], kNoNode, kNoNode})) {
      g_.fail();
    }
    break_exit_[slot] = break_last_[slot] = kNoNode;
  }
  const std::size_t outer_break_base = break_base_;
  const bool outer_breakable = in_breakable_;
  break_base_ = dirty_break_.size();
  in_breakable_ = true;
  // A case that leaves before changing a slot leaves it as it was.
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    note_dirty(assigned_[k]);
  }

  const std::size_t log_mark = log_.size();
  const Node end = node();
  std::uint8_t all = 0;
  // Each case starts from the state before the switch, under the same branch node, and is undone
  // afterwards. Reaching the end of a case leaves the switch like a `break`, so it takes a
  // snapshot too.
  for (const SwitchCase& c : s->cases) {
    std::uint8_t one = 0;
    edge(end, block(c.body, branch, &one));
    if ((one & behavior::kNext) != 0) {
      snapshot(dirty_break_, break_base_, break_exit_, break_last_);
    }
    all = static_cast<std::uint8_t>(all | one);
    undo_to(log_mark);
  }
  if ((all & behavior::kBreak) != 0) {
    all =
        static_cast<std::uint8_t>((all & ~behavior::kBreak) | behavior::kNext);
  }
  *b = all;

  const std::size_t exits_mark = loop_values_.size();
  for (std::size_t k = assigned_mark; k < assigned_end; ++k) {
    if (!loop_values_.push(break_exit_[assigned_[k]])) g_.fail();
  }
  truncate(dirty_break_, break_base_);
  break_base_ = outer_break_base;
  in_breakable_ = outer_breakable;
  for (std::size_t k = saved_.size(); k-- > saved_mark;) {
    break_exit_[saved_[k].slot] = saved_[k].break_exit;
    break_last_[saved_[k].slot] = saved_[k].break_last;
  }
  truncate(saved_, saved_mark);
  for (std::size_t k = assigned_mark; k < assigned_end && !g_.failed(); ++k) {
    const Node exit = loop_values_[exits_mark + (k - assigned_mark)];
    if (exit != kNoNode) set_slot(assigned_[k], exit);
  }
  truncate(loop_values_, exits_mark);
  truncate(assigned_, assigned_mark);
  // With kNext alone, the cases all came out behind the switch and cf holds; else `end` joins the
  // ways the cases ended.
  return all == behavior::kNext ? cf : end;
}

// At every way out of the function: what its pointer parameters' memory
// holds.
void FunctionAnalysis::returns() {
  for (std::uint32_t i = 0; i < fn_.params.size(); ++i) {
    if (is_function_pointer(fn_.params[i].type)) {
      edge(return_contents_node(i), cur_[param_slot(i)]);
    }
  }
}

Node FunctionAnalysis::statement(const Stmt* s, Node cf, std::uint8_t* b) {
  *b = behavior::kNext;
  switch (s->kind) {
    case StmtKind::kBlock:
      return block(s, cf, b);
    case StmtKind::kDeclare: {
      // A `var` without an initialiser holds zero, which is the same for all invocations that get
      // here.
      const Node v = s->value != nullptr ? eval(s->value, cf) : cf;
      if (fn_.locals[s->local].is_var) {
        set_slot(local_slot(s->local), v);
      } else {
        cur_[s->local] = v;  // a let never changes: no log
      }
      return cf;
    }
    case StmtKind::kAssign:
    case StmtKind::kCompound:
      return assign(s, cf);
    case StmtKind::kEval:
      eval(s->value, cf);
      return cf;
    case StmtKind::kIf:
      return if_statement(s, cf, b);
    case StmtKind::kSwitch:
      return switch_statement(s, cf, b);
    case StmtKind::kLoop:
      return loop(s, cf, b);
    case StmtKind::kBreak:
      *b = behavior::kBreak;
      // The values have to be taken here, before an enclosing `if` undoes them.
      snapshot(dirty_break_, break_base_, break_exit_, break_last_);
      return cf;
    case StmtKind::kContinue:
      *b = behavior::kContinue;
      snapshot(dirty_continue_, continue_base_, continue_exit_, continue_last_);
      return cf;
    case StmtKind::kReturn:
      *b = behavior::kReturn;
      // The value comes first: a call in it may change what the pointer parameters point to, and
      // returns() has to see that.
      if (s->value != nullptr) edge(kValueReturn, eval(s->value, cf));
      returns();
      return cf;
  }
  return cf;
}

// Looks for a path from a requirement to kMayBeNonUniform. On the way it also learns what this
// function asks of its callers: paths that reach kCfStart or a parameter's nodes become part of
// the tag.
bool FunctionAnalysis::search_requirements(FunctionTag* tag, Diagnostic* diag) {
  const std::size_t n = g_.size();
  // The searches share their work arrays: rounds tell them apart in seen.
  auto* parent = arena_.make<Node>(n);
  seen_ = arena_.make<std::uint32_t>(n);
  queue_ = arena_.make<Node>(n);
  if (parent == nullptr || seen_ == nullptr || queue_ == nullptr) {
    g_.fail();
    return false;
  }
  std::uint32_t* seen = seen_;
  Node* queue = queue_;
  round_ = 1;
  auto* params = const_cast<ParamTag*>(tag->params.data());
  // One search per requirement, in the order of the calls, sharing what was
  // visited: a node a requirement reached without finding a non-uniform
  // value leads to none for the next one either.
  for (const std::uint32_t index : g_.requirements()) {
    const uniformity::Mark& requirement = g_.mark(index);
    const bool uniform =
        g_.reach(requirement.node, seen, 1, queue, [&](Node at, Node from) {
          parent[at] = from == kNoNode ? kRequiredToBeUniform : from;
          if (at == kMayBeNonUniform) return false;
          if (at == kCfStart && !tag->call_site_required) {
            tag->call_site_required = true;
            tag->cause = uniformity::cause_of(tags_, index_, requirement);
          }
          if (at >= kFirstParamNode) {
            // Undoes the numbering of the fixed nodes: the distance from kFirstParamNode, divided
            // by kNodesPerParam, gives the parameter, and the remainder tells the value (0) from
            // the contents (1). Nodes beyond the parameters fail the range check.
            const std::uint32_t i = (at - kFirstParamNode) / kNodesPerParam;
            const std::uint32_t which = (at - kFirstParamNode) % kNodesPerParam;
            if (i < fn_.params.size() && which < 2 &&
                params[i].required == Requirement::kNone) {
              params[i].required =
                  which == 0 ? Requirement::kValue : Requirement::kContents;
              params[i].cause =
                  uniformity::cause_of(tags_, index_, requirement);
            }
          }
          return true;
        });
    if (!uniform) {
      // The search is over: seen is free to hold the marks' indices.
      *diag = uniformity::report_failure(
          {&module_, tags_, index_, &g_, &requirement, parent}, seen);
      return false;
    }
  }
  return true;
}

// Finds what the results depend on, for use at call sites. It needs the arrays and the round that
// search_requirements left behind, so it has to run second.
void FunctionAnalysis::search_returns(FunctionTag* tag, ParamTag* params) {
  std::uint32_t* seen = seen_;
  Node* queue = queue_;
  std::uint32_t& round = round_;
  const auto param_of = [&](Node at, std::uint32_t* which) {
    if (at < kFirstParamNode) return kNone;
    const std::uint32_t i = (at - kFirstParamNode) / kNodesPerParam;
    *which = (at - kFirstParamNode) % kNodesPerParam;
    return i < fn_.params.size() ? i : kNone;
  };
  if (fn_.return_type != kVoidType) {
    // A new round makes the earlier marks in seen count as not visited. The callback keeps
    // returning true because all dependencies are wanted, not just the first.
    g_.reach(kValueReturn, seen, ++round, queue, [&](Node at, Node) {
      if (at == kMayBeNonUniform) tag->return_non_uniform = true;
      std::uint32_t which = 0;
      const std::uint32_t i = param_of(at, &which);
      if (i != kNone && which < 2) params[i].return_depends = true;
      return true;
    });
  }
  for (std::uint32_t p = 0; p < fn_.params.size(); ++p) {
    if (!is_function_pointer(fn_.params[p].type)) continue;
    // Built in the tags' arena, because call() reads it in later functions, after this graph is
    // gone.
    ListBuilder<PointerDependence> depends(tags_arena_);
    g_.reach(return_contents_node(p), seen, ++round, queue, [&](Node at, Node) {
      if (at == kMayBeNonUniform) params[p].pointer_non_uniform = true;
      if (at == kCfStart && !depends.push({0, Dependence::kControlFlow})) {
        g_.fail();
      }
      std::uint32_t which = 0;
      const std::uint32_t i = param_of(at, &which);
      if (i != kNone && which < 2 &&
          !depends.push(
              {i, which == 0 ? Dependence::kValue : Dependence::kContents})) {
        g_.fail();
      }
      return true;
    });
    params[p].pointer_depends = depends.view();
  }
}

bool FunctionAnalysis::run(FunctionTag* tag, Diagnostic* diag) {
  const auto params = static_cast<std::uint32_t>(fn_.params.size());
  // The fixed nodes are made first so that their numbers match the constants: special nodes below
  // kFirstParamNode, then kNodesPerParam for each parameter. Making another node earlier would
  // shift them.
  const Node fixed = kFirstParamNode + kNodesPerParam * params;
  for (Node i = 0; i < fixed; ++i) node();
  slot_count_ = static_cast<std::uint32_t>(fn_.locals.size()) + params;
  const std::size_t slots = slot_count_ == 0 ? 1 : slot_count_;
  cur_ = arena_.make<Node>(slots);
  break_exit_ = arena_.make<Node>(slots);
  break_last_ = arena_.make<Node>(slots);
  continue_exit_ = arena_.make<Node>(slots);
  continue_last_ = arena_.make<Node>(slots);
  stamp_ = arena_.make<std::uint32_t>(slots);
  branch_index_ = arena_.make<std::uint32_t>(slots);
  auto* param_tags = tags_arena_.make<ParamTag>(params == 0 ? 1 : params);
  if (g_.failed() || cur_ == nullptr || break_exit_ == nullptr ||
      break_last_ == nullptr || continue_exit_ == nullptr ||
      continue_last_ == nullptr || stamp_ == nullptr ||
      branch_index_ == nullptr || param_tags == nullptr) {
    *diag = Diagnostic::at(fn_.pos, "out of memory");
    return false;
  }
  for (std::size_t i = 0; i < slots; ++i) {
    cur_[i] = break_exit_[i] = break_last_[i] = kNoNode;
    continue_exit_[i] = continue_last_[i] = kNoNode;
    branch_index_[i] = kNone;
  }
  // The memory behind a function-space pointer starts as the caller's.
  for (std::uint32_t i = 0; i < params; ++i) {
    cur_[param_slot(i)] = param_contents_node(i);
  }
  tag->params = std::span<const ParamTag>(param_tags, params);

  std::uint8_t b = 0;
  block(fn_.body, kCfStart, &b);
  if ((b & behavior::kNext) != 0) returns();
  // A false result means either a uniformity failure, with *diag set by the search, or lack of
  // memory, which has to set it here.
  if (!g_.failed() && !search_requirements(tag, diag)) {
    if (g_.failed()) *diag = Diagnostic::at(fn_.pos, "out of memory");
    return false;
  }
  if (!g_.failed()) search_returns(tag, param_tags);
  if (g_.failed()) {
    *diag = Diagnostic::at(fn_.pos, "out of memory");
    return false;
  }
  return true;
}

// Functions callees first, so that every call finds its callee's tag.
std::uint32_t* callees_first(const Module& module, Arena& arena) {
  // An iterative depth-first walk that places a function when its callees are done. If 0 calls 1
  // and 2, and 1 calls 2, the order is 2, 1, 0. The state is 1 on the stack and 2 once placed; a
  // function is pushed once, so n entries are enough for the stacks.
  const std::size_t n = module.functions.size();
  auto* order = arena.make<std::uint32_t>(n == 0 ? 1 : n);
  auto* state = arena.make<std::uint8_t>(n == 0 ? 1 : n);
  auto* stack_fn = arena.make<std::uint32_t>(n == 0 ? 1 : n);
  auto* stack_next = arena.make<std::uint32_t>(n == 0 ? 1 : n);
  if (order == nullptr || state == nullptr || stack_fn == nullptr ||
      stack_next == nullptr) {
    return nullptr;
  }
  std::size_t placed = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (state[root] != 0) continue;
    std::size_t depth = 0;
    stack_fn[depth] = root;
    stack_next[depth] = 0;
    state[root] = 1;
    ++depth;
    while (depth > 0) {
      const std::uint32_t f = stack_fn[depth - 1];
      const std::span<const std::uint32_t> callees =
          module.functions[f].callees;
      if (stack_next[depth - 1] < callees.size()) {
        const std::uint32_t c = callees[stack_next[depth - 1]++];
        if (state[c] == 0) {
          state[c] = 1;
          stack_fn[depth] = c;
          stack_next[depth] = 0;
          ++depth;
        }
        continue;
      }
      state[f] = 2;
      order[placed++] = f;
      --depth;
    }
  }
  return order;
}

}  // namespace

Diagnostic check_uniformity(const Module& module, Arena& arena) {
  const std::size_t n = module.functions.size();
  if (n == 0) return {};
  auto* tags = arena.make<FunctionTag>(n);
  const std::uint32_t* order = callees_first(module, arena);
  if (tags == nullptr || order == nullptr) {
    return Diagnostic::at({1, 1}, "out of memory");
  }
  // Each function's graph is dropped once its tag is known.
  Arena graph(arena.limit());
  // The span covers all tags, but those of a function's callees are filled in by now thanks to the
  // order. The first failure ends the check.
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t f = order[k];
    Diagnostic diag;
    FunctionAnalysis analysis(module, std::span<const FunctionTag>(tags, n), f,
                              graph, arena);
    const bool ok = analysis.run(&tags[f], &diag);
    graph.release();
    if (!ok) return diag;
  }
  return {};
}

}  // namespace shader
