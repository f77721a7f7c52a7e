/*
 * Drives the pool from a single thread, with one to four slots so that a full pool or a reused
 * slot is a few calls away. Each test has its own pool, so generations start at 0 and the first id
 * taken from slot 0 is 0x100. The tests move from acquiring and looking up, through release and
 * stale ids, to releasing an object inside its own visit.
 */
#include "gpu/handle_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

namespace gpu {
namespace {

struct Value {
  int payload = 0;
};

TEST(HandlePool, HandsOutDistinctNonZeroIdsUntilFull) {
  HandlePool<Value, 4> pool;
  std::map<std::uint32_t, int> ids;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t id = pool.acquire(Value{i + 10});
    ASSERT_NE(id, 0u);
    ids[id] = i + 10;
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(pool.acquire(Value{}), 0u);
  for (const auto& [id, payload] : ids) {
    ASSERT_NE(pool.get(id), nullptr);
    EXPECT_EQ(pool.get(id)->payload, payload);
  }
}

TEST(HandlePool, ReleasedIdNoLongerResolvesEvenWhenTheSlotIsReused) {
  HandlePool<Value, 1> pool;
  const std::uint32_t first = pool.acquire(Value{7});
  ASSERT_TRUE(pool.release(first));
  EXPECT_EQ(pool.get(first), nullptr);
  EXPECT_FALSE(pool.release(first));

  // The only slot moves from generation 1 to 2, so the id goes from 0x100 to 0x200 while its index
  // stays 0.
  const std::uint32_t second = pool.acquire(Value{8});
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.get(first), nullptr);
  ASSERT_NE(pool.get(second), nullptr);
  EXPECT_EQ(pool.get(second)->payload, 8);
}

TEST(HandlePool, ReleaseHandsBackTheValueOnce) {
  HandlePool<Value, 2> pool;
  const std::uint32_t id = pool.acquire(Value{42});
  Value out{-1};
  ASSERT_TRUE(pool.release(id, &out));
  EXPECT_EQ(out.payload, 42);
  // Reset first, so that a second release that copied anything out would show.
  out.payload = -1;
  EXPECT_FALSE(pool.release(id, &out));
  EXPECT_EQ(out.payload, -1);
}

TEST(HandlePool, RejectsIdsItNeverHandedOut) {
  HandlePool<Value, 2> pool;
  const std::uint32_t id = pool.acquire(Value{1});
  EXPECT_EQ(pool.get(0), nullptr);
  EXPECT_EQ(pool.get(id + 1), nullptr);                // the other, free slot
  EXPECT_EQ(pool.get((id & ~0xFFu) | 0xFE), nullptr);  // index past the end
  EXPECT_EQ(pool.get(id + 0x200), nullptr);            // a later generation
  EXPECT_FALSE(pool.release(0));
  // The same slot, one generation on: the refusal must also leave the live object in place, which
  // the next line checks.
  EXPECT_FALSE(pool.release(id + 0x100));
  EXPECT_NE(pool.get(id), nullptr);
}

TEST(HandlePool, VisitsExactlyTheLiveObjects) {
  HandlePool<Value, 4> pool;
  const std::uint32_t a = pool.acquire(Value{1});
  const std::uint32_t b = pool.acquire(Value{2});
  const std::uint32_t c = pool.acquire(Value{3});
  pool.release(b);
  std::map<std::uint32_t, int> seen;
  pool.for_each(
      [&](std::uint32_t id, const Value& value) { seen[id] = value.payload; });
  EXPECT_EQ(seen, (std::map<std::uint32_t, int>{{a, 1}, {c, 3}}));
}

// Another thread may release the object a visit is reading and acquire its
// slot again; the pool must not hand out that slot until the visit is past.
TEST(HandlePool, SlotReleasedDuringAVisitIsNotReusedUntilTheVisitMovesOn) {
  HandlePool<Value, 1> pool;
  const std::uint32_t id = pool.acquire(Value{5});
  int visits = 0;
  pool.for_each([&](std::uint32_t visited, const Value& value) {
    ++visits;
    EXPECT_TRUE(pool.release(visited));
    // The slot is free by now but its pin count is still 1, so acquire() passes over it and the
    // value being read stays 5.
    EXPECT_EQ(pool.acquire(Value{6}), 0u);
    EXPECT_EQ(value.payload, 5);
  });
  // Without this count, a visit that never ran would skip the checks inside it unnoticed.
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(pool.get(id), nullptr);
  const std::uint32_t again = pool.acquire(Value{6});
  ASSERT_NE(again, 0u);
  EXPECT_EQ(pool.get(again)->payload, 6);
}

}  // namespace
}  // namespace gpu
