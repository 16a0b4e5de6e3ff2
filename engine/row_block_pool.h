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
//
// While a load reads rows on one thread, another thread may prepare fresh
// blocks for it: PrepareBlock takes a fresh block and touches every page of
// it, so that the reader's first writes fault nothing in.  Prepared blocks
// are taken after the kept ones and before a fresh one; at most
// kPreparedBytes of them wait, only while a preparer is started, and none
// while kept blocks wait.  They are no kept blocks: the budget does not
// count them, and the last StopPreparing frees those not taken.

#include <cstddef>
#include <cstdint>

namespace tzds {

class RowBlockPool {
 public:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  // Prepared blocks waiting at most.
  static constexpr size_t kPreparedBytes = size_t{4} << 20;

  // A block of kBlockBytes; *zeroed tells whether it is all zero (a fresh
  // or prepared one).  Throws std::bad_alloc when the system has none.
  static uint8_t* Take(bool* zeroed);
  // Gives a block from Take back; the caller no longer uses it.
  static void Give(uint8_t* block);

  // Bytes held for later takers (prepared blocks not counted).
  static size_t KeptBytes();
  // Frees every kept block.
  static void Release();

  // Starts and stops one preparer (they are counted; blocks are prepared
  // while any is started).
  static void StartPreparing();
  static void StopPreparing();
  // Whether PrepareBlock would prepare one now: a preparer is started, no
  // kept block waits and fewer than kPreparedBytes are prepared.
  static bool PrepareWanted();
  // Prepares one block when PrepareWanted; false when it did not (none
  // wanted, or no memory: then none is wanted until the next start).
  static bool PrepareBlock();
  // Bytes prepared and not taken yet.
  static size_t PreparedBytes();
};

}  // namespace tzds

#endif  // TZDS_ENGINE_ROW_BLOCK_POOL_H_
