// Lane mode's run loop: a batch of invocations run together, each
// instruction decoded once and applied to every lane that stands at it.
//
// Registers are structure-of-arrays: register r of lane l is
// regs[r * stride + l], so that an instruction is a plain loop over lanes.
// Every lane has its own program counter; the batch runs the instruction at
// the lowest one among the lanes that can run, for the lanes standing there
// (the compiler emits structured code, callees below their callers, so the
// lanes that took a branch forward, left a loop or returned wait at a higher
// pc and rejoin when the others arrive). While every lane is at one pc
// nothing per lane is scanned or tested; the lanes' pcs are looked at again
// only after a branch that split them, a Ret to different return addresses,
// a barrier, or when the running lanes reach the pc where the next ones
// wait. A lane at a Barrier waits until no lane can run; then every waiting
// lane goes on (the rounds of one-at-a-time mode: finished invocations hold
// no one back).
//
// Counting: the instruction budget is charged one instruction per lane that
// executes it, and each lane counts its own loop back-edges, so a batch
// spends exactly what its invocations would one at a time. Atomics of one
// instruction apply in lane order.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_LANES_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_LANES_H_

#include <cstddef>
#include <cstdint>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/machine.h"

namespace gpu::software::machine {

// Where a batch starts in the dispatch: its first lane is invocation
// local_index of workgroup `group`; the lanes after it follow in
// local_invocation_index order, then into the next workgroups (x fastest).
struct BatchStart {
  u32 group[3];
  u32 local_index;
  u32 lanes;
};

class LaneMachine {
 public:
  LaneMachine() = default;
  ~LaneMachine();
  LaneMachine(const LaneMachine&) = delete;
  LaneMachine& operator=(const LaneMachine&) = delete;

  // State for batches of up to `width` lanes (1 ..
  // kMaxInvocationsPerWorkgroup); false when memory cannot be had.
  bool make(const Program& program, u32 width);

  // Sets every lane of a batch at the entry point: its built-in inputs,
  // zeroed private memory, no calls and no loops taken.
  void start(const BatchStart& at, const u32 groups[3]);

  // Runs the batch until every lane has returned (kFinished) or something
  // stops it. kBudget leaves the batch able to go on with more fuel.
  // regions[0] is not read: each lane has its own invocation memory.
  Stop run(const Region* regions, const MathFunctions& math, Fuel& fuel,
           u32 loop_budget, bool shared);

 private:
  // Chooses the lanes to run next: those at the lowest pc among the lanes
  // that can run. Returns false when every lane has finished.
  bool schedule();
  // The built-in ids of every lane of the batch, in any workgroup shape.
  void start_ids(const BatchStart& at, const u32 groups[3],
                 u32* const global[3], u32* const local_id[3],
                 u32* const group_id[3], u32* local_index);

  const Program* program_ = nullptr;
  const Code* code_ = nullptr;
  void* block_ = nullptr;
  u32 stride_ = 0;  // lanes per register row, a multiple of kBlock
  u32 lanes_ = 0;   // lanes in the current batch
  u32* regs_ = nullptr;
  u32* pc_ = nullptr;      // kNoPc for a lane that cannot run
  u32* resume_ = nullptr;  // where a lane at a barrier goes on
  u32* depth_ = nullptr;
  u32* stack_ = nullptr;  // return address d of lane l at d * stride + l
  u32* loops_ = nullptr;
  u32* mask_ = nullptr;  // ~0 for the lanes running now, else 0
  u32* cond_ = nullptr;  // a branch's outcome per lane
  std::uint8_t* status_ = nullptr;
  std::byte* memory_ = nullptr;  // invocation memory, memory_stride_ a lane
  std::size_t memory_stride_ = 0;
  // The schedule: the running lanes' pc, how many run, whether that is
  // every lane of the batch, and the lowest pc of any other lane that can
  // run (kNoPc when none).
  u32 pc_now_ = 0;
  u32 active_ = 0;
  bool full_ = false;
  u32 wait_pc_ = 0;
  u32 lo_ = 0;              // the first running lane
  u32 hi_ = 0;              // one past the last
  u32 at_barrier_ = 0;      // lanes waiting at a barrier
  bool scheduled_ = false;  // start() chose the lanes already
};

}  // namespace gpu::software::machine

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_LANES_H_
