// The software backend's shader interpreter: a checked WGSL module (see
// shader/module.h) compiled once into register bytecode, then run for every
// invocation of a dispatch over host memory.
//
//   shader::Arena arena;
//   ProgramResult compiled = compile_program(*module, entry, overrides, arena);
//   if (!compiled.ok()) report(compiled.reason);
//   BoundResource resources[] = {buffer_resource(0, 0, bytes, size), ...};
//   DispatchBindings bindings = {resources, &math};
//   RunResult run = run_dispatch(*compiled.program, bindings, groups, {});
//
// Safety: whatever the shader's indices, no access leaves its bindings or
// the interpreter's own state. Indices into fixed-size arrays and vectors
// are clamped to the last element, indices into runtime-sized arrays to the
// array's length in the bound buffer, and any access that still falls
// outside a binding (a runtime array on a buffer smaller than one element)
// reads zero or is dropped. Texel coordinates are clamped for textureLoad;
// textureStore outside the texture is dropped. The bytecode is validated
// once at compile time (registers, jumps, regions), so the run loop never
// trusts an index it has not checked.
//
// Termination: every instruction executed counts against
// RunLimits::max_instructions for the whole dispatch; a run that reaches it
// stops and fails with a reason naming the limit. WGSL has no recursion
// and the checker rejects call cycles, so loops are the only way to run
// long.
//
// Modes: lane mode (the default) runs the invocations of a batch together,
// each instruction decoded once and applied to every invocation standing at
// it; one-at-a-time mode runs one invocation after another and is the
// reference lane mode is tested against. Both give every invocation the same
// results bit for bit, out-of-bounds clamps and dropped stores included, and
// a dispatch that succeeds reports the same `instructions` in both: the
// budget is charged once for every invocation that executes an instruction,
// and the loop budget is counted per invocation in either mode.
//
// Memory order between invocations: a workgroup's invocations meet only at
// barriers, and what one writes another may read only after one (WGSL's
// rule). Atomics order within the rules WGSL gives them: within one atomic
// instruction, the lanes of a batch apply theirs in local_invocation_index
// order (so one workgroup on one thread hands out atomicAdd's old values in
// that order, as one-at-a-time mode does); across threads they are real
// atomic read-modify-writes in whatever order the threads reach them.
//
// Threads: the interpreter never starts one (the executable that links it
// must not import pthread_create). Execution::workers lends it the caller's:
// a dispatch runs its first batch on the calling thread, and when what that
// cost, times the batches left, passes Execution::fan_out_above, spreads the
// remaining batches over the workers, each with its own state, taking the
// next batch from a shared counter and its instructions from the shared
// budget in chunks. A race-free shader leaves the same bytes in every
// binding whatever the number of workers, and a dispatch succeeds or runs
// out of budget alike for every number (the budget is settled once every
// worker has returned what it did not use), with the same `instructions`
// when it succeeds. Any other failure stops the workers after their current
// batch, and the reason given is that of the lowest-numbered batch that
// failed. Workers need buffer bindings aligned to 4 bytes (shared words are
// accessed atomically); with others the dispatch stays on the caller's
// thread. Several threads may also run dispatches of the same
// Program at once (it is read-only); each run keeps its state to itself.
//
// Maths: the interpreter calls no libm function. The transcendental
// functions come from the caller's MathFunctions table (the backend fills
// it from libm opened with dlopen); sqrt, floor, ceil, trunc and fabs
// compile to instructions, round, fract and fma are computed here.
//
// Nothing here throws, uses operator new or runs at start-up; programs live
// in the caller's Arena and a run's state in malloc'd memory it frees.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "gpu/reason.h"
#include "shader/arena.h"
#include "shader/module.h"

namespace gpu::software {

// Single-precision functions with the C library's meaning. Every entry a
// program uses (see Program::math_used) must be set when it runs.
struct MathFunctions {
  float (*sin)(float) = nullptr;
  float (*cos)(float) = nullptr;
  float (*tan)(float) = nullptr;
  float (*asin)(float) = nullptr;
  float (*acos)(float) = nullptr;
  float (*atan)(float) = nullptr;
  float (*atan2)(float, float) = nullptr;
  float (*exp)(float) = nullptr;
  float (*exp2)(float) = nullptr;
  float (*log)(float) = nullptr;
  float (*log2)(float) = nullptr;
  float (*pow)(float, float) = nullptr;
};

// Bits of Program::math_used, one per MathFunctions entry in order.
enum class MathFn : std::uint8_t {
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kAtan2,
  kExp,
  kExp2,
  kLog,
  kLog2,
  kPow,
};
inline constexpr std::uint32_t kMathFnCount =
    static_cast<std::uint32_t>(MathFn::kPow) + 1;

// The C library name of a MathFunctions entry ("atan2f").
const char* math_fn_name(MathFn fn);

// One resource the program uses, as the entry point declares it.
struct ProgramBinding {
  std::uint32_t group;
  std::uint32_t binding;
  shader::ResourceKind kind;
  shader::TexelFormat format;      // storage textures
  std::uint32_t min_binding_size;  // buffers
  // Buffers ending in a runtime-sized array (stride non-zero): the array's
  // element count is (size - offset) / stride.
  std::uint32_t runtime_array_offset;
  std::uint32_t runtime_array_stride;
};

struct Code;  // the bytecode (bytecode.h)

// A compiled entry point. Read-only once made; lives in the arena given to
// compile_program.
struct Program {
  std::uint32_t workgroup_size[3] = {1, 1, 1};
  std::span<const ProgramBinding> bindings;  // in (group, binding) order
  std::uint32_t math_used = 0;  // 1 << MathFn for every function it calls
  bool uses_barrier = false;    // reaches workgroupBarrier or storageBarrier
  const Code* code = nullptr;
};

struct ProgramResult {
  const Program* program = nullptr;
  Reason reason;  // set when program is null
  bool ok() const { return program != nullptr; }
};

// Workgroup sizes beyond this many invocations are refused: WebGPU's
// maxComputeInvocationsPerWorkgroup is 256 by default, and a barrier keeps
// every invocation's state alive at once.
inline constexpr std::uint32_t kMaxInvocationsPerWorkgroup = 1024;

// Compiles entry point `entry` of module (an index into
// module.entry_points) with override_values from shader::resolve_overrides
// (one per Module::overrides entry). Fails with a reason when the module
// holds something the interpreter cannot run, a limit is exceeded (65535
// registers, 2^24 instructions, 250 bindings) or the arena runs out. The
// program refers into module only while compiling.
ProgramResult compile_program(const shader::Module& module, std::uint32_t entry,
                              std::span<const shader::Constant> override_values,
                              shader::Arena& arena);

// Host memory for one binding. Buffers: bytes at the binding's offset, size
// the bound size (the shader sees exactly these). Textures: width * height
// texels of format, rows tightly packed (rgba8unorm: 4 bytes, rgba32float:
// 16, r32float and r32uint: 4), one mip level.
struct BoundResource {
  enum class Kind : std::uint8_t { kBuffer, kTexture };
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  Kind kind = Kind::kBuffer;
  shader::TexelFormat format = shader::TexelFormat::kNone;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::byte* data = nullptr;
  std::size_t size = 0;  // bytes at data
};

struct DispatchBindings {
  // Every binding of Program::bindings, in any order; others are ignored.
  std::span<const BoundResource> resources;
  const MathFunctions* math = nullptr;
};

// Ten seconds or more of interpretation on one current x86-64 core: lane
// mode runs a simple kernel at about 2.5 instructions a nanosecond (each
// lane's instruction counts), one invocation at a time at about 0.4. The
// device's workers share it, so it lasts them a few seconds.
inline constexpr std::uint64_t kDefaultInstructionBudget = std::uint64_t{1}
                                                           << 35;

struct RunLimits {
  // Instructions one dispatch may execute, over all its invocations.
  std::uint64_t max_instructions = kDefaultInstructionBudget;
  // Loop back-edges (the jump from a loop's end, or its continuing block,
  // to its head) one invocation may take over all its loops; one more
  // stops the dispatch. The GPU backends count the same, in the GLSL they
  // generate (shader::LoopBudget), so all agree on which kernels fail.
  std::uint32_t max_loop_iterations = 0xffffffffu;
};

struct RunResult {
  bool ok = false;
  Reason reason;                   // set when not ok
  bool loop_budget_spent = false;  // why not ok: max_loop_iterations
  std::uint64_t instructions = 0;  // executed, also on failure
};

// How run_dispatch steps through a workgroup's invocations. Both give every
// invocation the same results, bit for bit.
enum class ExecutionMode : std::uint8_t {
  // The invocations of a workgroup together, in lanes: each instruction is
  // decoded once and applied to every lane that stands at it.
  kLanes,
  // One invocation at a time: the reference that lane mode is tested
  // against.
  kOneAtATime,
};

// Threads run_dispatch may spread independent workgroups over. The
// interpreter starts no thread of its own: run(self, count, job, context)
// calls job(context, w) once for every w in 0 .. count-1, w = 0 on the
// calling thread, and returns when every call has returned (what the calls
// wrote then visible to the caller, as after joining a thread). Jobs never wait
// for each other, so a run that cannot have `count` threads may make the
// calls one after another.
struct Workers {
  using Job = void (*)(void* context, std::uint32_t worker);
  std::uint32_t count = 1;
  void (*run)(void* self, std::uint32_t count, Job job,
              void* context) = nullptr;
  void* self = nullptr;
};

// Estimated instructions of the rest of a dispatch (what its first batch
// cost, times the batches left) above which lane mode uses the workers:
// below it, handing the batches out costs more than it saves. Measured with
// std::thread workers started for each dispatch: saxpy over 2^16 elements
// (about 2^19 instructions, 0.3 ms) ran no faster on 2, 4 or 8 workers than
// alone, while the reduction over 2^16 (2^22 instructions) ran 2.9x faster
// on 2 and 7.8x on 8.
inline constexpr std::uint64_t kDefaultFanOutInstructions = std::uint64_t{1}
                                                            << 20;

struct Execution {
  ExecutionMode mode = ExecutionMode::kLanes;
  // count 1 or run null: the caller's thread alone. One-at-a-time mode
  // always runs on the caller's thread alone.
  Workers workers;
  std::uint64_t fan_out_above = kDefaultFanOutInstructions;
  // Lanes of a batch for a program without barriers or workgroup memory
  // (1 .. kMaxInvocationsPerWorkgroup; 0: the interpreter's choice).
  // Programs with either run a workgroup per batch. For tests and
  // measurements; results do not depend on it.
  std::uint32_t batch_lanes = 0;
};

// Runs every invocation of workgroups[0] x [1] x [2] workgroups in order,
// x fastest. Fails before running anything when a binding is missing, of the
// wrong kind or format, a texture's data is shorter than its texels, a math
// function is missing, or the dispatch's invocation ids would not fit in
// u32; fails part-way when the instruction or loop budget runs out or memory
// for the run's state cannot be had. Buffers written before a failure keep what
// was written.
RunResult run_dispatch(const Program& program, const DispatchBindings& bindings,
                       const std::uint32_t workgroups[3],
                       const RunLimits& limits,
                       const Execution& execution = {});

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_H_
