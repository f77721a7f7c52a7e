// The software device's worker pool on its own: every job index of a run
// runs exactly once, worker 0 on the caller and the others on threads of
// their own, which persist from run to run and sleep between them; runs
// from several threads at once; a pool destroyed with and without threads;
// and the pool whose threads cannot be created, which runs its jobs on the
// caller. Labelled tsan: every thread here runs instrumented code.
#include "gpu/software/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <latch>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace gpu::software {
namespace {

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// What one run saw: how often each index ran, and on which thread.
struct Record {
  explicit Record(std::uint32_t count) : calls(count), threads(count) {
    for (auto& c : calls) c.store(0);
    for (auto& t : threads) t.store(0);
  }
  std::vector<std::atomic<int>> calls;
  std::vector<std::atomic<pid_t>> threads;
};

void record(void* context, std::uint32_t worker) {
  auto& r = *static_cast<Record*>(context);
  r.calls[worker].fetch_add(1, std::memory_order_relaxed);
  r.threads[worker].store(thread_id(), std::memory_order_relaxed);
}

// Each index exactly once.
void expect_each_once(const Record& r) {
  for (std::size_t w = 0; w < r.calls.size(); ++w) {
    EXPECT_EQ(r.calls[w].load(), 1) << "job " << w;
  }
}

// A pool destroyed when the test ends, also when it fails.
struct PoolHolder {
  explicit PoolHolder(std::uint32_t capacity)
      : pool(WorkerPool::create(capacity)) {}
  ~PoolHolder() { WorkerPool::destroy(pool); }
  PoolHolder(const PoolHolder&) = delete;
  PoolHolder& operator=(const PoolHolder&) = delete;
  WorkerPool* pool;
};

struct RunCase {
  const char* name;
  std::uint32_t capacity;
  std::uint32_t count;
};

// Counts below, at and above the capacity: indices from the capacity on
// have no thread and run on the caller.
constexpr RunCase kRunCases[] = {
    {"one_of_four", 4, 1},
    {"two_of_four", 4, 2},
    {"three_of_four", 4, 3},
    {"four_of_four", 4, 4},
    {"seven_of_four", 4, 7},
    {"two_of_two", 2, 2},
    {"eight_of_one", 1, 8},
    {"sixteen_of_sixteen", 16, 16},
    {"max_of_max", kMaxWorkers, kMaxWorkers},
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class PoolRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(PoolRun, RunsEachJobOnceWorkerZeroOnTheCallerOthersOnTheirOwnThreads) {
  const RunCase& c = GetParam();
  PoolHolder holder(c.capacity);
  ASSERT_NE(holder.pool, nullptr);
  EXPECT_EQ(holder.pool->capacity(), c.capacity);
  Record r(c.count);
  holder.pool->run(c.count, record, &r);
  expect_each_once(r);
  const pid_t caller = thread_id();
  EXPECT_EQ(r.threads[0].load(), caller) << "worker 0 runs on the caller";
  const std::uint32_t threaded = std::min(c.count, c.capacity);
  EXPECT_EQ(holder.pool->threads_started(), threaded - 1);
  std::set<pid_t> distinct;
  for (std::uint32_t w = 0; w < threaded; ++w) {
    distinct.insert(r.threads[w].load());
  }
  EXPECT_EQ(distinct.size(), threaded) << "one thread per worker";
  for (std::uint32_t w = threaded; w < c.count; ++w) {
    EXPECT_EQ(r.threads[w].load(), caller)
        << "job " << w << " has no thread and runs on the caller";
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, PoolRun, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return info.param.name; });

// The Workers interface run_dispatch takes calls the same pool.
TEST(WorkerPool, WorkersInterfaceRunsThePool) {
  PoolHolder holder(3);
  const Workers workers = holder.pool->workers();
  EXPECT_EQ(workers.count, 3u);
  ASSERT_NE(workers.run, nullptr);
  Record r(3);
  workers.run(workers.self, 3, record, &r);
  expect_each_once(r);
  EXPECT_EQ(holder.pool->threads_started(), 2u);
}

// A capacity of 0 is one worker; one beyond the most is clamped.
TEST(WorkerPool, CapacityIsClampedToOneThroughTheMost) {
  PoolHolder none(0);
  EXPECT_EQ(none.pool->capacity(), 1u);
  PoolHolder many(kMaxWorkers + 1);
  EXPECT_EQ(many.pool->capacity(), kMaxWorkers);
}

TEST(WorkerPool, CountOneAndNoRunStartNoThread) {
  PoolHolder holder(8);
  EXPECT_EQ(holder.pool->threads_started(), 0u) << "creation starts none";
  for (int i = 0; i < 3; ++i) {
    Record r(1);
    holder.pool->run(1, record, &r);
    expect_each_once(r);
    EXPECT_EQ(r.threads[0].load(), thread_id());
  }
  EXPECT_EQ(holder.pool->threads_started(), 0u);
}

// Many runs in a row with counts that go up and down: each index once per
// run, and the threads started by the first wide run serve all the later
// ones (the same thread for the same index).
TEST(WorkerPool, ThreadsPersistAcrossManyRuns) {
  constexpr std::uint32_t kCapacity = 6;
  PoolHolder holder(kCapacity);
  Record first(kCapacity);
  holder.pool->run(kCapacity, record, &first);
  expect_each_once(first);
  for (int run = 0; run < 2000 && !::testing::Test::HasFailure(); ++run) {
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(run) % 8;
    Record r(count);
    holder.pool->run(count, record, &r);
    expect_each_once(r);
    for (std::uint32_t w = 0; w < std::min(count, kCapacity); ++w) {
      EXPECT_EQ(r.threads[w].load(), first.threads[w].load())
          << "run " << run << " job " << w;
    }
  }
  EXPECT_EQ(holder.pool->threads_started(), kCapacity - 1);
}

// Several threads run on one pool at once: one has the threads at a time,
// the others do their jobs themselves; every run sees each index once.
TEST(WorkerPool, RunsFromSeveralThreadsAtOnce) {
  constexpr int kSubmitters = 4;
  constexpr int kRuns = 300;
  constexpr std::uint32_t kCount = 5;
  PoolHolder holder(kCount);
  std::latch start(kSubmitters);
  std::vector<std::thread> threads;
  threads.reserve(kSubmitters);
  std::atomic<int> failures{0};
  for (int t = 0; t < kSubmitters; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int run = 0; run < kRuns; ++run) {
        Record r(kCount);
        holder.pool->run(kCount, record, &r);
        for (std::uint32_t w = 0; w < kCount; ++w) {
          if (r.calls[w].load() != 1) failures.fetch_add(1);
        }
        if (r.threads[0].load() != thread_id()) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(holder.pool->threads_started(), kCount - 1);
}

// The jobs of a run write memory that the caller reads once run returns,
// and read memory the caller wrote before: the hand-over orders both (under
// ThreadSanitizer a missing order is a reported race; elsewhere a wrong
// sum).
struct Sums {
  std::vector<std::uint64_t> input;
  std::vector<std::uint64_t> output;
};

void sum_stripe(void* context, std::uint32_t worker) {
  auto& s = *static_cast<Sums*>(context);
  std::uint64_t total = 0;
  for (std::size_t i = worker; i < s.input.size(); i += s.output.size()) {
    total += s.input[i];
  }
  s.output[worker] = total;
}

TEST(WorkerPool, JobsSeeTheCallersWritesAndTheCallerSeesTheirs) {
  constexpr std::uint32_t kCount = 4;
  PoolHolder holder(kCount);
  Sums s;
  s.output.assign(kCount, 0);
  for (int run = 0; run < 200; ++run) {
    s.input.assign(1000, static_cast<std::uint64_t>(run));
    holder.pool->run(kCount, sum_stripe, &s);
    for (std::uint32_t w = 0; w < kCount; ++w) {
      ASSERT_EQ(s.output[w], 250u * static_cast<std::uint64_t>(run))
          << "run " << run << " worker " << w;
    }
  }
}

TEST(WorkerPool, DestroyWithoutAnyRunAndRightAfterOne) {
  WorkerPool::destroy(nullptr);
  WorkerPool::destroy(WorkerPool::create(8));
  for (std::uint32_t capacity : {2u, 5u, 16u}) {
    WorkerPool* pool = WorkerPool::create(capacity);
    ASSERT_NE(pool, nullptr);
    Record r(capacity);
    pool->run(capacity, record, &r);
    expect_each_once(r);
    WorkerPool::destroy(pool);
  }
}

// A thread-creation hook for the tests below: it creates real threads
// through pthread_create, counting them and each one's return, or fails
// (as pthread_create does when the process may start no more) once
// `allowed` have been created.
struct CountedStart {
  void* (*start)(void*);
  void* argument;
};
std::atomic<int> allowed{0};
std::atomic<int> created{0};
std::atomic<int> finished{0};

void* counted_main(void* start) {
  const CountedStart s = *static_cast<CountedStart*>(start);
  delete static_cast<CountedStart*>(start);
  void* result = s.start(s.argument);
  finished.fetch_add(1);
  return result;
}

int counted_create(pthread_t* thread, const pthread_attr_t* attr,
                   void* (*start)(void*), void* argument) {
  if (created.load() >= allowed.load()) return EAGAIN;
  auto* s = new CountedStart{start, argument};
  const int made = ::pthread_create(thread, attr, counted_main, s);
  if (made != 0) {
    delete s;
    return made;
  }
  created.fetch_add(1);
  return 0;
}

// Installs counted_create for one test, allowing `threads` creations.
class CountedThreads {
 public:
  explicit CountedThreads(int threads) {
    allowed.store(threads);
    created.store(0);
    finished.store(0);
    set_thread_create_hook(counted_create);
  }
  ~CountedThreads() { set_thread_create_hook(nullptr); }
  CountedThreads(const CountedThreads&) = delete;
  CountedThreads& operator=(const CountedThreads&) = delete;
};

TEST(WorkerPool, DestroyJoinsEveryThread) {
  const CountedThreads hook(64);
  WorkerPool* pool = WorkerPool::create(6);
  Record r(6);
  pool->run(6, record, &r);
  expect_each_once(r);
  EXPECT_EQ(created.load(), 5);
  WorkerPool::destroy(pool);
  // Joined: every thread has returned before destroy does.
  EXPECT_EQ(finished.load(), 5);
}

TEST(WorkerPool, WithoutThreadsTheCallerRunsEveryJob) {
  const CountedThreads hook(0);
  PoolHolder holder(4);
  for (int run = 0; run < 3; ++run) {
    Record r(4);
    holder.pool->run(4, record, &r);
    expect_each_once(r);
    for (std::uint32_t w = 0; w < 4; ++w) {
      EXPECT_EQ(r.threads[w].load(), thread_id()) << "job " << w;
    }
  }
  EXPECT_EQ(holder.pool->threads_started(), 0u);
}

// The second creation fails: the one thread started serves worker 1, and
// the caller runs the rest; later runs do not try again.
TEST(WorkerPool, WithSomeThreadsTheCallerRunsTheRest) {
  const CountedThreads hook(1);
  PoolHolder holder(4);
  for (int run = 0; run < 3; ++run) {
    Record r(4);
    holder.pool->run(4, record, &r);
    expect_each_once(r);
    EXPECT_EQ(r.threads[0].load(), thread_id());
    EXPECT_NE(r.threads[1].load(), thread_id());
    EXPECT_EQ(r.threads[2].load(), thread_id());
    EXPECT_EQ(r.threads[3].load(), thread_id());
  }
  EXPECT_EQ(holder.pool->threads_started(), 1u);
  EXPECT_EQ(created.load(), 1);
}

// The scheduler's state of thread `tid` of this process ('S' asleep, 'R'
// running), from /proc; '?' when it cannot be read.
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  // "tid (comm) S ...": the state follows the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

// Idle workers sleep rather than spin: after a run each worker thread is
// soon found asleep, and stays so (a spinning worker is running or
// runnable whenever it is looked at, and would never be).
TEST(WorkerPool, IdleWorkersSleep) {
  constexpr std::uint32_t kCount = 3;
  PoolHolder holder(kCount);
  Record r(kCount);
  holder.pool->run(kCount, record, &r);
  expect_each_once(r);
  for (std::uint32_t w = 1; w < kCount; ++w) {
    const pid_t tid = r.threads[w].load();
    char state = '?';
    // Bounded, not timed: up to ten seconds for the thread to go to sleep.
    for (int poll = 0; poll < 1000 && state != 'S'; ++poll) {
      state = thread_state(tid);
      if (state != 'S')
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(state, 'S') << "worker " << w << " does not sleep";
  }
}

// available_cpus counts the affinity mask: narrowed to two CPUs of this
// thread's set, it says two.
TEST(AvailableCpus, CountsTheAffinityMask) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  const int cpus = CPU_COUNT(&original);
  EXPECT_EQ(available_cpus(), static_cast<std::uint32_t>(cpus));
  if (cpus < 2) GTEST_SKIP() << "this process may run on one CPU only";
  cpu_set_t two;
  CPU_ZERO(&two);
  int picked = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &two);
      ++picked;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  const std::uint32_t narrowed = available_cpus();
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(narrowed, 2u);
}

}  // namespace
}  // namespace gpu::software
