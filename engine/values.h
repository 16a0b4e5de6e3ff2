#ifndef TZDS_ENGINE_VALUES_H_
#define TZDS_ENGINE_VALUES_H_

// Columns holds a table's column list and constant list, lays the columns
// out in row images, and reads, writes and compares the values of row
// images by the column types.
//
// Readers and setters take a row image and a 0-based column index.  A bad
// index gives null / 0 from readers and kBadColumn from setters; a constant
// column reads as its constant text and refuses row setters (kConstColumn);
// a column without storage reads as nothing and refuses every write
// (kNotAccepted).  Setters return kChanged or kEqual otherwise (a setter
// compares in the column's own terms and writes only on a difference).
//
// Columns is not thread-safe: readers share one scratch buffer.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/column_info.h"
#include "platform/code_page.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tzds {

// Results of the value setters.
constexpr int kChanged = 1;
constexpr int kEqual = 0;
constexpr int kBadColumn = -2;
constexpr int kConstColumn = -5;
constexpr int kNotAccepted = -8;
// A text setter was given a NUL before more text, which a slot cannot
// keep; nothing is written.  NULs at the end are dropped.  Numbers read
// their leading number as always (a NUL ends it like any other character).
constexpr int kHoldsNul = -11;  // (-9 and -10 are store codes)

// Longest value, in code units or bytes, that the readers and the row
// reader take; longer input is cut.
constexpr size_t kMaxFieldLength = 65535;

// A code-page text argument: bytes, or null when data() is nullptr.
using CodePageBytes = std::string_view;

class Columns {
 public:
  Columns() = default;
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

  int Count() const { return static_cast<int>(cols_.size()); }
  bool Valid(int column) const { return column >= 0 && column < Count(); }
  const ColumnInfo& operator[](int column) const { return cols_[column]; }
  // Bytes of one row image; 0 until the first column is added.
  int RowSize() const { return rowSize_; }

  // Appends a column at the end of the row image (the columns before keep
  // their places) and returns its index; -1 for an unknown type, or when
  // the column count or the row image would go over its budget
  // (platform/budgets.h).  The size and decimals are normalised by the type.
  int Add(const Text& name, int32_t type, int32_t prop, int32_t size, int32_t dec);
  // Appends a constant column holding `value` (an empty value is null).
  int AddConstant(const Text& name, const Text& value);
  // Empties both lists; the row size becomes 0.
  void Clear();
  // First column whose name equals `name` ignoring ASCII case, or -1;
  // constant time on average (a name index) beyond a few columns.
  int Find(TextRef name) const;
  // True when the table has a url column that is neither constant nor ref.
  bool HasWritableUrl() const;

  // The constant text of a constant column (null when empty).
  const Text& Constant(int column) const { return constants_[cols_[column].offset]; }
  void SetConstant(int column, Text value) {
    constants_[cols_[column].offset] = std::move(value);
  }

  // Readers.
  Text ValueText(const RowRecord* row, int column) const;
  // Appends the value's text: numbers as digits, texts as stored.
  void AppendValueText(const RowRecord* row, int column, std::u16string* out) const;
  // The stored text of a text column (view into the row image).
  std::u16string_view SlotText(const RowRecord* row, int column) const;
  int32_t ValueInt32(const RowRecord* row, int column) const;
  int64_t ValueInt64(const RowRecord* row, int column) const;
  double ValueDouble(const RowRecord* row, int column) const;
  // False when nothing was read (bad index, no storage).
  bool ValueVariant(const RowRecord* row, int column, Variant* out) const;

  // Setters.
  int SetValueText(RowRecord* row, int column, TextRef text);
  int SetValueCodePageText(RowRecord* row, int column, int codePage,
                           CodePageBytes bytes);
  int SetValueInt32(RowRecord* row, int column, int32_t value);
  int SetValueInt64(RowRecord* row, int column, int64_t value);
  int SetValueDouble(RowRecord* row, int column, double value);
  int SetValueVariant(RowRecord* row, int column, const Variant& value);

  // The row reader's setter: stores what SetValueCodePageText stores for
  // the non-null `bytes`, into a new, all-zero row image whose slot for
  // `column` (a column that may be written) was not written yet.
  // `asciiPage` is IsAsciiCompatible(codePage).
  // Answers kHoldsNul for a text with a NUL before more text (the slot is
  // left all zero), else 0.  Allocates nothing for UTF-8, UTF-16 and the
  // table pages.
  int FillCodePageField(RowRecord* fresh, int column, int codePage, bool asciiPage,
                        CodePageBytes bytes);

  // Compares one stored column of two rows by its type: negative, 0 or
  // positive.  Constant columns and columns without storage compare equal.
  int CompareValues(const RowRecord* a, const RowRecord* b, int column) const;
  // True when every stored, non-constant column is equal in both rows.
  bool RowsEqual(const RowRecord* a, const RowRecord* b) const;

 private:
  bool WithinBudgets(int64_t rowBytes) const;
  static std::u16string NameKey(TextRef name);
  void IndexName(int column);
  // Up to this many columns Find scans; beyond, it asks the name index.
  static constexpr int kScanLimit = 32;
  // Checks the index and the column kind for a row setter; 0 when a value
  // may be written, else the refusal code.
  int CheckWritable(int column) const;
  int StoreText(RowRecord* row, const ColumnInfo& c, std::u16string_view text);
  int StoreAsciiText(RowRecord* row, const ColumnInfo& c, std::string_view ascii);

  std::vector<ColumnInfo> cols_;
  std::vector<Text> constants_;
  int rowSize_ = 0;
  std::u16string scratch_;  // code-page conversions
  CodePageDecoder fillDecoder_{CP_UTF8};  // the row reader's last page
  std::unordered_map<std::u16string, int> firstByName_;  // the first column of each name
};

}  // namespace tzds

#endif  // TZDS_ENGINE_VALUES_H_
