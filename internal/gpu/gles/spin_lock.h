// A lock for a device's GL context, built on one atomic.
//
// An OpenGL ES context is current on at most one thread, so a device's
// calls from several threads take turns. std::mutex would import
// pthread_mutex_lock and pthread_mutex_unlock into linkcheck, and
// std::atomic::wait the futex syscall, neither of which linkcheck's import
// allowlist (tests/loadtime/startup_imports.h) sanctions; a lock that never
// leaves user space needs nothing from libc. Contention is rare (the layer's
// callers give each thread its own device), so a waiter spins, politely.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_SPIN_LOCK_H_
#define LINKCHECK_INTERNAL_GPU_GLES_SPIN_LOCK_H_

#include <atomic>

namespace gpu::gles {

class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    // Acquire: what the previous holder did in the context happens before
    // what this one does.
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

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_SPIN_LOCK_H_
