/*
 * Parses WGSL by recursive descent, reading tokens through a small lookahead window and building
 * syntax nodes in the caller's Arena. parse() reads directives and declarations but passes over
 * function bodies, noting where they start; a body is parsed later from that point, whole by
 * parse_function_body() or statement by statement by read_function_body(). The binary operator
 * methods take a left operand already parsed and extend it. A method that fails records the first
 * error in diag_ and returns null or false, and its callers unwind. The token stream keeps a
 * diagnostic of its own, which is preferred when both exist.
 */
#include "shader/parser.h"

#include "shader/arena.h"
#include "shader/limits.h"
#include "shader/list_builder.h"
#include "shader/module.h"
#include "shader/reserved_words.h"
#include "shader/text.h"

namespace shader {
namespace {

using syntax::Attribute;
using syntax::Attributes;
using syntax::Case;
using syntax::Decl;
using syntax::Expr;
using syntax::ExprKind;
using syntax::Global;
using syntax::GlobalKind;
using syntax::Stmt;
using syntax::StmtKind;

// A binary operator as it appears in the token stream; `>=`, `>>` and
// `>>=` are made of several tokens (see token.h).
struct OperatorAt {
  // To be tested before op is used: when nothing matches, operator_at() still fills op with kAdd.
  bool found;
  BinaryOp op;
  // How many tokens a caller has to advance over: 2 for `>=` and `>>`, 1 for the other operators,
  // 0 when none was found.
  std::size_t tokens;
  std::string_view text;
};

// Groups of operators, which the expression methods compare for equality only, so the order of the
// enumerators carries no meaning here. Bitwise operators form a group apart from arithmetic
// because WGSL does not accept `a & b + c` without parentheses.
enum class Precedence : std::uint8_t {
  kNone,
  kBitwise,         // & | ^ (no mixing)
  kShortCircuit,    // && ||
  kRelational,      // < <= > >= == !=
  kShift,           // << >>
  kAdditive,        // + -
  kMultiplicative,  // * / %
};

// A new BinaryOp needs a case here: kNone matches none of the groups the expression methods look
// for, so an operator without a case would be left over in expression() and refused.
Precedence precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
    case BinaryOp::kXor:
      return Precedence::kBitwise;
    case BinaryOp::kLogicalAnd:
    case BinaryOp::kLogicalOr:
      return Precedence::kShortCircuit;
    case BinaryOp::kEqual:
    case BinaryOp::kNotEqual:
    case BinaryOp::kLess:
    case BinaryOp::kLessEqual:
    case BinaryOp::kGreater:
    case BinaryOp::kGreaterEqual:
      return Precedence::kRelational;
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      return Precedence::kShift;
    case BinaryOp::kAdd:
    case BinaryOp::kSubtract:
      return Precedence::kAdditive;
    case BinaryOp::kMultiply:
    case BinaryOp::kDivide:
    case BinaryOp::kRemainder:
      return Precedence::kMultiplicative;
  }
  return Precedence::kNone;
}

// Names the operator at the root of a finished tree in the "mixing" diagnostic. The operator still
// in the token stream brings its text in OperatorAt, so the spellings here and in operator_at()
// have to agree.
std::string_view binary_operator_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd:
      return "+";
    case BinaryOp::kSubtract:
      return "-";
    case BinaryOp::kMultiply:
      return "*";
    case BinaryOp::kDivide:
      return "/";
    case BinaryOp::kRemainder:
      return "%";
    case BinaryOp::kAnd:
      return "&";
    case BinaryOp::kOr:
      return "|";
    case BinaryOp::kXor:
      return "^";
    case BinaryOp::kShiftLeft:
      return "<<";
    case BinaryOp::kShiftRight:
      return ">>";
    case BinaryOp::kEqual:
      return "==";
    case BinaryOp::kNotEqual:
      return "!=";
    case BinaryOp::kLess:
      return "<";
    case BinaryOp::kLessEqual:
      return "<=";
    case BinaryOp::kGreater:
      return ">";
    case BinaryOp::kGreaterEqual:
      return ">=";
    case BinaryOp::kLogicalAnd:
      return "&&";
    case BinaryOp::kLogicalOr:
      return "||";
  }
  return "?";
}

// True for an identifier or a keyword. The range test relies on the keywords of Tok standing
// together from kAlias to kWhile; a keyword placed outside that range would stop being accepted as
// an attribute name.
bool is_word(Tok kind) {
  return kind == Tok::kIdent || (kind >= Tok::kAlias && kind <= Tok::kWhile);
}

// One pass over the text from a given start. The stream moves forward and diag_ keeps its first
// error, so a Parser serves for a single call of run(), body() or read_body(); the free functions
// at the end of the file make a new one each time.
class Parser {
 public:
  // start lets parsing begin in the middle of text, at a body's `{`. Offsets still count from the
  // beginning of text, which is why the whole text is passed and not a part of it.
  Parser(std::string_view text, LexStart start, Arena& arena)
      : text_(text),
        token_arena_(arena),
        tokens_(text, start, token_arena_),
        arena_(arena) {}
  ParseResult run();
  BodyResult body();
  BodyReadResult read_body(StatementReader reader);

 private:
  // Depth of recursion through nesting constructs.
  class Nest {
   public:
    // Counts a level on entry, and the destructor takes it back even when the limit was passed, so
    // depth_ stays balanced on every return path. With a limit of 64, the 64th level is accepted
    // and the 65th is not.
    explicit Nest(Parser& p) : p_(p) { ok_ = ++p_.depth_ <= kMaxNestingDepth; }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    // Also records the diagnostic when the level is too deep, so a caller needs only to return
    // null.
    bool ok() const { return ok_ || p_.too_deep(); }

   private:
    Parser& p_;
    bool ok_;
  };

  // Valid until the next advance().
  const Token& peek(std::size_t ahead = 0) const { return tokens_.peek(ahead); }
  Tok kind(std::size_t ahead = 0) const { return peek(ahead).kind; }
  bool at(Tok k) const { return kind() == k; }
  // Returns a copy, because a reference from peek() does not survive the move. Hence
  // `advance().pos` is the usual way to keep the position of a token just consumed.
  Token advance() { return tokens_.advance(); }
  bool accept(Tok k) {
    if (!at(k)) return false;
    advance();
    return true;
  }
  std::string_view text_of(const Token& t) const {
    return slice(text_, t.offset, t.length);
  }
  // True when token b starts right where token a ends, with no blank or comment between them. It
  // tells `>>` from `> >`, as the tokens alone are the same.
  bool adjacent(std::size_t a, std::size_t b) const {
    return peek(a).offset + peek(a).length == peek(b).offset;
  }

  // Keeps the first error only: later ones are mostly consequences of it, met while the callers
  // unwind. The result is false so that a bool method can write `return fail(...)`.
  bool fail(SourcePos pos, std::string_view a, std::string_view b = {},
            std::string_view c = {}, std::string_view d = {},
            std::string_view e = {}) {
    if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c, d, e);
    return false;
  }
  bool expected(std::string_view what) {
    // The end of input has no text to quote, so it gets a wording of its own.
    if (at(Tok::kEnd)) {
      return fail(peek().pos, "expected ", what, ", found end of input");
    }
    return fail(peek().pos, "expected ", what, ", found '",
                token_text(text_, peek()), "'");
  }
  bool expect(Tok k, std::string_view what) {
    return accept(k) || expected(what);
  }
  // The text spells out the value of kMaxNestingDepth, so the two have to be changed together.
  bool too_deep() {
    return fail(peek().pos,
                "nesting too deep: at most 64 levels of "
                "blocks, parentheses and prefix operators");
  }
  // Null means that the arena is out of memory and that this has been recorded, so callers pass
  // the null on without a message of their own.
  template <typename T>
  T* make() {
    T* node = arena_.make<T>();
    if (node == nullptr) fail(peek().pos, "out of memory");
    return node;
  }
  bool push_failed() { return fail(peek().pos, "out of memory"); }
  // WGSL's grammar has no identifier that spells a reserved word: refused
  // wherever a name is read, declared or used.
  bool refuse_reserved(const Token& t) {
    // True means refused, with the error recorded: the opposite sense of fail() and expect(), so
    // callers return on true.
    const std::string_view name = text_of(t);
    if (!is_reserved_word(name)) return false;
    fail(t.pos, "reserved word '", name, "' cannot be used as a name");
    return true;
  }

  // Expressions.
  const Expr* expression();
  // These take a first operand that has already been read, because expression() has to see the
  // operator after it before it can choose between a bitwise chain and the rest of the grammar.
  const Expr* relational(const Expr* lhs);
  const Expr* shift(const Expr* lhs);
  const Expr* additive(const Expr* lhs);
  const Expr* multiplicative(const Expr* lhs);
  const Expr* unary();
  const Expr* postfix(const Expr* base);
  const Expr* primary();
  const Expr* name_expression();
  const Expr* literal();
  const Expr* binary(BinaryOp op, const Expr* lhs, const Expr* rhs,
                     SourcePos pos);
  const Expr* checked_height(Expr* node);
  OperatorAt operator_at() const;
  bool template_list(std::span<const Expr* const>* out);
  bool expression_list(Tok close, std::string_view close_text,
                       std::span<const Expr* const>* out);
  const Expr* type();

  // Statements.
  const Stmt* statement();
  const Stmt* compound();
  const Stmt* block_until(Tok stop_a, Tok stop_b);
  const Stmt* simple_statement();
  const Stmt* declaration();
  const Stmt* if_statement();
  const Stmt* switch_statement();
  bool case_clause(ListBuilder<Case>& cases);
  const Stmt* loop_statement();
  const Stmt* for_statement();
  const Stmt* while_statement();
  const Stmt* break_statement();
  // Null when out of memory, already recorded. Callers test it before they fill in the remaining
  // fields.
  Stmt* new_stmt(StmtKind k, SourcePos pos) {
    Stmt* s = make<Stmt>();
    if (s != nullptr) {
      s->kind = k;
      s->pos = pos;
    }
    return s;
  }

  // Module scope.
  bool directive(ListBuilder<syntax::Directive>& out);
  bool attributes(Attributes* out);
  bool global(ListBuilder<Global>& out);
  bool global_declaration(Global* g);
  Decl* decl_after_keyword(Tok keyword, bool module_scope);
  bool struct_declaration(Global* g);
  bool function_declaration(Global* g);
  bool identifier(std::string_view* name, SourcePos* pos);

  std::string_view text_;
  // Declared before tokens_ and skipped_bodies_, which are built on it, since members are
  // initialised in order of declaration. Keeping it apart from arena_ lets read_body() rewind
  // arena_ between statements without losing tokens already read ahead.
  Arena token_arena_;  // the tokens' window
  TokenStream tokens_;
  // Belongs to the caller. The nodes and lists of the tree are made here, so they outlive the
  // Parser.
  Arena& arena_;
  // Where the bodies that function_declaration passed over start.
  ListBuilder<LexStart> skipped_bodies_{token_arena_};
  // Levels open at the moment, raised and lowered by Nest. Expressions and blocks share the count,
  // so a parenthesis inside three blocks is already several levels deep.
  std::uint32_t depth_ = 0;
  // The first grammar or memory error; errors in the tokens themselves are kept by tokens_.
  Diagnostic diag_;
};

// Looks at the operator without consuming it, so a method can leave one that is not its own to its
// caller. `a >= b` is seen as kGreater followed at once by kEqual and reported as one operator of
// 2 tokens, while in `a > =b` only the `>` is taken.
OperatorAt Parser::operator_at() const {
  const auto one = [](BinaryOp op, std::string_view text) {
    return OperatorAt{true, op, 1, text};
  };
  switch (kind()) {
    case Tok::kPlus:
      return one(BinaryOp::kAdd, "+");
    case Tok::kMinus:
      return one(BinaryOp::kSubtract, "-");
    case Tok::kStar:
      return one(BinaryOp::kMultiply, "*");
    case Tok::kSlash:
      return one(BinaryOp::kDivide, "/");
    case Tok::kPercent:
      return one(BinaryOp::kRemainder, "%");
    case Tok::kAmp:
      return one(BinaryOp::kAnd, "&");
    case Tok::kPipe:
      return one(BinaryOp::kOr, "|");
    case Tok::kCaret:
      return one(BinaryOp::kXor, "^");
    case Tok::kAmpAmp:
      return one(BinaryOp::kLogicalAnd, "&&");
    case Tok::kPipePipe:
      return one(BinaryOp::kLogicalOr, "||");
    case Tok::kEqualEqual:
      return one(BinaryOp::kEqual, "==");
    case Tok::kBangEqual:
      return one(BinaryOp::kNotEqual, "!=");
    case Tok::kLess:
      return one(BinaryOp::kLess, "<");
    case Tok::kLessEqual:
      return one(BinaryOp::kLessEqual, "<=");
    case Tok::kShiftLeft:
      return one(BinaryOp::kShiftLeft, "<<");
    case Tok::kGreater:
      if (kind(1) == Tok::kGreater && adjacent(0, 1)) {
        // `>>=` belongs to a statement, so the expression ends before it. Without this test `a >>=
        // 1` would read as a shift whose right operand begins with `=`.
        if (kind(2) == Tok::kEqual && adjacent(1, 2)) break;  // >>=
        return {true, BinaryOp::kShiftRight, 2, ">>"};
      }
      if (kind(1) == Tok::kEqual && adjacent(0, 1)) {
        return {true, BinaryOp::kGreaterEqual, 2, ">="};
      }
      return one(BinaryOp::kGreater, ">");
    default:
      break;
  }
  return {false, BinaryOp::kAdd, 0, {}};
}

// Gives a node its height, one more than its tallest child, so the children must be linked before
// the call. In `a + b + c` the names have height 1, `a + b` has 2 and the whole has 3. A height of
// 256 passes and 257 is refused, which bounds the recursion of later walks even for long chains,
// which Nest does not count.
const Expr* Parser::checked_height(Expr* node) {
  std::uint32_t h = 0;
  const auto take = [&h](const Expr* e) {
    if (e != nullptr && e->height > h) h = e->height;
  };
  take(node->lhs);
  take(node->rhs);
  for (const Expr* e : node->template_args) take(e);
  for (const Expr* e : node->args) take(e);
  if (h + 1 > kMaxExpressionHeight) {
    fail(node->pos, "expression too complex: more than 256 operators deep");
    return nullptr;
  }
  node->height = static_cast<std::uint16_t>(h + 1);
  return node;
}

const Expr* Parser::binary(BinaryOp op, const Expr* lhs, const Expr* rhs,
                           SourcePos pos) {
  // A null operand stands for an error already recorded, so callers may pass the result of unary()
  // straight in.
  if (lhs == nullptr || rhs == nullptr) return nullptr;
  Expr* e = make<Expr>();
  if (e == nullptr) return nullptr;
  e->kind = ExprKind::kBinary;
  e->op = static_cast<std::uint8_t>(op);
  e->pos = pos;
  e->lhs = lhs;
  e->rhs = rhs;
  return checked_height(e);
}

// WGSL's expression grammar: a bitwise chain of one operator over unary
// operands, or a relational expression, or a chain of one short-circuit
// operator over relational ones. Operators of different kinds never mix
// without parentheses.
const Expr* Parser::expression() {
  const Nest nest(*this);
  if (!nest.ok()) return nullptr;
  // Every form of expression starts with a unary operand; what follows it decides the branch.
  const Expr* lhs = unary();
  if (lhs == nullptr) return nullptr;
  OperatorAt op = operator_at();
  if (op.found && precedence(op.op) == Precedence::kBitwise) {
    const BinaryOp first = op.op;
    // Builds to the left: `a | b | c` becomes `(a | b) | c`. The operands are plain unary ones, so
    // in `a | b & c` the loop stops at `&`, which the check at the end then refuses.
    while (lhs != nullptr && op.found && op.op == first) {
      const SourcePos pos = advance().pos;
      lhs = binary(op.op, lhs, unary(), pos);
      op = operator_at();
    }
  } else {
    // Takes in arithmetic, a shift or one comparison, whichever follows the first operand. A bare
    // operand comes back unchanged.
    lhs = relational(lhs);
    op = operator_at();
    if (lhs != nullptr && op.found &&
        precedence(op.op) == Precedence::kShortCircuit) {
      const BinaryOp first = op.op;
      // The right side of `&&` or `||` may itself hold a comparison: in `a < b && c < d` the rest
      // of `c < d` is read by relational(). A change from `&&` to `||` ends the loop and is
      // refused below.
      while (lhs != nullptr && op.found && op.op == first) {
        const SourcePos pos = advance().pos;
        const Expr* rhs = unary();
        lhs = binary(op.op, lhs, rhs ? relational(rhs) : nullptr, pos);
        op = operator_at();
      }
    }
  }
  if (lhs == nullptr) return nullptr;
  // A complete expression is followed by something that is not a binary operator, such as `)`,
  // `,`, `;` or `{`.
  op = operator_at();
  if (op.found) {
    // Only an operator of another kind (or a second comparison) can be
    // left over: WGSL asks for parentheses there.
    const std::string_view before =
        lhs->kind == ExprKind::kBinary
            ? binary_operator_text(static_cast<BinaryOp>(lhs->op))
            : std::string_view("?");
    const bool chained =
        lhs->kind == ExprKind::kBinary &&
        precedence(static_cast<BinaryOp>(lhs->op)) == Precedence::kRelational &&
        precedence(op.op) == Precedence::kRelational;
    // For `a < b < c` the root of lhs is `<` and another `<` waits, which deserves a clearer
    // message than mixing an operator with itself. `(a < b) < c` does not come here, for the
    // parentheses make the inner comparison an operand of its own.
    if (chained) {
      fail(peek().pos, "comparisons cannot be chained; use parentheses");
    } else if (diag_.empty()) {
      diag_ = Diagnostic::at(peek().pos, "mixing '", before, "' and '", op.text,
                             "' requires parentheses");
    }
    return nullptr;
  }
  return lhs;
}

// Reads at most one comparison. Both sides may be shifts or sums: `a + 1 < b << 2` compares `a +
// 1` with `b << 2`. A second comparison is left in the stream for expression() to report.
const Expr* Parser::relational(const Expr* lhs) {
  lhs = shift(lhs);
  if (lhs == nullptr) return nullptr;
  const OperatorAt op = operator_at();
  if (!op.found || precedence(op.op) != Precedence::kRelational) return lhs;
  const SourcePos pos = peek().pos;
  // `>=` is two tokens, so a single advance() would leave its `=` behind.
  for (std::size_t i = 0; i < op.tokens; ++i) advance();
  const Expr* rhs = unary();
  return binary(op.op, lhs, rhs ? shift(rhs) : nullptr, pos);
}

// A shift takes a unary operand on either side, and just one shift is read: `a + b << c` and `a <<
// b << c` both leave a `<<` over, which expression() refuses. `(a + b) << c` is accepted.
const Expr* Parser::shift(const Expr* lhs) {
  const OperatorAt op = operator_at();
  if (op.found && precedence(op.op) == Precedence::kShift) {
    const SourcePos pos = peek().pos;
    for (std::size_t i = 0; i < op.tokens; ++i) advance();
    return binary(op.op, lhs, unary(), pos);
  }
  // No shift follows, so lhs begins a sum: multiplicative() first gathers its factors, then
  // additive() goes on from that product. A null passes through both.
  return additive(multiplicative(lhs));
}

// Builds to the left, so `a - b - c` is `(a - b) - c`. Each right operand first gathers its own
// factors, which makes `a + b * c` add the product `b * c`.
const Expr* Parser::additive(const Expr* lhs) {
  OperatorAt op = operator_at();
  while (lhs != nullptr && op.found &&
         precedence(op.op) == Precedence::kAdditive) {
    const SourcePos pos = advance().pos;
    const Expr* rhs = unary();
    lhs = binary(op.op, lhs, rhs ? multiplicative(rhs) : nullptr, pos);
    op = operator_at();
  }
  return lhs;
}

// Also builds to the left: `a / b * c` is `(a / b) * c`. The operands are unary, so a sum inside a
// product needs parentheses.
const Expr* Parser::multiplicative(const Expr* lhs) {
  OperatorAt op = operator_at();
  while (lhs != nullptr && op.found &&
         precedence(op.op) == Precedence::kMultiplicative) {
    const SourcePos pos = advance().pos;
    lhs = binary(op.op, lhs, unary(), pos);
    op = operator_at();
  }
  return lhs;
}

// Prefix operators apply to what the postfix ones have built: `-a.b[0]` negates the element and
// `*p.x` dereferences the member.
const Expr* Parser::unary() {
  syntax::UnaryOp op = syntax::UnaryOp::kNegate;
  switch (kind()) {
    case Tok::kMinus:
      op = syntax::UnaryOp::kNegate;
      break;
    case Tok::kBang:
      op = syntax::UnaryOp::kNot;
      break;
    case Tok::kTilde:
      op = syntax::UnaryOp::kComplement;
      break;
    case Tok::kAmp:
      op = syntax::UnaryOp::kAddressOf;
      break;
    case Tok::kStar:
      op = syntax::UnaryOp::kDeref;
      break;
    default:
      return postfix(primary());
  }
  // Each prefix operator is a recursive call, so a run such as `----x` counts four levels. An
  // operand without a prefix has returned above and costs none.
  const Nest nest(*this);
  if (!nest.ok()) return nullptr;
  const SourcePos pos = advance().pos;
  const Expr* operand = unary();
  if (operand == nullptr) return nullptr;
  Expr* e = make<Expr>();
  if (e == nullptr) return nullptr;
  e->kind = ExprKind::kUnary;
  e->op = static_cast<std::uint8_t>(op);
  e->pos = pos;
  e->lhs = operand;
  return checked_height(e);
}

// Wraps base in one more node for each `[...]` or `.name`, so `a.b[i]` is an index whose lhs is
// the member access. Each wrap adds 1 to the height, which limits long chains too. A null base
// comes from primary(), which has recorded the error.
const Expr* Parser::postfix(const Expr* base) {
  while (base != nullptr) {
    Expr* e = nullptr;
    if (at(Tok::kLeftBracket)) {
      const SourcePos pos = advance().pos;
      const Expr* index = expression();
      if (index == nullptr || !expect(Tok::kRightBracket, "']'")) {
        return nullptr;
      }
      e = make<Expr>();
      if (e == nullptr) return nullptr;
      e->kind = ExprKind::kIndex;
      e->pos = pos;
      e->rhs = index;
    } else if (at(Tok::kDot)) {
      advance();
      e = make<Expr>();
      // A member node is placed at its name and an index node at its `[`, so a diagnostic points
      // at the failing step and not at the start of the chain.
      if (e == nullptr || !identifier(&e->name, &e->pos)) return nullptr;
      e->kind = ExprKind::kMember;
    } else {
      return base;
    }
    e->lhs = base;
    base = checked_height(e);
  }
  return nullptr;
}

// The caller has checked that the token is a literal. Values and suffix are copied from the token
// as they are; whether they fit a type is not decided here.
const Expr* Parser::literal() {
  const Token t = advance();
  Expr* e = make<Expr>();
  if (e == nullptr) return nullptr;
  e->pos = t.pos;
  e->suffix = t.suffix;
  // A leaf, so its height is set directly and checked_height() is not needed.
  e->height = 1;
  switch (t.kind) {
    case Tok::kInt:
      e->kind = ExprKind::kInt;
      e->int_value = t.i;
      break;
    case Tok::kFloat:
      e->kind = ExprKind::kFloat;
      e->float_value = t.f;
      break;
    default:
      e->kind = ExprKind::kBool;
      e->int_value = t.kind == Tok::kTrue ? 1 : 0;
      break;
  }
  return e;
}

const Expr* Parser::primary() {
  switch (kind()) {
    case Tok::kInt:
    case Tok::kFloat:
    case Tok::kTrue:
    case Tok::kFalse:
      return literal();
    case Tok::kIdent:
      return name_expression();
    case Tok::kLeftParen: {
      // The inner expression() counts this level of nesting.
      const SourcePos pos = advance().pos;
      const Expr* inner = expression();
      if (inner == nullptr || !expect(Tok::kRightParen, "')'")) {
        return nullptr;
      }
      // Parentheses keep a node of their own. It separates `(a & b)` from a bare `a & b` when
      // expression() looks at the root of lhs, and it makes simple_statement() refuse `(f());`,
      // which is not a kCall.
      Expr* e = make<Expr>();
      if (e == nullptr) return nullptr;
      e->kind = ExprKind::kParen;
      e->pos = pos;
      e->lhs = inner;
      return checked_height(e);
    }
    default:
      expected("expression");
      return nullptr;
  }
}

// A name with an optional template list, and arguments when it is called:
// `x`, `vec3<f32>`, `f(a, b)`, `array<i32, 2>(1, 2)`.
const Expr* Parser::name_expression() {
  Expr* e = make<Expr>();
  if (e == nullptr) return nullptr;
  const Token t = advance();
  if (refuse_reserved(t)) return nullptr;
  e->kind = ExprKind::kName;
  e->name = text_of(t);
  e->pos = t.pos;
  // The token stream has already decided which `<` opens a template list: that one arrives as
  // kTemplateStart, the one in `a < b` as kLess.
  if (at(Tok::kTemplateStart) && !template_list(&e->template_args)) {
    return nullptr;
  }
  if (at(Tok::kLeftParen)) {
    advance();
    // The kind records the call, because `f()` and `f` may both have empty args.
    e->kind = ExprKind::kCall;
    if (!expression_list(Tok::kRightParen, "')'", &e->args)) return nullptr;
  }
  return checked_height(e);
}

// Each argument's expression() counts this level of nesting.
bool Parser::template_list(std::span<const Expr* const>* out) {
  advance();  // kTemplateStart
  return expression_list(Tok::kTemplateEnd, "'>'", out);
}

// Comma-separated expressions up to close, with an optional trailing
// comma; the opening bracket has been read.
bool Parser::expression_list(Tok close, std::string_view close_text,
                             std::span<const Expr* const>* out) {
  ListBuilder<const Expr*> list(arena_);
  // Testing for close first accepts both an empty list, as in `f()`, and a trailing comma, as in
  // `f(a, b,)`. Two commas in a row fail in expression(). The result is written to out on success
  // only.
  while (!accept(close)) {
    const Expr* e = expression();
    if (e == nullptr) return false;
    if (!list.push(e)) return push_failed();
    if (!accept(Tok::kComma)) {
      if (!expect(close, close_text)) return false;
      break;
    }
  }
  *out = list.view();
  return true;
}

// Yields the same kName node as a name in an expression, but does not go on to arguments. Template
// arguments are expressions, so in `array<vec3<f32>, 4>` the element type is a nested kName and
// the count a kInt.
const Expr* Parser::type() {
  if (!at(Tok::kIdent)) {
    expected("type");
    return nullptr;
  }
  Expr* e = make<Expr>();
  if (e == nullptr) return nullptr;
  const Token t = advance();
  if (refuse_reserved(t)) return nullptr;
  e->kind = ExprKind::kName;
  e->name = text_of(t);
  e->pos = t.pos;
  if (at(Tok::kTemplateStart) && !template_list(&e->template_args)) {
    return nullptr;
  }
  return checked_height(e);
}

// Leaves name and pos untouched on failure. Keywords have token kinds of their own and fail the
// first test; reserved words arrive as identifiers and need the second.
bool Parser::identifier(std::string_view* name, SourcePos* pos) {
  if (!at(Tok::kIdent)) return expected("identifier");
  const Token t = advance();
  if (refuse_reserved(t)) return false;
  *name = text_of(t);
  *pos = t.pos;
  return true;
}

// Consumes both braces. block_until() stops at one of two tokens; a plain block has a single end,
// so it is given twice.
const Stmt* Parser::compound() {
  if (!expect(Tok::kLeftBrace, "'{'")) return nullptr;
  const Stmt* block = block_until(Tok::kRightBrace, Tok::kRightBrace);
  if (block == nullptr || !expect(Tok::kRightBrace, "'}'")) return nullptr;
  return block;
}

// Statements up to (not including) stop_a or stop_b.
const Stmt* Parser::block_until(Tok stop_a, Tok stop_b) {
  // Counts one level for the block. The `{` has been consumed by the caller, who also has to
  // consume the token that ends the block.
  const Nest nest(*this);
  if (!nest.ok()) return nullptr;
  Stmt* block = new_stmt(StmtKind::kBlock, peek().pos);
  if (block == nullptr) return nullptr;
  ListBuilder<const Stmt*> list(arena_);
  while (!at(stop_a) && !at(stop_b)) {
    // Without this test an unclosed block would end in a complaint about a missing expression
    // instead of the missing brace.
    if (at(Tok::kEnd)) {
      expected("'}'");
      return nullptr;
    }
    const Stmt* s = statement();
    if (s == nullptr) return nullptr;
    if (!list.push(s)) return push_failed(), nullptr;
  }
  block->statements = list.view();
  return block;
}

// Statements that end in a block return directly from the switch. The others break out of it to
// the common check for `;` at the end, so their own methods leave the semicolon alone.
const Stmt* Parser::statement() {
  if (at(Tok::kAt)) {
    fail(peek().pos, "not supported: attributes on statements");
    return nullptr;
  }
  const SourcePos pos = peek().pos;
  const Stmt* s = nullptr;
  switch (kind()) {
    case Tok::kLeftBrace:
      return compound();
    case Tok::kIf:
      return if_statement();
    case Tok::kSwitch:
      return switch_statement();
    case Tok::kLoop:
      return loop_statement();
    case Tok::kFor:
      return for_statement();
    case Tok::kWhile:
      return while_statement();
    case Tok::kSemicolon:
      advance();
      return new_stmt(StmtKind::kEmpty, pos);
    case Tok::kBreak:
      s = break_statement();
      break;
    case Tok::kContinue:
      advance();
      s = new_stmt(StmtKind::kContinue, pos);
      break;
    case Tok::kDiscard:
      advance();
      s = new_stmt(StmtKind::kDiscard, pos);
      break;
    case Tok::kReturn: {
      advance();
      Stmt* r = new_stmt(StmtKind::kReturn, pos);
      // `return;` keeps rhs null, which is how a return without a value is told apart.
      if (r != nullptr && !at(Tok::kSemicolon)) {
        r->rhs = expression();
        if (r->rhs == nullptr) return nullptr;
      }
      s = r;
      break;
    }
    case Tok::kConstAssert: {
      advance();
      Stmt* a = new_stmt(StmtKind::kConstAssert, pos);
      if (a == nullptr || (a->condition = expression()) == nullptr) {
        return nullptr;
      }
      s = a;
      break;
    }
    case Tok::kVar:
    case Tok::kLet:
    case Tok::kConst:
      s = declaration();
      break;
    default:
      s = simple_statement();
      break;
  }
  if (s == nullptr || !expect(Tok::kSemicolon, "';'")) return nullptr;
  return s;
}

// Reads `break` or `break if cond`, up to the semicolon. It does not look at where the statement
// stands.
const Stmt* Parser::break_statement() {
  const SourcePos pos = advance().pos;
  if (!accept(Tok::kIf)) return new_stmt(StmtKind::kBreak, pos);
  Stmt* s = new_stmt(StmtKind::kBreakIf, pos);
  if (s == nullptr || (s->condition = expression()) == nullptr) {
    return nullptr;
  }
  return s;
}

// The statement takes the position of the keyword, while the Decl has that of the name. The
// keyword is saved first because advance() moves past it.
const Stmt* Parser::declaration() {
  const Tok keyword = kind();
  const SourcePos pos = advance().pos;
  Decl* d = decl_after_keyword(keyword, false);
  if (d == nullptr) return nullptr;
  Stmt* s = new_stmt(keyword == Tok::kVar   ? StmtKind::kVar
                     : keyword == Tok::kLet ? StmtKind::kLet
                                            : StmtKind::kConst,
                     pos);
  if (s != nullptr) s->decl = d;
  return s;
}

// Assignment, compound assignment, increment, decrement, phony assignment
// or a function call: the statements that may also start and end a `for`.
const Stmt* Parser::simple_statement() {
  const SourcePos pos = peek().pos;
  // Serves the first clause of a `for`; statement() sends its declarations to declaration()
  // itself.
  if (kind() == Tok::kVar || kind() == Tok::kLet || kind() == Tok::kConst) {
    return declaration();
  }
  if (accept(Tok::kUnderscore)) {
    if (!expect(Tok::kEqual, "'='")) return nullptr;
    Stmt* s = new_stmt(StmtKind::kPhony, pos);
    if (s == nullptr || (s->rhs = expression()) == nullptr) return nullptr;
    return s;
  }
  // unary() reads targets such as `a[i].x` or `*p` and stops before the operator that follows.
  // Whether the target can be assigned to is not checked here.
  const Expr* lhs = unary();
  if (lhs == nullptr) return nullptr;
  if (at(Tok::kPlusPlus) || at(Tok::kMinusMinus)) {
    const Token t = advance();
    Stmt* s = new_stmt(
        t.kind == Tok::kPlusPlus ? StmtKind::kIncrement : StmtKind::kDecrement,
        t.pos);
    if (s != nullptr) s->lhs = lhs;
    return s;
  }
  // The cases below need to state only where they differ from a compound assignment of one token.
  // For kAssign, op stays at kAdd and has no meaning.
  StmtKind k = StmtKind::kCompound;
  BinaryOp op = BinaryOp::kAdd;
  std::size_t tokens = 1;
  switch (kind()) {
    case Tok::kEqual:
      k = StmtKind::kAssign;
      break;
    case Tok::kPlusEqual:
      op = BinaryOp::kAdd;
      break;
    case Tok::kMinusEqual:
      op = BinaryOp::kSubtract;
      break;
    case Tok::kStarEqual:
      op = BinaryOp::kMultiply;
      break;
    case Tok::kSlashEqual:
      op = BinaryOp::kDivide;
      break;
    case Tok::kPercentEqual:
      op = BinaryOp::kRemainder;
      break;
    case Tok::kAmpEqual:
      op = BinaryOp::kAnd;
      break;
    case Tok::kPipeEqual:
      op = BinaryOp::kOr;
      break;
    case Tok::kCaretEqual:
      op = BinaryOp::kXor;
      break;
    case Tok::kShiftLeftEqual:
      op = BinaryOp::kShiftLeft;
      break;
    case Tok::kGreater:
      // `>>=` arrives as three tokens that must touch: `a >>= 1` is accepted, `a > >= 1` is not.
      if (kind(1) == Tok::kGreater && kind(2) == Tok::kEqual &&
          adjacent(0, 1) && adjacent(1, 2)) {
        op = BinaryOp::kShiftRight;
        tokens = 3;
        break;
      }
      expected("'='");
      return nullptr;
    default:
      // An expression may stand alone as a statement only when it is a call; `a;` or `f().x;` is
      // reported as lacking its `=`. The call goes into rhs, as in the other statements that
      // merely evaluate something.
      if (lhs->kind == ExprKind::kCall) {
        Stmt* s = new_stmt(StmtKind::kCall, pos);
        if (s != nullptr) s->rhs = lhs;
        return s;
      }
      expected("'='");
      return nullptr;
  }
  const SourcePos op_pos = peek().pos;
  for (std::size_t i = 0; i < tokens; ++i) advance();
  Stmt* s = new_stmt(k, op_pos);
  if (s == nullptr) return nullptr;
  s->op = static_cast<std::uint8_t>(op);
  s->lhs = lhs;
  s->rhs = expression();
  return s->rhs != nullptr ? s : nullptr;
}

// `if` chains are built in a loop so that a long `else if` ladder does not
// count as nesting.
const Stmt* Parser::if_statement() {
  Stmt* first = nullptr;
  Stmt* last = nullptr;
  while (true) {
    // The current token is `if` in every round: the caller saw it in the first, and the test at
    // the end of the loop did in the later ones.
    Stmt* s = new_stmt(StmtKind::kIf, advance().pos);
    if (s == nullptr || (s->condition = expression()) == nullptr ||
        (s->body = compound()) == nullptr) {
      return nullptr;
    }
    if (last != nullptr) {
      // Hangs the new `if` on the orelse of the one before. For `if a {} else if b {} else {}`,
      // first is the test of `a`, its orelse the test of `b`, and the orelse of that the final
      // block.
      last->orelse = s;
    } else {
      first = s;
    }
    last = s;
    if (!accept(Tok::kElse)) return first;
    if (!at(Tok::kIf)) {
      last->orelse = compound();
      return last->orelse != nullptr ? first : nullptr;
    }
  }
}

// Parentheses around the selector are optional, as they are simply part of the expression. The
// same holds for the conditions of `if` and `while`.
const Stmt* Parser::switch_statement() {
  Stmt* s = new_stmt(StmtKind::kSwitch, advance().pos);
  if (s == nullptr || (s->condition = expression()) == nullptr) {
    return nullptr;
  }
  if (at(Tok::kAt)) {
    fail(peek().pos, "not supported: attributes on statements");
    return nullptr;
  }
  if (!expect(Tok::kLeftBrace, "'{'")) return nullptr;
  ListBuilder<Case> cases(arena_);
  while (!accept(Tok::kRightBrace)) {
    if (!case_clause(cases)) return nullptr;
  }
  // Checked after the closing brace, so the error points back at the `switch` keyword.
  if (cases.size() == 0) {
    fail(s->pos, "switch statement must have at least one clause");
    return nullptr;
  }
  s->cases = cases.view();
  return s;
}

// Reads one clause and adds it to cases. A null selector stands for `default`, both as a clause of
// its own and inside a list: `case 1, default` gives the expression 1 and then null.
bool Parser::case_clause(ListBuilder<Case>& cases) {
  Case c = {};
  c.pos = peek().pos;
  ListBuilder<const Expr*> selectors(arena_);
  if (accept(Tok::kDefault)) {
    if (!selectors.push(nullptr)) return push_failed();
  } else {
    if (!expect(Tok::kCase, "'case' or 'default'")) return false;
    do {
      // After the comma in `case 1, 2,: {` the next token is the colon, so the list ends there
      // instead of asking for another expression.
      if (at(Tok::kColon) || at(Tok::kLeftBrace)) break;  // trailing comma
      const Expr* e = nullptr;
      if (!accept(Tok::kDefault) && (e = expression()) == nullptr) {
        return false;
      }
      if (!selectors.push(e)) return push_failed();
    } while (accept(Tok::kComma));
  }
  // The colon before the block is optional, so the result is ignored on purpose.
  accept(Tok::kColon);
  c.selectors = selectors.view();
  c.body = compound();
  if (c.body == nullptr) return false;
  return cases.push(c) || push_failed();
}

const Stmt* Parser::loop_statement() {
  Stmt* s = new_stmt(StmtKind::kLoop, advance().pos);
  if (s == nullptr) return nullptr;
  if (at(Tok::kAt)) {
    fail(peek().pos, "not supported: attributes on statements");
    return nullptr;
  }
  if (!expect(Tok::kLeftBrace, "'{'")) return nullptr;
  // Reads the braces itself rather than through compound(), because the body may also end at
  // `continuing`. In `loop { a(); continuing { b(); } }` the body is `a();` alone.
  s->body = block_until(Tok::kRightBrace, Tok::kContinuing);
  if (s->body == nullptr) return nullptr;
  if (accept(Tok::kContinuing)) {
    if ((s->continuing = compound()) == nullptr) return nullptr;
  }
  // The continuing block has to come last: a statement after it is refused here as a missing `}`.
  // Without one, continuing stays null.
  return expect(Tok::kRightBrace, "'}'") ? s : nullptr;
}

// The three clauses may each be left out, which leaves its field null, so `for (;;) {}` has no
// init, condition or update. Both semicolons are required; simple_statement() does not consume
// them.
const Stmt* Parser::for_statement() {
  Stmt* s = new_stmt(StmtKind::kFor, advance().pos);
  if (s == nullptr || !expect(Tok::kLeftParen, "'('")) return nullptr;
  if (!at(Tok::kSemicolon) && (s->init = simple_statement()) == nullptr) {
    return nullptr;
  }
  if (!expect(Tok::kSemicolon, "';'")) return nullptr;
  if (!at(Tok::kSemicolon) && (s->condition = expression()) == nullptr) {
    return nullptr;
  }
  if (!expect(Tok::kSemicolon, "';'")) return nullptr;
  if (!at(Tok::kRightParen)) {
    // simple_statement() would accept a declaration, which WGSL allows in the first clause but not
    // in the last, so it is ruled out beforehand.
    if (at(Tok::kVar) || at(Tok::kLet) || at(Tok::kConst)) {
      expected("assignment, increment or function call");
      return nullptr;
    }
    if ((s->update = simple_statement()) == nullptr) return nullptr;
  }
  if (!expect(Tok::kRightParen, "')'")) return nullptr;
  s->body = compound();
  return s->body != nullptr ? s : nullptr;
}

const Stmt* Parser::while_statement() {
  Stmt* s = new_stmt(StmtKind::kWhile, advance().pos);
  if (s == nullptr || (s->condition = expression()) == nullptr ||
      (s->body = compound()) == nullptr) {
    return nullptr;
  }
  return s;
}

// `var[<...>] name[: type][= init]`, `let name[: type] = init`,
// `const ...` and `override name[: type][= init]` after their keyword.
Decl* Parser::decl_after_keyword(Tok keyword, bool module_scope) {
  Decl* d = make<Decl>();
  if (d == nullptr) return nullptr;
  // Only `var` takes a list in front of its name, as in `var<storage, read_write> data`. The list
  // is kept as expressions and its words are not interpreted here.
  if (keyword == Tok::kVar && at(Tok::kTemplateStart) &&
      !template_list(&d->var_template)) {
    return nullptr;
  }
  if (!identifier(&d->name, &d->pos)) return nullptr;
  if (accept(Tok::kColon) && (d->type = type()) == nullptr) return nullptr;
  // `let` and `const` must have a value, while `var` and `override` may leave init null. The
  // message mentions `:` only while no type has been read, since it could still follow at that
  // point.
  const bool needs_init = keyword == Tok::kLet || keyword == Tok::kConst;
  if (needs_init && !at(Tok::kEqual)) {
    expected(d->type == nullptr ? "':' or '='" : "'='");
    return nullptr;
  }
  if (accept(Tok::kEqual) && (d->init = expression()) == nullptr) {
    return nullptr;
  }
  (void)module_scope;
  return d;
}

// Reads zero or more attributes, so it may be called wherever they are optional; out is then an
// empty list. Arguments are parsed as expressions, and neither the names nor their number is
// checked here.
bool Parser::attributes(Attributes* out) {
  ListBuilder<Attribute> list(arena_);
  while (at(Tok::kAt)) {
    advance();
    Attribute a = {};
    // Keywords count too, since WGSL has attributes spelled like them, such as `@diagnostic`.
    if (!is_word(kind())) return expected("attribute name");
    const Token t = advance();
    a.name = text_of(t);
    a.pos = t.pos;
    if (accept(Tok::kLeftParen) &&
        !expression_list(Tok::kRightParen, "')'", &a.args)) {
      return false;
    }
    if (!list.push(a)) return push_failed();
  }
  *out = list.view();
  return true;
}

// The current token is `struct`. Members are separated by commas, with an optional one after the
// last; no semicolon belongs to the declaration, and global() accepts a stray one.
bool Parser::struct_declaration(Global* g) {
  advance();
  if (!identifier(&g->name, &g->pos) || !expect(Tok::kLeftBrace, "'{'")) {
    return false;
  }
  ListBuilder<syntax::Member> members(arena_);
  while (!accept(Tok::kRightBrace)) {
    syntax::Member m = {};
    if (!attributes(&m.attributes) || !identifier(&m.name, &m.pos) ||
        !expect(Tok::kColon, "':'") || (m.type = type()) == nullptr) {
      return false;
    }
    if (!members.push(m)) return push_failed();
    if (!accept(Tok::kComma)) {
      if (!expect(Tok::kRightBrace, "',' or '}'")) return false;
      break;
    }
  }
  // Tested apart, because the loop accepts `{}` as a list that is simply empty.
  if (members.size() == 0) {
    return fail(g->pos, "structure '", g->name, "' must have a member");
  }
  g->kind = GlobalKind::kStruct;
  g->members = members.view();
  return true;
}

// Parses the signature in full and only records the place of the body. A parameter list may end in
// a comma, and return_type stays null without `->`.
bool Parser::function_declaration(Global* g) {
  advance();
  if (!identifier(&g->name, &g->pos) || !expect(Tok::kLeftParen, "'('")) {
    return false;
  }
  ListBuilder<syntax::Param> params(arena_);
  while (!accept(Tok::kRightParen)) {
    syntax::Param p = {};
    if (!attributes(&p.attributes) || !identifier(&p.name, &p.pos) ||
        !expect(Tok::kColon, "':'") || (p.type = type()) == nullptr) {
      return false;
    }
    if (!params.push(p)) return push_failed();
    if (!accept(Tok::kComma)) {
      if (!expect(Tok::kRightParen, "',' or ')'")) return false;
      break;
    }
  }
  g->kind = GlobalKind::kFunction;
  g->params = params.view();
  if (accept(Tok::kArrow)) {
    if (!attributes(&g->return_attributes) ||
        (g->return_type = type()) == nullptr) {
      return false;
    }
  }
  // The body is passed over here and parsed when the checker checks it
  // (parse_function_body); run() parses it at once if anything fails
  // before that.
  if (!at(Tok::kLeftBrace)) return expected("'{'");
  // Offset and position are taken at the `{` itself, where compound() and read_body() expect to
  // start, so a later Parser reports positions within the whole text.
  g->body_start = {peek().offset, peek().pos};
  // Recorded before the skip, so that run() also examines a body that turns out to be unclosed.
  if (!skipped_bodies_.push(g->body_start)) return push_failed();
  if (!tokens_.skip_block()) {
    // Unclosed: parsing the body says where it goes wrong (run()).
    return fail(g->body_start.pos, "expected '}'");
  }
  return true;
}

// Fills in g according to its leading keyword. Structures and functions end at their brace; the
// other declarations must consume a semicolon here.
bool Parser::global_declaration(Global* g) {
  const Tok keyword = kind();
  switch (keyword) {
    case Tok::kStruct:
      return struct_declaration(g);
    case Tok::kFn:
      return function_declaration(g);
    case Tok::kAlias:
      advance();
      g->kind = GlobalKind::kAlias;
      return identifier(&g->name, &g->pos) && expect(Tok::kEqual, "'='") &&
             (g->type = type()) != nullptr && expect(Tok::kSemicolon, "';'");
    case Tok::kConstAssert:
      g->kind = GlobalKind::kConstAssert;
      g->pos = advance().pos;
      return (g->condition = expression()) != nullptr &&
             expect(Tok::kSemicolon, "';'");
    case Tok::kVar:
    case Tok::kConst:
    case Tok::kOverride:
    // `let` is read like the others and marked kLet, so the parser itself does not refuse it at
    // module scope.
    case Tok::kLet: {
      advance();
      g->kind = keyword == Tok::kVar        ? GlobalKind::kVar
                : keyword == Tok::kConst    ? GlobalKind::kConst
                : keyword == Tok::kOverride ? GlobalKind::kOverride
                                            : GlobalKind::kLet;
      g->decl = decl_after_keyword(keyword, true);
      if (g->decl == nullptr) return false;
      g->name = g->decl->name;
      g->pos = g->decl->pos;
      return expect(Tok::kSemicolon, "';'");
    }
    default:
      return expected("declaration");
  }
}

// A lone `;` is accepted and adds nothing to out. Attributes come before the keyword, so they are
// read before the kind of declaration is known.
bool Parser::global(ListBuilder<Global>& out) {
  if (accept(Tok::kSemicolon)) return true;
  Global g = {};
  if (!attributes(&g.attributes) || !global_declaration(&g)) return false;
  return out.push(g) || push_failed();
}

bool Parser::directive(ListBuilder<syntax::Directive>& out) {
  syntax::Directive d = {};
  const Token t = advance();
  d.keyword = text_of(t);
  d.pos = t.pos;
  if (t.kind == Tok::kDiagnostic) {
    // diagnostic(severity, rule): the checker reads the severity and then
    // ignores it, for the only diagnostics it controls are the uniformity
    // analysis's.
    if (!expect(Tok::kLeftParen, "'('")) return false;
    if (at(Tok::kIdent)) d.first = text_of(peek());  // the severity
    // Passes over the remaining arguments without parsing them. Stopping at `;` and at the end of
    // input keeps a missing `)` from swallowing the declarations that follow.
    while (!at(Tok::kRightParen) && !at(Tok::kEnd) && !at(Tok::kSemicolon)) {
      advance();
    }
    if (!expect(Tok::kRightParen, "')'")) return false;
  } else {
    // The second half of the loop's condition allows a trailing comma: in `enable a, ;` the comma
    // is consumed, no identifier follows, and the semicolon is checked next.
    do {
      if (!at(Tok::kIdent)) return expected("identifier");
      if (d.first.empty()) d.first = text_of(peek());
      advance();
    } while (accept(Tok::kComma) && at(Tok::kIdent));
  }
  return expect(Tok::kSemicolon, "';'") && (out.push(d) || push_failed());
}

// Success means that directives, declarations and signatures were parsed; the bodies passed over
// have not been, and their errors appear when they are. The unit is set only then, otherwise the
// diagnostic is.
ParseResult Parser::run() {
  ListBuilder<syntax::Directive> directives(arena_);
  ListBuilder<Global> globals(arena_);
  bool ok = true;
  // Directives are read only at the top. One after the first declaration reaches
  // global_declaration() and is refused there.
  while (ok &&
         (at(Tok::kEnable) || at(Tok::kRequires) || at(Tok::kDiagnostic))) {
    ok = directive(directives);
  }
  while (ok && !at(Tok::kEnd)) ok = global(globals);
  ParseResult result;
  // ok alone is not enough: the token stream holds its own diagnostic, so reaching kEnd counts as
  // success only when that is empty as well.
  if (!ok || !diag_.empty() || !tokens_.diagnostic().empty()) {
    // An error in the tokens outranks one in the grammar, wherever it is
    // (in a body passed over, where the stream ended, or past the
    // grammar's); the bodies passed over come first in the text.
    const BodyErrors skipped =
        body_errors(text_, skipped_bodies_.view(), arena_);
    if (!skipped.lexical.empty()) {
      result.diagnostic = skipped.lexical;
    } else if (!tokens_.diagnostic().empty() || !tokens_.lex_to_end()) {
      result.diagnostic = tokens_.diagnostic();
    } else if (!skipped.grammar.empty()) {
      result.diagnostic = skipped.grammar;
    } else {
      result.diagnostic = diag_;
    }
    return result;
  }
  auto* unit = make<syntax::TranslationUnit>();
  if (unit == nullptr) {
    result.diagnostic = diag_;
    return result;
  }
  unit->directives = directives.view();
  unit->globals = globals.view();
  result.unit = unit;
  return result;
}

// compound() and block_until(), with each statement handed over as it is
// read.
BodyReadResult Parser::read_body(StatementReader reader) {
  // ok is set only after the closing brace. When the reader asks to stop, the result goes back
  // without it and without a diagnostic, which tells a stop from a parse error.
  BodyReadResult result;
  const auto failed = [&] {
    // Token errors come first here too, but unlike body() this does not read on to look for later
    // ones.
    result.diagnostic =
        !tokens_.diagnostic().empty() ? tokens_.diagnostic() : diag_;
    return result;
  };
  if (!expect(Tok::kLeftBrace, "'{'")) return failed();
  // Counts the same single level that block_until() counts for a body, so the nesting limit falls
  // at the same statement whichever way a body is read.
  const Nest nest(*this);
  if (!nest.ok()) return failed();
  result.pos = peek().pos;
  while (!at(Tok::kRightBrace)) {
    if (at(Tok::kEnd)) {
      expected("'}'");
      return failed();
    }
    // Marked before each statement, so a rewind releases that statement with all its expressions
    // and keeps the earlier ones.
    const Arena::Mark before = arena_.mark();
    const Stmt* s = statement();
    if (s == nullptr) return failed();
    // The reader runs before the next statement is parsed and decides what becomes of this one.
    const StatementUse use = reader.read(reader.context, s);
    if (use == StatementUse::kStop) return result;
    // Everything allocated in the arena since the mark goes, including what the reader itself may
    // have put there, so a reader that answers kDrop must not hold on to it. Memory for a long
    // body then stays near that of its largest statement.
    if (use == StatementUse::kDrop) arena_.rewind(before);
  }
  if (!expect(Tok::kRightBrace, "'}'")) return failed();
  result.ok = true;
  return result;
}

// Parses one body from its `{`. The diagnostic is filled in only on failure, when body is null.
BodyResult Parser::body() {
  BodyResult result;
  result.body = compound();
  if (result.body == nullptr) {
    // On failure the rest of the text is read for a token error, even past the end of this body,
    // and such an error replaces the grammar's. lexical tells body_errors() which kind it got.
    result.lexical = !tokens_.diagnostic().empty() || !tokens_.lex_to_end();
    result.diagnostic = result.lexical ? tokens_.diagnostic() : diag_;
  }
  return result;
}

}  // namespace

// Starts from a default LexStart, not a recorded one, because the whole text is to be read.
ParseResult parse(std::string_view text, Arena& arena) {
  return Parser(text, {}, arena).run();
}

BodyResult parse_function_body(std::string_view text, LexStart start,
                               Arena& arena) {
  // A new Parser starts at depth 0 with no error, so neither the nesting nor a failure of one body
  // carries over to the next.
  return Parser(text, start, arena).body();
}

// Parses the bodies for their errors alone. Starts are expected in text order, so that the first
// error found is also the first in the text.
BodyErrors body_errors(std::string_view text, std::span<const LexStart> starts,
                       Arena& arena) {
  BodyErrors errors;
  for (const LexStart& start : starts) {
    const Arena::Mark before = arena.mark();
    const BodyResult body = parse_function_body(text, start, arena);
    // The tree is not wanted, so its memory is returned at once and checking many bodies needs no
    // more than the largest. Only the outcome and the diagnostic are used after this, not the
    // nodes.
    arena.rewind(before);
    if (body.ok()) continue;
    // A token error outranks grammar errors found so far, so there is no point in looking further.
    // grammar may be set already, hence callers test lexical first.
    if (body.lexical) {
      errors.lexical = body.diagnostic;
      break;
    }
    // Keeps the first grammar error but goes on, since a later body may still have a token error.
    if (errors.grammar.empty()) errors.grammar = body.diagnostic;
  }
  return errors;
}

// The counterpart of parse_function_body() for callers that handle a body one statement at a time
// and need not hold the whole tree.
BodyReadResult read_function_body(std::string_view text, LexStart start,
                                  Arena& arena, StatementReader reader) {
  return Parser(text, start, arena).read_body(reader);
}

}  // namespace shader
