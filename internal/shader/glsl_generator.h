// The GLSL generator's internals, shared by glsl_*.cpp.
//
// One Generator writes one entry point. Function bodies are written first,
// into their own text, so that the helper functions they turn out to need
// (WGSL semantics GLSL lacks: division by zero, float remainder, clamped
// bit fields, ...) can be written ahead of them, each once per GLSL type.
//
// Names: every WGSL name becomes <kind letter><index>_<name>, where the
// name keeps only ASCII letters and digits and never two underscores in a
// row. No GLSL keyword or built-in has a digit after its first letter
// followed by '_', and none of these starts with "gl_" or holds "__", so
// no WGSL name can collide with GLSL's or with another. Helpers are h_*.
#ifndef LINKCHECK_INTERNAL_SHADER_GLSL_GENERATOR_H_
#define LINKCHECK_INTERNAL_SHADER_GLSL_GENERATOR_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader/glsl_text.h"
#include "shader/list_builder.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace shader::glsl {

enum class Helper : std::uint8_t {
  kDiv,   // integer division with WGSL's results for 0 and -1
  kRem,   // integer remainder likewise
  kFmod,  // float remainder, truncated
  kDot,   // integer dot product
  kExtractBits,
  kInsertBits,
  kCompareExchange,  // type: the result structure
  kZero,             // h_zero_<type>(): zero value of an array or structure
  kTextureLoad,      // coordinates clamped to the texture
  kAssign,           // h_assign_<op>(inout t, v): compound assignment
  kF32ToI32,         // saturating, NaN to 0 (type: the f32 operand's)
  kF32ToU32,         // likewise
  kI32ToF32,         // integer 0 to +0.0 (type: the i32 operand's)
};

struct HelperUse {
  Helper helper = {};
  std::uint8_t op = {};  // kAssign: BinaryOp
  TypeId type = {};
};

// An operand read into a temporary ahead of its statement (glsl_order.cpp).
struct Hoisted {
  const Expr* expr = nullptr;
  std::string_view name;
};

// One step from a workgroup variable towards a piece its zeroing stores
// (glsl_workgroup.cpp): into an array of type `type`, or into member
// `member` of the structure `type`.
struct ZeroStep {
  TypeId type = {};
  std::uint32_t member = {};
  bool array = {};
};

struct LoopContext {
  const Stmt* loop = nullptr;
  // The loop is written as `for (;;)` with its continuing block copied to
  // every `continue`; exit_flag names the flag a `continue` inside a switch
  // sets when `break if` holds (0: no flag).
  bool general = {};
  std::uint32_t exit_flag = {};
  std::uint32_t switch_depth = {};  // switches entered since the loop
};

class Generator {
 public:
  Generator(const Module& module, const EntryPoint& entry, GlslDialect dialect,
            std::span<const Constant> overrides, Arena& arena);
  GlslResult run();
  void set_loop_budget(const LoopBudget& budget) { budget_ = budget; }

 private:
  bool es() const { return dialect_ == GlslDialect::kEs310; }
  bool fail(SourcePos pos, std::string_view a, std::string_view b = {},
            std::string_view c = {});
  const Type& type(TypeId t) const { return module_.types[t]; }

  // --- declarations (glsl_generator.cpp) ---
  bool workgroup_size();
  void header(Text& out);
  void structs(Text& out);
  void resources(Text& out);
  void buffer_block(Text& out, const GlobalVar& g, std::uint32_t index,
                    const ResourceBinding& r);
  void texture_declaration(Text& out, const GlobalVar& g, std::uint32_t index,
                           const ResourceBinding& r);
  void layout_binding(Text& out, const ResourceBinding& r);
  void function(const Function& f, std::uint32_t index, bool entry);
  void entry_prologue(const Function& f);
  bool global_flattened(const GlobalVar& g) const;

  // --- workgroup memory's zeroing (glsl_workgroup.cpp) ---
  void zero_workgroup_memory();
  void zero_pieces(std::uint32_t variable, TypeId t);
  void zero_piece(std::uint32_t variable, TypeId leaf);
  void zero_store(std::uint32_t variable, TypeId leaf, std::string_view base,
                  std::uint64_t offset, bool guarded, std::uint32_t depth);
  void zero_piece_place(Text& out, std::uint32_t variable,
                        std::string_view base, std::uint64_t offset);
  std::uint64_t zero_piece_count() const;

  // --- names and types (glsl_expr.cpp) ---
  void sanitized(Text& out, std::string_view name);
  void global_name(Text& out, std::uint32_t index);
  void local_name(Text& out, std::uint32_t index);
  void param_name(Text& out, std::uint32_t index);
  void function_name(Text& out, std::uint32_t index);
  void struct_name(Text& out, TypeId t);
  void member_name(Text& out, TypeId s, std::uint32_t member);
  void type_name(Text& out, TypeId t);
  void scalar_type_name(Text& out, TypeId t);
  void declaration(Text& out, TypeId t, std::string_view prefix,
                   std::uint32_t index, std::string_view name);

  // --- expressions (glsl_expr.cpp) ---
  void expr(Text& out, const Expr* e);
  void constant(Text& out, const Constant& c);
  void scalar_constant(Text& out, const Constant& c);
  void zero_value(Text& out, TypeId t);
  void binary(Text& out, const Expr* e);
  void binary_parts(Text& out, BinaryOp op, TypeId operand, const Expr* a,
                    const Expr* b, std::string_view a_text,
                    std::string_view b_text);
  void operand(Text& out, const Expr* e, std::string_view text);
  void index(Text& out, const Expr* e);
  void convert(Text& out, const Expr* e);
  void bitcast(Text& out, const Expr* e);
  void construct(Text& out, const Expr* e);
  void call_args(Text& out, std::span<const Expr* const> args,
                 std::size_t first);
  void builtin(Text& out, const Expr* e);
  bool math_builtin(Text& out, const Expr* e);
  void bit_builtin(Text& out, const Expr* e);
  void atomic_builtin(Text& out, const Expr* e);
  void texture_builtin(Text& out, const Expr* e);
  void runtime_array_length(Text& out, const Expr* array);
  bool pure(const Expr* e) const;

  // --- evaluation order (glsl_order.cpp) ---
  bool stable(const Expr* e) const;
  bool stable_place(const Expr* e) const;
  std::string_view hoisted_name(const Expr* e) const;
  bool function_writes(std::uint32_t f);
  bool statement_writes(const Stmt* s);
  bool writes(const Expr* e);
  bool hoist(Text* out, const Expr* e, std::uint32_t depth);
  bool hoist_compound_target(Text& out, const Stmt* s, std::uint32_t depth);

  // --- statements (glsl_stmt.cpp) ---
  void statement(Text& out, const Stmt* s, std::uint32_t depth);
  void block(Text& out, const Stmt* s, std::uint32_t depth);
  void indent(Text& out, std::uint32_t depth);
  void statement_expression(Text& out, const Stmt* s);
  bool is_expression_statement(const Stmt* s) const;
  void if_chain(Text& out, const Stmt* s, std::uint32_t depth);
  void switch_statement(Text& out, const Stmt* s, std::uint32_t depth);
  void loop(Text& out, const Stmt* s, std::uint32_t depth);
  void general_loop(Text& out, const Stmt* s, std::uint32_t depth);
  void continue_statement(Text& out, std::uint32_t depth);
  void continuing_copy(Text& out, const LoopContext& c, std::uint32_t depth);
  bool continues_inside_switch(const Stmt* s, std::uint32_t switches) const;
  void compound(Text& out, const Stmt* s);
  bool ordered_statement(Text& out, const Stmt* s, std::uint32_t depth);
  bool needs_order(const Stmt* s);
  void loop_budget_check(Text& out, std::uint32_t depth);
  void back_edge(Text& out, std::uint32_t depth);

  // --- helpers (glsl_helpers.cpp) ---
  void use(Helper h, TypeId t, std::uint8_t op = 0);
  void helpers(Text& out);
  void helper(Text& out, const HelperUse& h);
  void div_rem_helper(Text& out, const HelperUse& h);
  void zero_helper(Text& out, TypeId t);
  void texture_load_helper(Text& out);
  void assign_helper(Text& out, const HelperUse& h);
  void float_to_integer_helper(Text& out, const HelperUse& h);
  void integer_to_float_helper(Text& out, TypeId t);

  const Module& module_;
  const EntryPoint& entry_;
  GlslDialect dialect_;
  std::span<const Constant> overrides_;
  Arena& arena_;
  Diagnostic diag_;
  Text body_;
  ListBuilder<HelperUse> used_;
  ListBuilder<LoopContext> loops_;
  ListBuilder<Hoisted> hoisted_;  // the current statement's temporaries
  ListBuilder<ZeroStep> zero_path_;
  std::uint32_t size_[3] = {1, 1, 1};  // the workgroup's
  std::uint32_t invocations_ = 1;      // in one workgroup
  std::uint32_t next_flag_ = 0;
  std::uint32_t next_temp_ = 0;
  std::uint8_t* effects_ = nullptr;  // per function: 0 unknown, 1 no, 2 writes
  std::uint32_t current_function_ = 0;
  LoopBudget budget_;
};

}  // namespace shader::glsl

#endif  // LINKCHECK_INTERNAL_SHADER_GLSL_GENERATOR_H_
