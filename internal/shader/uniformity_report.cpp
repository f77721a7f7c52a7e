/*
 * Turns a failed uniformity search into the one diagnostic the user sees. report_failure picks the
 * error text by the kind of the requirement's mark, and for a user function adds the barrier that
 * cause_of finds in the callee's tag. It then follows the parent links from kMayBeNonUniform back
 * towards the requirement to find the condition and the origin of the value. The callees' tags
 * have to be filled in and the parent links still in place when it runs.
 */
#include "shader/uniformity_report.h"

#include <string_view>

#include "shader/checker.h"

namespace shader::uniformity {

Cause cause_of(std::span<const FunctionTag> tags, std::uint32_t function,
               const Mark& r) {
  // The meaning of r.ref depends on the kind: a builtin's number for a barrier call, otherwise an
  // index into tags. A callee's tag already holds the barrier at the bottom of its chain, so one
  // lookup is enough however deep the calls go.
  switch (r.kind) {
    case MarkKind::kBarrierCall:
      return {r.pos, static_cast<BuiltinFn>(r.ref), function};
    case MarkKind::kUserCall:
      return tags[r.ref].cause;
    default:
      return tags[r.ref].params[r.param].cause;
  }
}

namespace {

// The error itself, at the call.
Diagnostic error_at_call(const Module& module, const Mark& r) {
  switch (r.kind) {
    case MarkKind::kBarrierCall:
      return Diagnostic::at(r.pos, "'",
                            builtin_name(static_cast<BuiltinFn>(r.ref)),
                            "' must only be called from uniform control flow");
    case MarkKind::kUserCall:
      return Diagnostic::at(r.pos, "'", module.functions[r.ref].name,
                            "' must only be called from uniform control flow");
    case MarkKind::kUserArgument:
      return Diagnostic::at(
          r.pos, "parameter '", module.functions[r.ref].params[r.param].name,
          "' of '", module.functions[r.ref].name, "' must be uniform");
    default:
      return Diagnostic::at(r.pos, "the memory parameter '",
                            module.functions[r.ref].params[r.param].name,
                            "' of '", module.functions[r.ref].name,
                            "' points to must hold a uniform value");
  }
}

// The note on the value the non-uniformity comes from.
void note_origin(const Module& module, std::uint32_t function,
                 const Mark& origin, Diagnostic* diag) {
  constexpr std::string_view kMay = "' may result in a non-uniform value";
  // A lambda, so that globals is indexed only in the cases where ref is a global's index; in the
  // others it numbers a builtin, a parameter or a function.
  const auto global = [&]() { return module.globals[origin.ref].name; };
  switch (origin.kind) {
    case MarkKind::kBuiltinValue:
      diag->add_note(
          origin.pos, "reading from builtin '",
          checker::compute_input_name(static_cast<BuiltinValue>(origin.ref)),
          kMay);
      break;
    case MarkKind::kStorage:
      diag->add_note(origin.pos, "reading from read_write storage buffer '",
                     global(), kMay);
      break;
    case MarkKind::kWorkgroup:
      diag->add_note(origin.pos, "reading from workgroup variable '", global(),
                     kMay);
      break;
    case MarkKind::kPrivate:
      diag->add_note(origin.pos, "reading from private variable '", global(),
                     kMay);
      break;
    case MarkKind::kPointerParam:
      diag->add_note(origin.pos, "reading through pointer '",
                     module.functions[function].params[origin.ref].name, kMay);
      break;
    case MarkKind::kAtomic:
      diag->add_note(origin.pos, "the result of '",
                     builtin_name(static_cast<BuiltinFn>(origin.ref)),
                     "' may be non-uniform");
      break;
    case MarkKind::kReturnValue:
      diag->add_note(origin.pos, "the return value of '",
                     module.functions[origin.ref].name, "' may be non-uniform");
      break;
    case MarkKind::kPointerOut:
      diag->add_note(origin.pos, "'", module.functions[origin.ref].name,
                     "' may leave a non-uniform value where its parameter '",
                     module.functions[origin.ref].params[origin.param].name,
                     "' points");
      break;
    default:
      break;
  }
}

}  // namespace

Diagnostic report_failure(const Failure& f, std::uint32_t* mark_at) {
  const Module& module = *f.module;
  const Mark& r = *f.requirement;
  Diagnostic diag = error_at_call(module, r);
  // A direct barrier call is already named by the error, so it gets no note.
  if (r.kind != MarkKind::kBarrierCall) {
    const Cause c = cause_of(f.tags, f.function, r);
    diag.add_note(c.pos, "'", module.functions[c.function].name, "' calls '",
                  builtin_name(c.builtin),
                  "' here, which needs uniform control flow");
  }
  // Marks by node, only now that a failure ends the translation.
  const Graph& g = *f.graph;
  // Nodes without a mark keep kNone, which the tests below rely on; mark_at needs g.size()
  // entries.
  for (std::size_t i = 0; i < g.size(); ++i) mark_at[i] = kNone;
  for (std::size_t k = 0; k < g.mark_count(); ++k) {
    mark_at[g.mark(k).node] = static_cast<std::uint32_t>(k);
  }
  // The condition nearest the value is the one that differs between
  // invocations (those nearer the call may be uniform themselves).
  const Node from = f.parent[kMayBeNonUniform];
  // Walks from the value towards the call and stops at the first condition met. For a barrier in a
  // loop over i < 4 with a break on an atomicLoad, that is the break's condition.
  for (Node p = from; p != kRequiredToBeUniform && p != kNoNode;
       p = f.parent[p]) {
    if (mark_at[p] != kNone &&
        g.mark(mark_at[p]).kind == MarkKind::kCondition) {
      diag.add_note(g.mark(mark_at[p]).pos,
                    "control flow depends on possibly non-uniform value");
      break;
    }
  }
  // A mark that is no origin, such as a condition, falls to the default of note_origin and adds
  // nothing.
  if (from != kNoNode && mark_at[from] != kNone) {
    note_origin(module, f.function, g.mark(mark_at[from]), &diag);
  }
  return diag;
}

}  // namespace shader::uniformity
