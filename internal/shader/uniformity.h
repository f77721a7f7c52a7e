// WGSL's uniformity analysis for the compute subset.
//
// workgroupBarrier and storageBarrier synchronise every invocation of a
// workgroup: an invocation that skips one while the others wait hangs the
// workgroup, or worse. WGSL therefore refuses a program unless it can show
// that each such call runs in uniform control flow, where the invocations
// of a workgroup all take the same path. The proof is a graph per function
// (a node per point of control flow and per value, an edge from X to Y
// meaning "X is uniform only if Y is"), walked from the requirements
// towards the values that may differ between invocations (the invocation
// built-ins, memory that other invocations write, atomics' results).
// Functions are analysed callees first, and each leaves a summary (does a
// call need uniform control flow, which arguments must be uniform, is the
// result uniform, what a pointer argument holds afterwards) that its
// callers' graphs use in place of its body.
//
// The graph lives only while its function is analysed: nodes are 32-bit
// indices, edges one array of (target, next) pairs, all in the arena, so
// that the cost is linear in the size of the function.
//
// Diagnostic filters (the `diagnostic` directive and @diagnostic) do not
// reach this analysis: WGSL lets them tune derivative_uniformity and
// subgroup_uniformity only, and the barriers' requirement is always an
// error. A fragment stage would connect them here: a derivative or
// textureSample call would add its requirement with the severity of the
// nearest enclosing filter for derivative_uniformity (none when it is off),
// and the walk from the requirements would run once per severity, error
// first, reporting warnings without refusing the program.
#ifndef LINKCHECK_INTERNAL_SHADER_UNIFORMITY_H_
#define LINKCHECK_INTERNAL_SHADER_UNIFORMITY_H_

#include "shader/arena.h"
#include "shader/diagnostic.h"
#include "shader/module.h"

namespace shader {

// An empty Diagnostic when every barrier of module is proven to run in
// uniform control flow; otherwise the error at the first call that may
// not (a barrier, or a call of a function that needs uniform control flow
// or a uniform argument), with notes on the condition and the value that
// make it non-uniform. The work memory comes from arena, which the caller
// may release afterwards.
Diagnostic check_uniformity(const Module& module, Arena& arena);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_UNIFORMITY_H_
