// The time and memory limits of a run: the GPU work runs in a child
// process, which tells this one the phase it is in, so that a driver that
// compiles or runs without end, or grows without bound, is stopped and
// named instead of hanging or exhausting the machine.
#ifndef LINKCHECK_CMD_GPU_RUN_SUPERVISOR_H_
#define LINKCHECK_CMD_GPU_RUN_SUPERVISOR_H_

#include <cstdint>
#include <functional>

namespace gpu_run {

// The parts of a run a limit can stop, in order.
enum class Phase : std::uint8_t {
  kStart,     // loading the backend, its adapter and device
  kCompile,   // the shader module and the compute pipeline
  kDispatch,  // buffers, the dispatch and reading the buffers back
};

const char* phase_name(Phase phase);

struct Limits {
  double seconds = 60;
  // Resident memory of the run, in bytes.
  std::uint64_t memory_bytes = 0;
};

// Half of the machine's physical memory: enough for any driver's compile,
// and what is left keeps the machine usable while a runaway is stopped.
std::uint64_t default_memory_bytes();

// Runs work in a child process and returns, in this process, its exit
// status; the child returns work()'s from this call too, and should then
// end (return from main). When the child passes a limit it is killed, the
// message "gpu-run: time limit exceeded ..." or "gpu-run: memory limit
// exceeded ..." naming the phase goes to standard error, and the status is
// kExitLimit. A child that dies of a signal is reported with the phase.
// Inside work, enter_phase() says where the run is; it also checks the
// memory limit, so that a phase that ends over it is always caught, not
// only when a sample falls inside it.
int supervise(const Limits& limits, const std::function<int()>& work);
void enter_phase(Phase phase);

}  // namespace gpu_run

#endif  // LINKCHECK_CMD_GPU_RUN_SUPERVISOR_H_
