#ifndef TZDS_EXCHANGE_BINARY_ROWS_READER_H_
#define TZDS_EXCHANGE_BINARY_ROWS_READER_H_

// Reading a binary row buffer (layout in exchange/binary_rows_format.h).
//
// RowBufferReader checks a whole buffer in Open, before anything of it is
// used: afterwards every row reads without failing and no view points
// outside the content.  Views (names, constants, cells) point into the
// caller's bytes, which must stay alive and unchanged while the reader is
// used.  Open allocates one entry per column (at most N / 64) and nothing
// else in proportion to what the input says; rows are cut into cells only
// when asked, into a vector the caller reuses, or read in place through a
// RowBufferRowView.  A row table of kTwoThreadRows rows or more is checked
// in two halves, one on a helper thread that Open joins before it
// returns, when the process may run on two processors
// (exchange/work_split.h).  Only allocation failures throw
// (std::bad_alloc, from Open and ReadRow).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/binary_rows_format.h"
#include "platform/variant.h"

namespace tzds {

// The frame around a content: letter and content length.
struct RowBufferFrame {
  char letter = 0;
  std::string_view content;  // into the framed bytes
  size_t end = 0;            // offset after the content
};

// Checks the frame at the start of `bytes`: 0xFF, a letter of "GSFXB",
// the length, 0xFF and at least that many bytes of content.  Returns 0 or
// kRowBufferUnreadable; *frame is set on success only.
int ReadRowBufferFrame(std::string_view bytes, RowBufferFrame* frame);

struct RowBufferColumn {
  std::string_view name;  // up to its terminator, at most 39 bytes
  int32_t code = 0;       // buffer type code
  int32_t prop = 0;       // buffer property code
  int32_t size = 0;
  int32_t dec = 0;
  std::string_view constant;  // a constant column's value bytes
  int cell = -1;              // index among the row cells; -1 for constants

  bool IsConstant() const { return prop == kBufferPropConstant; }
  bool IsProtected() const { return IsProtectedCode(code); }
};

struct RowBufferRow {
  int32_t kind = 0;
  // One value per column that is not a constant (RowBufferColumn::cell).
  std::vector<std::string_view> cells;
};

// One row read in place, for loops over many rows: nothing is copied or
// allocated, and each cell is cut from the row's block when asked.  Only
// a reader that opened its buffer hands one out, so every read is within
// the checked bytes.
class RowBufferRowView {
 public:
  int32_t kind() const { return static_cast<int32_t>(Be32(block_)); }
  // Cell i, 0 to cellCount - 1.
  std::string_view cell(int i) const {
    const uint32_t begin = Be32(block_ + 4 + 4 * size_t(i));
    const uint32_t end = i + 1 < count_ ? Be32(block_ + 8 + 4 * size_t(i)) : valuesSize_;
    return {values_ + begin, size_t(end - begin)};
  }
  // Every cell at once: bounds[i] is where cell i begins among the values
  // and bounds[cellCount] their end (bounds holds cellCount + 1 entries),
  // so cell i runs from values() + bounds[i] to values() + bounds[i + 1].
  void CellBounds(uint32_t* bounds) const {
    for (int i = 0; i < count_; ++i) bounds[i] = Be32(block_ + 4 + 4 * size_t(i));
    bounds[count_] = valuesSize_;
  }
  const char* values() const { return values_; }

 private:
  friend class RowBufferReader;
  static uint32_t Be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  const char* block_ = nullptr;   // kind and offsets
  const char* values_ = nullptr;  // the first byte after them
  uint32_t valuesSize_ = 0;
  int count_ = 0;
};

// How far the rows of a content that is still arriving were found sound
// (RowBufferReader::CheckArrivedRows), for Open to go on from.
struct RowCheckProgress {
  uint64_t contentSize = 0;  // the whole content's length, as framed
  size_t rows = 0;           // rows [0, rows) are sound
  uint64_t lengths = 0;      // the sum of their lengths
  size_t tableRows = 0;      // the content's row count, once its header is there
};

class RowBufferReader {
 public:
  RowBufferReader() = default;
  RowBufferReader(const RowBufferReader&) = delete;
  RowBufferReader& operator=(const RowBufferReader&) = delete;

  // Checks `content` (the unframed form) and takes it; returns 0 or
  // kRowBufferUnreadable.  After a failure the reader holds no table.
  int Open(std::string_view content);
  // The same, reading again none of the rows `checked` found sound in
  // these same bytes while they arrived (a progress of another content
  // length is not used).  The answer is the one of Open(content).
  int Open(std::string_view content, const RowCheckProgress& checked);
  // While a content of `contentSize` bytes arrives, `arrived` being its
  // first bytes: checks its rows in order from where *progress stands,
  // as far as each one's entry and bytes are there and it is sound, and
  // moves *progress on.  A row found unsound stops it (Open refuses the
  // content then).  The caller keeps the bytes unchanged for Open.  The
  // reader holds no table afterwards.  Allocates one entry per column (may
  // throw std::bad_alloc).
  void CheckArrivedRows(std::string_view arrived, uint64_t contentSize,
                        RowCheckProgress* progress);

  std::string_view tableName() const { return tableName_; }
  const std::vector<RowBufferColumn>& columns() const { return columns_; }
  int cellCount() const { return cellCount_; }
  int rowCount() const { return rowCount_; }
  // The end of the data area: every cell's bytes lie before it.
  const char* dataEnd() const { return data_.data() + data_.size(); }

  // Cuts row `row` (0 to rowCount() - 1) into its cells; *out keeps its
  // capacity between calls.
  void ReadRow(int row, RowBufferRow* out) const;
  // Row `row` (0 to rowCount() - 1) in place.
  RowBufferRowView RowView(int row) const {
    const char* entry = rowTable_.data() + size_t(row) * kRowBufferRowEntrySize;
    RowBufferRowView v;
    v.block_ = data_.data() + RowBufferRowView::Be32(entry);
    v.values_ = v.block_ + 4 + 4 * size_t(cellCount_);
    v.valuesSize_ = RowBufferRowView::Be32(entry + 4) - 4 - 4 * uint32_t(cellCount_);
    v.count_ = cellCount_;
    return v;
  }

  // The first column, in order, whose size exceeds 6144 (for codes 1 and
  // 10 not counting the terminator), or -1.  Loaders that check sizes
  // refuse a buffer with rows and such a column (kRowBufferColumnTooLarge).
  int OversizeColumn() const;

 private:
  struct Layout {
    size_t rows = 0, columns = 0, dataSize = 0, constSize = 0;
    size_t tableAt = 0, dataAt = 0;  // offsets in the content
  };
  enum class RowCheck { kSound, kRefused, kNotThere };
  static bool ReadLayout(std::string_view header, uint64_t contentSize, Layout* out);
  int CheckColumns(std::string_view records, std::string_view constants);
  int CheckRows(std::string_view table, std::string_view data, const RowCheckProgress& from);
  int CheckRowRange(std::string_view table, std::string_view data, size_t first, size_t last,
                    uint64_t sum, uint64_t* total) const;
  RowCheck CheckRow(std::string_view table, size_t there, size_t dataSize,
                    std::string_view data, size_t row, uint64_t* sum) const;
  bool CheckCells(std::string_view block) const;

  std::string_view tableName_;
  std::vector<RowBufferColumn> columns_;
  std::vector<uint64_t> cellRefused_;  // bits a cell's length may not have
  std::string_view rowTable_;       // R entries
  std::string_view data_;
  int cellCount_ = 0;
  int rowCount_ = 0;
};

// ---- values ----
//
// A cell or constant of a given code read as a value.  Texts end at their
// terminator or at the end of the cell.  `dataCharset` and `hostCodePage`
// choose the text encoding as the format describes.

int32_t CellInt32(std::string_view cell);   // 4 bytes, empty 0
int64_t CellInt64(std::string_view cell);   // 8 bytes, empty 0
double CellDecimal(std::string_view cell);  // leading number of the text
std::u16string CellText(std::string_view cell, int dataCharset, int hostCodePage);
// The bytes of a text before its terminator (protected values, names):
// for dataCharset 1200 after the byte order mark, up to a zero unit.
std::string_view CellTextBytes(std::string_view cell, int dataCharset);
// A name field (table or column) as text.
std::u16string NameText(std::string_view name, int dataCharset, int hostCodePage);

// ---- loading into a store ----

// How a buffer column enters a store: types and properties mapped back,
// numbers (int, bigint, decimal) with their size and decimals, text
// columns with the size less the terminator and no decimals.
struct StoreColumnPlan {
  std::u16string name;
  int32_t type = 0;  // store type
  int32_t prop = 0;  // store property
  int32_t size = 0;
  int32_t dec = 0;
  bool isConstant = false;   // added with its constant text
  bool loadsValues = false;  // false for constants and code 9
  bool isProtected = false;  // values to be unprotected first
};
StoreColumnPlan StoreColumnOf(const RowBufferColumn& column, int dataCharset, int hostCodePage);

// A cell (or a constant) of an unprotected column as the value a store
// takes: VT_I4, VT_I8, VT_R8, or VT_BSTR (null for an empty text).  False
// for code 9 and protected codes, whose cells are not loaded as they are.
bool CellVariant(const RowBufferColumn& column, std::string_view cell, int dataCharset,
                 int hostCodePage, Variant* out);

}  // namespace tzds

#endif  // TZDS_EXCHANGE_BINARY_ROWS_READER_H_
