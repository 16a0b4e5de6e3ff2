#ifndef TZDS_ENGINE_ROW_BLOCK_POOL_H_
#define TZDS_ENGINE_ROW_BLOCK_POOL_H_

// RowBlockPool keeps the row blocks that arenas give back, so that the next
// table read into memory takes pages the process has touched already.  A
// fresh page costs the kernel's fault and zeroing on first touch, which is
// a large part of reading a big table; a kept block costs a clearing of
// warm memory by its taker instead.
//
// Every block is kBlockBytes long.  The pool holds at most the budget
// kept_row_bytes (platform/budgets.h) and never more than an eighth of the
// physical memory; a block given back over that is freed at once.  Blocks
// are taken last given first (the warmest).  Safe from any thread.

#include <cstddef>
#include <cstdint>

namespace tzds {

class RowBlockPool {
 public:
  static constexpr size_t kBlockBytes = size_t{1} << 20;

  // A block of kBlockBytes; *zeroed tells whether it is all zero (a fresh
  // one).  Throws std::bad_alloc when the system has none.
  static uint8_t* Take(bool* zeroed);
  // Gives a block from Take back; the caller no longer uses it.
  static void Give(uint8_t* block);

  // Bytes held for later takers.
  static size_t KeptBytes();
  // Frees every kept block.
  static void Release();
};

}  // namespace tzds

#endif  // TZDS_ENGINE_ROW_BLOCK_POOL_H_
