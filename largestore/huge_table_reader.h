#ifndef TZDS_LARGESTORE_HUGE_TABLE_READER_H_
#define TZDS_LARGESTORE_HUGE_TABLE_READER_H_

// ReadHugeTable reads the end of a finished large-table file (format in
// huge_file_format.h) and checks it before anything is allocated from it:
//
//   - the file begins with the header and is long enough for a trailer;
//   - the magic is right, the reserved word is 0, the row count is 0 to
//     INT32_MAX, the column count 1 to kHugeMaxColumns, and the number of
//     column blocks at most the column count;
//   - the first-block offset is row count * row size (in 64 bits), and the
//     rows, the blocks, the descriptors and the trailer fill the file
//     exactly;
//   - every descriptor has a terminated id, a known type, a property other
//     than constant (a table with constant columns is never reused: their
//     values are not in the file), and the descriptors laid out again by
//     the engine give the same sizes, offsets and row size;
//   - every block names a distinct stored column, with its byteLength as
//     value size and the trailer's row count.
//
// Any failure answers false with a reason; *out is then unspecified.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/column_info.h"
#include "largestore/big_array.h"
#include "largestore/huge_file.h"
#include "largestore/huge_file_format.h"

namespace tzds {

constexpr int32_t kHugeMaxColumns = 4096;

struct HugeColumnBlock {
  int32_t column = -1;
  int32_t valueSize = 0;
  BigArray<uint8_t> values;  // rowCount * valueSize bytes
};

struct HugeTableImage {
  HugeTrailer trailer;
  std::vector<ColumnInfo> columns;
  std::vector<HugeColumnBlock> blocks;  // empty unless loadBlocks
};

// Reads trailer and descriptors, and with loadBlocks the column blocks.
bool ReadHugeTable(HugeFile* file, bool loadBlocks, HugeTableImage* out,
                   std::string* why);

}  // namespace tzds

#endif  // TZDS_LARGESTORE_HUGE_TABLE_READER_H_
