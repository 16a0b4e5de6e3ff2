#include "exchange/binary_rows_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "exchange/work_split.h"
#include "platform/code_page.h"
#include "platform/number_text.h"

namespace tzds {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr size_t kKindBytes = 4;
constexpr size_t kOffsetBytes = 4;

// Header offsets.
constexpr size_t kDataSizeAt = 56;
constexpr size_t kCapacityAt = 64;
constexpr size_t kRowCountAt = 68;
constexpr size_t kColumnCountAt = 72;
constexpr size_t kConstSizeAt = 76;

// Column record offsets.
constexpr size_t kConstLengthAt = 44;
constexpr size_t kCodeAt = 48;
constexpr size_t kPropAt = 52;
constexpr size_t kSizeAt = 56;
constexpr size_t kDecAt = 60;

// Sizes above this (for texts without the terminator) are too large for a
// loader that checks sizes.
constexpr int32_t kMaxLoadedSize = 6144;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// The big-endian 32-bit integer at s[at, at + 4); the caller checked the
// bytes are there.
int32_t Int32At(std::string_view s, size_t at) {
  const uint32_t v = uint32_t{Byte(s[at])} << 24 | uint32_t{Byte(s[at + 1])} << 16 |
                     uint32_t{Byte(s[at + 2])} << 8 | uint32_t{Byte(s[at + 3])};
  return static_cast<int32_t>(v);
}

// A name field: the bytes before its first zero, at most 39 of them.
std::string_view NameField(std::string_view field) {
  field = field.substr(0, kRowBufferMaxNameBytes);
  const size_t zero = field.find('\0');
  return zero == std::string_view::npos ? field : field.substr(0, zero);
}

// The length field of a frame: spaces, then digits up to another byte.
uint64_t LengthField(std::string_view s, size_t at, size_t width) {
  size_t i = at;
  const size_t end = at + width;
  while (i < end && s[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool IsLetter(char c) {
  return c == kBlockWhole || c == kBlockFirst || c == kBlockFurther || c == kBlockEnd ||
         c == kBlockOther;
}

// The bits a cell's length, taken as the 64-bit difference of its bounds,
// may not have: the upper half (bounds that go backwards) and, for the
// integer codes, every bit but the one of their length (4 or 8), so that
// only 0 and that length pass.
uint64_t RefusedLengthBits(int32_t code) {
  switch (code) {
    case kBufferInt: return ~uint64_t{4};
    case kBufferBigint: return ~uint64_t{8};
    default: return ~uint64_t{0xFFFFFFFF};
  }
}

}  // namespace

int ReadRowBufferFrame(std::string_view bytes, RowBufferFrame* frame) {
  if (bytes.size() < kRowBufferFrameSize || Byte(bytes[0]) != kMarker ||
      !IsLetter(bytes[1]) || Byte(bytes[12]) != kMarker)
    return kRowBufferUnreadable;
  const uint64_t n = LengthField(bytes, 2, 10);
  if (n > bytes.size() - kRowBufferFrameSize) return kRowBufferUnreadable;
  frame->letter = bytes[1];
  frame->content = bytes.substr(kRowBufferFrameSize, n);
  frame->end = kRowBufferFrameSize + n;
  return 0;
}

// The header's sizes and where the parts of a content lie.  False when
// a size is negative, the rows exceed the table, or the parts do not add
// up to `contentSize`.  Only the header's 80 bytes are read.
bool RowBufferReader::ReadLayout(std::string_view header, uint64_t contentSize, Layout* out) {
  if (header.size() < kRowBufferHeaderSize) return false;
  const int32_t dataSize = Int32At(header, kDataSizeAt);
  const int32_t capacity = Int32At(header, kCapacityAt);
  const int32_t rows = Int32At(header, kRowCountAt);
  const int32_t cols = Int32At(header, kColumnCountAt);
  const int32_t constSize = Int32At(header, kConstSizeAt);
  if (dataSize < 0 || capacity < 0 || rows < 0 || cols < 0 || constSize < 0 ||
      rows > capacity)
    return false;
  // Every term is below 2^38, so the sum cannot wrap.
  const uint64_t expected = kRowBufferHeaderSize + kRowBufferColumnSize * uint64_t(cols) +
                            kRowBufferRowEntrySize * uint64_t(capacity) +
                            uint64_t(dataSize) + uint64_t(constSize);
  if (expected != contentSize) return false;
  out->rows = size_t(rows);
  out->columns = size_t(cols);
  out->dataSize = size_t(dataSize);
  out->constSize = size_t(constSize);
  out->tableAt = kRowBufferHeaderSize + kRowBufferColumnSize * size_t(cols);
  out->dataAt = out->tableAt + kRowBufferRowEntrySize * size_t(capacity);
  return true;
}

int RowBufferReader::Open(std::string_view content) { return Open(content, RowCheckProgress()); }

int RowBufferReader::Open(std::string_view content, const RowCheckProgress& checked) {
  tableName_ = {};
  columns_.clear();
  cellRefused_.clear();
  rowTable_ = data_ = {};
  cellCount_ = rowCount_ = 0;

  Layout layout;
  if (!ReadLayout(content, content.size(), &layout)) return kRowBufferUnreadable;
  const std::string_view records =
      content.substr(kRowBufferHeaderSize, kRowBufferColumnSize * layout.columns);
  const std::string_view table =
      content.substr(layout.tableAt, kRowBufferRowEntrySize * layout.rows);
  const std::string_view data = content.substr(layout.dataAt, layout.dataSize);
  const std::string_view constants =
      content.substr(layout.dataAt + layout.dataSize, layout.constSize);

  // Rows found sound while the content arrived are not read again.
  RowCheckProgress from;
  if (checked.contentSize == content.size() && checked.rows <= layout.rows) from = checked;
  int rc = CheckColumns(records, constants);
  if (rc == 0) rc = CheckRows(table, data, from);
  if (rc != 0) {
    columns_.clear();
    cellRefused_.clear();
    cellCount_ = 0;
    return rc;
  }
  tableName_ = NameField(content.substr(0, kRowBufferNameSize));
  rowTable_ = table;
  data_ = data;
  rowCount_ = int(layout.rows);
  return 0;
}

void RowBufferReader::CheckArrivedRows(std::string_view arrived, uint64_t contentSize,
                                       RowCheckProgress* progress) {
  tableName_ = {};
  columns_.clear();
  rowTable_ = data_ = {};
  rowCount_ = 0;
  cellCount_ = 0;
  cellRefused_.clear();
  if (progress->contentSize != contentSize) *progress = RowCheckProgress{contentSize, 0, 0, 0};
  Layout layout;
  if (arrived.size() > contentSize || !ReadLayout(arrived, contentSize, &layout)) return;
  progress->tableRows = layout.rows;
  if (progress->rows >= layout.rows || arrived.size() < layout.tableAt) return;
  // The cells of the rows, as CheckColumns reads them (only for the
  // check, forgotten at the end); a record it would refuse stops here
  // (Open refuses it).
  struct Forget {
    RowBufferReader* r;
    ~Forget() {
      r->cellCount_ = 0;
      r->cellRefused_.clear();
    }
  } forget{this};
  for (size_t i = 0; i < layout.columns; ++i) {
    const std::string_view r =
        arrived.substr(kRowBufferHeaderSize + i * kRowBufferColumnSize, kRowBufferColumnSize);
    const int32_t code = Int32At(r, kCodeAt);
    if (Int32At(r, kPropAt) == kBufferPropConstant) continue;
    if (!IsAcceptedTypeCode(code)) return;
    cellRefused_.push_back(RefusedLengthBits(code));
    ++cellCount_;
  }
  const std::string_view table =
      arrived.substr(layout.tableAt, kRowBufferRowEntrySize * layout.rows);
  const std::string_view data = arrived.substr(std::min(arrived.size(), layout.dataAt));
  // Rows whose entry and bytes are all there, while they pass.
  const size_t entries = std::min(layout.rows, table.size() / kRowBufferRowEntrySize);
  size_t row = progress->rows;
  uint64_t sum = progress->lengths;
  for (; row < entries; ++row) {
    if (CheckRow(table, data.size(), layout.dataSize, data, row, &sum) != RowCheck::kSound) break;
  }
  progress->rows = row;
  progress->lengths = sum;
}

int RowBufferReader::CheckColumns(std::string_view records, std::string_view constants) {
  const size_t count = records.size() / kRowBufferColumnSize;
  columns_.reserve(count);
  cellRefused_.reserve(count);
  uint64_t constUsed = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view r = records.substr(i * kRowBufferColumnSize, kRowBufferColumnSize);
    RowBufferColumn c;
    c.name = NameField(r);
    c.code = Int32At(r, kCodeAt);
    c.prop = Int32At(r, kPropAt);
    c.size = Int32At(r, kSizeAt);
    c.dec = Int32At(r, kDecAt);
    if (c.name.empty() || !IsAcceptedTypeCode(c.code) || c.size <= 0)
      return kRowBufferUnreadable;
    if (c.IsConstant()) {
      const int32_t length = Int32At(r, kConstLengthAt);
      if (length < 0 || uint64_t(length) > constants.size() - constUsed)
        return kRowBufferUnreadable;
      c.constant = constants.substr(constUsed, length);
      constUsed += length;
    } else {
      c.cell = cellCount_++;
      cellRefused_.push_back(RefusedLengthBits(c.code));
    }
    columns_.push_back(c);
  }
  return 0;
}

// Row `row` of the row table: within the data area (`dataSize` bytes,
// of which `data` holds the first `there`) and at least its block long,
// its length adding up with *sum to no more than the data area (checked
// as they add up, so a table of rows that share bytes stops within the
// data area's worth of work), and its cells in order.  kSound adds its
// length to *sum; kNotThere: its bytes reach past the first `there`.
// Both run for every row: kept inline in the loops that call them.
__attribute__((always_inline)) inline RowBufferReader::RowCheck RowBufferReader::CheckRow(
    std::string_view table, size_t there, size_t dataSize, std::string_view data, size_t row,
    uint64_t* sum) const {
  const uint64_t blockBytes = kKindBytes + kOffsetBytes * uint64_t(cellCount_);
  const size_t at = row * kRowBufferRowEntrySize;
  const int32_t offset = Int32At(table, at);
  const int32_t length = Int32At(table, at + 4);
  if (offset < 0 || length < 0 || uint64_t(length) < blockBytes ||
      uint64_t(offset) + uint64_t(length) > dataSize)
    return RowCheck::kRefused;
  if (*sum + uint64_t(length) > dataSize) return RowCheck::kRefused;
  if (uint64_t(offset) + uint64_t(length) > there) return RowCheck::kNotThere;
  if (!CheckCells(data.substr(offset, length))) return RowCheck::kRefused;
  *sum += uint64_t(length);
  return RowCheck::kSound;
}

// Rows [first, last) of the row table, their lengths added to `sum`
// (*total receives it).
int RowBufferReader::CheckRowRange(std::string_view table, std::string_view data, size_t first,
                                   size_t last, uint64_t sum, uint64_t* total) const {
  for (size_t row = first; row < last; ++row)
    if (CheckRow(table, data.size(), data.size(), data, row, &sum) != RowCheck::kSound)
      return kRowBufferUnreadable;
  *total = sum;
  return 0;
}

// The rows after those found sound already (`from`).  Many rows are
// checked in two halves, the first on a helper thread; the halves' sums
// together must fit the data area too.
int RowBufferReader::CheckRows(std::string_view table, std::string_view data,
                               const RowCheckProgress& from) {
  const size_t rows = table.size() / kRowBufferRowEntrySize;
  const size_t first = from.rows;
  uint64_t total = 0;
  if (rows - first < size_t(kTwoThreadRows) || !SeveralProcessors())
    return CheckRowRange(table, data, first, rows, from.lengths, &total);
  const size_t half = first + (rows - first) / 2;
  uint64_t helperTotal = 0;
  int helperRc = 0;
  auto checkFirstHalf = [&] {
    helperRc = CheckRowRange(table, data, first, half, from.lengths, &helperTotal);
  };
  std::thread helper;
  try {
    helper = std::thread(checkFirstHalf);
  } catch (const std::system_error&) {
    checkFirstHalf();
  } catch (const std::bad_alloc&) {
    checkFirstHalf();
  }
  const int rc = CheckRowRange(table, data, half, rows, 0, &total);
  if (helper.joinable()) helper.join();
  if (rc != 0 || helperRc != 0 || total + helperTotal > data.size()) return kRowBufferUnreadable;
  return 0;
}

// The offsets of a row's block must go forward within its values, and
// integers must have their length.  Offsets are taken unsigned: a
// negative one is above every size a content can have, so it fails the
// order before the end of the values.  Each length is the 64-bit
// difference of two bounds, refused by the bits it may not have, in one
// loop without branches.
__attribute__((always_inline)) inline bool RowBufferReader::CheckCells(
    std::string_view block) const {
  const char* p = block.data() + kKindBytes;
  const uint64_t* refused = cellRefused_.data();
  const uint64_t end = block.size() - kKindBytes - kOffsetBytes * size_t(cellCount_);
  if (cellCount_ == 0) return true;
  auto offsetAt = [p](int i) {
    uint32_t v;
    std::memcpy(&v, p + kOffsetBytes * size_t(i), 4);
    return uint64_t{__builtin_bswap32(v)};
  };
  uint64_t bad = 0;
  uint64_t begin = offsetAt(0);
  const int last = cellCount_ - 1;
  for (int i = 0; i < last; ++i) {
    const uint64_t next = offsetAt(i + 1);
    bad |= (next - begin) & refused[i];
    begin = next;
  }
  bad |= (end - begin) & refused[last];
  return bad == 0;
}

void RowBufferReader::ReadRow(int row, RowBufferRow* out) const {
  const RowBufferRowView view = RowView(row);
  out->kind = view.kind();
  out->cells.resize(cellCount_);
  for (int i = 0; i < cellCount_; ++i) out->cells[i] = view.cell(i);
}

int RowBufferReader::OversizeColumn() const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    const RowBufferColumn& c = columns_[i];
    const bool terminated = c.code == kBufferString || c.code == kBufferUrlText;
    if ((terminated ? c.size - 1 : c.size) > kMaxLoadedSize) return static_cast<int>(i);
  }
  return -1;
}

// ---- values ----

int32_t CellInt32(std::string_view cell) {
  return cell.size() >= 4 ? Int32At(cell, 0) : 0;
}

int64_t CellInt64(std::string_view cell) {
  if (cell.size() < 8) return 0;
  const uint64_t high = static_cast<uint32_t>(Int32At(cell, 0));
  const uint64_t low = static_cast<uint32_t>(Int32At(cell, 4));
  return static_cast<int64_t>(high << 32 | low);
}

namespace {

// How many of the eight bytes of `w` (the first in its lowest byte) are
// ASCII digits before the first that is not.  Bytes after that one may
// be flagged wrongly by the carries; only the first matters.
size_t LeadingDigits(uint64_t w) {
  const uint64_t a = w ^ 0x3030303030303030ull;  // a digit's byte is its value
  const uint64_t other =
      (a & 0xF0F0F0F0F0F0F0F0ull) | ((a + 0x0606060606060606ull) & 0x1010101010101010ull);
  return other == 0 ? 8 : size_t(__builtin_ctzll(other)) / 8;
}

// The value of the first k (1 to 8) bytes of `w`, all ASCII digits, the
// first the most significant.
uint64_t DigitsValue(uint64_t w, size_t k) {
  uint64_t x = (w ^ 0x3030303030303030ull) << (8 * (8 - k));  // leading zero digits
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
}

}  // namespace

// A text that is nothing but [-]digits[.digits] with 1 to 15 digits is
// its digits as an integer divided by a power of ten: both are exact
// doubles, so the division's one rounding gives the correctly rounded
// value, the one LeadingDouble gives.  Every other text goes there.
double CellDecimal(std::string_view cell) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = cell.data();
  // The usual terminator ends the text; a zero byte before it is no digit
  // and sends the text to the general reader, which ends it there.
  const size_t end = !cell.empty() && cell.back() == '\0' ? cell.size() - 1 : cell.size();
  const bool negative = end > 0 && p[0] == '-';
  size_t i = negative ? 1 : 0;
  // 15 digits and a point at most, so the integer cannot overflow.
  if (end - i > 16) return LeadingDouble(CellTextBytes(cell, CP_UTF8));
  uint64_t digits = 0;
  const size_t first = i;
  // The usual integer part, up to eight digits, in one step where eight
  // bytes of the cell are there to read.
  if (cell.size() - i >= 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const size_t k = LeadingDigits(w);
    if (k > 0) digits = DigitsValue(w, k);
    i += k;
  }
  while (i < end && Byte(p[i]) - unsigned{'0'} < 10) digits = digits * 10 + (p[i++] - '0');
  size_t count = i - first, fraction = 0;
  if (i < end) {
    if (p[i] != '.') return LeadingDouble(CellTextBytes(cell, CP_UTF8));
    const size_t point = ++i;
    while (i < end && Byte(p[i]) - unsigned{'0'} < 10) digits = digits * 10 + (p[i++] - '0');
    if (i < end) return LeadingDouble(CellTextBytes(cell, CP_UTF8));
    fraction = i - point;
    count += fraction;
  }
  if (count == 0 || count > 15) return LeadingDouble(CellTextBytes(cell, CP_UTF8));
  double v = static_cast<double>(digits);
  if (fraction > 0) v /= kPow10[fraction];
  return negative ? -v : v;
}

std::string_view CellTextBytes(std::string_view cell, int dataCharset) {
  if (dataCharset != CP_UTF16LE) {
    const size_t zero = cell.find('\0');
    return zero == std::string_view::npos ? cell : cell.substr(0, zero);
  }
  if (cell.size() >= 2 && Byte(cell[0]) == 0xFF && Byte(cell[1]) == 0xFE)
    cell.remove_prefix(2);
  size_t i = 0;
  while (i + 1 < cell.size() && (cell[i] != '\0' || cell[i + 1] != '\0')) i += 2;
  return cell.substr(0, i);
}

std::u16string CellText(std::string_view cell, int dataCharset, int hostCodePage) {
  const std::string_view bytes = CellTextBytes(cell, dataCharset);
  if (dataCharset == CP_UTF16LE || dataCharset == CP_UTF8)
    return CodePageToUtf16(dataCharset, bytes);
  return CodePageToUtf16(hostCodePage, bytes);
}

std::u16string NameText(std::string_view name, int dataCharset, int hostCodePage) {
  const bool unicode = dataCharset == CP_UTF16LE || dataCharset == CP_UTF8;
  return CodePageToUtf16(unicode ? CP_UTF8 : hostCodePage, name);
}

// ---- loading into a store ----

StoreColumnPlan StoreColumnOf(const RowBufferColumn& c, int dataCharset, int hostCodePage) {
  StoreColumnPlan s;
  s.name = NameText(c.name, dataCharset, hostCodePage);
  s.type = StoreTypeOfCode(c.code);
  s.prop = StorePropOfCode(c.prop);
  s.isConstant = c.IsConstant();
  s.isProtected = c.IsProtected();
  s.loadsValues = !s.isConstant && c.code != kBufferUrl;
  const bool number = s.type == 2 || s.type == 9 || s.type == 3;
  s.size = number ? c.size : c.size - 1;
  s.dec = number ? c.dec : 0;
  return s;
}

bool CellVariant(const RowBufferColumn& c, std::string_view cell, int dataCharset,
                 int hostCodePage, Variant* out) {
  if (c.IsProtected() || c.code == kBufferUrl) return false;
  switch (c.code) {
    case kBufferInt:
      *out = Variant::I4(CellInt32(cell));
      return true;
    case kBufferBigint:
      *out = Variant::I8(CellInt64(cell));
      return true;
    case kBufferDecimal:
      *out = Variant::R8(CellDecimal(cell));
      return true;
    default: {
      std::u16string text = CellText(cell, dataCharset, hostCodePage);
      *out = Variant::Str(text.empty() ? Text() : Text(std::move(text)));
      return true;
    }
  }
}

}  // namespace tzds
