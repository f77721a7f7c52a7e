/*
 * Builds one function's graph by appending to arena-backed lists; the first failed allocation sets
 * failed_ for good and later edges are dropped, so callers can test failed() once, after building.
 */
#include "shader/uniformity_graph.h"

namespace shader::uniformity {

Node Graph::node() {
  if (!heads_.push(kNoEdge)) {
    failed_ = true;
    return kMayBeNonUniform;
  }
  return static_cast<Node>(heads_.size() - 1);
}

void Graph::edge(Node from, Node to) {
  if (to == kNoNode || from == to || failed_) return;
  std::uint32_t& head = heads_.at(from);
  // Each edge is put in front of its node's list: adding edge 5, then 9, leaves head 9 with next
  // 5.
  if (!edges_.push({to, head})) {
    failed_ = true;
    return;
  }
  head = static_cast<std::uint32_t>(edges_.size() - 1);
}

Node Graph::join(Node a, Node b) {
  // With both missing, the result is kNoNode, which edge() ignores as a target.
  if (a == kNoNode || a == b) return b;
  if (b == kNoNode) return a;
  const Node n = node();
  edge(n, a);
  edge(n, b);
  return n;
}

Node Graph::marked(MarkKind kind, SourcePos pos, std::uint32_t ref,
                   std::uint32_t param) {
  const Node n = node();
  if (!marks_.push({n, kind, pos, ref, param})) failed_ = true;
  return n;
}

Node Graph::source(MarkKind kind, SourcePos pos, std::uint32_t ref,
                   std::uint32_t param) {
  const Node n = marked(kind, pos, ref, param);
  edge(n, kMayBeNonUniform);
  return n;
}

void Graph::require(Node on, MarkKind kind, SourcePos pos, std::uint32_t ref,
                    std::uint32_t param) {
  const Node n = marked(kind, pos, ref, param);
  edge(n, on);
  edge(kRequiredToBeUniform, n);
  // Tested first, because after a failed mark push size() - 1 would name an earlier mark.
  if (failed_ ||
      !requirements_.push(static_cast<std::uint32_t>(marks_.size() - 1))) {
    failed_ = true;
  }
}

}  // namespace shader::uniformity
