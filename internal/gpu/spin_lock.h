// A lock built on one atomic, for the backends' per-device critical
// sections (a GL context current on one thread at a time; a Vulkan queue,
// command pool and fence used by one thread at a time).
//
// std::mutex would import pthread_mutex_lock and pthread_mutex_unlock into
// linkcheck, and std::atomic::wait the futex syscall (sched_yield is no
// better), none of which linkcheck's import allowlist
// (tests/loadtime/startup_imports.h) sanctions; a lock that never leaves
// user space needs nothing from libc. Contention is rare (the layer's
// callers give each thread its own device), so a waiter spins, politely:
// a thread that waits for another's submission on the same device keeps a
// core busy for that long.
#ifndef LINKCHECK_INTERNAL_GPU_SPIN_LOCK_H_
#define LINKCHECK_INTERNAL_GPU_SPIN_LOCK_H_

#include <atomic>

namespace gpu {

class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    // Acquire: what the previous holder did happens before what this one
    // does.
    while (locked_.exchange(true, std::memory_order_acquire)) {
      // Wait on a plain load, so that the cache line is not written while
      // the holder works.
      while (locked_.load(std::memory_order_relaxed)) relax();
    }
  }

  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

// Holds `lock` for its scope.
class LockGuard {
 public:
  explicit LockGuard(SpinLock& lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace gpu

#endif  // LINKCHECK_INTERNAL_GPU_SPIN_LOCK_H_
