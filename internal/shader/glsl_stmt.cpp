// GLSL for statements: blocks, declarations, assignments, control flow.
#include "shader/glsl_generator.h"

namespace shader::glsl {

void Generator::indent(Text& out, std::uint32_t depth) {
  for (std::uint32_t i = 0; i < depth; ++i) out << "  ";
}

void Generator::block(Text& out, const Stmt* s, std::uint32_t depth) {
  out << "{\n";
  for (const Stmt* child : s->statements) statement(out, child, depth + 1);
  indent(out, depth);
  out << '}';
}

// Operators GLSL's compound assignment gets right; the others go through
// h_assign_<op>(inout target, value) so that the target is evaluated once.
void Generator::compound(Text& out, const Stmt* s) {
  const auto op = static_cast<BinaryOp>(s->op);
  const TypeId t = s->target->type;
  const TypeId scalar = type(t).kind == TypeKind::kVector ? type(t).element : t;
  const bool integer = scalar == kI32Type || scalar == kU32Type;
  bool native = false;
  switch (op) {
    case BinaryOp::kAdd:
    case BinaryOp::kSubtract:
    case BinaryOp::kMultiply:
      native = true;
      break;
    case BinaryOp::kDivide:
      native = !integer;
      break;
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
    case BinaryOp::kXor:
      native = integer;
      break;
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      expr(out, s->target);
      out << (op == BinaryOp::kShiftLeft ? " <<= (" : " >>= (");
      expr(out, s->value);
      out << " & 31u)";
      return;
    default:
      break;
  }
  if (native) {
    expr(out, s->target);
    out << ' ';
    switch (op) {
      case BinaryOp::kAdd:
        out << '+';
        break;
      case BinaryOp::kSubtract:
        out << '-';
        break;
      case BinaryOp::kMultiply:
        out << '*';
        break;
      case BinaryOp::kDivide:
        out << '/';
        break;
      case BinaryOp::kAnd:
        out << '&';
        break;
      case BinaryOp::kOr:
        out << '|';
        break;
      default:
        out << '^';
        break;
    }
    out << "= ";
    expr(out, s->value);
    return;
  }
  use(Helper::kAssign, t, s->op);
  out << "h_assign_";
  out.unsigned_number(s->op) << '(';
  expr(out, s->target);
  out << ", ";
  expr(out, s->value);
  out << ')';
}

bool Generator::is_expression_statement(const Stmt* s) const {
  return s->kind == StmtKind::kAssign || s->kind == StmtKind::kCompound ||
         (s->kind == StmtKind::kEval &&
          !(s->value->kind == ExprKind::kBuiltin &&
            (static_cast<BuiltinFn>(s->value->op) ==
                 BuiltinFn::kWorkgroupBarrier ||
             static_cast<BuiltinFn>(s->value->op) ==
                 BuiltinFn::kStorageBarrier)));
}

// An assignment or evaluation as a GLSL expression (no ';').
void Generator::statement_expression(Text& out, const Stmt* s) {
  switch (s->kind) {
    case StmtKind::kAssign:
      expr(out, s->target);
      out << " = ";
      expr(out, s->value);
      return;
    case StmtKind::kCompound:
      compound(out, s);
      return;
    default:
      expr(out, s->value);
      return;
  }
}

void Generator::if_chain(Text& out, const Stmt* s, std::uint32_t depth) {
  out << "if (";
  expr(out, s->value);
  out << ") ";
  block(out, s->body, depth);
  for (const Stmt* e = s->orelse; e != nullptr;) {
    out << " else ";
    if (e->kind != StmtKind::kIf) {
      block(out, e, depth);
      break;
    }
    out << "if (";
    expr(out, e->value);
    out << ") ";
    block(out, e->body, depth);
    e = e->orelse;
  }
  out << '\n';
}

void Generator::switch_statement(Text& out, const Stmt* s,
                                 std::uint32_t depth) {
  out << "switch (";
  expr(out, s->value);
  out << ") {\n";
  const bool is_unsigned = s->value->type == kU32Type;
  if (loops_.size() != 0) ++loops_.back().switch_depth;
  for (const SwitchCase& c : s->cases) {
    for (const std::int64_t v : c.selectors) {
      indent(out, depth + 1);
      out << "case ";
      if (v < 0) {
        out << '(';
        out.number(v) << ')';
      } else {
        out.number(v);
      }
      out << (is_unsigned ? "u:\n" : ":\n");
    }
    if (c.is_default) {
      indent(out, depth + 1);
      out << "default:\n";
    }
    indent(out, depth + 2);
    block(out, c.body, depth + 2);
    out << '\n';
    indent(out, depth + 2);
    out << "break;\n";
  }
  if (loops_.size() != 0) --loops_.back().switch_depth;
  indent(out, depth);
  out << "}\n";
}

void Generator::statement(Text& out, const Stmt* s, std::uint32_t depth) {
  if (ordered_statement(out, s, depth)) return;
  indent(out, depth);
  switch (s->kind) {
    case StmtKind::kBlock:
      block(out, s, depth);
      out << '\n';
      return;
    case StmtKind::kDeclare: {
      const Local& l = module_.functions[current_function_].locals[s->local];
      type_name(out, l.type);
      out << ' ';
      local_name(out, s->local);
      out << " = ";
      if (s->value != nullptr) {
        expr(out, s->value);
      } else {
        zero_value(out, l.type);
      }
      out << ";\n";
      return;
    }
    case StmtKind::kAssign:
    case StmtKind::kCompound:
    case StmtKind::kEval:
      statement_expression(out, s);
      out << ";\n";
      return;
    case StmtKind::kIf:
      if_chain(out, s, depth);
      return;
    case StmtKind::kSwitch:
      switch_statement(out, s, depth);
      return;
    case StmtKind::kLoop:
      loop(out, s, depth);
      return;
    case StmtKind::kBreak:
      out << "break;\n";
      return;
    case StmtKind::kContinue:
      continue_statement(out, depth);
      return;
    case StmtKind::kReturn:
      out << "return";
      if (s->value != nullptr) {
        out << ' ';
        expr(out, s->value);
      }
      out << ";\n";
      return;
  }
}

// Declares the temporaries that keep WGSL's order in a statement whose
// value holds a call that writes memory (glsl_order.cpp); true when that
// wrote the whole statement. The previous statement's temporaries are
// dropped first: a continuing block is written at every `continue`, and
// each copy declares its own.
bool Generator::ordered_statement(Text& out, const Stmt* s,
                                  std::uint32_t depth) {
  while (hoisted_.size() != 0) hoisted_.pop();
  switch (s->kind) {
    case StmtKind::kCompound:
      if (hoist_compound_target(out, s, depth)) return true;
      hoist(&out, s->value, depth);
      return false;
    case StmtKind::kDeclare:
    case StmtKind::kAssign:
    case StmtKind::kEval:
    case StmtKind::kIf:  // the first condition: an else-if's runs later
    case StmtKind::kSwitch:
    case StmtKind::kReturn:
      if (s->value != nullptr) hoist(&out, s->value, depth);
      return false;
    default:
      return false;
  }
}

bool Generator::needs_order(const Stmt* s) {
  if (s->kind == StmtKind::kCompound && writes(s->value) &&
      stable_place(s->target)) {
    return true;
  }
  return s->value != nullptr && hoist(nullptr, s->value, 0);
}

bool Generator::continues_inside_switch(const Stmt* s,
                                        std::uint32_t switches) const {
  if (s == nullptr) return false;
  switch (s->kind) {
    case StmtKind::kContinue:
      return switches > 0;
    case StmtKind::kBlock:
      for (const Stmt* child : s->statements) {
        if (continues_inside_switch(child, switches)) return true;
      }
      return false;
    case StmtKind::kIf:
      for (const Stmt* e = s; e != nullptr;
           e = e->kind == StmtKind::kIf ? e->orelse : nullptr) {
        const Stmt* body = e->kind == StmtKind::kIf ? e->body : e;
        if (continues_inside_switch(body, switches)) return true;
      }
      return false;
    case StmtKind::kSwitch:
      for (const SwitchCase& c : s->cases) {
        if (continues_inside_switch(c.body, switches + 1)) return true;
      }
      return false;
    default:
      return false;  // an inner loop's continues are its own
  }
}

void Generator::continuing_copy(Text& out, const LoopContext& c,
                                std::uint32_t depth) {
  if (c.loop->continuing == nullptr) return;
  for (const Stmt* s : c.loop->continuing->statements) {
    statement(out, s, depth);
  }
}

// A `continue` of a loop written in general form runs the continuing block
// and the `break if` first; inside a switch, where `break` would leave the
// switch, the exit goes through the loop's flag.
void Generator::continue_statement(Text& out, std::uint32_t depth) {
  if (loops_.size() == 0 || !loops_.back().general) {
    out << "continue;\n";
    return;
  }
  const LoopContext c = loops_.back();
  out << "{\n";
  continuing_copy(out, c, depth + 1);
  if (c.loop->break_if != nullptr) {
    while (hoisted_.size() != 0) hoisted_.pop();
    hoist(&out, c.loop->break_if, depth + 1);
    indent(out, depth + 1);
    out << "if (";
    expr(out, c.loop->break_if);
    if (c.switch_depth > 0) {
      out << ") { h_exit_";
      out.unsigned_number(c.exit_flag) << " = true; }";
      // Leaving through the flag is no back-edge.
      if (budget_.iterations != 0) out << " else { h_loops++; }";
      out << '\n';
    } else {
      out << ") { break; }\n";
      back_edge(out, depth + 1);
    }
  } else {
    back_edge(out, depth + 1);
  }
  indent(out, depth + 1);
  out << "continue;\n";
  indent(out, depth);
  out << "}\n";
}

void Generator::general_loop(Text& out, const Stmt* s, std::uint32_t depth) {
  LoopContext c = {s, true, 0, 0};
  if (s->break_if != nullptr && continues_inside_switch(s->body, 0)) {
    c.exit_flag = ++next_flag_;
    out << "bool h_exit_";
    out.unsigned_number(c.exit_flag) << " = false;\n";
    indent(out, depth);
  }
  out << "for (;;) {\n";
  loop_budget_check(out, depth + 1);
  if (c.exit_flag != 0) {
    indent(out, depth + 1);
    out << "if (h_exit_";
    out.unsigned_number(c.exit_flag) << ") { break; }\n";
  }
  if (s->condition != nullptr) {
    while (hoisted_.size() != 0) hoisted_.pop();
    hoist(&out, s->condition, depth + 1);
    indent(out, depth + 1);
    out << "if (!(";
    expr(out, s->condition);
    out << ")) { break; }\n";
  }
  if (!loops_.push(c)) {
    fail(s->pos, "out of memory");
    return;
  }
  // Body and continuing share one GLSL scope: WGSL's continuing block sees
  // the body's declarations.
  for (const Stmt* child : s->body->statements) {
    statement(out, child, depth + 1);
  }
  continuing_copy(out, loops_.back(), depth + 1);
  if (s->break_if != nullptr) {
    while (hoisted_.size() != 0) hoisted_.pop();
    hoist(&out, s->break_if, depth + 1);
    indent(out, depth + 1);
    out << "if (";
    expr(out, s->break_if);
    out << ") { break; }\n";
  }
  back_edge(out, depth + 1);
  loops_.pop();
  indent(out, depth);
  out << "}\n";
}

// With a loop budget, each iteration's end and each `continue` counts one
// back-edge, and the loop's head checks the count before anything else, so
// that the interpreter (which counts its backward jumps) and the GLSL stop
// at the same back-edge.
void Generator::back_edge(Text& out, std::uint32_t depth) {
  if (budget_.iterations == 0) return;
  indent(out, depth);
  out << "h_loops++;\n";
}

void Generator::loop_budget_check(Text& out, std::uint32_t depth) {
  if (budget_.iterations == 0) return;
  indent(out, depth);
  out << "if (h_loops > ";
  out.unsigned_number(budget_.iterations) << "u) { h_status = 1u; break; }\n";
}

void Generator::loop(Text& out, const Stmt* s, std::uint32_t depth) {
  const Stmt* cont = s->continuing;
  const std::size_t n = cont == nullptr ? 0 : cont->statements.size();
  // The budget's counting needs every back-edge spelled out, and a
  // condition or update that needs temporaries has no place for them in a
  // for header.
  const bool simple =
      budget_.iterations == 0 && s->break_if == nullptr &&
      (s->condition == nullptr || !hoist(nullptr, s->condition, 0)) &&
      (n == 0 || (s->form == LoopForm::kFor && n == 1 &&
                  is_expression_statement(cont->statements[0]) &&
                  !needs_order(cont->statements[0])));
  if (!simple) {
    general_loop(out, s, depth);
    return;
  }
  if (!loops_.push({s, false, 0, 0})) {
    fail(s->pos, "out of memory");
    return;
  }
  out << "for (; ";
  if (s->condition != nullptr) expr(out, s->condition);
  out << "; ";
  if (n == 1) statement_expression(out, cont->statements[0]);
  out << ") ";
  block(out, s->body, depth);
  out << '\n';
  loops_.pop();
}

}  // namespace shader::glsl
