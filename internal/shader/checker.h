// The checker: a syntax tree to a checked module (module.h).
//
// It resolves names (module-scope declarations in any order, with cycles
// refused), computes types and layouts, folds const-expressions,
// concretises abstract values, checks every rule of the subset and builds
// each entry point's call graph and resource list. The work is spread over
// check_*.cpp by subject; this header is shared by them only.
#ifndef LINKCHECK_INTERNAL_SHADER_CHECKER_H_
#define LINKCHECK_INTERNAL_SHADER_CHECKER_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader/arena.h"
#include "shader/const_eval.h"
#include "shader/list_builder.h"
#include "shader/module.h"
#include "shader/parser.h"
#include "shader/syntax.h"
#include "shader/types.h"

namespace shader {

struct CheckResult;

// Translates a unit parsed from text into a module allocated in arena.
// Function bodies are parsed again one at a time (parse_function_body)
// into syntax_arena, each dropped once checked, with the checker's
// temporary lists.
CheckResult check(const syntax::TranslationUnit& unit, std::string_view text,
                  Arena& syntax_arena, Arena& arena);

namespace checker {

// A compute built-in value's WGSL spelling ("local_invocation_index"), and
// whether every invocation of a workgroup receives the same one.
std::string_view compute_input_name(BuiltinValue b);
bool compute_input_is_uniform(BuiltinValue b);

// When an expression's value is known.
enum class Phase : std::uint8_t { kConst, kOverride, kRuntime };

struct Value {
  const Expr* expr = nullptr;  // null after an error
  Phase phase = {};
  // A built-in whose arguments were all constant but which the translator
  // does not fold (sqrt, sin, ...); reported if a const-expression was
  // required.
  const Expr* unfolded = nullptr;
};

enum class SymbolKind : std::uint8_t {
  kNone,
  kLocal,
  kParam,
  kConst,
  kGlobalVar,
  kOverride,
  kType,
  kFunction,
};

struct Symbol {
  SymbolKind kind = {};
  std::uint32_t index = {};
  TypeId type = {};
  const Constant* constant = nullptr;
};

// Statement behaviours of WGSL's behaviour analysis.
namespace behavior {
inline constexpr std::uint8_t kNext = 1u << 0;
inline constexpr std::uint8_t kReturn = 1u << 1;
inline constexpr std::uint8_t kBreak = 1u << 2;
inline constexpr std::uint8_t kContinue = 1u << 3;
}  // namespace behavior

class Checker {
 public:
  Checker(const syntax::TranslationUnit& unit, std::string_view text,
          Arena& syntax_arena, Arena& arena);
  const Module* run();
  const Diagnostic& diagnostic() const { return diag_; }

 private:
  enum class State : std::uint8_t { kUnresolved, kResolving, kResolved };

  struct ModuleEntry {
    const syntax::Global* syntax = nullptr;
    State state = State::kUnresolved;
    Symbol symbol;
  };

  struct ScopeEntry {
    std::string_view name;
    Symbol symbol;
  };

  // A function body being read statement by statement (function_body).
  struct BodyReading {
    Checker* checker;
    ListBuilder<const Stmt*>* list;
    std::uint8_t behavior;
  };

  struct FunctionState {
    std::uint32_t index;
    TypeId return_type;
    ListBuilder<Local>* locals;
    ListBuilder<std::uint32_t>* callees;
    ListBuilder<std::uint32_t>* globals;
    std::uint32_t loop_depth;
    std::uint32_t switch_depth;
    bool in_continuing;
    // Depths at which the innermost continuing block was entered.
    std::uint32_t continuing_loop_depth;
    std::uint32_t continuing_switch_depth;
  };

  // --- errors and allocation (check_module.cpp) ---
  bool fail(SourcePos pos, std::string_view a, std::string_view b = {},
            std::string_view c = {}, std::string_view d = {},
            std::string_view e = {}, std::string_view f = {},
            std::string_view g = {}, std::string_view h = {});
  Value fail_value(SourcePos pos, std::string_view a, std::string_view b = {},
                   std::string_view c = {}, std::string_view d = {},
                   std::string_view e = {}, std::string_view f = {},
                   std::string_view g = {}, std::string_view h = {}) {
    fail(pos, a, b, c, d, e, f, g, h);
    return {nullptr, Phase::kRuntime, nullptr};
  }
  bool out_of_memory(SourcePos pos) { return fail(pos, "out of memory"); }
  bool folder_failed();
  TypeSpelling name_of(TypeId t) const { return TypeSpelling(types_.all(), t); }
  std::string_view copy(std::string_view text);
  Expr* new_expr(ExprKind kind, TypeId type, SourcePos pos);
  Expr* new_expr(ExprKind kind, TypeId type, SourcePos pos, Arena& arena);
  Expr* make_node(ExprKind kind, TypeId type, SourcePos pos, const Expr* a,
                  const Expr* b = nullptr);
  template <typename T>
  std::span<const T> copy_list(const ListBuilder<T>& list);

  // --- module scope (check_module.cpp) ---
  bool declare_globals();
  bool check_directives();
  bool diagnostic_severity(std::string_view word, SourcePos pos);
  bool resolve(std::uint32_t entry);
  bool resolve_declaration(ModuleEntry& entry);
  Symbol lookup_module(std::string_view name, SourcePos pos, bool* failed);
  bool resolve_global_var(const syntax::Global& g, Symbol* out);
  bool resolve_var_space(const syntax::Decl& d, AddressSpace* space,
                         AccessMode* access);
  bool check_resource_type(const syntax::Global& g, TypeId type,
                           AddressSpace space, AccessMode access);
  bool check_uniform_layout(TypeId type, SourcePos pos);
  bool binding_attributes(const syntax::Global& g, GlobalVar* var);
  bool resolve_const(const syntax::Decl& d, Symbol* out);
  bool resolve_override(const syntax::Global& g, Symbol* out);
  bool resolve_struct(const syntax::Global& g, Symbol* out);
  bool resolve_function_signature(const syntax::Global& g, Symbol* out);
  bool function_attributes(const syntax::Global& g, Function* fn,
                           EntryPoint* entry, bool* is_entry);
  bool io_attributes(std::span<const syntax::Attribute> attributes,
                     const syntax::Expr* type_syntax, TypeId type, bool member,
                     BuiltinValue* out, SourcePos* builtin_pos);
  bool entry_inputs(const syntax::Global& g, std::span<Param> params,
                    std::span<const SourcePos> builtin_at);
  bool check_function_bodies();
  bool check_module_asserts();
  bool check_recursion();
  bool build_entry_points();
  bool build_entry_point(EntryPoint& entry);
  bool collect_bindings(EntryPoint& entry);
  bool const_u32_attribute(const syntax::Attribute& a, std::uint32_t* out);
  const Module* finish();

  // --- types (check_types.cpp) ---
  TypeId resolve_type(const syntax::Expr* e);
  TypeId predeclared_type(const syntax::Expr* e, bool* known);
  TypeId vector_type(const syntax::Expr* e, std::uint32_t width,
                     TypeId fixed_scalar);
  TypeId array_type(const syntax::Expr* e);
  TypeId atomic_type(const syntax::Expr* e);
  TypeId pointer_type(const syntax::Expr* e);
  TypeId texture_type(const syntax::Expr* e, bool storage);
  bool enumerant(const syntax::Expr* e, std::string_view* name);
  std::uint32_t array_count(const syntax::Expr* e, bool* ok);
  TypeId checked(TypeId t, SourcePos pos);

  // --- expressions (check_expr.cpp) ---
  Value expression(const syntax::Expr* e);
  Value value(const syntax::Expr* e);  // with the load rule applied
  Value load(Value v, SourcePos pos);
  Value constant_value(const Constant* c, SourcePos pos);
  Value concretize(Value v, SourcePos pos);
  Value convert_to(Value v, TypeId target, SourcePos pos);
  bool abstract_converts(TypeId from, TypeId to);
  Value required(const syntax::Expr* e, Phase most, std::string_view what);
  Value name(const syntax::Expr* e);
  Value symbol_value(const Symbol& s, const syntax::Expr* e);
  Value unary(const syntax::Expr* e);
  Value address_of(const syntax::Expr* e);
  Value deref(Value v, SourcePos pos);
  Value binary(const syntax::Expr* e);
  Value binary_values(BinaryOp op, Value a, Value b, SourcePos pos);
  bool binary_operands(BinaryOp op, Value* a, Value* b, SourcePos pos);
  TypeId binary_result(BinaryOp op, TypeId operand, SourcePos pos, TypeId rhs);
  Value splat(Value v, TypeId vector, SourcePos pos);
  Value index(const syntax::Expr* e);
  Value member(const syntax::Expr* e);
  Value swizzle(Value base, const syntax::Expr* e);
  Value join_phase(Value v, std::span<const Value> from);

  // --- calls and constructors (check_call.cpp) ---
  Value call(const syntax::Expr* e);
  bool arguments(const syntax::Expr* e, ListBuilder<Value>& args);
  Value user_call(const syntax::Expr* e, std::uint32_t function);
  Value construct(const syntax::Expr* e, TypeId type);
  Value construct_inferred(const syntax::Expr* e, std::string_view name);
  Value construct_scalar(const syntax::Expr* e, TypeId type,
                         std::span<Value> args);
  Value construct_vector(const syntax::Expr* e, TypeId type,
                         std::span<Value> args);
  Value construct_composite(const syntax::Expr* e, TypeId type,
                            std::span<Value> args);
  Value bitcast(const syntax::Expr* e);
  Value finish_construct(const syntax::Expr* e, TypeId type,
                         std::span<Value> args, ExprKind kind);
  TypeId join(std::span<Value> args, SourcePos pos, std::string_view what);
  TypeId join_types(TypeId a, TypeId b);
  bool convert_all(std::span<Value> args, TypeId type, SourcePos pos);

  // --- built-in functions (check_builtin.cpp) ---
  Value builtin(const syntax::Expr* e, BuiltinFn fn);
  bool builtin_signature(const syntax::Expr* e, BuiltinFn fn,
                         std::span<Value> args, TypeId* result);
  bool numeric_args(const syntax::Expr* e, BuiltinFn fn, std::span<Value> args,
                    TypeId* result);
  bool bit_args(const syntax::Expr* e, BuiltinFn fn, std::span<Value> args,
                TypeId* result);
  bool atomic_args(const syntax::Expr* e, BuiltinFn fn, std::span<Value> args,
                   TypeId* result);
  bool texture_args(const syntax::Expr* e, BuiltinFn fn, std::span<Value> args,
                    TypeId* result);
  bool select_args(const syntax::Expr* e, std::span<Value> args,
                   TypeId* result);
  TypeId compare_exchange_result(TypeId scalar);
  TypeId fixed_result(BuiltinResult rule);
  bool arity(const syntax::Expr* e, BuiltinFn fn, std::size_t given,
             std::size_t low, std::size_t high);
  bool argument_type_error(const syntax::Expr* e, BuiltinFn fn,
                           std::span<Value> args);

  // --- statements (check_stmt.cpp) ---
  bool function_body(const syntax::Global& g, std::uint32_t index);
  static StatementUse read_statement(void* context, const syntax::Stmt* s);
  const Stmt* statement(const syntax::Stmt* s, std::uint8_t* behavior);
  const Stmt* block(const syntax::Stmt* s, std::uint8_t* behavior,
                    bool new_scope);
  bool block_statements(std::span<const syntax::Stmt* const> list,
                        ListBuilder<const Stmt*>& out, std::uint8_t* behavior);
  const Stmt* declaration(const syntax::Stmt* s);
  const Stmt* assignment(const syntax::Stmt* s);
  const Stmt* increment(const syntax::Stmt* s);
  const Stmt* call_statement(const syntax::Stmt* s);
  const Stmt* phony(const syntax::Stmt* s);
  const Stmt* return_statement(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* if_statement(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* switch_statement(const syntax::Stmt* s, std::uint8_t* b);
  bool switch_case(const syntax::Case& c, TypeId selector,
                   ListBuilder<std::int64_t>& seen, SwitchCase* out,
                   std::uint8_t* b);
  const Stmt* loop_statement(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* for_statement(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* while_statement(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* continuing(const syntax::Stmt* s, const Expr** break_if,
                         std::uint8_t* b);
  const Stmt* jump(const syntax::Stmt* s, std::uint8_t* b);
  const Stmt* const_assert(const syntax::Stmt* s);
  const Expr* condition(const syntax::Expr* e);
  Value writable_reference(const syntax::Expr* e, SourcePos pos);
  Stmt* new_stmt(StmtKind kind, SourcePos pos);
  bool declare_local(std::string_view name, SourcePos pos, Symbol symbol);
  std::uint32_t add_local(std::string_view name, TypeId type, bool is_var,
                          SourcePos pos);
  Symbol lookup(std::string_view name, SourcePos pos, bool* failed);
  bool note_global_use(std::uint32_t global);

  Arena& arena_;
  const syntax::TranslationUnit& unit_;
  std::string_view text_;
  // The syntax tree of the body being checked and the checker's own
  // temporary lists (arguments, folded parts): dropped after each body.
  Arena& scratch_;
  TypeTable types_;
  ConstFolder folder_;
  Diagnostic diag_;

  ModuleEntry* entries_ = nullptr;
  std::uint32_t entry_count_ = 0;
  std::uint32_t* name_slots_ = nullptr;  // open addressing over entries_
  std::uint32_t name_slot_count_ = 0;
  std::uint32_t resolve_depth_ = 0;

  ListBuilder<GlobalVar> globals_;
  ListBuilder<Override> overrides_;
  ListBuilder<Function> functions_;
  ListBuilder<EntryPoint> entry_points_;
  // Per function (index as in functions_): the syntax it came from.
  ListBuilder<const syntax::Global*> function_syntax_;
  ListBuilder<std::span<const std::uint32_t>> function_globals_;
  ListBuilder<std::uint32_t> entry_of_function_;  // kNone if not an entry

  ListBuilder<ScopeEntry> scope_;
  std::size_t scope_base_ = 0;   // lookups see scope_ from here up
  std::size_t block_start_ = 0;  // the innermost block's first entry
  // What a statement that leaves nothing behind (const, ;) checks into.
  const Stmt* nothing_ = nullptr;
  FunctionState* fn_ = nullptr;
};

}  // namespace checker
}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_CHECKER_H_
