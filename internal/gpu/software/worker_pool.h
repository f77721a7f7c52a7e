// The software device's worker threads: what stands behind the
// interpreter's Workers (interpreter.h), so that a dispatch's workgroups
// may run on several CPUs.
//
//   WorkerPool* pool = WorkerPool::create(4);   // no thread yet
//   run_dispatch(..., Execution{ExecutionMode::kLanes, pool->workers()});
//   WorkerPool::destroy(pool);                  // stops and joins them
//
// linkcheck may import no thread function (tests/loadtime/startup_imports.h
// allows dlopen and dlsym, not pthread_create), so the pool looks up
// pthread_create, pthread_join, syscall (for futex) and sched_getaffinity
// in the process with dlsym the first time it needs them; glibc defines
// them all in libc itself. Threads start at the first run that asks for
// more than one worker, never when the pool is made, and stay for later
// runs, asleep between them. When a look-up or a thread's creation fails,
// the jobs that have no thread run on the caller one after another, which
// is correct because jobs never wait for each other.
//
// Threads. run may be called from several threads at once: one run at a
// time has the pool's threads, and a run that finds them taken does its
// jobs on its own thread instead (correct for the same reason; it never
// waits for the other run, so two runs cannot deadlock however they nest).
//
// Nothing here throws, allocates with operator new or runs at start-up; a
// pool lives in malloc'd memory.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_WORKER_POOL_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_WORKER_POOL_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {

// Workers one pool may have, the caller's thread counted.
inline constexpr std::uint32_t kMaxWorkers = 64;

// The CPUs this process may run on (its affinity mask, which taskset and
// cgroups' cpusets narrow); 1 when that cannot be read.
std::uint32_t available_cpus();

// pthread_create's signature. Tests replace it to see a pool whose threads
// cannot be created.
using ThreadCreate = int (*)(pthread_t* thread, const pthread_attr_t* attr,
                             void* (*start)(void*), void* argument);

// When set, pools create their threads with `create` instead of
// pthread_create (null restores it). For tests; set it while no pool is
// starting threads.
void set_thread_create_hook(ThreadCreate create);

class WorkerPool {
 public:
  // A pool of `capacity` workers (clamped to 1 .. kMaxWorkers), the caller
  // of each run being worker 0; null when memory cannot be had. Starts no
  // thread.
  static WorkerPool* create(std::uint32_t capacity);
  // Stops and joins the pool's threads and frees it; null is ignored. No run
  // may be in progress.
  static void destroy(WorkerPool* pool);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls job(context, w) once for every w in 0 .. count-1, w = 0 on the
  // calling thread and each other w on a thread of its own when the pool
  // has one for it (w below capacity), and returns when all have returned.
  void run(std::uint32_t count, Workers::Job job, void* context);

  // The interface run_dispatch takes: count is the capacity.
  Workers workers();

  std::uint32_t capacity() const { return capacity_; }
  // Threads started so far (never more than capacity - 1).
  std::uint32_t threads_started() const {
    return started_.load(std::memory_order_acquire);
  }

 private:
  struct Slot;
  explicit WorkerPool(std::uint32_t capacity);
  ~WorkerPool() = default;

  static void run_workers(void* self, std::uint32_t count, Workers::Job job,
                          void* context);
  static void* thread_main(void* slot);
  // Starts threads until `threads` are running or one fails to start; the
  // caller holds busy_.
  void start_threads(std::uint32_t threads);
  void work(Slot& slot);
  void wait_for_workers();

  // One worker thread's mailbox. Padded so that no two workers' words, and
  // none of them and the pool's own, share a cache line: a worker spinning
  // on its ticket would otherwise slow the others' stores.
  struct Slot {
    // Moved on by the caller to hand this worker a run (or the stop); the
    // worker sleeps on it with futex.
    std::atomic<std::uint32_t> ticket{0};
    // Set while the worker is (about to be) asleep, so that a caller wakes
    // it only then, and spares the system call otherwise.
    std::atomic<std::uint32_t> sleeping{0};
    std::uint32_t index = 0;
    WorkerPool* pool = nullptr;
    pthread_t thread{};
    unsigned char padding[128 - 32] = {};
  };
  static_assert(sizeof(Slot) >= 128);

  std::uint32_t capacity_ = 1;
  // Held by the run that has the threads (see Threads above).
  std::atomic<bool> busy_{false};
  // Once a thread failed to start, later runs make do with those running.
  bool start_failed_ = false;
  std::atomic<std::uint32_t> started_{0};
  std::atomic<bool> stopping_{false};
  // The current run, written before the tickets move on.
  Workers::Job job_ = nullptr;
  void* context_ = nullptr;
  unsigned char padding_[128] = {};
  // Workers of the current run still busy; the caller sleeps on it.
  std::atomic<std::uint32_t> pending_{0};
  std::atomic<std::uint32_t> caller_sleeping_{0};
  unsigned char padding2_[128] = {};
  // slots_[w] for worker w >= 1; slots_[0] is unused (the caller).
  Slot slots_[kMaxWorkers];
};

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_WORKER_POOL_H_
