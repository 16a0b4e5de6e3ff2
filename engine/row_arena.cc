#include "engine/row_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/row_block_pool.h"

namespace tzds {

namespace {

constexpr size_t kMinRowsPerBlock = 16;

}  // namespace

RowArena::~RowArena() { DropBlocks(); }

void RowArena::DropBlocks() {
  for (const Block& b : blocks_) {
    if (b.pooled) RowBlockPool::Give(b.bytes);
    else std::free(b.bytes);
  }
  blocks_.clear();
}

void RowArena::Reset(size_t rowSize) {
  DropBlocks();
  cursor_ = limit_ = nullptr;
  free_ = nullptr;
  live_ = 0;
  reserved_ = 0;
  // Images are 8-aligned so that the free list's pointer fits in any image.
  rowSize_ = (rowSize + 7) & ~size_t{7};
  if (rowSize_ < sizeof(FreeImage)) rowSize_ = sizeof(FreeImage);
}

void RowArena::NewBlock() {
  // Room first, so that the block below is never lost.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(16, 2 * blocks_.size()));
  size_t rows = RowBlockPool::kBlockBytes / rowSize_;
  Block block;
  if (rows >= kMinRowsPerBlock) {
    block = {RowBlockPool::Take(&cursorZeroed_), true};
  } else {
    rows = kMinRowsPerBlock;
    block = {static_cast<uint8_t*>(std::calloc(rows, rowSize_)), false};
    if (!block.bytes) throw std::bad_alloc();
    cursorZeroed_ = true;
  }
  blocks_.push_back(block);
  cursor_ = block.bytes;
  limit_ = cursor_ + rows * rowSize_;
  reserved_ += rows * rowSize_;
}

uint8_t* RowArena::Take(bool* zeroed) {
  if (free_) {
    uint8_t* p = reinterpret_cast<uint8_t*>(free_);
    free_ = free_->next;
    *zeroed = false;
    return p;
  }
  // Images are never smaller than the free list's link, even before the
  // first Reset.
  if (rowSize_ < sizeof(FreeImage)) rowSize_ = sizeof(FreeImage);
  if (cursor_ == limit_) NewBlock();
  *zeroed = cursorZeroed_;
  uint8_t* p = cursor_;
  cursor_ += rowSize_;
  return p;
}

RowRecord* RowArena::New() {
  bool zeroed;
  uint8_t* p = Take(&zeroed);
  if (!zeroed) std::memset(p, 0, rowSize_);
  ++live_;
  return reinterpret_cast<RowRecord*>(p);
}

RowRecord* RowArena::Copy(const RowRecord* row) {
  bool zeroed;
  uint8_t* p = Take(&zeroed);
  std::memcpy(p, row, rowSize_);
  ++live_;
  return reinterpret_cast<RowRecord*>(p);
}

void RowArena::Free(RowRecord* row) {
  if (!row) return;
  FreeImage* f = reinterpret_cast<FreeImage*>(row);
  f->next = free_;
  free_ = f;
  --live_;
}

}  // namespace tzds
