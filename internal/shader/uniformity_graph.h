// The graph of one function's uniformity analysis (uniformity.h): nodes are
// 32-bit indices, each with the head of its list of out-edges; the edges of
// all nodes share one array of (target, next) pairs. An edge X -> Y says "X
// is uniform only if Y is". A few nodes carry a Mark, which says what they
// stand for so that a diagnostic can name it; the others are anonymous.
#ifndef LINKCHECK_INTERNAL_SHADER_UNIFORMITY_GRAPH_H_
#define LINKCHECK_INTERNAL_SHADER_UNIFORMITY_GRAPH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shader/arena.h"
#include "shader/diagnostic.h"
#include "shader/list_builder.h"
#include "shader/module.h"

namespace shader::uniformity {

using Node = std::uint32_t;
inline constexpr Node kNoNode = 0xffffffffu;
inline constexpr std::uint32_t kNoEdge = 0xffffffffu;

// The nodes every function's graph starts with, in this order.
inline constexpr Node kRequiredToBeUniform = 0;
inline constexpr Node kMayBeNonUniform = 1;
inline constexpr Node kCfStart = 2;
inline constexpr Node kValueReturn = 3;
inline constexpr Node kFirstParamNode = 4;
// Then per parameter i: param_i (its value), param_i_contents (what a
// function-space pointer points to on entry) and Value_return_i_contents
// (what it points to on return).
inline constexpr Node kNodesPerParam = 3;

constexpr Node param_node(std::uint32_t i) {
  return kFirstParamNode + kNodesPerParam * i;
}
constexpr Node param_contents_node(std::uint32_t i) {
  return param_node(i) + 1;
}
constexpr Node return_contents_node(std::uint32_t i) {
  return param_node(i) + 2;
}

// What a marked node stands for. ref and param of its Mark name the thing,
// as the comment says.
enum class MarkKind : std::uint8_t {
  kBarrierCall,   // requirement of a barrier call; ref: BuiltinFn
  kUserCall,      // requirement of a call's control flow; ref: callee
  kUserArgument,  // requirement of an argument; ref: callee, param
  kUserContents,  // requirement of what an argument points to; ref, param
  kCondition,     // control flow that depends on a value
  kBuiltinValue,  // non-uniform source; ref: BuiltinValue
  kStorage,       // source; ref: read_write storage buffer (global index)
  kWorkgroup,     // source; ref: workgroup variable (global index)
  kPrivate,       // source; ref: private variable (global index)
  kPointerParam,  // source; ref: private pointer parameter of the function
  kAtomic,        // source; ref: BuiltinFn
  kReturnValue,   // source; ref: callee
  kPointerOut,    // source; ref: callee, param
};

// A list that grows by segments and never moves what it holds: segments
// double from kFirst entries up to kLargest, then stay that size. A small
// function's graph stays small, and a large one costs little more than
// what it holds (ListBuilder's copies would leave as much again behind in
// the arena).
template <typename T>
class Segments {
 public:
  static constexpr std::size_t kFirst = 16;
  static constexpr std::size_t kDoublings = 9;  // segments 16 .. 4096
  static constexpr std::size_t kLargest = kFirst << (kDoublings - 1);
  // Entries the doubling segments hold together.
  static constexpr std::size_t kDoubled =
      kFirst * ((std::size_t{1} << kDoublings) - 1);

  explicit Segments(Arena& arena) : arena_(&arena), table_(arena) {}

  // False (and the list unchanged) when the arena is out of memory.
  bool push(const T& value) {
    const Place p = place(size_);
    if (p.segment == table_.size()) {
      const std::size_t n =
          p.segment < kDoublings ? kFirst << p.segment : kLargest;
      T* segment = arena_->make<T>(n);
      if (segment == nullptr || !table_.push(segment)) return false;
    }
    table_[p.segment][p.offset] = value;
    ++size_;
    return true;
  }
  std::size_t size() const { return size_; }
  // i < size().
  T& at(std::size_t i) {
    const Place p = place(i);
    return table_[p.segment][p.offset];
  }
  const T& at(std::size_t i) const {
    const Place p = place(i);
    return table_.view()[p.segment][p.offset];
  }

 private:
  struct Place {
    std::size_t segment;
    std::size_t offset;
  };
  static Place place(std::size_t i) {
    if (i < kDoubled) {
      // Segment k starts at kFirst * (2^k - 1).
      const std::size_t power = std::bit_floor(i / kFirst + 1);
      return {static_cast<std::size_t>(std::countr_zero(power)),
              i - kFirst * (power - 1)};
    }
    const std::size_t j = i - kDoubled;
    return {kDoublings + j / kLargest, j % kLargest};
  }

  Arena* arena_;
  ListBuilder<T*> table_;
  std::size_t size_ = 0;
};

struct Mark {
  Node node = {};
  MarkKind kind = {};
  SourcePos pos = {};
  std::uint32_t ref = kNone;
  std::uint32_t param = kNone;
};

class Graph {
 public:
  explicit Graph(Arena& arena)
      : heads_(arena), edges_(arena), marks_(arena), requirements_(arena) {}

  // A new node; when memory runs out, failed() is set and an existing node
  // is returned, so that callers go on safely to the end.
  Node node();
  // from -> to; nothing for a missing target or a loop onto itself.
  void edge(Node from, Node to);
  // A node for a value that is uniform only if both a and b are.
  Node join(Node a, Node b);
  Node marked(MarkKind kind, SourcePos pos, std::uint32_t ref = kNone,
              std::uint32_t param = kNone);
  // A marked node that may be non-uniform (-> MayBeNonUniform).
  Node source(MarkKind kind, SourcePos pos, std::uint32_t ref = kNone,
              std::uint32_t param = kNone);
  // A requirement that on is uniform: a marked node of its own
  // (RequiredToBeUniform -> it -> on), so that a search knows which call it
  // started from.
  void require(Node on, MarkKind kind, SourcePos pos, std::uint32_t ref,
               std::uint32_t param = kNone);

  std::size_t size() const { return heads_.size(); }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }
  std::size_t mark_count() const { return marks_.size(); }
  const Mark& mark(std::size_t k) const { return marks_.at(k); }
  // Indices in marks() of the requirements, in the order they were made.
  std::span<const std::uint32_t> requirements() const {
    return requirements_.view();
  }

  // Visits every node reachable from start once, breadth first, calling
  // visit(node, from) with the node it was reached from (kNoNode for
  // start) until visit returns false. seen[n] == round marks a node as
  // visited (nodes visited in an earlier call with the same round are not
  // entered again); queue has room for size() nodes.
  template <typename Visit>
  bool reach(Node start, std::uint32_t* seen, std::uint32_t round, Node* queue,
             Visit&& visit) const {
    if (seen[start] == round) return true;
    std::size_t head = 0;
    std::size_t tail = 0;
    seen[start] = round;
    queue[tail++] = start;
    if (!visit(start, kNoNode)) return false;
    while (head < tail) {
      const Node at = queue[head++];
      for (std::uint32_t k = heads_.at(at); k != kNoEdge;) {
        const Edge& e = edges_.at(k);
        const Node to = e.to;
        k = e.next;
        if (seen[to] == round) continue;
        seen[to] = round;
        queue[tail++] = to;
        if (!visit(to, at)) return false;
      }
    }
    return true;
  }

 private:
  struct Edge {
    Node to;
    std::uint32_t next;
  };

  Segments<std::uint32_t> heads_;  // first edge of each node
  Segments<Edge> edges_;
  Segments<Mark> marks_;
  ListBuilder<std::uint32_t> requirements_;
  bool failed_ = false;
};

}  // namespace shader::uniformity

#endif  // LINKCHECK_INTERNAL_SHADER_UNIFORMITY_GRAPH_H_
