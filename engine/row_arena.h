#ifndef TZDS_ENGINE_ROW_ARENA_H_
#define TZDS_ENGINE_ROW_ARENA_H_

// RowArena hands out zero-filled row images of one size from large blocks
// and takes them back on a free list, so a row costs its image and nothing
// more.  Blocks come from the process's RowBlockPool and go back to it on
// Reset() and destruction, so a table read after another one reuses its
// memory.  Reset() drops every image at once; the caller must hold no image
// from before.  Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/column_info.h"

namespace tzds {

class RowArena {
 public:
  RowArena() = default;
  ~RowArena();
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;

  // Drops every image and sets the size of the images to come.
  void Reset(size_t rowSize);
  size_t rowSize() const { return rowSize_; }
  // Images handed out and not freed.
  size_t live() const { return live_; }
  // Bytes held in blocks.
  size_t reserved() const { return reserved_; }

  RowRecord* New();                       // zero-filled
  RowRecord* Copy(const RowRecord* row);  // a byte copy
  void Free(RowRecord* row);

 private:
  struct FreeImage {
    FreeImage* next;
  };
  struct Block {
    uint8_t* bytes;
    bool pooled;  // a pool block (else one of its own, for wide rows)
  };
  // An image's room; *zeroed when it is all zero already.
  uint8_t* Take(bool* zeroed);
  void NewBlock();
  void DropBlocks();

  size_t rowSize_ = 0;
  size_t live_ = 0;
  size_t reserved_ = 0;
  std::vector<Block> blocks_;
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
  bool cursorZeroed_ = false;  // the current block came zero-filled
  FreeImage* free_ = nullptr;
};

}  // namespace tzds

#endif  // TZDS_ENGINE_ROW_ARENA_H_
