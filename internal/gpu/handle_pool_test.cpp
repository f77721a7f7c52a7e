#include "gpu/handle_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace gpu {
namespace {

struct Value {
  int payload = 0;
};

TEST(HandlePool, HandsOutDistinctNonZeroIdsUntilFull) {
  HandlePool<Value, 4> pool;
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t id = pool.acquire();
    ASSERT_NE(id, 0u);
    ASSERT_NE(pool.get(id), nullptr);
    pool.get(id)->payload = i;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(pool.acquire(), 0u);
  int expected = 0;
  for (std::uint32_t id : ids) expected += pool.get(id)->payload;
  EXPECT_EQ(expected, 0 + 1 + 2 + 3);
}

TEST(HandlePool, ReleasedIdNoLongerResolvesEvenWhenTheSlotIsReused) {
  HandlePool<Value, 1> pool;
  const std::uint32_t first = pool.acquire();
  pool.get(first)->payload = 7;
  ASSERT_TRUE(pool.release(first));
  EXPECT_EQ(pool.get(first), nullptr);
  EXPECT_FALSE(pool.release(first));

  const std::uint32_t second = pool.acquire();
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.get(first), nullptr);
  ASSERT_NE(pool.get(second), nullptr);
  // A reused slot starts from a fresh value.
  EXPECT_EQ(pool.get(second)->payload, 0);
}

TEST(HandlePool, RejectsIdsItNeverHandedOut) {
  HandlePool<Value, 2> pool;
  const std::uint32_t id = pool.acquire();
  EXPECT_EQ(pool.get(0), nullptr);
  EXPECT_EQ(pool.get(id + 1), nullptr);                // the other, free slot
  EXPECT_EQ(pool.get((id & ~0xFFu) | 0xFE), nullptr);  // index past the end
  EXPECT_EQ(pool.get(id + 0x200), nullptr);            // a later generation
  EXPECT_FALSE(pool.release(0));
  EXPECT_NE(pool.get(id), nullptr);
}

TEST(HandlePool, VisitsExactlyTheLiveObjects) {
  HandlePool<Value, 4> pool;
  const std::uint32_t a = pool.acquire();
  const std::uint32_t b = pool.acquire();
  const std::uint32_t c = pool.acquire();
  pool.release(b);
  std::set<std::uint32_t> seen;
  pool.for_each([&](std::uint32_t id, Value&) { seen.insert(id); });
  EXPECT_EQ(seen, (std::set<std::uint32_t>{a, c}));
}

}  // namespace
}  // namespace gpu
