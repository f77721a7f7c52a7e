// The diagnostic of a uniformity failure (uniformity.h): the error at the
// call that needs uniformity, then notes on the barrier behind a user
// function's requirement, the condition that makes control flow differ and
// the value it comes from.
#ifndef LINKCHECK_INTERNAL_SHADER_UNIFORMITY_REPORT_H_
#define LINKCHECK_INTERNAL_SHADER_UNIFORMITY_REPORT_H_

#include <cstdint>
#include <span>

#include "shader/diagnostic.h"
#include "shader/module.h"
#include "shader/uniformity_graph.h"
#include "shader/uniformity_tags.h"

namespace shader::uniformity {

struct Failure {
  const Module* module = nullptr;
  std::span<const FunctionTag> tags;  // of the callees, at least
  std::uint32_t function = {};        // whose graph failed
  const Graph* graph = nullptr;
  const Mark* requirement = nullptr;  // the search that failed started here
  // The node each node was reached from, back to the requirement (whose
  // entry is kRequiredToBeUniform), for the path to MayBeNonUniform.
  const Node* parent = nullptr;
};

// The Cause of a requirement: the barrier itself, or what the callee's tag
// says its own requirement comes from.
Cause cause_of(std::span<const FunctionTag> tags, std::uint32_t function,
               const Mark& requirement);

// mark_at is scratch room for one index per node of the graph.
Diagnostic report_failure(const Failure& failure, std::uint32_t* mark_at);

}  // namespace shader::uniformity

#endif  // LINKCHECK_INTERNAL_SHADER_UNIFORMITY_REPORT_H_
