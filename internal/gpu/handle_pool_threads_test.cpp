// The pool on its own under several threads: each acquires, reads, visits
// and releases at once. A visit reads slots that other threads own, so it is
// where a value read before it is published, or rewritten while it is read,
// shows, under ThreadSanitizer as a race and otherwise as a value that does
// not agree with itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "gpu/handle_pool.h"

namespace gpu {
namespace {

// Two words that always agree in a published value.
struct Tagged {
  std::uint32_t key = 0;
  std::uint32_t check = 0;
};

constexpr Tagged tagged(std::uint32_t key) { return Tagged{key, ~key}; }

constexpr int kThreads = 4;
constexpr int kRounds = 400;
constexpr int kHeld = 3;
constexpr std::size_t kCapacity = 16;
// Every acquire must succeed: what the threads hold at once, plus one
// released slot per thread that a visit may still pin, fits.
static_assert(kThreads * kHeld + kThreads <= kCapacity);

constinit HandlePool<Tagged, kCapacity> pool;

void work(int thread) {
  for (int round = 0; round < kRounds; ++round) {
    std::array<std::uint32_t, kHeld> ids{};
    for (int n = 0; n < kHeld; ++n) {
      const auto key =
          static_cast<std::uint32_t>((thread << 24) | (round << 4) | n);
      ids[n] = pool.acquire(tagged(key));
      ASSERT_NE(ids[n], 0u) << "pool full";
      const Tagged* held = pool.get(ids[n]);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->key, key);
    }
    int mine = 0;
    pool.for_each([&](std::uint32_t id, const Tagged& value) {
      EXPECT_EQ(value.check, ~value.key) << "id " << id;
      if (static_cast<int>(value.key >> 24) == thread) ++mine;
    });
    EXPECT_EQ(mine, kHeld);
    for (int n = 0; n < kHeld; ++n) {
      Tagged out;
      ASSERT_TRUE(pool.release(ids[n], &out));
      EXPECT_EQ(out.check, ~out.key);
      EXPECT_EQ(out.key & 0xF, static_cast<std::uint32_t>(n));
      EXPECT_EQ(pool.get(ids[n]), nullptr);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(HandlePoolThreads, AcquireVisitAndReleaseAtOnce) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start] {
      start.arrive_and_wait();
      work(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  int left = 0;
  pool.for_each([&](std::uint32_t, const Tagged&) { ++left; });
  EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace gpu
