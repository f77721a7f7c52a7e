// run_dispatch: checks a dispatch against its program, binds the host's
// memory, and runs it in the mode asked for, lane mode on the caller's
// thread and, when the dispatch is big enough to gain, on the caller's
// workers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/lanes.h"
#include "gpu/software/interpreter/machine.h"

namespace gpu::software {
namespace {

using machine::BatchStart;
using machine::Fuel;
using machine::LaneMachine;
using machine::Region;
using machine::Stop;
using ops::u32;
using shader::TexelFormat;

RunResult failure(const char* a, const char* b = nullptr) {
  RunResult result;
  result.reason.append(a);
  if (b != nullptr) result.reason.append(b);
  return result;
}

RunResult binding_failure(const ProgramBinding& b, const char* what) {
  RunResult result;
  result.reason.append("binding (group ");
  result.reason.append_int(b.group);
  result.reason.append(", binding ");
  result.reason.append_int(b.binding);
  result.reason.append(") ");
  result.reason.append(what);
  return result;
}

bool sampled_format(TexelFormat format) {
  return format == TexelFormat::kRgba8unorm ||
         format == TexelFormat::kRgba32float ||
         format == TexelFormat::kR32float;
}

// Fills the binding regions from the host's resources.
RunResult bind(const Program& program, const DispatchBindings& bindings,
               Region* regions) {
  for (std::size_t i = 0; i < program.bindings.size(); ++i) {
    const ProgramBinding& b = program.bindings[i];
    const BoundResource* found = nullptr;
    for (const BoundResource& r : bindings.resources) {
      if (r.group == b.group && r.binding == b.binding) {
        found = &r;
        break;
      }
    }
    if (found == nullptr) return binding_failure(b, "is not bound");
    Region& region = regions[kFirstBindingRegion + i];
    region = {};
    const bool wants_texture =
        b.kind == shader::ResourceKind::kTexture2d ||
        b.kind == shader::ResourceKind::kStorageTexture2d;
    if (wants_texture != (found->kind == BoundResource::Kind::kTexture)) {
      return binding_failure(b, wants_texture
                                    ? "needs a texture, not a buffer"
                                    : "needs a buffer, not a texture");
    }
    if (found->data == nullptr && found->size != 0) {
      return binding_failure(b, "has a size but no memory");
    }
    region.base = found->data;
    region.size = found->data == nullptr ? 0 : found->size;
    if (!wants_texture) {
      if (b.runtime_array_stride != 0 &&
          region.size >= b.runtime_array_offset) {
        const std::uint64_t length =
            (region.size - b.runtime_array_offset) / b.runtime_array_stride;
        region.runtime_length =
            length > 0xffffffffu ? 0xffffffffu : static_cast<u32>(length);
      }
      continue;
    }
    if (b.kind == shader::ResourceKind::kStorageTexture2d
            ? found->format != b.format
            : !sampled_format(found->format)) {
      return binding_failure(b,
                             "has a texel format the shader cannot use there");
    }
    const std::uint64_t needed = std::uint64_t{found->width} * found->height *
                                 machine::texel_size(found->format);
    if (region.size < needed) {
      return binding_failure(b, "holds fewer bytes than its texels need");
    }
    region.width = found->width;
    region.height = found->height;
    region.format = found->format;
  }
  RunResult ok;
  ok.ok = true;
  return ok;
}

// Lanes per batch for a program whose invocations need not meet: neither
// barriers nor workgroup memory, so a batch may hold part of a workgroup or
// several. Each instruction's decode, dispatch and schedule check are paid
// once per batch, while its registers should stay in the L1 cache. Measured
// (gpu_software_interpreter_bench, saxpy / histogram over 2^16 elements,
// best of 30): 32 lanes 0.46 / 0.44 ms, 64 lanes 0.34 / 0.35 ms, 128 lanes
// 0.53 / 0.52 ms, 256 lanes 0.59 / 1.03 ms.
constexpr u32 kLanesPerBatch = 64;

// Threads used at most, whatever the caller offers.
constexpr u32 kMaxWorkers = 64;

// The most units a worker takes at once (64 batches of 64 lanes: 16 KiB of
// each word array a kernel streams through).
constexpr std::uint64_t kUnitsPerClaim = 64;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::uint64_t{1} << 62;
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// How a lane-mode dispatch is cut into batches: unit u is lanes
// u * width .. of the dispatch's invocations in order, or workgroup u when
// the program's invocations must run together.
struct Plan {
  const Program* program;
  u32 groups[3];
  u32 per_group;
  u32 width;
  bool whole_groups;
  std::uint64_t invocations;
  std::uint64_t units;

  // per_group and every count of groups are at least 1 (run_dispatch
  // returns before planning an empty dispatch).
  BatchStart batch(std::uint64_t unit) const {
    const std::uint64_t size = per_group == 0 ? 1 : per_group;
    const std::uint64_t in_x = groups[0] == 0 ? 1 : groups[0];
    const std::uint64_t in_y = groups[1] == 0 ? 1 : groups[1];
    std::uint64_t group = unit;
    u32 local = 0;
    u32 lanes = per_group;
    if (!whole_groups) {
      const std::uint64_t first = unit * width;
      group = first / size;
      local = static_cast<u32>(first % size);
      const std::uint64_t left = invocations - first;
      lanes = left < width ? static_cast<u32>(left) : width;
    }
    BatchStart at = {};
    at.group[0] = static_cast<u32>(group % in_x);
    at.group[1] = static_cast<u32>(group / in_x % in_y);
    at.group[2] = static_cast<u32>(group / in_x / in_y);
    at.local_index = local;
    at.lanes = lanes;
    return at;
  }
};

// One thread's share of a lane-mode dispatch: its machine, its workgroup
// memory, and the regions as it sees them.
// A cache line's worth of alignment (two lines: the adjacent-line
// prefetcher pairs them), so that workers side by side in one block never
// write to a line another worker's machine is using.
struct alignas(128) Worker {
  LaneMachine machine;
  Fuel fuel;
  Region regions[machine::kRegionSlots] = {};
  std::byte* workgroup_memory = nullptr;
  u32 workgroup_memory_size = 0;
  // How its last batch ended: a failure (with the batch's unit), or a
  // batch left waiting for fuel (kBudget).
  Stop stop = Stop::kFinished;
  std::uint64_t unit = 0;
  // The end of the run of units the stopped one was claimed in: the units
  // after it are still to run.
  std::uint64_t claimed_end = 0;

  ~Worker() { std::free(workgroup_memory); }
  bool make(const Plan& plan, const Region* bound) {
    const Code& code = *plan.program->code;
    std::memcpy(regions, bound, sizeof regions);
    workgroup_memory_size = code.workgroup_memory_size;
    workgroup_memory =
        static_cast<std::byte*>(std::calloc(1, workgroup_memory_size + 16));
    regions[kWorkgroupRegion] = {
        workgroup_memory, workgroup_memory_size, 0, 0, 0, TexelFormat::kNone};
    return workgroup_memory != nullptr &&
           machine.make(*plan.program, plan.width);
  }
  Stop run_unit(const Plan& plan, std::uint64_t u, u32 loop_budget,
                const MathFunctions& math, bool shared) {
    // var<workgroup> memory starts zeroed in every workgroup.
    if (workgroup_memory_size != 0) {
      std::memset(workgroup_memory, 0, workgroup_memory_size);
    }
    machine.start(plan.batch(u), plan.groups);
    return machine.run(regions, math, fuel, loop_budget, shared);
  }
};

// What the workers share: the plan, the next unit to take and how many
// to take at once, the budget's pool, and a flag that the first failure
// raises so that the others take no more units.
struct Shared {
  const Plan* plan;
  const MathFunctions* math;
  u32 loop_budget;
  Worker* workers;
  std::uint64_t next_unit;
  std::uint64_t claim;
  std::uint64_t pool;
  u32 failed;
};

// Units are taken in runs of s.claim: one counter update a run instead of a
// unit, and each worker streams through memory of its own (units taken one
// by one interleave the workers every 256 bytes of a buffer, which defeats
// the hardware's prefetching: saxpy gained nothing from a second worker).
void work(void* context, std::uint32_t w) {
  auto& s = *static_cast<Shared*>(context);
  Worker& worker = s.workers[w];
  worker.fuel.share(&s.pool);
  const std::uint64_t units = s.plan->units;
  bool stopped = false;
  while (!stopped && __atomic_load_n(&s.failed, __ATOMIC_RELAXED) == 0) {
    const std::uint64_t begin =
        __atomic_fetch_add(&s.next_unit, s.claim, __ATOMIC_RELAXED);
    if (begin >= units) break;
    const std::uint64_t end = units - begin < s.claim ? units : begin + s.claim;
    for (std::uint64_t u = begin; u < end; ++u) {
      const Stop stop =
          worker.run_unit(*s.plan, u, s.loop_budget, *s.math, true);
      if (stop == Stop::kFinished) continue;
      worker.stop = stop;
      worker.unit = u;
      worker.claimed_end = end;
      // Short of fuel is decided once every worker has given its remainder
      // back; anything else ends the dispatch.
      if (stop != Stop::kBudget) {
        __atomic_store_n(&s.failed, 1, __ATOMIC_RELAXED);
      }
      stopped = true;
      break;
    }
  }
  worker.fuel.give_back();
  worker.fuel.share(nullptr);
}

bool buffers_aligned(const Program& program, const Region* regions) {
  for (std::size_t i = 0; i < program.bindings.size(); ++i) {
    const Region& r = regions[kFirstBindingRegion + i];
    if (r.size != 0 && !machine::aligned4(r.base)) return false;
  }
  return true;
}

// Workers for the dispatch, made in malloc'd memory; worker 0 is the
// caller's.
class WorkerArray {
 public:
  ~WorkerArray() {
    for (u32 i = 0; i < count_; ++i) workers_[i].~Worker();
    std::free(block_);
  }
  bool make(u32 count, const Plan& plan, const Region* bound) {
    block_ = std::malloc(std::size_t{count} * sizeof(Worker) + alignof(Worker));
    if (block_ == nullptr) return false;
    const std::uintptr_t misalign =
        reinterpret_cast<std::uintptr_t>(block_) % alignof(Worker);
    workers_ = reinterpret_cast<Worker*>(
        static_cast<std::byte*>(block_) +
        (misalign == 0 ? 0 : alignof(Worker) - misalign));
    for (; count_ < count; ++count_) {
      // Placement only: the memory is the malloc'd block above.
      new (&workers_[count_]) Worker();
      if (!workers_[count_].make(plan, bound)) return false;
    }
    return true;
  }
  Worker& operator[](u32 i) { return workers_[i]; }
  Worker* data() { return workers_; }

 private:
  void* block_ = nullptr;
  Worker* workers_ = nullptr;
  u32 count_ = 0;
};

Stop run_lanes(const Program& program, const Region* bound,
               const MathFunctions& math, const u32 groups[3],
               const RunLimits& limits, const Execution& execution,
               std::uint64_t& instructions) {
  const Workers& offered = execution.workers;
  const Code& code = *program.code;
  Plan plan = {};
  plan.program = &program;
  for (int i = 0; i < 3; ++i) plan.groups[i] = groups[i];
  const u32* size = program.workgroup_size;
  plan.per_group = size[0] * size[1] * size[2];
  plan.whole_groups = program.uses_barrier || code.workgroup_memory_size != 0;
  const std::uint64_t group_count =
      saturating_mul(saturating_mul(groups[0], groups[1]), groups[2]);
  plan.invocations = saturating_mul(group_count, plan.per_group);
  if (plan.whole_groups) {
    plan.width = plan.per_group;
    plan.units = group_count;
  } else {
    plan.width = execution.batch_lanes == 0 ? kLanesPerBatch
                 : execution.batch_lanes < kMaxInvocationsPerWorkgroup
                     ? execution.batch_lanes
                     : kMaxInvocationsPerWorkgroup;
    plan.units = (plan.invocations + plan.width - 1) / plan.width;
  }
  const bool may_fan_out = offered.count > 1 && offered.run != nullptr &&
                           plan.units > 1 && buffers_aligned(program, bound);
  std::uint64_t units_left = plan.units - 1;
  const u32 count =
      may_fan_out
          ? static_cast<u32>(
                offered.count < kMaxWorkers
                    ? (units_left < offered.count ? units_left : offered.count)
                    : (units_left < kMaxWorkers ? units_left : kMaxWorkers))
          : 1;
  WorkerArray workers;
  if (!workers.make(1, plan, bound)) return Stop::kOutOfMemory;
  Worker& first = workers[0];
  first.fuel.hold(limits.max_instructions);
  auto spent = [&limits](std::uint64_t left) {
    return limits.max_instructions - left;
  };
  // The first unit on the caller's thread alone: what it cost says whether
  // the rest is worth the workers.
  Stop stop = first.run_unit(plan, 0, limits.max_loop_iterations, math, false);
  std::uint64_t next = 1;
  if (stop == Stop::kFinished && count > 1 &&
      saturating_mul(spent(first.fuel.held()), units_left) >=
          execution.fan_out_above) {
    WorkerArray all;
    if (!all.make(count, plan, bound)) return Stop::kOutOfMemory;
    Shared s = {};
    s.plan = &plan;
    s.math = &math;
    s.loop_budget = limits.max_loop_iterations;
    s.workers = all.data();
    s.next_unit = 1;
    // Sixteen runs a worker or more, so that the work still evens out.
    const std::uint64_t runs = units_left / (std::uint64_t{count} * 16);
    s.claim = runs < 1 ? 1 : runs > kUnitsPerClaim ? kUnitsPerClaim : runs;
    s.pool = first.fuel.held();
    offered.run(offered.self, count, work, &s);
    // Every worker has returned and given its fuel back. The failure of
    // the lowest unit wins, so that the reason does not depend on which
    // thread got there first.
    bool failed = false;
    std::uint64_t failed_unit = 0;
    for (u32 w = 0; w < count; ++w) {
      const Worker& worker = all[w];
      if (worker.stop == Stop::kFinished || worker.stop == Stop::kBudget) {
        continue;
      }
      if (!failed || worker.unit < failed_unit) {
        failed = true;
        failed_unit = worker.unit;
        stop = worker.stop;
      }
    }
    first.fuel.hold(s.pool);
    if (failed) {
      instructions = spent(first.fuel.held());
      return stop;
    }
    // Batches that stopped short of fuel while others still held some go
    // on here, with all that is left.
    for (u32 w = 0; w < count && stop == Stop::kFinished; ++w) {
      Worker& worker = all[w];
      if (worker.stop != Stop::kBudget) continue;
      worker.fuel.hold(first.fuel.held());
      stop = worker.machine.run(worker.regions, math, worker.fuel,
                                limits.max_loop_iterations, false);
      for (std::uint64_t u = worker.unit + 1;
           u < worker.claimed_end && stop == Stop::kFinished; ++u) {
        stop =
            worker.run_unit(plan, u, limits.max_loop_iterations, math, false);
      }
      first.fuel.hold(worker.fuel.held());
      worker.fuel.hold(0);
    }
    next = s.next_unit < plan.units ? s.next_unit : plan.units;
  }
  for (std::uint64_t u = next; u < plan.units && stop == Stop::kFinished; ++u) {
    stop = first.run_unit(plan, u, limits.max_loop_iterations, math, false);
  }
  instructions = spent(first.fuel.held());
  return stop;
}

}  // namespace

RunResult run_dispatch(const Program& program, const DispatchBindings& bindings,
                       const std::uint32_t workgroups[3],
                       const RunLimits& limits, const Execution& execution) {
  if (program.code == nullptr) return failure("a program without code");
  const Code& code = *program.code;
  const u32* size = program.workgroup_size;
  for (int i = 0; i < 3; ++i) {
    if (std::uint64_t{workgroups[i]} * size[i] > (std::uint64_t{1} << 32)) {
      return failure(
          "the dispatch has more invocations in one dimension than u32 "
          "invocation ids can number");
    }
  }
  MathFunctions math;
  if (bindings.math != nullptr) math = *bindings.math;
  for (std::uint32_t i = 0; i < kMathFnCount; ++i) {
    if ((program.math_used & (1u << i)) == 0) continue;
    const MathFn fn = static_cast<MathFn>(i);
    const bool present = (fn == MathFn::kSin && math.sin != nullptr) ||
                         (fn == MathFn::kCos && math.cos != nullptr) ||
                         (fn == MathFn::kTan && math.tan != nullptr) ||
                         (fn == MathFn::kAsin && math.asin != nullptr) ||
                         (fn == MathFn::kAcos && math.acos != nullptr) ||
                         (fn == MathFn::kAtan && math.atan != nullptr) ||
                         (fn == MathFn::kAtan2 && math.atan2 != nullptr) ||
                         (fn == MathFn::kExp && math.exp != nullptr) ||
                         (fn == MathFn::kExp2 && math.exp2 != nullptr) ||
                         (fn == MathFn::kLog && math.log != nullptr) ||
                         (fn == MathFn::kLog2 && math.log2 != nullptr) ||
                         (fn == MathFn::kPow && math.pow != nullptr);
    if (!present) {
      return failure("the shader needs the math function ", math_fn_name(fn));
    }
  }
  Region regions[machine::kRegionSlots] = {};
  if (code.region_count > kFirstBindingRegion + kMaxBindings ||
      code.region_count != kFirstBindingRegion + program.bindings.size()) {
    return failure(
        "internal error: a program whose regions do not match its bindings");
  }
  RunResult bound = bind(program, bindings, regions);
  if (!bound.ok) return bound;

  RunResult result;
  if (workgroups[0] == 0 || workgroups[1] == 0 || workgroups[2] == 0) {
    result.ok = true;
    return result;
  }
  const u32 groups[3] = {workgroups[0], workgroups[1], workgroups[2]};
  Stop stop = Stop::kFinished;
  if (execution.mode == ExecutionMode::kOneAtATime) {
    void* shared = std::calloc(1, code.workgroup_memory_size + 16);
    if (shared == nullptr) {
      return failure("out of memory for the invocations' state");
    }
    regions[kWorkgroupRegion] = {static_cast<std::byte*>(shared),
                                 code.workgroup_memory_size,
                                 0,
                                 0,
                                 0,
                                 TexelFormat::kNone};
    stop = machine::run_one_at_a_time(program, regions, math, groups, limits,
                                      result.instructions);
    std::free(shared);
  } else {
    stop = run_lanes(program, regions, math, groups, limits, execution,
                     result.instructions);
  }
  switch (stop) {
    case Stop::kFinished:
    case Stop::kBarrier:
      result.ok = true;
      break;
    case Stop::kBudget:
      result.instructions = limits.max_instructions;
      result.reason.append("the dispatch ran past its instruction budget of ");
      result.reason.append_int(
          static_cast<std::int64_t>(limits.max_instructions));
      result.reason.append(" instructions (RunLimits::max_instructions)");
      break;
    case Stop::kLoopBudget:
      result.loop_budget_spent = true;
      result.reason.append("an invocation ran past its loop budget of ");
      result.reason.append_int(limits.max_loop_iterations);
      result.reason.append(" iterations");
      break;
    case Stop::kFault:
      result.reason.append(
          "internal error: calls nested deeper than the program's "
          "call graph");
      break;
    case Stop::kOutOfMemory:
      result.reason.append("out of memory for the invocations' state");
      break;
  }
  return result;
}

}  // namespace gpu::software
