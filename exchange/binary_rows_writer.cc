/*
 * Builds a binary row buffer in memory from a read-only table source. Writer::Run first plans the
 * columns, which yields the column records, the constant values and the list of cells a row holds,
 * then appends the chosen rows, and last joins the parts into one buffer. Rows collect in data_,
 * with a start and length for each in table_, because the header states sizes and counts that are
 * known only at the end. A non-zero code from any step ends the run, and WriteRowBuffer then
 * empties the output.
 */
#include "exchange/binary_rows_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/value_text.h"
#include "platform/code_page.h"
#include "platform/number_text.h"

namespace tzds {

namespace {

// Upper limit of the precision ProtectedDecimalText hands to snprintf; a column's dec beyond it is
// cut to 60.
constexpr size_t kMaxDecimals = 60;

// What a cell of a row holds.
enum class Role { kValue, kUrlType, kUrlSize, kUrlContent };

// One column description as Run writes it, in an order other than that of the fields: name, a zero
// word, constLength, code, prop, size, dec. A url column takes three of these. constLength stays 0
// except for constant columns.
struct Record {
  std::string name;  // bytes, at most 39
  int32_t code = 0;
  int32_t prop = 0;
  int32_t size = 0;
  int32_t dec = 0;
  int32_t constLength = 0;
};

// One value position in a row. The same list serves every row, so the number and order of values
// is identical in all of them. Constant columns have a Record but no Cell.
struct Cell {
  int column = 0;
  Role role = Role::kValue;
  int32_t code = 0;  // unprotected code
  bool isProtected = false;
};

// Shifts put the most significant byte first whatever the byte order of the machine: 258 becomes
// 00 00 01 02.
void PutInt32(int32_t v, std::string* out) {
  const uint32_t u = static_cast<uint32_t>(v);
  const char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  out->append(b, 4);
}

// High half first, so the eight bytes as a whole are also most significant byte first.
void PutInt64(int64_t v, std::string* out) {
  const uint64_t u = static_cast<uint64_t>(v);
  PutInt32(static_cast<int32_t>(u >> 32), out);
  PutInt32(static_cast<int32_t>(u), out);
}

// Overwrites four bytes that exist already. `at` points into a string that grows, so take it after
// the last append and don't keep it.
void SetInt32(int32_t v, char* at) {
  const uint32_t u = static_cast<uint32_t>(v);
  at[0] = char(u >> 24);
  at[1] = char(u >> 16);
  at[2] = char(u >> 8);
  at[3] = char(u);
}

bool Unicode(int dataCharset) { return dataCharset == CP_UTF16LE || dataCharset == CP_UTF8; }

// A name in the buffer's name encoding, cut to 39 bytes at a character
// boundary.
std::string NameBytes(std::u16string_view name, const RowBufferOptions& o) {
  // Names have no UTF-16 form in the buffer: with UTF-16LE data they are still written as UTF-8.
  const int cp = Unicode(o.dataCharset) ? CP_UTF8 : o.hostCodePage;
  std::string bytes = Utf16ToCodePage(cp, name);
  if (bytes.size() <= kRowBufferMaxNameBytes) return bytes;
  // The longest prefix of whole characters that fits.
  size_t low = 0, high = std::min(name.size(), kRowBufferMaxNameBytes);
  std::string best;
  while (low < high) {
    // Binary search on the number of UTF-16 units. Rounding up matters: with low 12 and high 13,
    // rounding down would try 12 for ever. Twenty characters of three bytes each try 10, 15, 12,
    // 13 and 14 units and keep 13, which is 39 bytes.
    size_t mid = (low + high + 1) / 2;
    size_t cut = mid;
    // A cut just before a low surrogate would split a pair, so it moves back one unit and leaves
    // the whole pair out.
    if (cut < name.size() && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
    std::string b = Utf16ToCodePage(cp, name.substr(0, cut));
    if (b.size() <= kRowBufferMaxNameBytes) {
      low = mid;
      best = std::move(b);
    } else {
      high = mid - 1;
    }
  }
  return best;
}

// A text value with its terminator by the data character set; an empty
// text takes no bytes.
void PutText(std::u16string_view text, const RowBufferOptions& o, std::string* out) {
  if (text.empty()) return;
  if (o.dataCharset == CP_UTF16LE) {
    // Each value carries its own byte order mark and a two-byte terminator: "A" becomes FF FE 41
    // 00 00 00.
    out->append("\xFF\xFE", 2);
    for (char16_t c : text) {
      out->push_back(char(c & 0xFF));
      out->push_back(char(c >> 8));
    }
    out->append(2, '\0');
    return;
  }
  AppendUtf16AsCodePage(o.dataCharset == CP_UTF8 ? CP_UTF8 : o.hostCodePage, text, out);
  out->push_back('\0');
}

// Widens byte by byte without a code page, so it is right for ASCII only.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The fixed-point text a protected decimal is made from.
std::u16string ProtectedDecimalText(double value, int32_t dec) {
  const int precision = static_cast<int>(std::clamp<int32_t>(dec, 0, kMaxDecimals));
  char small[64];
  // snprintf returns the length the full text needs, even when it was cut. The width of 15 pads on
  // the left: 1.5 with two decimals is eleven spaces and "1.50".
  int n = std::snprintf(small, sizeof small, "%15.*f", precision, value);
  std::string text;
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, n);
  } else {
    // Large values or many decimals need a second pass; the extra character holds the terminator
    // snprintf writes and is dropped again below.
    text.resize(n + 1);
    std::snprintf(&text[0], text.size(), "%15.*f", precision, value);
    text.resize(n);
  }
  std::replace(text.begin(), text.end(), ',', '.');  // whatever the locale says
  return Widen(text);
}

const uint8_t* Bytes(const RowRecord* r) { return reinterpret_cast<const uint8_t*>(r); }

// Copies with memcpy, so the column's offset need not be aligned for T.
template <typename T>
T Load(const RowRecord* r, const ColumnInfo& c) {
  T v;
  std::memcpy(&v, Bytes(r) + c.offset, sizeof v);
  return v;
}

// The view points into the row image and lives no longer than it. A slot of 8 bytes holds at most
// 4 units; when all 4 are used there is no terminator and the slot's end stops the scan. A
// negative byteLength counts as an empty slot.
std::u16string_view SlotText(const RowRecord* r, const ColumnInfo& c) {
  const char16_t* p = reinterpret_cast<const char16_t*>(Bytes(r) + c.offset);
  const size_t cap = static_cast<size_t>(std::max(c.byteLength, 0)) / 2;
  size_t n = 0;
  while (n < cap && p[n]) ++n;
  return {p, n};
}

// Serves a single Run: the collecting members are never reset, so a second Run would append to the
// first one's columns and rows. It holds references to the source and the options, which must
// outlive it.
class Writer {
 public:
  Writer(const RowBufferSource& source, const RowBufferOptions& options)
      : src_(source), o_(options) {}

  int Run(RowSelection selection, std::string* out, int32_t* rows);

 private:
  int PlanColumns();
  int WriteRows(RowSelection selection);
  int WriteChanges();
  // Writes the rows of `list` whose status is `status` and that pass `pick`.
  template <typename Pick>
  int WriteList(SourceList list, int status, int32_t kind, bool loaded, bool embed, Pick pick);
  int WriteRow(const SourceRow& row, const RowRecord* values, int32_t kind, bool embed);
  int PutValue(const Cell& cell, const SourceRow& row, const RowRecord* values, bool embed,
               UrlContent* url);
  int PutProtected(const ClearValue& value);
  bool HasUrlChange(const SourceRow& row) const;

  const RowBufferSource& src_;
  const RowBufferOptions& o_;
  std::vector<Record> records_;
  std::vector<Cell> cells_;
  // Values of the constant columns, one after another in column order; each record's constLength
  // tells where one ends.
  std::string constants_;
  // Two integers per row: where it starts in data_ and how long it is.
  std::string table_;
  std::string data_;
  std::string stored_;  // protector output
  // Set by PlanColumns when it plans a url column, read by WriteChanges; planning must therefore
  // come first.
  bool urlMode_ = false;
  int32_t rows_ = 0;
};

int Writer::Run(RowSelection selection, std::string* out, int32_t* rows) {
  int rc = PlanColumns();
  if (rc == 0) rc = WriteRows(selection);
  if (rc != 0) return rc;

  // Summed in 64 bits so that it can't wrap before the check. Every section is part of the sum, so
  // passing the limit also bounds the section sizes cast to 32 bits below. The frame's own bytes
  // are not counted.
  const uint64_t length = kRowBufferHeaderSize + kRowBufferColumnSize * records_.size() +
                          table_.size() + data_.size() + constants_.size();
  if (length > kRowBufferMaxContent) return kRowBufferRowRefused;
  out->clear();
  out->reserve((o_.framed ? kRowBufferFrameSize : 0) + length);
  if (o_.framed) *out += RowBufferFrameBytes(o_.letter, length);

  std::string name = NameBytes(o_.tableName, o_);
  name.resize(kRowBufferNameSize, '\0');
  *out += name;
  out->append(16, '\0');
  PutInt32(static_cast<int32_t>(data_.size()), out);
  PutInt32(static_cast<int32_t>(data_.size()), out);
  PutInt32(rows_, out);
  PutInt32(rows_, out);
  PutInt32(static_cast<int32_t>(records_.size()), out);
  PutInt32(static_cast<int32_t>(constants_.size()), out);
  for (const Record& r : records_) {
    std::string field = r.name;
    field.resize(kRowBufferNameSize, '\0');
    *out += field;
    PutInt32(0, out);
    PutInt32(r.constLength, out);
    PutInt32(r.code, out);
    PutInt32(r.prop, out);
    PutInt32(r.size, out);
    PutInt32(r.dec, out);
  }
  *out += table_;
  *out += data_;
  *out += constants_;
  *rows = rows_;
  return 0;
}

// Keeps records_ and cells_ in step: leaving out the constant columns, the nth record describes
// the nth cell of a row. Whoever adds a record for a stored column must add its cell at the same
// place.
int Writer::PlanColumns() {
  const int count = src_.ColumnCount();
  // Announced text size: a column of 10 is given as 11 to count the terminator, or as 10 with
  // dataHeaderSizes, and never as less than 1.
  auto textSize = [this](int32_t size) {
    return std::max<int32_t>(o_.dataHeaderSizes ? size : size + 1, 1);
  };
  for (int i = 0; i < count; ++i) {
    const ColumnInfo& c = src_.Column(i);
    if (c.prop == kPropRef) continue;
    // Url columns are never protected, constant ones included; the protector isn't even asked
    // about them.
    const bool covered = o_.protector != nullptr && c.type != kTypeUrl && o_.protector->Covers(c);
    Record r;
    r.prop = BufferPropCode(c.prop);
    if (c.IsConstant()) {
      r.name = NameBytes(c.id.view(), o_);
      r.code = kBufferString | (covered ? kBufferProtected : 0);
      r.size = textSize(c.size);
      const size_t before = constants_.size();
      if (covered) {
        ClearValue v;
        v.code = kBufferString;
        v.text = src_.ConstantText(i);
        int rc = PutProtected(v);
        if (rc != 0) return rc;
        constants_ += stored_;
      } else {
        PutText(src_.ConstantText(i), o_, &constants_);
      }
      // Checked per constant, so that the length cast to 32 bits on the next line is in range.
      if (constants_.size() > kRowBufferMaxContent) return kRowBufferRowRefused;
      r.constLength = static_cast<int32_t>(constants_.size() - before);
      records_.push_back(std::move(r));
      continue;
    }
    const int32_t code = BufferTypeCode(c.type);
    // A type without a buffer code, or a column without storage in the row image, gets neither
    // record nor cell.
    if (code == 0 || !c.HasStorage()) continue;
    // One url column becomes three in the buffer: "doc" yields "doc_type", "doc_size" and "doc".
    // All three cells refer to the same source column.
    if (code == kBufferUrl) {
      urlMode_ = true;
      Record type, size;
      type.name = NameBytes(c.id.str() + u"_type", o_);
      type.code = kBufferString;
      type.size = kUrlTypeSize;
      size.name = NameBytes(c.id.str() + u"_size", o_);
      size.code = kBufferInt;
      size.size = kUrlSizeSize;
      records_.push_back(std::move(type));
      records_.push_back(std::move(size));
      cells_.push_back({i, Role::kUrlType, kBufferString, false});
      cells_.push_back({i, Role::kUrlSize, kBufferInt, false});
      cells_.push_back({i, Role::kUrlContent, kBufferUrl, false});
      r.name = NameBytes(c.id.view(), o_);
      r.code = kBufferUrl;
      r.size = textSize(c.size);
      records_.push_back(std::move(r));
      continue;
    }
    r.name = NameBytes(c.id.view(), o_);
    r.code = code | (covered ? kBufferProtected : 0);
    r.size = c.IsText() ? textSize(c.size) : c.size;
    r.dec = c.type == kTypeDecimal || c.type == kTypeInt || c.type == kTypeBigint ? c.dec : 0;
    records_.push_back(std::move(r));
    cells_.push_back({i, Role::kValue, code, covered});
  }
  return 0;
}

// kNone leaves rows_ at 0, so the buffer holds just columns and constants. The side list is read
// only for the change set.
int Writer::WriteRows(RowSelection selection) {
  switch (selection) {
    case RowSelection::kNone:
      return 0;
    case RowSelection::kChanges:
      return WriteChanges();
    case RowSelection::kAllRows:
      break;
  }
  for (SourceList list : {SourceList::kVisible, SourceList::kFiltered}) {
    const int n = src_.RowCount(list);
    for (int i = 0; i < n; ++i) {
      const SourceRow row = src_.Row(list, i);
      if (row.status == kStatusDeleted || row.status == kStatusSubtotal) continue;
      int rc = WriteRow(row, row.image, kRowKindCurrent, true);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// `loaded` picks the image the values come from, while `kind` is only the mark written in front of
// the row; the two are chosen separately by the caller.
template <typename Pick>
int Writer::WriteList(SourceList list, int status, int32_t kind, bool loaded, bool embed,
                      Pick pick) {
  const int n = src_.RowCount(list);
  for (int i = 0; i < n; ++i) {
    const SourceRow row = src_.Row(list, i);
    if (row.status != status || !pick(row)) continue;
    int rc = WriteRow(row, loaded ? row.loaded : row.image, kind, embed);
    if (rc != 0) return rc;
  }
  return 0;
}

// Every pass scans its list anew, so rows are ordered by pass and not by position. In url mode,
// with updated row A whose url changed and B whose url did not, the result is A as loaded, B as
// updated, A as current. Once rc is non-zero the remaining passes are skipped and the first
// failure is returned.
int Writer::WriteChanges() {
  // url mode: set by useUpdate or by a url column in the table.
  const bool urlMode = o_.useUpdate || urlMode_;
  auto all = [](const SourceRow&) { return true; };
  auto urlChanged = [this](const SourceRow& r) { return HasUrlChange(r); };
  auto urlKept = [this](const SourceRow& r) { return !HasUrlChange(r); };
  using L = SourceList;
  // Rows of the side list are written from their image; deleted rows still in the other two lists
  // are written from their loaded values.
  int rc = WriteList(L::kSide, kStatusDeleted, kRowKindLoaded, false, false, all);
  for (L list : {L::kVisible, L::kFiltered})
    if (rc == 0) rc = WriteList(list, kStatusDeleted, kRowKindLoaded, true, false, all);
  if (urlMode) {
    for (L list : {L::kVisible, L::kFiltered})
      if (rc == 0) rc = WriteList(list, kStatusUpdated, kRowKindLoaded, true, false, urlChanged);
    for (L list : {L::kVisible, L::kFiltered})
      if (rc == 0) rc = WriteList(list, kStatusUpdated, kRowKindUpdated, false, false, urlKept);
    for (L list : {L::kVisible, L::kFiltered})
      if (rc == 0) rc = WriteList(list, kStatusUpdated, kRowKindCurrent, false, true, urlChanged);
  } else {
    for (L list : {L::kVisible, L::kFiltered})
      if (rc == 0) rc = WriteList(list, kStatusUpdated, kRowKindLoaded, true, false, all);
    for (L list : {L::kVisible, L::kFiltered})
      if (rc == 0) rc = WriteList(list, kStatusUpdated, kRowKindCurrent, false, false, all);
  }
  for (L list : {L::kVisible, L::kFiltered})
    if (rc == 0) rc = WriteList(list, kStatusInserted, kRowKindCurrent, false, urlMode, all);
  return rc;
}

// A row without a separate loaded copy counts as unchanged. Names differing only in case are
// equal, so "A.GIF" against "a.gif" is no change.
bool Writer::HasUrlChange(const SourceRow& row) const {
  if (row.loaded == nullptr || row.loaded == row.image) return false;
  for (const Cell& cell : cells_) {
    if (cell.role != Role::kUrlContent) continue;
    const ColumnInfo& c = src_.Column(cell.column);
    if (CompareNameNoCase(SlotText(row.image, c), SlotText(row.loaded, c)) != 0) return true;
  }
  return false;
}

// A row is its kind, one offset per cell, then the values. Offsets count from the first value:
// with an integer and a text cell the values begin 12 bytes into the row, and the offsets are 0
// and 4. A cell that takes no bytes has the same offset as the next one. A refused row leaves its
// partial bytes in data_, which is harmless only because the run ends there.
int Writer::WriteRow(const SourceRow& row, const RowRecord* values, int32_t kind, bool embed) {
  const size_t start = data_.size();
  PutInt32(kind, &data_);
  // Room for the offsets, filled in one by one as the cells are reached.
  data_.append(4 * cells_.size(), '\0');
  const size_t valuesAt = data_.size();
  UrlContent url;
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (data_.size() - valuesAt > kRowBufferMaxContent) return kRowBufferRowRefused;
    SetInt32(static_cast<int32_t>(data_.size() - valuesAt), &data_[start + 4 + 4 * i]);
    int rc = PutValue(cells_[i], row, values, embed, &url);
    if (rc != 0) return rc;
  }
  const uint64_t length = data_.size() - start;
  if (data_.size() > kRowBufferMaxContent ||
      kRowBufferRowEntrySize * (uint64_t(rows_) + 1) > kRowBufferMaxContent)
    return kRowBufferRowRefused;
  // The start counts from the beginning of data_, and the length includes the kind and the
  // offsets.
  PutInt32(static_cast<int32_t>(start), &table_);
  PutInt32(static_cast<int32_t>(length), &table_);
  ++rows_;
  return 0;
}

// Leaves the result in stored_, which the next call overwrites; callers append it to their section
// at once.
int Writer::PutProtected(const ClearValue& value) {
  stored_.clear();
  return o_.protector->Protect(value, &stored_) ? 0 : kRowBufferRowRefused;
}

// Appends one cell.  The url cells of a column come in the order type,
// size, content; the type cell asks the embedder and keeps the answer in
// *url for the other two.
int Writer::PutValue(const Cell& cell, const SourceRow& row, const RowRecord* values,
                     bool embed, UrlContent* url) {
  const ColumnInfo& c = src_.Column(cell.column);
  switch (cell.role) {
    case Role::kUrlType: {
      // Cleared for each url column, so a second one in the row can't inherit the content of the
      // first.
      url->kind.clear();
      url->bytes.clear();
      if (embed && o_.embedder != nullptr) {
        int rc = o_.embedder->Embed(row, cell.column, SlotText(values, c), url);
        if (rc < 0) return rc;
        // An answer of 0 discards whatever the embedder put there; the type and content then take
        // no bytes and the size is 0.
        if (rc == 0) url->kind.clear(), url->bytes.clear();
      }
      if (url->bytes.size() > kRowBufferMaxContent) return kRowBufferRowRefused;
      PutText(Widen(url->kind), o_, &data_);
      return 0;
    }
    case Role::kUrlSize:
      PutInt32(static_cast<int32_t>(url->bytes.size()), &data_);
      return 0;
    case Role::kUrlContent:
      // Raw bytes without terminator; the size cell before it gives their number.
      data_ += url->bytes;
      return 0;
    case Role::kValue:
      break;
  }
  // clear.text is only a view. decimalText is declared outside the switch so that the text is
  // still there when PutProtected reads it.
  ClearValue clear;
  clear.code = cell.code;
  std::u16string decimalText;
  switch (c.type) {
    case kTypeInt:
      clear.int32 = Load<int32_t>(values, c);
      if (!cell.isProtected) PutInt32(clear.int32, &data_);
      break;
    case kTypeBigint:
      clear.int64 = Load<int64_t>(values, c);
      if (!cell.isProtected) PutInt64(clear.int64, &data_);
      break;
    case kTypeDecimal: {
      const double d = Load<double>(values, c);
      if (cell.isProtected) {
        decimalText = ProtectedDecimalText(d, c.dec);
        clear.text = decimalText;
        break;
      }
      // An unprotected decimal is single-byte text with one zero byte, even when the data
      // character set is UTF-16LE. When FormatDouble gives no characters, the cell takes no bytes.
      char buf[32];
      const size_t n = FormatDouble(d, buf);
      if (n > 0) {
        data_.append(buf, n);
        data_.push_back('\0');
      }
      break;
    }
    default:
      clear.text = SlotText(values, c);
      if (!cell.isProtected) PutText(clear.text, o_, &data_);
      break;
  }
  if (!cell.isProtected) return 0;
  int rc = PutProtected(clear);
  if (rc == 0) data_ += stored_;
  return rc;
}

}  // namespace

// The length is right-aligned in ten characters: 345 becomes seven spaces and "345". With the two
// 0xFF bytes and the letter that makes 13.
std::string RowBufferFrameBytes(char letter, uint64_t length) {
  char field[32];
  std::snprintf(field, sizeof field, "%10llu", static_cast<unsigned long long>(length));
  std::string frame;
  frame.push_back('\xFF');
  frame.push_back(letter);
  frame.append(field, std::min<size_t>(std::strlen(field), 10));
  frame.push_back('\xFF');
  return frame;
}

int WriteRowBuffer(const RowBufferSource& source, RowSelection selection,
                   const RowBufferOptions& options, std::string* out, int32_t* rows) {
  *rows = 0;
  int rc;
  try {
    Writer writer(source, options);
    rc = writer.Run(selection, out, rows);
  } catch (const std::bad_alloc&) {
    rc = kRowBufferOutOfMemory;
  }
  if (rc != 0) {
    // Swapping with an empty string releases the storage, which clear() need not do; it matters
    // most after an allocation failure.
    std::string().swap(*out);
    *rows = 0;
  }
  return rc;
}

}  // namespace tzds
