#include "gpu/software/worker_pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gpu/shared_library.h"

namespace gpu::software {
namespace {

// Sleeping and waking: futex through syscall, rather than a pthread mutex
// and condition variable. Every hand-over (a run's job to a worker, a
// worker's results back to the caller) is already an atomic word with
// release and acquire order, which is what makes the jobs' memory visible
// and what ThreadSanitizer sees; futex only lets a thread sleep until that
// word moves, checked by the kernel against the word itself, so no wake can
// be lost between the check and the sleep and no lock is held around it.
// One symbol (syscall) instead of four to six, and no pthread objects to
// initialise and destroy per worker.
using Syscall = long (*)(long number, ...);
using ThreadJoin = int (*)(pthread_t thread, void** result);
using GetAffinity = int (*)(pid_t pid, std::size_t size, cpu_set_t* set);

struct ThreadFunctions {
  ThreadCreate create = nullptr;
  ThreadJoin join = nullptr;
  Syscall syscall = nullptr;
};

enum : int { kNotTried, kLoading, kLoaded, kFailed };

// Constant-initialised: nothing runs at start-up. Written once by the
// thread that wins `state`, read by others only after it is published.
constinit std::atomic<int> state{kNotTried};
constinit ThreadFunctions functions{};
constinit std::atomic<ThreadCreate> create_hook{nullptr};

// The thread functions, or null when the process lacks one of them.
const ThreadFunctions* thread_functions() {
  int seen = kNotTried;
  if (state.compare_exchange_strong(seen, kLoading,
                                    std::memory_order_acquire)) {
    ThreadFunctions f;
    f.create = process_symbol<ThreadCreate>("pthread_create");
    f.join = process_symbol<ThreadJoin>("pthread_join");
    f.syscall = process_symbol<Syscall>("syscall");
    const bool ok =
        f.create != nullptr && f.join != nullptr && f.syscall != nullptr;
    if (ok) functions = f;
    seen = ok ? kLoaded : kFailed;
    state.store(seen, std::memory_order_release);
  }
  // Another thread is looking them up: dlsym takes microseconds.
  while (seen == kLoading) seen = state.load(std::memory_order_acquire);
  return seen == kLoaded ? &functions : nullptr;
}

// How often a waiting thread checks its word before it sleeps: dispatches
// of one submission follow each other within microseconds, and a worker
// still awake when the next arrives spares two system calls. Short enough
// that an idle pool is asleep after a few microseconds.
constexpr int kSpinsBeforeSleep = 1000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The futex word of an atomic (a plain 32-bit word underneath).
std::uint32_t* word_of(std::atomic<std::uint32_t>& atomic) {
  static_assert(sizeof atomic == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  return reinterpret_cast<std::uint32_t*>(&atomic);
}

// Sleeps while `word` holds `value` (or until a wake; callers check again).
void futex_wait(const ThreadFunctions& f, std::atomic<std::uint32_t>& word,
                std::uint32_t value) {
  f.syscall(SYS_futex, word_of(word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void futex_wake(const ThreadFunctions& f, std::atomic<std::uint32_t>& word) {
  f.syscall(SYS_futex, word_of(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// Waits until `word` differs from `value`, spinning a little first, and
// returns what it holds then. `sleeping` tells the waker a wake is needed.
std::uint32_t wait_while(const ThreadFunctions& f,
                         std::atomic<std::uint32_t>& word, std::uint32_t value,
                         std::atomic<std::uint32_t>& sleeping) {
  for (int i = 0; i < kSpinsBeforeSleep; ++i) {
    const std::uint32_t now = word.load(std::memory_order_acquire);
    if (now != value) return now;
    relax();
  }
  for (;;) {
    // Sequentially consistent with the waker's store and load (it moves
    // the word, then reads `sleeping`): one of the two sees the other, so
    // either this thread sees the new value or the waker wakes it.
    sleeping.store(1, std::memory_order_seq_cst);
    const std::uint32_t now = word.load(std::memory_order_seq_cst);
    if (now != value) {
      sleeping.store(0, std::memory_order_relaxed);
      // The acquire that pairs with the waker's release.
      return word.load(std::memory_order_acquire);
    }
    futex_wait(f, word, value);
  }
}

}  // namespace

std::uint32_t available_cpus() {
  const auto get_affinity = process_symbol<GetAffinity>("sched_getaffinity");
  if (get_affinity == nullptr) return 1;
  cpu_set_t set;
  std::memset(&set, 0, sizeof set);
  if (get_affinity(0, sizeof set, &set) != 0) return 1;
  // Counted here: CPU_COUNT calls __sched_cpucount, one more import.
  unsigned long words[sizeof set / sizeof(unsigned long)];
  std::memcpy(words, &set, sizeof words);
  std::uint32_t count = 0;
  for (const unsigned long w : words) {
    count += static_cast<std::uint32_t>(std::popcount(w));
  }
  return count == 0 ? 1 : count;
}

void set_thread_create_hook(ThreadCreate create) {
  create_hook.store(create, std::memory_order_release);
}

WorkerPool::WorkerPool(std::uint32_t capacity) : capacity_(capacity) {
  for (std::uint32_t w = 0; w < kMaxWorkers; ++w) {
    slots_[w].index = w;
    slots_[w].pool = this;
  }
}

WorkerPool* WorkerPool::create(std::uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  if (capacity > kMaxWorkers) capacity = kMaxWorkers;
  void* memory = std::malloc(sizeof(WorkerPool));
  if (memory == nullptr) return nullptr;
  // Placement: the constructor is private to create and destroy.
  return ::new (memory) WorkerPool(capacity);
}

void WorkerPool::destroy(WorkerPool* pool) {
  if (pool == nullptr) return;
  const std::uint32_t started = pool->started_.load(std::memory_order_acquire);
  if (started != 0) {
    // Threads exist only once the functions were found.
    const ThreadFunctions& f = *thread_functions();
    pool->stopping_.store(true, std::memory_order_relaxed);
    for (std::uint32_t w = 1; w <= started; ++w) {
      Slot& slot = pool->slots_[w];
      // The release orders stopping_ before the ticket the worker reads.
      slot.ticket.fetch_add(1, std::memory_order_seq_cst);
      if (slot.sleeping.load(std::memory_order_seq_cst) != 0) {
        futex_wake(f, slot.ticket);
      }
    }
    for (std::uint32_t w = 1; w <= started; ++w) {
      f.join(pool->slots_[w].thread, nullptr);
    }
  }
  pool->~WorkerPool();
  std::free(pool);
}

Workers WorkerPool::workers() {
  Workers w;
  w.count = capacity_;
  w.run = run_workers;
  w.self = this;
  return w;
}

void WorkerPool::run_workers(void* self, std::uint32_t count, Workers::Job job,
                             void* context) {
  static_cast<WorkerPool*>(self)->run(count, job, context);
}

void* WorkerPool::thread_main(void* slot) {
  Slot& s = *static_cast<Slot*>(slot);
  s.pool->work(s);
  return nullptr;
}

void WorkerPool::work(Slot& slot) {
  const ThreadFunctions& f = functions;
  std::uint32_t seen = 0;
  for (;;) {
    seen = wait_while(f, slot.ticket, seen, slot.sleeping);
    if (stopping_.load(std::memory_order_relaxed)) return;
    job_(context_, slot.index);
    // The last worker to finish wakes the caller if it sleeps. Sequentially
    // consistent for the same reason as in wait_while. The pool outlives
    // this access: destroy joins every thread before it frees the pool.
    if (pending_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        caller_sleeping_.load(std::memory_order_seq_cst) != 0) {
      futex_wake(f, pending_);
    }
  }
}

void WorkerPool::start_threads(std::uint32_t threads) {
  if (threads > capacity_ - 1) threads = capacity_ - 1;
  std::uint32_t started = started_.load(std::memory_order_relaxed);
  if (start_failed_ || started >= threads) return;
  const ThreadFunctions* f = thread_functions();
  if (f == nullptr) {
    start_failed_ = true;
    return;
  }
  const ThreadCreate hook = create_hook.load(std::memory_order_acquire);
  const ThreadCreate create = hook != nullptr ? hook : f->create;
  while (started < threads) {
    Slot& slot = slots_[started + 1];
    if (create(&slot.thread, nullptr, thread_main, &slot) != 0) {
      start_failed_ = true;
      break;
    }
    ++started;
    started_.store(started, std::memory_order_release);
  }
}

void WorkerPool::run(std::uint32_t count, Workers::Job job, void* context) {
  if (count == 0) return;
  bool expected = false;
  // A run that finds the threads taken does its jobs here (see the header).
  const bool have_threads =
      count > 1 &&
      busy_.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                    std::memory_order_relaxed);
  if (!have_threads) {
    for (std::uint32_t w = 0; w < count; ++w) job(context, w);
    return;
  }
  start_threads(count - 1);
  const std::uint32_t started = started_.load(std::memory_order_relaxed);
  const std::uint32_t threaded = count - 1 < started ? count - 1 : started;
  if (threaded != 0) {
    const ThreadFunctions& f = functions;
    job_ = job;
    context_ = context;
    pending_.store(threaded, std::memory_order_relaxed);
    for (std::uint32_t w = 1; w <= threaded; ++w) {
      Slot& slot = slots_[w];
      // Publishes job_, context_ and pending_ to the worker, and (with
      // wait_while's store then load) decides whether it needs a wake.
      slot.ticket.fetch_add(1, std::memory_order_seq_cst);
      if (slot.sleeping.load(std::memory_order_seq_cst) != 0) {
        futex_wake(f, slot.ticket);
      }
    }
  }
  job(context, 0);
  // The workers this pool has no thread for.
  for (std::uint32_t w = threaded + 1; w < count; ++w) job(context, w);
  if (threaded != 0) wait_for_workers();
  busy_.store(false, std::memory_order_release);
}

void WorkerPool::wait_for_workers() {
  const ThreadFunctions& f = functions;
  std::uint32_t left = pending_.load(std::memory_order_acquire);
  while (left != 0) {
    left = wait_while(f, pending_, left, caller_sleeping_);
  }
}

}  // namespace gpu::software
