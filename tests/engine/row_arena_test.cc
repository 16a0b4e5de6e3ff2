#include "engine/row_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/row_block_pool.h"
#include "engine/table_store.h"
#include "platform/settings.h"

namespace tzds {
namespace {

class RowArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { RowBlockPool::Release(); }
  void TearDown() override {
    SetSetting("kept_row_bytes", std::nullopt);
    RowBlockPool::Release();
  }
};

bool AllZero(const RowRecord* row, size_t size) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(row);
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

// Images written all over, then dropped by a Reset or with their arena:
// the next images come from the same (dirty) blocks and must still be zero.
TEST_F(RowArenaTest, ReusedBlocksGiveZeroFilledImages) {
  for (size_t rowSize : {size_t{8}, size_t{244}, size_t{4000}, size_t{70000}}) {
    SCOPED_TRACE(rowSize);
    {
      RowArena arena;
      arena.Reset(rowSize);
      for (int i = 0; i < 3000; ++i) std::memset(arena.New(), 0xA5, rowSize);
      arena.Reset(rowSize);  // blocks back to the pool, taken again below
      for (int i = 0; i < 3000; ++i) ASSERT_TRUE(AllZero(arena.New(), rowSize)) << i;
      for (int i = 0; i < 100; ++i) std::memset(arena.New(), 0x5A, rowSize);
    }
    RowArena next;  // the first arena's blocks, dirty
    next.Reset(rowSize);
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(AllZero(next.New(), rowSize)) << i;
  }
}

TEST_F(RowArenaTest, FreedImagesComeBackZeroedAndCopiesAreExact) {
  RowArena arena;
  arena.Reset(64);
  RowRecord* a = arena.New();
  std::memset(a, 7, 64);
  RowRecord* b = arena.Copy(a);
  EXPECT_EQ(std::memcmp(a, b, 64), 0);
  arena.Free(a);
  RowRecord* c = arena.New();  // a's room again
  EXPECT_EQ(c, a);
  EXPECT_TRUE(AllZero(c, 64));
  EXPECT_EQ(arena.live(), 2u);
}

// Only whole pool blocks are kept, up to the budget; the rest is freed.
TEST_F(RowArenaTest, ThePoolKeepsNoMoreThanItsBudget) {
  struct Case {
    const char* budget;
    size_t kept;
  } cases[] = {
      {"3M", 3 * RowBlockPool::kBlockBytes},
      {"1", 0},  // keeps none
      {"3500K", 3 * RowBlockPool::kBlockBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    SetSetting("kept_row_bytes", std::string(c.budget));
    {
      RowArena arena;
      arena.Reset(1000);
      for (int i = 0; i < 10 * 1048; ++i) arena.New();  // ten blocks
      EXPECT_GE(arena.reserved(), 9 * RowBlockPool::kBlockBytes);
    }
    EXPECT_EQ(RowBlockPool::KeptBytes(), c.kept);
    RowBlockPool::Release();
    EXPECT_EQ(RowBlockPool::KeptBytes(), 0u);
  }
}

// Tables on several threads share the pool; each sees only its own rows.
TEST_F(RowArenaTest, TablesOnManyThreadsShareThePool) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 5; ++round) {
        TableStore store;
        store.AddColumn(Text(u"N"), kTypeInt, kPropNormal, 10, 0);
        store.AddColumn(Text(u"S"), kTypeString, kPropNormal, 20, 0);
        for (int i = 0; i < 20000; ++i)
          store.AppendCodePageRow(65001, std::to_string(i * 4 + t), kStatusNormal, 0);
        for (int i = 0; i < 20000; ++i) {
          Variant n;
          Text s;
          store.Value(RowList::kVisible, i, 0, &n);
          store.String(RowList::kVisible, i, 1, &s);
          if (n.lVal != i * 4 + t || !s.view().empty()) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tzds
