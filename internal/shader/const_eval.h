// Folding of WGSL const-expressions and override-expressions into
// Constants, with WGSL's rules for them: integer overflow, division by
// zero, out-of-range shifts and conversions, and non-finite floats are
// errors (at shader creation for constants, at pipeline creation for
// overrides), never wrapped values.
//
// Transcendental built-ins (sqrt, sin, exp, ...) are not folded: the
// translator links no maths library. can_fold() says which built-ins are.
#ifndef LINKCHECK_INTERNAL_SHADER_CONST_EVAL_H_
#define LINKCHECK_INTERNAL_SHADER_CONST_EVAL_H_

#include <cstdint>
#include <span>

#include "shader/diagnostic.h"
#include "shader/module.h"

namespace shader {

class Arena;
class TypeTable;

// Read access to types, whether the table is still growing (checking) or
// finished (a module).
class TypeView {
 public:
  explicit TypeView(const TypeTable* table) : table_(table) {}
  explicit TypeView(std::span<const Type> types) : types_(types) {}
  const Type& operator[](TypeId id) const;

 private:
  const TypeTable* table_ = nullptr;
  std::span<const Type> types_;
};

class ConstFolder {
 public:
  ConstFolder(TypeView types, Arena& arena) : types_(types), arena_(arena) {}

  // Where constants of abstract types go (default: arena): they are
  // concretised before anything keeps them in a module, so a checker puts
  // them in memory it drops.
  void set_abstract_arena(Arena& arena) { abstract_arena_ = &arena; }

  // Every operation returns null on error, with diagnostic() set.
  const Constant* scalar(TypeId type, std::int64_t i, double f);
  const Constant* zero(TypeId type, SourcePos pos);
  // Automatic conversion of an abstract value (explicit = false: values
  // out of the target's range are errors) or a value conversion such as
  // i32(x) (explicit = true: floats truncate and saturate).
  const Constant* convert(const Constant* c, TypeId to, SourcePos pos,
                          bool explicit_conversion);
  const Constant* unary(UnaryOp op, const Constant* c, SourcePos pos);
  // Both operands already have their final types (a scalar operand of a
  // vector operation splatted); result is bool-shaped for comparisons.
  const Constant* binary(BinaryOp op, const Constant* a, const Constant* b,
                         TypeId result, SourcePos pos);
  const Constant* composite(TypeId type, std::span<const Constant* const> parts,
                            SourcePos pos);
  const Constant* splat(TypeId vector, const Constant* c, SourcePos pos);
  const Constant* bitcast(const Constant* c, TypeId to, SourcePos pos);
  const Constant* swizzle(const Constant* c, TypeId result,
                          std::uint8_t pattern, std::uint8_t count,
                          SourcePos pos);
  static bool can_fold(BuiltinFn fn);
  const Constant* builtin(BuiltinFn fn, std::span<const Constant* const> args,
                          TypeId result, SourcePos pos);

  const Diagnostic& diagnostic() const { return diag_; }

  // Evaluates a module expression made of constants, overrides (with the
  // given values, one per Module::overrides entry) and operations on
  // them.
  const Constant* evaluate(const Expr* e, std::span<const Constant> overrides);

 private:
  const Constant* evaluate_construct(const Expr* e,
                                     std::span<const Constant> overrides);
  const Constant* fail(SourcePos pos, std::string_view a,
                       std::string_view b = {}, std::string_view c = {},
                       std::string_view d = {}, std::string_view e = {});
  const Constant* unrepresentable(SourcePos pos, const Constant& c, TypeId to);
  bool is_abstract(TypeId type) const;
  Constant* alloc(TypeId type, std::size_t elements, SourcePos pos);
  const Constant* interned(const Constant& value, SourcePos pos);
  void grow_interned();
  bool fold_scalar_binary(BinaryOp op, const Constant& a, const Constant& b,
                          TypeId result, SourcePos pos, Constant* out);
  bool fold_int_binary(BinaryOp op, TypeId type, std::int64_t a, std::int64_t b,
                       SourcePos pos, std::int64_t* out);
  bool fold_float_binary(BinaryOp op, TypeId type, double a, double b,
                         SourcePos pos, double* out);
  bool fold_shift(BinaryOp op, TypeId type, std::int64_t a, std::int64_t b,
                  SourcePos pos, std::int64_t* out);
  bool convert_scalar(const Constant& c, TypeId to, SourcePos pos,
                      bool explicit_conversion, Constant* out);
  bool builtin_scalar(BuiltinFn fn, std::span<const Constant* const> args,
                      std::uint32_t lane, TypeId type, SourcePos pos,
                      Constant* out);
  bool check_range(TypeId type, Constant* c, SourcePos pos);
  const Constant* lane(const Constant* c, std::uint32_t i) const;
  std::uint32_t scalar_count(TypeId type) const;

  TypeView types_;
  Arena& arena_;
  Arena* abstract_arena_ = nullptr;
  const Constant** slots_ = nullptr;  // open addressing, see interned()
  std::size_t slot_count_ = 0;
  std::size_t interned_count_ = 0;
  Diagnostic diag_;
};

// Formats a scalar constant as WGSL would write it ("3", "4294967295u",
// "1.5f"); returns the length written to out (NUL-terminated).
std::size_t format_scalar(const Constant& c, char* out, std::size_t capacity);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_CONST_EVAL_H_
