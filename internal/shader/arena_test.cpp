// The arena the translator allocates from: growth in place, large blocks,
// child arenas on their parent's limit, marks, and the high-water mark.
#include "shader/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace shader {
namespace {

TEST(Arena, TheLatestAllocationGrowsInPlaceAndOthersMove) {
  Arena arena;
  auto* a = arena.make<std::uint32_t>(4);
  ASSERT_NE(a, nullptr);
  for (std::uint32_t i = 0; i < 4; ++i) a[i] = i + 1;
  std::uint32_t* grown = arena.grow(a, 4, 64);
  EXPECT_EQ(grown, a) << "the latest allocation grows where it is";
  auto* other = arena.make<std::uint32_t>(1);
  ASSERT_NE(other, nullptr);
  std::uint32_t* moved = arena.grow(grown, 64, 128);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, grown) << "storage behind it is not overwritten";
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(moved[i], i + 1);
}

TEST(Arena, LargeBlocksGrowKeepingTheirContents) {
  Arena arena;
  constexpr std::size_t kBig = std::size_t{1} << 20;
  auto* text = arena.make<char>(kBig);
  ASSERT_NE(text, nullptr);
  std::memset(text, 'x', kBig);
  arena.make<char>(10);  // a large block grows though it is not the latest
  char* grown = arena.grow(text, kBig, 4 * kBig);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 'x');
  EXPECT_EQ(grown[kBig - 1], 'x');
  // Grown, not copied: the old block is not held beside the new one.
  EXPECT_GE(arena.bytes_reserved(), 4 * kBig);
  EXPECT_LT(arena.bytes_reserved(), 4 * kBig + kBig / 2);
}

TEST(Arena, AChildDrawsOnItsParentsLimitAndCountsInItsPeak) {
  Arena parent(std::size_t{1} << 20);
  ASSERT_NE(parent.make<char>(600 << 10), nullptr);
  const std::size_t before = parent.bytes_reserved();
  {
    Arena child(parent);
    EXPECT_EQ(child.make<char>(600 << 10), nullptr)
        << "the parent's limit holds for both";
    ASSERT_NE(child.make<char>(300 << 10), nullptr);
    EXPECT_GT(parent.bytes_reserved(), before + (300 << 10));
  }
  EXPECT_EQ(parent.bytes_reserved(), before) << "the child gave it back";
  EXPECT_GT(parent.peak_reserved(), before + (300 << 10));
}

TEST(Arena, RewindingFreesWhatCameAfterTheMark) {
  Arena arena;
  auto* kept = arena.make<std::uint64_t>(8);
  ASSERT_NE(kept, nullptr);
  kept[7] = 42;
  const std::size_t before = arena.bytes_reserved();
  const Arena::Mark mark = arena.mark();
  // Grown after the mark, storage from before it moves rather than grows
  // into what the rewind hands out again.
  std::uint64_t* moved = arena.grow(kept, 8, 16);
  ASSERT_NE(moved, kept);
  for (int i = 0; i < 100; ++i) ASSERT_NE(arena.make<char>(40 << 10), nullptr);
  ASSERT_NE(arena.make<char>(1 << 20), nullptr);
  EXPECT_GT(arena.bytes_reserved(), before + (4 << 20));
  arena.rewind(mark);
  EXPECT_EQ(arena.bytes_reserved(), before);
  EXPECT_EQ(kept[7], 42u);
  // The storage after the mark is handed out again.
  auto* again = arena.make<std::uint64_t>(1);
  EXPECT_EQ(reinterpret_cast<char*>(again),
            reinterpret_cast<char*>(kept) + 8 * sizeof(std::uint64_t));
  EXPECT_EQ(*again, 0u) << "make() value-initialises";
}

}  // namespace
}  // namespace shader
