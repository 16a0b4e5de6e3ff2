#include "exchange/binary_rows_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/number_text.h"

namespace tzds {
namespace {

std::string Be(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Field(std::string s, size_t n = 40) {
  s.resize(n, '\0');
  return s;
}

std::string Record(const std::string& name, uint32_t constLength, uint32_t code, uint32_t prop,
                   uint32_t size, uint32_t dec = 0) {
  return Field(name) + Be(0) + Be(constLength) + Be(code) + Be(prop) + Be(size) + Be(dec);
}

// Columns ID (int, key), NAME (text) and the constant K = "k"; two rows in
// a row table for three.
constexpr size_t kRecordsAt = 80;
constexpr size_t kTableAt = 272;
constexpr size_t kDataAt = 296;

std::string Valid() {
  const std::string row1 = Be(2) + Be(0) + Be(4) + Be(1) + std::string("ab\0", 3);
  const std::string row2 = Be(4) + Be(0) + Be(4) + Be(2);
  return Field("T") + Be(0) + std::string(12, '\0') + Be(35) + Be(35) + Be(3) + Be(2) + Be(3) +
         Be(2) + Record("ID", 0, 2, 3, 10) + Record("NAME", 0, 1, 0, 11) +
         Record("K", 2, 1, 15, 2) + Be(0) + Be(19) + Be(19) + Be(16) + Be(0x7F7F7F7F) +
         Be(0x7F7F7F7F) + row1 + row2 + std::string("k\0", 2);
}

std::string With(size_t at, const std::string& bytes) {
  std::string b = Valid();
  b.replace(at, bytes.size(), bytes);
  return b;
}

TEST(BinaryRowsReader, ReadsColumnsConstantsAndRows) {
  const std::string content = Valid();
  ASSERT_EQ(content.size(), 333u);
  RowBufferReader reader;
  ASSERT_EQ(reader.Open(content), 0);
  EXPECT_EQ(reader.tableName(), "T");
  ASSERT_EQ(reader.columns().size(), 3u);
  EXPECT_EQ(reader.cellCount(), 2);
  const RowBufferColumn& id = reader.columns()[0];
  EXPECT_EQ(id.name, "ID");
  EXPECT_EQ(id.code, 2);
  EXPECT_EQ(id.prop, 3);
  EXPECT_EQ(id.size, 10);
  EXPECT_EQ(id.cell, 0);
  const RowBufferColumn& k = reader.columns()[2];
  EXPECT_TRUE(k.IsConstant());
  EXPECT_EQ(k.cell, -1);
  EXPECT_EQ(k.constant, std::string("k\0", 2));

  ASSERT_EQ(reader.rowCount(), 2);
  RowBufferRow row;
  reader.ReadRow(0, &row);
  EXPECT_EQ(row.kind, 2);
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(CellInt32(row.cells[0]), 1);
  EXPECT_EQ(CellText(row.cells[1], 0, 949), u"ab");
  reader.ReadRow(1, &row);
  EXPECT_EQ(row.kind, 4);
  EXPECT_EQ(CellInt32(row.cells[0]), 2);
  EXPECT_TRUE(row.cells[1].empty());
}

TEST(BinaryRowsReader, RefusesContentThatDoesNotAddUp) {
  const std::string v = Valid();
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"shorter than a header", v.substr(0, 79)},
      {"one byte more than the formula", v + "x"},
      {"one byte less", v.substr(0, v.size() - 1)},
      {"64 C wraps in 32 bits", With(72, Be(0x04000003))},
      {"8 P wraps in 32 bits", With(64, Be(0x20000003))},
      {"a data size beyond the content", With(56, Be(0x7FFFFFFF))},
      {"negative data size", With(56, Be(0xFFFFFFFF))},
      {"negative row count", With(68, Be(0xFFFFFFFF))},
      {"more rows than the table holds", With(68, Be(4))},
      {"row past the data area", With(kTableAt, Be(30))},
      {"negative row offset", With(kTableAt, Be(0xFFFFFFFF))},
      {"negative row length", With(kTableAt + 4, Be(0xFFFFFFFF))},
      {"row shorter than its block", With(kTableAt + 12, Be(8))},
      {"rows sharing bytes", With(kTableAt + 8, Be(0) + Be(19))},
      {"value offsets going back", With(kDataAt + 4, Be(5))},
      {"value offset past the row", With(kDataAt + 8, Be(8))},
      {"an integer of 3 bytes", With(kDataAt + 8, Be(3))},
      {"an integer of 3 bytes as the last cell", With(kRecordsAt + 64 + 48, Be(2))},
      {"an integer of 7 bytes (its length and more)", With(kDataAt + 8, Be(7))},
      {"a bigint of 4 bytes", With(kRecordsAt + 48, Be(13))},
      {"negative first value offset", With(kDataAt + 4, Be(0x80000000))},
      {"negative last value offset", With(kDataAt + 8, Be(0xFFFFFFFC))},
      {"last value offset one past the row", With(kDataAt + 8, Be(8))},
      {"unknown type code 3", With(kRecordsAt + 48, Be(3))},
      {"unknown type code 240", With(kRecordsAt + 48, Be(240))},
      {"empty column name", With(kRecordsAt, std::string(1, '\0'))},
      {"size 0", With(kRecordsAt + 56, Be(0))},
      {"negative size", With(kRecordsAt + 56, Be(0x80000000))},
      {"constant past the constant area", With(kRecordsAt + 128 + 44, Be(3))},
      {"negative constant length", With(kRecordsAt + 128 + 44, Be(0xFFFFFFFF))},
  };
  for (const Case& c : cases) {
    RowBufferReader reader;
    EXPECT_EQ(reader.Open(c.content), kRowBufferUnreadable) << c.what;
    EXPECT_EQ(reader.rowCount(), 0) << c.what;
    EXPECT_TRUE(reader.columns().empty()) << c.what;
  }
}

// A table of `rows` rows of one int column; row r's block lies at
// dataOf(r) in a data area of `dataSize` bytes holding `blocks` blocks
// whose value is the block's number.
std::string IntRows(int rows, int blocks, uint32_t dataSize, uint32_t (*dataOf)(int, int)) {
  std::string table, data;
  for (int r = 0; r < rows; ++r) table += Be(dataOf(r, rows)) + Be(12);
  for (int b = 0; b < blocks; ++b) data += Be(2) + Be(0) + Be(static_cast<uint32_t>(b));
  data.resize(dataSize, '\0');
  return Field("T") + Be(0) + std::string(12, '\0') + Be(dataSize) + Be(dataSize) + Be(rows) +
         Be(rows) + Be(1) + Be(0) + Record("N", 0, 2, 0, 10) + table + data;
}

// Large tables are checked in two halves (on two threads where there are
// two processors): a fault in either half is found, and rows that share
// bytes across the halves are refused though each half alone fits.
TEST(BinaryRowsReader, ChecksBothHalvesOfALargeTable) {
  constexpr int kRows = 20000;
  auto own = [](int r, int) { return static_cast<uint32_t>(12 * r); };
  auto shared = [](int r, int rows) { return static_cast<uint32_t>(12 * (r % (rows / 2))); };
  RowBufferReader reader;
  const std::string valid = IntRows(kRows, kRows, 12 * kRows, own);
  ASSERT_EQ(reader.Open(valid), 0);
  RowBufferRow row;
  reader.ReadRow(kRows - 1, &row);
  EXPECT_EQ(CellInt32(row.cells[0]), kRows - 1);

  for (int faulty : {10, kRows / 2 - 1, kRows / 2, kRows - 1}) {
    std::string content = IntRows(kRows, kRows, 12 * kRows, own);
    const size_t dataAt = 80 + 64 + 8 * size_t(kRows);
    content.replace(dataAt + 12 * size_t(faulty) + 4, 4, Be(5));  // past its row
    EXPECT_EQ(reader.Open(content), kRowBufferUnreadable) << faulty;
  }
  const uint32_t half = 12 * (kRows / 2);
  EXPECT_EQ(reader.Open(IntRows(kRows, kRows / 2, half + 12, shared)), kRowBufferUnreadable);
  EXPECT_EQ(reader.Open(IntRows(kRows, kRows / 2, 2 * half, shared)), 0);  // adds up exactly
}

// Rows checked while a content arrives, cut anywhere, leave Open the
// answer it gives on the whole content: sound contents open, and every
// fault is still found, also in rows found sound before (rows sharing
// bytes) or beyond the cut.  A progress of another content is not used.
TEST(BinaryRowsReader, RowsCheckedAsTheyArriveLeaveOpensAnswer) {
  constexpr int kRows = 20000;
  auto own = [](int r, int) { return static_cast<uint32_t>(12 * r); };
  auto shared = [](int r, int rows) { return static_cast<uint32_t>(12 * (r % (rows / 2))); };
  const uint32_t half = 12 * (kRows / 2);
  std::string badLate = IntRows(kRows, kRows, 12 * kRows, own);
  badLate.replace(80 + 64 + 8 * size_t(kRows) + 12 * size_t(kRows - 2) + 4, 4, Be(5));
  const std::string contents[] = {
      Valid(),
      With(kDataAt + 4, Be(5)),                             // value offsets going back
      With(kDataAt + 8, Be(7)),                             // an integer of 7 bytes
      With(kRecordsAt + 128 + 44, Be(3)),                   // constant past its area
      IntRows(kRows, kRows, 12 * kRows, own),
      badLate,
      IntRows(kRows, kRows / 2, half + 12, shared),         // rows sharing bytes
      IntRows(kRows, kRows / 2, 2 * half, shared),          // adds up exactly
  };
  for (size_t i = 0; i < std::size(contents); ++i) {
    const std::string& content = contents[i];
    RowBufferReader whole;
    const int want = whole.Open(content);
    const size_t n = content.size();
    for (size_t cut : {size_t{0}, size_t{79}, size_t{80}, size_t{300}, n / 3, n / 2, n - 1, n}) {
      RowBufferReader arriving, reader;
      RowCheckProgress progress;
      arriving.CheckArrivedRows(std::string_view(content).substr(0, cut), n, &progress);
      arriving.CheckArrivedRows(std::string_view(content).substr(0, std::max(cut, n / 2)), n,
                                &progress);
      EXPECT_EQ(reader.Open(content, progress), want) << i << " cut " << cut;
      EXPECT_EQ(reader.rowCount(), want == 0 ? whole.rowCount() : 0) << i << " cut " << cut;
    }
  }
  // All rows of a sound table are found sound once all its bytes are there.
  const std::string table = IntRows(kRows, kRows, 12 * kRows, own);
  RowBufferReader arriving;
  RowCheckProgress progress;
  arriving.CheckArrivedRows(table, table.size(), &progress);
  EXPECT_EQ(progress.rows, size_t{kRows});
  // The reader that checks arriving rows holds no table afterwards, even
  // one it opened before.
  RowBufferReader opened;
  ASSERT_EQ(opened.Open(Valid()), 0);
  RowCheckProgress again;
  opened.CheckArrivedRows(Valid(), Valid().size(), &again);
  EXPECT_EQ(again.rows, size_t{2});
  EXPECT_EQ(opened.rowCount(), 0);
  EXPECT_TRUE(opened.columns().empty());
  EXPECT_EQ(opened.cellCount(), 0);
  // A progress taken on another content is not used: its faults are found.
  RowBufferReader reader;
  std::string other = badLate + "x";
  progress.contentSize = other.size();
  EXPECT_EQ(reader.Open(badLate, progress), kRowBufferUnreadable);
}

TEST(BinaryRowsReader, AcceptsWhatTheFormatLeavesOpen) {
  RowBufferReader reader;
  // Unused row table entries are not read.
  EXPECT_EQ(reader.Open(With(kTableAt + 16, Be(0xFFFFFFFF) + Be(0xFFFFFFFF))), 0);
  // A name field without a terminator is cut to 39 bytes.
  const std::string unterminated =
      With(0, std::string(40, 'N')).replace(kRecordsAt, 40, std::string(40, 'C'));
  ASSERT_EQ(reader.Open(unterminated), 0);
  EXPECT_EQ(reader.tableName(), std::string(39, 'N'));
  EXPECT_EQ(reader.columns()[0].name, std::string(39, 'C'));
  // An empty integer reads as 0; unknown property codes are kept for the
  // loader (which maps them to 0).
  const std::string emptyInt = With(kDataAt + 8, Be(0)).replace(kRecordsAt + 52, 4, Be(99));
  ASSERT_EQ(reader.Open(emptyInt), 0);
  RowBufferRow row;
  reader.ReadRow(0, &row);
  EXPECT_EQ(row.cells[0], "");
  EXPECT_EQ(CellInt32(row.cells[0]), 0);
  EXPECT_EQ(StorePropOfCode(reader.columns()[0].prop), 0);
  // A text without its terminator ends with the cell.
  EXPECT_EQ(CellText("ab", 0, 1252), u"ab");
  EXPECT_EQ(CellText(std::string("\xFF\xFE" "a\0b", 5), 1200, 1252), u"a");
}

// Decimals read as the platform's reader reads their text, to the bit:
// the short plain texts through the exact division, every other text as
// LeadingDouble takes it.
TEST(BinaryRowsReader, ReadsDecimalsAsTheNumberReaderDoes) {
  auto bits = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  const char* const texts[] = {
      "0", "-0", "12.34", "-12.34", ".5", "-.5", "5.", "0.1", "0.3", "99999999.99",
      "-99999999.99", "123456789012345", "1234567890123456", "12345678.9012345",
      "1234567890.123456", "0.000000000000001", "0.0000000000000001", "1e3", " 7", "+3",
      "--3", "-", ".", "", "abc", "1.2.3", "12a", "00000000000000001.5", "9007199254740993",
      "1.7976931348623157e308", "1e400", "-1e-400"};
  for (const char* t : texts) {
    const std::string cell = std::string(t) + '\0';
    EXPECT_EQ(bits(CellDecimal(cell)), bits(LeadingDouble(t))) << t;
    EXPECT_EQ(bits(CellDecimal(t)), bits(LeadingDouble(t))) << t;  // no terminator
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 3 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int dot = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: none
    for (int d = 0; d < digits; ++d) {
      if (d == dot) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    ASSERT_EQ(bits(CellDecimal(t + '\0')), bits(LeadingDouble(t))) << t;
  }
}

TEST(BinaryRowsReader, ChecksFrames) {
  const std::string content = "content";
  struct Case {
    std::string bytes;
    int want;
    char letter;
  } cases[] = {
      {"\xFFG         7\xFF" + content, 0, 'G'},
      {"\xFFS         7\xFF" + content + "after", 0, 'S'},
      {"\xFF" "F         7\xFF" + content, 0, 'F'},
      {"\xFFX         0\xFF", 0, 'X'},
      {"\xFF" "B         7\xFF" + content, 0, 'B'},
      {"\xFEG         7\xFF" + content, kRowBufferUnreadable, 0},
      {"\xFFQ         7\xFF" + content, kRowBufferUnreadable, 0},
      {"\xFFG         7 " + content, kRowBufferUnreadable, 0},
      {"\xFFG         8\xFF" + content, kRowBufferUnreadable, 0},
      {"\xFFG9999999999\xFF" + content, kRowBufferUnreadable, 0},
      {"\xFFG        ", kRowBufferUnreadable, 0},
  };
  for (const Case& c : cases) {
    RowBufferFrame frame;
    ASSERT_EQ(ReadRowBufferFrame(c.bytes, &frame), c.want) << c.bytes;
    if (c.want != 0) continue;
    EXPECT_EQ(frame.letter, c.letter);
    EXPECT_EQ(frame.content, c.letter == 'X' ? "" : content);
    EXPECT_EQ(frame.end, 13 + frame.content.size());
  }
}

TEST(BinaryRowsReader, MapsCodesBackToStoreColumns) {
  const struct {
    int32_t code, type;
  } types[] = {{1, 1},  {2, 2},   {4, 3},   {8, 4},   {9, 1},   {10, 5},  {11, 1},
               {12, 8}, {13, 9},  {241, 1}, {242, 2}, {244, 3}, {248, 4}, {249, 1},
               {250, 5}, {251, 1}, {252, 8}, {253, 9}};
  for (const auto& t : types) EXPECT_EQ(StoreTypeOfCode(t.code), t.type) << t.code;
  EXPECT_EQ(StorePropOfCode(3), 2);
  EXPECT_EQ(StorePropOfCode(7), 3);
  EXPECT_EQ(StorePropOfCode(1), 4);
  EXPECT_EQ(StorePropOfCode(15), 1);

  // Sizes above 6144 (codes 1 and 10 not counting the terminator).
  const struct {
    int32_t code, size;
    int want;
  } sizes[] = {{1, 6145, -1}, {1, 6146, 0}, {10, 6145, -1}, {2, 6145, 0}, {12, 6145, 0}};
  for (const auto& s : sizes) {
    RowBufferReader reader;
    const std::string content = With(kRecordsAt + 48, Be(s.code) + Be(0) + Be(s.size));
    ASSERT_EQ(reader.Open(content), 0);
    EXPECT_EQ(reader.OversizeColumn(), s.want) << s.code << " " << s.size;
  }
}

}  // namespace
}  // namespace tzds
