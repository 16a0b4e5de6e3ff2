#include "engine/row_block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/row_arena.h"
#include "platform/settings.h"

namespace tzds {
namespace {

constexpr size_t kBlock = RowBlockPool::kBlockBytes;
constexpr size_t kMaxPrepared = RowBlockPool::kPreparedBytes / kBlock;

class RowBlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { RowBlockPool::Release(); }
  void TearDown() override {
    while (RowBlockPool::PreparedBytes() > 0 || RowBlockPool::PrepareWanted())
      RowBlockPool::StopPreparing();
    SetSetting("kept_row_bytes", std::nullopt);
    RowBlockPool::Release();
  }
};

bool AllZero(const uint8_t* p, size_t size) {
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

// Prepared blocks wait only while a preparer is started, never more than
// kPreparedBytes, and the last stop frees those not taken.  Starts are
// counted.
TEST_F(RowBlockPoolTest, BlocksArePreparedABoundedFewWhileAPreparerIsStarted) {
  EXPECT_FALSE(RowBlockPool::PrepareWanted());
  EXPECT_FALSE(RowBlockPool::PrepareBlock());
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);

  RowBlockPool::StartPreparing();
  RowBlockPool::StartPreparing();
  size_t prepared = 0;
  while (RowBlockPool::PrepareBlock()) ASSERT_LE(++prepared, kMaxPrepared);
  EXPECT_EQ(prepared, kMaxPrepared);
  EXPECT_EQ(RowBlockPool::PreparedBytes(), RowBlockPool::kPreparedBytes);
  EXPECT_FALSE(RowBlockPool::PrepareWanted());
  EXPECT_EQ(RowBlockPool::KeptBytes(), 0u);  // prepared blocks are not kept ones

  RowBlockPool::StopPreparing();  // one preparer still started
  EXPECT_EQ(RowBlockPool::PreparedBytes(), RowBlockPool::kPreparedBytes);
  RowBlockPool::StopPreparing();
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);
  EXPECT_FALSE(RowBlockPool::PrepareBlock());
  RowBlockPool::StopPreparing();  // one stop too many changes nothing
  EXPECT_FALSE(RowBlockPool::PrepareWanted());
}

// Takers get the kept (dirty) blocks first, the prepared ones next, all
// zero and told so, oldest first, then fresh ones; no block comes twice.
// While kept blocks wait, none is prepared.
TEST_F(RowBlockPoolTest, KeptBlocksAreTakenFirstThenPreparedOnes) {
  SetSetting("kept_row_bytes", std::string("2M"));
  bool zeroed = true;
  uint8_t* dirty[2] = {RowBlockPool::Take(&zeroed), RowBlockPool::Take(&zeroed)};
  for (uint8_t* d : dirty) {
    std::memset(d, 0xA5, kBlock);
    RowBlockPool::Give(d);
  }
  ASSERT_EQ(RowBlockPool::KeptBytes(), 2 * kBlock);

  RowBlockPool::StartPreparing();
  EXPECT_FALSE(RowBlockPool::PrepareWanted());
  EXPECT_FALSE(RowBlockPool::PrepareBlock());
  std::set<uint8_t*> taken;
  for (int i = 0; i < 2; ++i) {
    uint8_t* b = RowBlockPool::Take(&zeroed);
    EXPECT_FALSE(zeroed);
    EXPECT_TRUE(b == dirty[0] || b == dirty[1]);
    taken.insert(b);
  }
  ASSERT_TRUE(RowBlockPool::PrepareBlock());
  ASSERT_TRUE(RowBlockPool::PrepareBlock());
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 2 * kBlock);
  for (int i = 0; i < 3; ++i) {  // two prepared, then a fresh one
    zeroed = false;
    uint8_t* b = RowBlockPool::Take(&zeroed);
    EXPECT_TRUE(zeroed) << i;
    EXPECT_TRUE(AllZero(b, kBlock)) << i;
    EXPECT_TRUE(taken.insert(b).second) << i;
  }
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);
  RowBlockPool::StopPreparing();
  // The budget is the same for blocks that were prepared: two kept, the
  // rest freed.
  for (uint8_t* b : taken) RowBlockPool::Give(b);
  EXPECT_EQ(RowBlockPool::KeptBytes(), 2 * kBlock);
}

// An arena on prepared blocks hands out zero images and keeps its rows
// apart, as on fresh ones.
TEST_F(RowBlockPoolTest, ArenasFillPreparedBlocks) {
  RowBlockPool::StartPreparing();
  while (RowBlockPool::PrepareBlock()) {
  }
  RowArena arena;
  arena.Reset(1000);
  std::vector<RowRecord*> rows;
  for (int i = 0; i < 1048 * static_cast<int>(kMaxPrepared + 1); ++i) {
    RowRecord* row = arena.New();
    ASSERT_TRUE(AllZero(reinterpret_cast<uint8_t*>(row), 1000)) << i;
    std::memset(row, i & 0xFF, 1000);
    rows.push_back(row);
  }
  EXPECT_EQ(RowBlockPool::PreparedBytes(), 0u);
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(reinterpret_cast<uint8_t*>(rows[i])[999], i & 0xFF) << i;
  RowBlockPool::StopPreparing();
}

}  // namespace
}  // namespace tzds
