#include "engine/row_block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/budgets.h"

namespace tzds {

namespace {

struct Kept {
  std::mutex mutex;
  std::vector<uint8_t*> blocks;  // last given at the back
};

Kept& Pool() {
  // Never destroyed: arenas of static objects may give blocks back late.
  static Kept* kept = new Kept;
  return *kept;
}

size_t Cap() {
  static const uint64_t eighth = PhysicalMemoryBytes() / 8;
  uint64_t cap = BudgetValue(kBudgetKeptRowBytes);
  if (eighth) cap = std::min(cap, eighth);
  return static_cast<size_t>(std::min<uint64_t>(cap, SIZE_MAX));
}

}  // namespace

uint8_t* RowBlockPool::Take(bool* zeroed) {
  Kept& pool = Pool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.blocks.empty()) {
      uint8_t* block = pool.blocks.back();
      pool.blocks.pop_back();
      *zeroed = false;
      return block;
    }
  }
  // Fresh blocks come zero-filled (fresh pages need no clearing of ours).
  uint8_t* block = static_cast<uint8_t*>(std::calloc(kBlockBytes, 1));
  if (!block) throw std::bad_alloc();
  *zeroed = true;
  return block;
}

void RowBlockPool::Give(uint8_t* block) {
  if (!block) return;
  Kept& pool = Pool();
  const size_t cap = Cap();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if ((pool.blocks.size() + 1) * kBlockBytes <= cap) {
      try {
        pool.blocks.push_back(block);
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: freed below.
      }
    }
  }
  std::free(block);
}

size_t RowBlockPool::KeptBytes() {
  Kept& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.blocks.size() * kBlockBytes;
}

void RowBlockPool::Release() {
  Kept& pool = Pool();
  std::vector<uint8_t*> blocks;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    blocks.swap(pool.blocks);
  }
  for (uint8_t* block : blocks) std::free(block);
}

}  // namespace tzds
