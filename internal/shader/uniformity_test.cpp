// The uniformity analysis: programs whose barriers WGSL proves to run in
// uniform control flow are accepted, the others refused at the call that
// needs it (line and column counted in the program after the prelude).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"
#include "shader/uniformity_graph.h"

namespace shader {
namespace {

// Memory of each kind the rows read, declared before every program.
constexpr std::string_view kPrelude =
    "@group(0) @binding(0) var<storage, read_write> rw: array<u32>;\n"
    "@group(0) @binding(1) var<storage, read> ro: array<u32>;\n"
    "@group(0) @binding(2) var<uniform> u: vec4<u32>;\n"
    "var<workgroup> w: u32;\n"
    "var<workgroup> counter: atomic<u32>;\n";
constexpr std::uint32_t kPreludeLines = 5;

// Has to match, character for character, what error_at_call puts together for a direct barrier
// call: a quote, the builtin's name, and the rest of the sentence. Rows about user functions spell
// out their message instead, since the function's name or its parameter's name is part of it.
constexpr const char* kWorkgroupBarrier =
    "'workgroupBarrier' must only be called from uniform control flow";
// Differs from kWorkgroupBarrier only in the name, so a row using it also checks that the message
// names the builtin that was called and not a fixed one.
constexpr const char* kStorageBarrier =
    "'storageBarrier' must only be called from uniform control flow";

struct Case {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters, digits or underscores.
  const char* name;
  // Appended to kPrelude, so it can use rw, ro, u, w and counter without declaring them. It must
  // not declare those names again at module scope, and a buffer of its own needs a free binding,
  // such as binding 3 of group 0.
  const char* wgsl;
  // Counted from 1 in wgsl alone. Accepted rows hold 0 here and in column, and the test does not
  // read either of them.
  std::uint32_t line;
  // Counted from 1, with each space of indentation as one column, so a call indented by four
  // spaces is at 5. It points at the start of the call when control flow is at fault, but at the
  // argument when a parameter is: for maybe(li) indented by two spaces that is 9, where li begins,
  // and not 3.
  std::uint32_t column;
  // The error's text without its position, which the test puts in front of it. It also selects the
  // branch the test takes.
  const char* message;  // null: accepted
};

// Many refused rows have an accepted twin that differs in one spot, so together they pin down
// where the line runs. A break on li > 3u, for instance, lets invocations leave the loop at
// different times, yet they meet again behind it and a barrier there is accepted; with a return in
// its place some never arrive and the barrier is refused. The analysis goes by what can be proven,
// not by what happens: in PartialAssignmentKeepsTheEarlierValue a[1] is 0 in all invocations, but
// writing one element does not replace the non-uniform value of the whole array.
constexpr Case kCases[] = {
    // Built-in values: the invocation ids differ, the workgroup's do not.
    {"BarrierUnderIfOnLocalInvocationIndex",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"BarrierUnderIfOnLocalInvocationId",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_id) l: vec3u) {\n"
     "  if l.y == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"BarrierUnderIfOnGlobalInvocationId",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(global_invocation_id) g: vec3u) {\n"
     "  if g.z == 0u {\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kStorageBarrier},
    {"BarrierUnderIfOnWorkgroupIdIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(workgroup_id) wg: vec3u) {\n"
     "  if wg.x == 1u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"BarrierUnderIfOnNumWorkgroupsIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(num_workgroups) n: vec3u) {\n"
     "  if n.x == 1u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"BarrierUnderIfOnUniformBufferIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if u.x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"StructureMixingUniformAndNonUniformBuiltins",
     "struct In {\n"
     "  @builtin(workgroup_id) wg: vec3u,\n"
     "  @builtin(local_invocation_index) li: u32,\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(i: In) {\n"
     "  if i.wg.x == 1u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     8, 5, kWorkgroupBarrier},
    {"StructureOfUniformBuiltinsIsAccepted",
     "struct In {\n"
     "  @builtin(workgroup_id) wg: vec3u,\n"
     "  @builtin(num_workgroups) n: vec3u,\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(i: In) {\n"
     "  if i.wg.x == i.n.x {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    // Control flow that some invocations leave: return, break, continue, and
    // loops whose exit differs between invocations.
    {"AfterNonUniformReturn",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u {\n"
     "    return;\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     6, 3, kWorkgroupBarrier},
    {"AfterUniformReturnIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if u.x == 0u {\n"
     "    return;\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     0, 0, nullptr},
    {"UnreachableAfterReturnIsNotAnalysed",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u {\n"
     "    return;\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"AfterNonUniformBreakInALoop",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  loop {\n"
     "    if li > 3u {\n"
     "      break;\n"
     "    }\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     7, 5, kWorkgroupBarrier},
    {"BeforeNonUniformBreakInALoop",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < 10u; i++) {\n"
     "    workgroupBarrier();\n"
     "    if (li + i) > 7u {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"AfterALoopWithNonUniformBreakIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  loop {\n"
     "    if li > 3u {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     0, 0, nullptr},
    {"AfterALoopWithNonUniformReturn",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  loop {\n"
     "    if li > 3u {\n"
     "      return;\n"
     "    }\n"
     "    if u.x > 1u {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     11, 3, kWorkgroupBarrier},
    {"AfterNonUniformContinue",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < 4u; i++) {\n"
     "    if li == i {\n"
     "      continue;\n"
     "    }\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     7, 5, kWorkgroupBarrier},
    {"AfterUniformBreakAndContinueIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < 4u; i++) {\n"
     "    if u.x == i {\n"
     "      continue;\n"
     "    }\n"
     "    if u.y == i {\n"
     "      break;\n"
     "    }\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"LoopWhoseConditionIsNonUniform",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < li; i++) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"WhileWhoseConditionIsNonUniform",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var i = li;\n"
     "  while i > 0u {\n"
     "    i = i - 1u;\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     6, 5, kStorageBarrier},
    {"LoopWithUniformConditionIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < u.x; i++) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"BreakIfWithNonUniformCondition",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var i = 0u;\n"
     "  loop {\n"
     "    workgroupBarrier();\n"
     "    continuing {\n"
     "      i = i + 1u;\n"
     "      break if i > li;\n"
     "    }\n"
     "  }\n"
     "}\n",
     5, 5, kWorkgroupBarrier},
    {"BreakIfWithUniformConditionIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var i = 0u;\n"
     "  loop {\n"
     "    workgroupBarrier();\n"
     "    continuing {\n"
     "      i = i + 1u;\n"
     "      break if i > u.x;\n"
     "    }\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    // A value carried into the next iteration.
    {"VarMadeNonUniformLaterInTheLoopBody",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  for (var i = 0u; i < 4u; i++) {\n"
     "    if x == 0u {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    x = li;\n"
     "  }\n"
     "}\n",
     6, 7, kWorkgroupBarrier},
    {"VarMadeNonUniformInContinuing",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  loop {\n"
     "    if x == 0u {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    continuing {\n"
     "      x = li;\n"
     "      break if u.x > 3u;\n"
     "    }\n"
     "  }\n"
     "}\n",
     6, 7, kWorkgroupBarrier},
    // && and || run their right side only for some invocations.
    {"BehindAndWithNonUniformLeftSide",
     "fn sync() -> bool {\n"
     "  workgroupBarrier();\n"
     "  return true;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let x = li == 0u && sync();\n"
     "}\n",
     7, 23, "'sync' must only be called from uniform control flow"},
    {"BehindOrWithNonUniformLeftSide",
     "fn sync() -> bool {\n"
     "  workgroupBarrier();\n"
     "  return true;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u || sync() {\n"
     "  }\n"
     "}\n",
     7, 18, "'sync' must only be called from uniform control flow"},
    {"BehindAndWithUniformLeftSideIsAccepted",
     "fn sync() -> bool {\n"
     "  workgroupBarrier();\n"
     "  return true;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let x = u.x == 0u && sync();\n"
     "}\n",
     0, 0, nullptr},
    {"NonUniformRightSideOfAndIsAccepted",
     "fn sync() -> bool {\n"
     "  workgroupBarrier();\n"
     "  return true;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let x = sync() && li == 0u;\n"
     "}\n",
     0, 0, nullptr},
    // Switch.
    {"InSwitchOnNonUniformSelector",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  switch li {\n"
     "    case 0u: {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "}\n",
     5, 7, kWorkgroupBarrier},
    {"AfterSwitchOnNonUniformSelectorIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  switch li {\n"
     "    case 0u: {\n"
     "      break;\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     0, 0, nullptr},
    {"AfterSwitchWithNonUniformReturn",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  switch li {\n"
     "    case 0u: {\n"
     "      return;\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "  workgroupBarrier();\n"
     "}\n",
     9, 3, kWorkgroupBarrier},
    {"InSwitchOnUniformSelectorIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  switch u.x {\n"
     "    case 0u: {\n"
     "      workgroupBarrier();\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    // User functions: what a call needs, what its result and its pointer
    // arguments hold afterwards. The error is at the call in the caller.
    {"FunctionCalledFromNonUniformControlFlow",
     "fn sync() {\n"
     "  workgroupBarrier();\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u {\n"
     "    sync();\n"
     "  }\n"
     "}\n",
     7, 5, "'sync' must only be called from uniform control flow"},
    {"FunctionCalledThroughAnotherFromNonUniformControlFlow",
     "fn sync() {\n"
     "  workgroupBarrier();\n"
     "}\n"
     "fn outer() {\n"
     "  sync();\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if li == 0u {\n"
     "    outer();\n"
     "  }\n"
     "}\n",
     10, 5, "'outer' must only be called from uniform control flow"},
    {"FunctionCalledFromUniformControlFlowIsAccepted",
     "fn sync() {\n"
     "  workgroupBarrier();\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if u.x == 0u {\n"
     "    sync();\n"
     "  }\n"
     "  sync();\n"
     "}\n",
     0, 0, nullptr},
    {"FunctionWithNonUniformReturnValueInACondition",
     "fn fetch() -> u32 {\n"
     "  return rw[0];\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if fetch() == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     7, 5, kWorkgroupBarrier},
    {"ReturnValueFollowsANonUniformArgument",
     "fn twice(x: u32) -> u32 {\n"
     "  return x * 2u;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if twice(li) == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     7, 5, kWorkgroupBarrier},
    {"ReturnValueOfAUniformArgumentIsAccepted",
     "fn twice(x: u32) -> u32 {\n"
     "  return x * 2u;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if twice(u.x) == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"ParameterThatMustBeUniform",
     "fn maybe(c: u32) {\n"
     "  if c == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  maybe(li);\n"
     "}\n",
     8, 9, "parameter 'c' of 'maybe' must be uniform"},
    {"ParameterThatMustBeUniformGivenAUniformValueIsAccepted",
     "fn maybe(c: u32) {\n"
     "  if c == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  maybe(u.x);\n"
     "}\n",
     0, 0, nullptr},
    {"PointerParameterWrittenWithANonUniformArgument",
     "fn put(p: ptr<function, u32>, v: u32) {\n"
     "  *p = v;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  put(&x, li);\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     9, 5, kWorkgroupBarrier},
    {"PointerParameterWrittenWithANonUniformValue",
     "fn load(p: ptr<function, u32>) {\n"
     "  *p = rw[1];\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  load(&x);\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     9, 5, kWorkgroupBarrier},
    {"PointerParameterWrittenUnderTheCallersNonUniformControlFlow",
     "fn one(p: ptr<function, u32>) {\n"
     "  *p = 1u;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  if li == 0u {\n"
     "    one(&x);\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     11, 5, kWorkgroupBarrier},
    {"PointerParameterWrittenWithAUniformArgumentIsAccepted",
     "fn put(p: ptr<function, u32>, v: u32) {\n"
     "  *p = v;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  put(&x, u.x);\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"PointerParameterOnlyReadLeavesTheVariableUniform",
     "fn peek(p: ptr<function, u32>) -> u32 {\n"
     "  return *p;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = u.y;\n"
     "  if li == 0u {\n"
     "    _ = peek(&x);\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"PointerParameterWhoseContentsDecideABarrier",
     "fn maybe(p: ptr<function, u32>) {\n"
     "  if *p == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = li;\n"
     "  maybe(&x);\n"
     "}\n",
     9, 9,
     "the memory parameter 'p' of 'maybe' points to must hold a uniform value"},
    // Memory: what other invocations may write differs; uniform buffers and
    // read-only storage do not.
    {"ReadWriteStorageRead",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if rw[0] == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"ReadOnlyStorageReadIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if ro[0] == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"ReadOnlyStorageReadAtANonUniformIndex",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if ro[li] == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"UniformBufferReadIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if u.x + u.w == 0u {\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"ArrayLengthOfReadOnlyStorageIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  for (var i = 0u; i < arrayLength(&ro); i++) {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"ArrayLengthOfReadWriteStorage",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if arrayLength(&rw) > 4u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"WorkgroupVariableRead",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if w == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"PrivateVariableRead",
     "var<private> p: u32;\n"
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if p == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     5, 5, kWorkgroupBarrier},
    {"AtomicLoadResult",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  if atomicLoad(&counter) == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     4, 5, kWorkgroupBarrier},
    {"AtomicAddResult",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let old = atomicAdd(&counter, 1u);\n"
     "  if old == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     5, 5, kWorkgroupBarrier},
    // Lets and function-scope variables.
    {"LetFromANonUniformValue",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let x = li * 2u;\n"
     "  if x > 4u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     5, 5, kWorkgroupBarrier},
    {"LetFromAUniformValueIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let x = u.x * 2u;\n"
     "  if x > 4u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"VarReassignedUnderNonUniformControlFlow",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  if li == 0u {\n"
     "    x = 1u;\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     8, 5, kWorkgroupBarrier},
    {"VarOverwrittenAfterTheIfIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  if li == 0u {\n"
     "    x = 1u;\n"
     "  }\n"
     "  x = 2u;\n"
     "  if x == 2u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"PartialAssignmentKeepsTheEarlierValue",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var a = array<u32, 2>();\n"
     "  if li == 0u {\n"
     "    a[0] = 1u;\n"
     "  }\n"
     "  a[1] = 0u;\n"
     "  if a[1] == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     9, 5, kWorkgroupBarrier},
    {"VarFromNonUniformThenUniformValue",
     "@group(0) @binding(3) var<uniform> b: i32;\n"
     "@compute @workgroup_size(16, 1, 1)\n"
     "fn main() {\n"
     "  var x: i32;\n"
     "  x = i32(rw[0]);\n"
     "  if x > 0 {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "  x = b;\n"
     "  if x < 0 {\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     7, 5, kWorkgroupBarrier},
    {"VarFromUniformValueOnBothBranchesIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  if u.x == 0u {\n"
     "    x = 1u;\n"
     "  } else if u.y == 0u {\n"
     "    x = u.z;\n"
     "  } else {\n"
     "    x = 3u;\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"CompoundAssignmentOfANonUniformValue",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  x += li;\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     6, 5, kWorkgroupBarrier},
    {"VarNonUniformAtOneOfTheBreaks",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  loop {\n"
     "    x = u.x;\n"
     "    if u.y == 0u {\n"
     "      break;\n"
     "    }\n"
     "    x = li;\n"
     "    break;\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     13, 5, kWorkgroupBarrier},
    {"VarOverwrittenBeforeTheBreakIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = 0u;\n"
     "  loop {\n"
     "    x = li;\n"
     "    x = u.x;\n"
     "    break;\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    // A switch is left by break, a loop by break or continue from inside
    // it: the values at each way out are joined where it lands.
    {"ContinueFromASwitchCarriesItsValues",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var i = 0u;\n"
     "  loop {\n"
     "    var x = u.x;\n"
     "    switch u.y {\n"
     "      case 0u: {\n"
     "        x = li;\n"
     "        continue;\n"
     "      }\n"
     "      default: {}\n"
     "    }\n"
     "    continuing {\n"
     "      if x == 0u {\n"
     "        workgroupBarrier();\n"
     "      }\n"
     "      i = i + 1u;\n"
     "      break if i > 3u;\n"
     "    }\n"
     "  }\n"
     "}\n",
     15, 9, kWorkgroupBarrier},
    {"BreakFromASwitchCarriesItsValues",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  var x = u.x;\n"
     "  switch u.y {\n"
     "    case 0u: {\n"
     "      x = li;\n"
     "      break;\n"
     "    }\n"
     "    default: {}\n"
     "  }\n"
     "  if x == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     12, 5, kWorkgroupBarrier},
    {"InnerLoopsNonUniformBreakEndsAtItsEndIsAccepted",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  loop {\n"
     "    loop {\n"
     "      if li == 0u {\n"
     "        break;\n"
     "      }\n"
     "    }\n"
     "    workgroupBarrier();\n"
     "    if u.x == 0u {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "}\n",
     0, 0, nullptr},
    {"FunctionNoEntryPointCallsIsChecked",
     "fn lonely() {\n"
     "  if w == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n"
     "@compute @workgroup_size(1)\n"
     "fn main() {}\n",
     3, 5, kWorkgroupBarrier},
};

// Puts the shared declarations in front of a program. kPrelude ends in a newline, so the program
// starts at column 1 of its own line: its columns stay as written and only its lines shift, by
// kPreludeLines.
std::string with_prelude(std::string_view program) {
  // Both views are converted to std::string because the standard library long had no operator+
  // that joins a string with a string_view.
  return std::string(kPrelude) + std::string(program);
}

// Carries no state of its own; it only ties the Case type to the tests below. What a run needs is
// built inside the test body, so rows can run in any order or alone.
class Uniformity : public ::testing::TestWithParam<Case> {};

TEST_P(Uniformity, RefusesExactlyWhatCannotBeProvenUniform) {
  const Case& c = GetParam();
  const std::string text = with_prelude(c.wgsl);
  // A fresh arena for each row, so nothing is left over from the row before. It is declared before
  // the result and therefore outlives it, as locals are destroyed in reverse order.
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  // A null message is the only sign of an accepted row; line and column cannot serve, being plain
  // zeros there.
  if (c.message == nullptr) {
    // The diagnostic and the program are printed only when the expectation fails. They then show
    // which call was refused, which the row cannot tell, as it holds no position.
    EXPECT_TRUE(r.ok()) << test_helpers::describe(r.diagnostic) << "\n"
                        << c.wgsl;
    // Without this return an accepted row would run on into the assertion that the check failed.
    return;
  }
  // An assertion rather than an expectation, because it leaves the test at once: a program
  // accepted by mistake has no error whose position and text could be compared.
  ASSERT_FALSE(r.ok()) << c.wgsl;
  EXPECT_EQ(test_helpers::describe(r.diagnostic),
            std::to_string(c.line + kPreludeLines) + ":" +
                std::to_string(c.column) + ": " + c.message)
      << c.wgsl;
}

// Makes one test of each row, which can be selected by its full name, as in
// Cases/Uniformity.RefusesExactlyWhatCannotBeProvenUniform/AfterNonUniformReturn. A row added to
// kCases is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, Uniformity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Replaces the running number GoogleTest would use, so a row keeps its
                           // name when others are inserted above it. GoogleTest stops the program
                           // on a name that is repeated or has a character it does not allow, such
                           // as a space or a hyphen.
                           return std::string(info.param.name);
                         });

// Flattens the notes into one string in the order they were added, each closed by a newline. One
// comparison then covers their number, order, positions and texts; a diagnostic without notes
// gives an empty string.
std::string notes(const Diagnostic& d) {
  std::string out;
  for (std::size_t i = 0; i < d.note_count(); ++i) {
    // The position is taken as reported, counted in the whole text with the prelude. Nothing is
    // subtracted here, which is why the expected strings carry the shifted lines.
    const SourcePos p = d.note_pos(i);
    // The same index is used for position and message, so the two belong to the same note. The
    // column follows the line with no space, as in the "LINE:COL: " form of the expected strings.
    out += std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
           std::string(d.note_message(i)) + "\n";
  }
  return out;
}

// The notes lead from the call to the value the non-uniformity comes from.
struct NoteCase {
  // Used as the test's name, under the same rules as the name of a Case.
  const char* name;
  // Has to be a program that is refused, since the test has no branch for an accepted one.
  const char* wgsl;
  const char* notes;  // "LINE:COL: MESSAGE\n" each
};

constexpr NoteCase kNoteCases[] = {
    {"ConditionAndBuiltin",
     "@compute @workgroup_size(64)\n"
     "fn main(@builtin(local_invocation_index) li: u32) {\n"
     "  let half = li / 2u;\n"
     "  if u.x == 0u && half == 0u {\n"
     "    workgroupBarrier();\n"
     "  }\n"
     "}\n",
     "9:6: control flow depends on possibly non-uniform value\n"
     "8:14: reading from builtin 'local_invocation_index' may result in a "
     "non-uniform value\n"},
    {"CalleeBarrierConditionAndStorage",
     "fn sync() {\n"
     "  workgroupBarrier();\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  for (var i = 0u; i < rw[0]; i++) {\n"
     "    sync();\n"
     "  }\n"
     "}\n",
     "7:3: 'sync' calls 'workgroupBarrier' here, which needs uniform control "
     "flow\n"
     "11:20: control flow depends on possibly non-uniform value\n"
     "11:24: reading from read_write storage buffer 'rw' may result in a "
     "non-uniform value\n"},
    {"TheConditionThatDiffersNotTheLoops",
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  for (var i = 0u; i < 4u; i++) {\n"
     "    workgroupBarrier();\n"
     "    if atomicLoad(&counter) > i {\n"
     "      break;\n"
     "    }\n"
     "  }\n"
     "}\n",
     "10:8: control flow depends on possibly non-uniform value\n"
     "10:8: the result of 'atomicLoad' may be non-uniform\n"},
    {"ReturnValueOfAUserFunction",
     "fn peek() -> u32 {\n"
     "  return w;\n"
     "}\n"
     "@compute @workgroup_size(64)\n"
     "fn main() {\n"
     "  if peek() == 1u {\n"
     "    storageBarrier();\n"
     "  }\n"
     "}\n",
     "11:6: control flow depends on possibly non-uniform value\n"
     "11:6: the return value of 'peek' may be non-uniform\n"},
};

// A fixture of its own, because a parameterised fixture has one parameter type and these rows are
// NoteCase. It also keeps the two tables apart: an instantiation applies to all the parameterised
// tests of its fixture.
class UniformityNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(UniformityNotes, NameTheConditionAndTheValue) {
  const NoteCase& c = GetParam();
  const std::string text = with_prelude(c.wgsl);
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  // Ends the test here if the program was accepted, since there would be no notes to compare; the
  // program is printed to show which row it was.
  ASSERT_FALSE(r.ok()) << c.wgsl;
  // Compares the complete string, so a missing, additional or reordered note fails as well as a
  // wrong one. The error is printed along with a mismatch, because it tells which call the notes
  // were meant to explain.
  EXPECT_EQ(notes(r.diagnostic), c.notes)
      << test_helpers::describe(r.diagnostic);
}

// The prefix Cases can be used again because the fixture differs, and the full test name with it.
INSTANTIATE_TEST_SUITE_P(Cases, UniformityNotes,
                         ::testing::ValuesIn(kNoteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& info) {
                           // The row's name as a std::string, the type GoogleTest expects from a
                           // name generator.
                           return std::string(info.param.name);
                         });

// A loop with many variables and many ways out is analysed in one pass:
// every break joins only what changed since the one before.
TEST(UniformityAtScale, ManyBreaksAndVariablesInOneLoop) {
  // Gives 3000 variables and 3001 ways out of the loop. Joining each variable at each break would
  // take 3000 * 3001, about nine million joins, whereas between two neighbouring breaks only one
  // variable is written. No time is measured here: the test checks the verdicts, and an analysis
  // that did the full work would show up as a slow run.
  constexpr int kCount = 3000;
  // The common start of two programs that differ only in the variable tested at the end. The
  // parameter li is their only source of a non-uniform value.
  std::string body =
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(local_invocation_index) li: u32) {\n";
  // Declared outside the loop, so the variables are still in scope behind it and the values they
  // have at the different breaks must be joined there.
  for (int i = 0; i < kCount; ++i) {
    body += "  var v" + std::to_string(i) + " = 0u;\n";
  }
  // A loop without a condition, so it is left only through the breaks in its body.
  body += "  loop {\n";
  // Round i writes v<i> and then leaves if u.y equals i. At the break of round 1, v0 and v1 hold
  // u.x while v2 and later ones still hold 0. These values and the break conditions are all
  // uniform, so up to this point nothing stands against a barrier behind the loop.
  for (int i = 0; i < kCount; ++i) {
    body += "    v" + std::to_string(i) +
            " = u.x;\n    if u.y == " + std::to_string(i) + "u { break; }\n";
  }
  // The last way out is the only one that carries a non-uniform value, and it does so in v0, the
  // variable written longest ago. A join that looked only at recently written variables, or that
  // stopped at the first break, would miss it. The text closes the loop but leaves the function
  // open for the two endings below.
  body += "    v0 = li;\n    break;\n  }\n";
  // v1 is 0 at the first break and u.x at the later ones, so the condition is uniform and the
  // program must be accepted.
  const std::string uniform =
      body + "  if v1 == 0u { workgroupBarrier(); }\n}\n";
  // v0 holds li at one of the 3001 breaks, which is enough to make it non-uniform behind the loop
  // and the barrier a refusal.
  const std::string non_uniform =
      body + "  if v0 == 0u { workgroupBarrier(); }\n}\n";
  {
    // The inner block ends the life of the first arena before the second program is analysed, so
    // the two large runs do not hold their memory at the same time.
    Arena arena;
    const CheckResult r = parse_and_check(with_prelude(uniform), arena);
    // Guards against joining too much: were the li in v0 to spread to its neighbours, or the last
    // break to count as non-uniform control flow, this program would be refused.
    EXPECT_TRUE(r.ok()) << test_helpers::describe(r.diagnostic);
  }
  Arena arena;
  const CheckResult r = parse_and_check(with_prelude(non_uniform), arena);
  // Stops before the message is read if the non-uniform v0 was lost among the joins and the
  // program accepted.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.diagnostic.message(), kWorkgroupBarrier);
}

// The graph's lists keep every entry where it was put, across each
// segment's edge: the doubling ones and the fixed-size ones after them.
TEST(UniformitySegments, KeepEveryEntryAcrossSegmentEdges) {
  using uniformity::Segments;
  using List = Segments<std::uint32_t>;
  // Declared before the list that is built on it, so it is destroyed after the list.
  Arena arena;
  List list(arena);
  // Fills the doubling segments, then two whole segments of the largest size, and adds one entry
  // that has to open a third. That crosses the change from doubling to fixed size as well as edges
  // between segments of equal size.
  const std::size_t count = List::kDoubled + 2 * List::kLargest + 1;
  // Each entry holds its own index, so an entry that lands in the wrong place shows by its value.
  for (std::size_t i = 0; i < count; ++i) {
    // The result of push is checked each time, so a list that cannot grow ends the test here
    // instead of being read later at entries it does not have.
    ASSERT_TRUE(list.push(static_cast<std::uint32_t>(i)));
  }
  // Checked before the reads below, which rely on all count entries being there.
  ASSERT_EQ(list.size(), count);
  // Reads start only after the last push, so an early entry that was overwritten or lost while
  // later segments were added is caught too.
  for (std::size_t i = 0; i < count; ++i) {
    // Prints the index on a mismatch, which tells the segment at fault; stopping at the first
    // keeps one misplaced segment from flooding the output.
    ASSERT_EQ(list.at(i), i) << i;
  }
  // Each edge: the last entry of one segment and the first of the next.
  for (std::size_t edge : {List::kFirst, 3 * List::kFirst, List::kDoubled,
                           List::kDoubled + List::kLargest}) {
    // Writes through the reference that at returns. The edges follow from the sizes: the first
    // segment holds kFirst entries and the second twice as many, so the second ends at kFirst + 2
    // * kFirst, which is 3 * kFirst.
    list.at(edge - 1) = 7;
    // If the two segments overlapped, or the index were mapped one off at the edge, the write of 7
    // could show up here in place of the entry's own index.
    EXPECT_EQ(list.at(edge), edge) << edge;
    // Puts the index back, so each edge is tested on a list in which all entries again equal their
    // index.
    list.at(edge - 1) = static_cast<std::uint32_t>(edge - 1);
  }
}

// The diagnostic filters tune derivative and subgroup uniformity only: a
// barrier's requirement stays an error under any of them.
TEST(UniformityFilters, DoNotSilenceABarrier) {
  // Each string ends in a newline and so takes a line of its own in front of the prelude. They are
  // complete directives, semicolon included, as the text is joined without further punctuation.
  constexpr const char* kFiltered[] = {
      "diagnostic(off, derivative_uniformity);\n",
      "diagnostic(off, subgroup_uniformity);\n",
  };
  for (const char* directive : kFiltered) {
    // Assembled by hand instead of through with_prelude, because WGSL wants global directives
    // ahead of all declarations, and the prelude consists of declarations. The attribute on main
    // adds a second filter that covers just that function, so both the global and the local form
    // are in force at the barrier.
    const std::string text =
        std::string(directive) + std::string(kPrelude) +
        "@diagnostic(off, derivative_uniformity)\n"
        "@compute @workgroup_size(64)\n"
        "fn main(@builtin(local_invocation_index) li: u32) {\n"
        "  if li == 0u { workgroupBarrier(); }\n"
        "}\n";
    // Created anew for each directive, so the two rounds share nothing.
    Arena arena;
    const CheckResult r = parse_and_check(text, arena);
    // Names the directive under which the barrier was let through.
    ASSERT_FALSE(r.ok()) << directive;
    // Needed besides the assertion above, which would also hold if the directive or the attribute
    // were rejected as a syntax error. The position is left out: the directive moves the prelude
    // and the program down by one line, so kPreludeLines alone would not give it.
    EXPECT_EQ(r.diagnostic.message(), kWorkgroupBarrier);
  }
}

}  // namespace
}  // namespace shader
