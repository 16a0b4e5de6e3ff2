#include "engine/row_block_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/budgets.h"

namespace tzds {

namespace {

constexpr size_t kMaxPrepared = RowBlockPool::kPreparedBytes / RowBlockPool::kBlockBytes;

struct Kept {
  std::mutex mutex;
  std::vector<uint8_t*> blocks;    // last given at the back
  uint8_t* prepared[kMaxPrepared];  // the oldest first, all zero
  size_t preparedCount = 0;
  int preparers = 0;
  bool prepareFailed = false;  // no memory since the last start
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

uint8_t* FreshBlock() {
  // Fresh blocks come zero-filled (fresh pages need no clearing of ours).
  return static_cast<uint8_t*>(std::calloc(RowBlockPool::kBlockBytes, 1));
}

// Faults in every page of a fresh block: the kernel populates the whole
// pages inside it at once where it can, and one write a page does the rest
// (the block is zero already, the writes keep it so).
void TouchPages(uint8_t* block) {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  volatile uint8_t* const bytes = block;  // writes the compiler keeps
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = begin + RowBlockPool::kBlockBytes;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (last > first &&
      madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0) {
    if (first > begin) bytes[0] = 0;
    if (end > last) bytes[RowBlockPool::kBlockBytes - 1] = 0;
    return;
  }
#endif
  for (uintptr_t p = begin; p < end; p = (p & ~(page - 1)) + page) bytes[p - begin] = 0;
}

// Under pool.mutex.
bool Wanted(const Kept& pool) {
  return pool.preparers > 0 && !pool.prepareFailed && pool.blocks.empty() &&
         pool.preparedCount < kMaxPrepared;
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
    if (pool.preparedCount > 0) {
      // The oldest: its pages were touched first.
      uint8_t* block = pool.prepared[0];
      std::copy(pool.prepared + 1, pool.prepared + pool.preparedCount, pool.prepared);
      --pool.preparedCount;
      *zeroed = true;
      return block;
    }
  }
  uint8_t* block = FreshBlock();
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

void RowBlockPool::StartPreparing() {
  Kept& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.preparers++ == 0) pool.prepareFailed = false;
}

void RowBlockPool::StopPreparing() {
  Kept& pool = Pool();
  uint8_t* left[kMaxPrepared];
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.preparers == 0 || --pool.preparers > 0) return;
    count = pool.preparedCount;
    std::copy(pool.prepared, pool.prepared + count, left);
    pool.preparedCount = 0;
  }
  for (size_t i = 0; i < count; ++i) std::free(left[i]);
}

bool RowBlockPool::PrepareWanted() {
  Kept& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return Wanted(pool);
}

bool RowBlockPool::PrepareBlock() {
  Kept& pool = Pool();
  if (!PrepareWanted()) return false;
  uint8_t* block = FreshBlock();
  if (!block) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.prepareFailed = true;
    return false;
  }
  TouchPages(block);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (Wanted(pool)) {  // still
      pool.prepared[pool.preparedCount++] = block;
      return true;
    }
  }
  std::free(block);
  return false;
}

size_t RowBlockPool::PreparedBytes() {
  Kept& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.preparedCount * kBlockBytes;
}

}  // namespace tzds
