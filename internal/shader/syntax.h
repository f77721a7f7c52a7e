// The syntax tree: what the parser read, before any name is resolved.
//
// Types and expressions share one node kind, as in WGSL's grammar: `vec3<f32>`
// is a name with a template list whether it names a type or, followed by
// arguments, calls a constructor. The checker decides which. Nodes live in
// the parser's arena and point at one another; names point into the source
// text.
#ifndef LINKCHECK_INTERNAL_SHADER_SYNTAX_H_
#define LINKCHECK_INTERNAL_SHADER_SYNTAX_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "shader/diagnostic.h"
#include "shader/token.h"

namespace shader::syntax {

enum class ExprKind : std::uint8_t {
  kName,    // name, template_args (may be empty)
  kCall,    // name, template_args, args: a call or value constructor
  kInt,     // int_value, suffix
  kFloat,   // float_value, suffix
  kBool,    // int_value: 0 or 1
  kUnary,   // op: UnaryOp; operand
  kBinary,  // op: BinaryOp; lhs, rhs
  kIndex,   // lhs[rhs]
  kMember,  // lhs.name
  kParen,   // (operand)
};

enum class UnaryOp : std::uint8_t {
  kNegate,
  kNot,
  kComplement,
  kAddressOf,
  kDeref,
};

struct Expr {
  ExprKind kind = {};
  std::uint8_t op = {};       // UnaryOp or shader::BinaryOp
  char suffix = {};           // literals: 0, 'i', 'u', 'f'
  std::uint16_t height = {};  // 1 + the height of the tallest operand
  SourcePos pos = {};         // of the name, literal or operator
  std::string_view name;
  std::int64_t int_value = {};
  double float_value = {};
  const Expr* lhs = nullptr;  // also the operand of kUnary and kParen
  const Expr* rhs = nullptr;
  std::span<const Expr* const> template_args;
  std::span<const Expr* const> args;
};

// Where an expression begins (an operator's position is its node's).
inline SourcePos start_of(const Expr* e) {
  while (e->kind == ExprKind::kBinary || e->kind == ExprKind::kIndex ||
         e->kind == ExprKind::kMember) {
    e = e->lhs;
  }
  return e->pos;
}

struct Attribute {
  std::string_view name;
  SourcePos pos = {};
  std::span<const Expr* const> args;
};

using Attributes = std::span<const Attribute>;

enum class StmtKind : std::uint8_t {
  kBlock,      // statements
  kEmpty,      // ;
  kVar,        // decl
  kLet,        // decl
  kConst,      // decl
  kAssign,     // lhs = rhs
  kCompound,   // lhs op= rhs (op: BinaryOp)
  kIncrement,  // lhs++
  kDecrement,  // lhs--
  kPhony,      // _ = rhs
  kCall,       // rhs: a kCall expression
  kReturn,     // rhs or null
  kIf,         // condition, body, orelse (kIf or kBlock or null)
  kSwitch,     // condition, cases
  kLoop,       // body, continuing (kBlock or null)
  kFor,        // init, condition, update, body
  kWhile,      // condition, body
  kBreak,
  kBreakIf,  // condition
  kContinue,
  kConstAssert,  // condition
  kDiscard,
};

struct Stmt;

struct Decl {
  std::string_view name;
  SourcePos pos = {};  // of the name
  Attributes attributes;
  // var only: the template list of `var<space, access>`.
  std::span<const Expr* const> var_template;
  const Expr* type = nullptr;  // may be null
  const Expr* init = nullptr;  // may be null
};

struct Case {
  // One entry per selector; a null entry is `default`.
  std::span<const Expr* const> selectors;
  const Stmt* body = nullptr;
  SourcePos pos = {};
};

struct Stmt {
  StmtKind kind = {};
  std::uint8_t op = {};
  SourcePos pos = {};
  const Decl* decl = nullptr;
  const Expr* lhs = nullptr;
  const Expr* rhs = nullptr;
  const Expr* condition = nullptr;
  const Stmt* init = nullptr;
  const Stmt* update = nullptr;
  const Stmt* body = nullptr;
  const Stmt* orelse = nullptr;
  const Stmt* continuing = nullptr;
  std::span<const Stmt* const> statements;
  std::span<const Case> cases;
};

struct Member {
  std::string_view name;
  SourcePos pos = {};
  Attributes attributes;
  const Expr* type = nullptr;
};

struct Param {
  std::string_view name;
  SourcePos pos = {};
  Attributes attributes;
  const Expr* type = nullptr;
};

enum class GlobalKind : std::uint8_t {
  kVar,
  kConst,
  kOverride,
  kLet,  // refused by the checker: `let` is not allowed at module scope
  kAlias,
  kStruct,
  kFunction,
  kConstAssert,
};

struct Global {
  GlobalKind kind = {};
  std::string_view name;  // empty for const_assert
  SourcePos pos = {};     // of the name (or the keyword)
  Attributes attributes;
  const Decl* decl = nullptr;         // var, const, override, let
  const Expr* type = nullptr;         // alias: the aliased type
  std::span<const Member> members;    // struct
  std::span<const Param> params;      // fn
  const Expr* return_type = nullptr;  // fn, may be null
  Attributes return_attributes;
  // fn: parse() checks the body's grammar and lets its tree go, keeping
  // where it starts; parse_function_body() reads it again when it is
  // checked, so that one body's tree is held at a time.
  LexStart body_start;
  const Expr* condition = nullptr;  // const_assert
};

struct Directive {
  std::string_view keyword;  // "enable", "requires" or "diagnostic"
  std::string_view first;    // the first name after it
  SourcePos pos = {};
};

struct TranslationUnit {
  std::span<const Directive> directives;
  std::span<const Global> globals;
};

}  // namespace shader::syntax

#endif  // LINKCHECK_INTERNAL_SHADER_SYNTAX_H_
