// The bulk load of a binary row buffer into the in-memory store and into
// the large-table store: the same rows either way.

#include "exchange/row_block_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "exchange/binary_rows_writer.h"
#include "exchange/table_store_source.h"
#include "largestore/huge_store.h"
#include "platform/code_page.h"
#include "tests/largestore/huge_test_support.h"

namespace tzds {
namespace {

// The unframed content of a buffer written from a data text table.
std::string Content(const char* layout, const char* rows) {
  DataSet ds;
  ds.SetDataHeader(Text::FromUtf8(layout));
  ds.ImportData(Text::FromUtf8(rows));
  TableStoreSource source(ds.store().memory());
  RowBufferOptions o;
  o.framed = false;
  std::string out;
  int32_t n = 0;
  EXPECT_EQ(WriteRowBuffer(source, RowSelection::kAllRows, o, &out, &n), 0);
  return out;
}

std::string Cells(StoreSwitch& store) {
  std::string s;
  for (int r = 0; r < store.CountRow(); ++r)
    for (int c = 0; c < store.CountColumn(); ++c) {
      Text t;
      store.String(RowList::kVisible, r, c, &t);
      s += t.ToUtf8() + "|";
    }
  return s;
}

TEST(RowBlockLoad, InMemoryAndLargeTableGiveTheSameRows) {
  const std::string content =
      Content("K:str(4):keyvalue,N:int,D:dec(8.2),B:bigint,T:str(3)",
              "a,1,1.5,9000000000,\xED\x95\x9C\r\nbb,-2,0,,long\r\n");
  RowBufferReader reader;
  ASSERT_EQ(reader.Open(content), 0);
  BlockLoadOptions o;
  o.hostCodePage = 65001;

  StoreSwitch memory;
  ASSERT_EQ(LoadBlock(memory, reader, o), 0);
  EXPECT_EQ(Cells(memory), "a|1|1.5|9000000000|\xED\x95\x9C|bb|-2|0|0|lon|");
  EXPECT_EQ(memory.CountKey(), 1);

  TempBase base;
  StoreSwitch large;
  auto huge = std::make_unique<HugeStore>(&large.memory().rowColumns());
  HugeStore* h = huge.get();
  h->SetFileName(u"bulk");
  large.SetLargeStore(std::move(huge));
  ASSERT_TRUE(large.SetLargeTableMode(true));
  ASSERT_EQ(LoadBlock(large, reader, o), 0);
  ASSERT_TRUE(h->Finish());
  EXPECT_EQ(large.memory().CountRow(), 0);
  EXPECT_EQ(Cells(large), Cells(memory));

  // Rows onto the existing layout (an "F" part).
  o.freshLayout = false;
  ASSERT_EQ(LoadBlock(memory, reader, o), 0);
  EXPECT_EQ(memory.CountRow(), 4);
  EXPECT_EQ(memory.CountColumn(), 5);
}

std::string Be(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A content of text columns (type code 1) of the given buffer sizes and
// rows of raw cells, as a server could send it.
std::string TextContent(const std::vector<int>& sizes,
                        const std::vector<std::vector<std::string>>& rows) {
  std::string records, table, data;
  for (size_t c = 0; c < sizes.size(); ++c) {
    std::string name = "C" + std::to_string(c);
    name.resize(40, '\0');
    records += name + Be(0) + Be(0) + Be(1) + Be(0) + Be(sizes[c]) + Be(0);
  }
  for (const std::vector<std::string>& cells : rows) {
    std::string head = Be(2), values;
    for (const std::string& cell : cells) {
      head += Be(static_cast<uint32_t>(values.size()));
      values += cell;
    }
    table += Be(static_cast<uint32_t>(data.size())) +
             Be(static_cast<uint32_t>(head.size() + values.size()));
    data += head + values;
  }
  std::string header(40, '\0');
  header += Be(0) + std::string(12, '\0') + Be(data.size()) + Be(data.size()) +
            Be(rows.size()) + Be(rows.size()) + Be(sizes.size()) + Be(0);
  return header + records + table + data;
}

// A cell as text the way the reader's general functions give it: decoded
// by the character set, ended at its first U+0000, cut to the slot.
std::u16string Expected(const std::string& cell, int dataCharset, int hostCodePage, int units) {
  std::u16string t = CellText(cell, dataCharset, hostCodePage);
  t = t.substr(0, t.find(u'\0'));
  return t.substr(0, static_cast<size_t>(units));
}

// Random cells of the bytes that matter to a decoder: ASCII, zero bytes,
// lead bytes of every length (and ones never valid), trail bytes, whole
// two-, three- and four-byte characters, and the usual terminator.
std::string RandomCell(std::mt19937& rng, int dataCharset) {
  static const char* const kPieces[] = {
      "a", "Z", "7", " ", "\0", "\x80", "\xBF", "\xC0", "\xC2", "\xDF", "\xE0", "\xED",
      "\xF0", "\xF4", "\xF5", "\xFF", "\xC3\xA9", "\xED\x95\x9C", "\xE0\xA0\x80",
      "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xB1\xE8", "abcdefgh",
      "\xEC\x84\x9C", "\xE1\x80\x80", "\xEF\xBF\xBD", "\xEA\xB0", "\xEE\x80"};
  std::string cell;
  if (dataCharset == CP_UTF16LE && rng() % 2) cell = "\xFF\xFE";
  const int pieces = static_cast<int>(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    const char* p = kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    cell += std::string(p, *p ? std::strlen(p) : 1);
  }
  if (rng() % 4 != 0) cell += dataCharset == CP_UTF16LE ? std::string(2, '\0') : std::string(1, '\0');
  return cell;
}

// Text cells land in their slots exactly as the general decoders read
// them, cut at the slot size (with a surrogate pair cut in half as the
// decoded text is), by the character set of the load: UTF-8 (the block
// widening of plain ASCII and the decoder for the rest), UTF-16LE, and a
// double-byte host code page.
TEST(RowBlockLoad, TextCellsAsTheDecodersReadThem) {
  const std::vector<int> sizes = {2, 3, 4, 5, 8, 9, 10, 17, 21, 41};
  const struct {
    int dataCharset, hostCodePage;
  } charsets[] = {{CP_UTF8, 949}, {-1, CP_UTF8}, {CP_UTF16LE, 949}, {-1, 949}};
  std::mt19937 rng(11);
  for (const auto& cs : charsets) {
    std::vector<std::vector<std::string>> rows(300);
    for (auto& row : rows)
      for (size_t c = 0; c < sizes.size(); ++c) row.push_back(RandomCell(rng, cs.dataCharset));
    // Plain ASCII of every length around the block sizes, with and
    // without the terminator, and longer than the slot.
    for (int n = 0; n <= 42; ++n)
      rows.push_back(std::vector<std::string>(sizes.size(), std::string(n, 'x') + (n % 2 ? "" : std::string(1, '\0'))));
    const std::string content = TextContent(sizes, rows);
    RowBufferReader reader;
    ASSERT_EQ(reader.Open(content), 0);
    BlockLoadOptions o;
    o.dataCharset = cs.dataCharset;
    o.hostCodePage = cs.hostCodePage;
    StoreSwitch store;
    ASSERT_EQ(LoadBlock(store, reader, o), 0);
    ASSERT_EQ(store.CountRow(), static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < sizes.size(); ++c) {
        Text t;
        store.String(RowList::kVisible, static_cast<int>(r), static_cast<int>(c), &t);
        ASSERT_EQ(std::u16string(t.view()),
                  Expected(rows[r][c], cs.dataCharset, cs.hostCodePage, sizes[c] - 1))
            << "charset " << cs.dataCharset << "/" << cs.hostCodePage << " row " << r
            << " column " << c;
      }
  }
}

// A table wide enough that a batch holds fewer rows than usual: every cell
// still lands in its own row and column.
TEST(RowBlockLoad, WideTableFillsEveryCell) {
  constexpr int kColumns = 1500, kRows = 45;
  std::vector<std::vector<std::string>> rows(kRows);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      rows[r].push_back(std::to_string(c) + "." + std::to_string(r) + std::string(1, '\0'));
  const std::string content = TextContent(std::vector<int>(kColumns, 12), rows);
  RowBufferReader reader;
  ASSERT_EQ(reader.Open(content), 0);
  BlockLoadOptions o;
  o.hostCodePage = CP_UTF8;
  StoreSwitch store;
  ASSERT_EQ(LoadBlock(store, reader, o), 0);
  ASSERT_EQ(store.CountRow(), kRows);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      Text t;
      store.String(RowList::kVisible, r, c, &t);
      ASSERT_EQ(t.ToUtf8(), std::to_string(c) + "." + std::to_string(r)) << r << " " << c;
    }
}

// A block large enough to be filled by two threads (where the process has
// two processors) gives every row its own values, in order: none filled
// twice, none left blank, none shifted at the half.
TEST(RowBlockLoad, LargeBlockKeepsEveryRowInItsPlace) {
  constexpr int kRows = 20001;
  std::string layout = "N:int,T:str(12),D:dec(10.2)";
  std::string rows;
  for (int r = 0; r < kRows; ++r)
    rows += std::to_string(r) + ",r" + std::to_string(r) + "," + std::to_string(r) + ".25\r\n";
  const std::string content = Content(layout.c_str(), rows.c_str());
  RowBufferReader reader;
  ASSERT_EQ(reader.Open(content), 0);
  ASSERT_EQ(reader.rowCount(), kRows);
  BlockLoadOptions o;
  o.hostCodePage = CP_UTF8;
  StoreSwitch store;
  ASSERT_EQ(LoadBlock(store, reader, o), 0);
  ASSERT_EQ(store.CountRow(), kRows);
  for (int r = 0; r < kRows; ++r) {
    Text n, t, d;
    store.String(RowList::kVisible, r, 0, &n);
    store.String(RowList::kVisible, r, 1, &t);
    store.String(RowList::kVisible, r, 2, &d);
    ASSERT_EQ(n.ToUtf8() + "|" + t.ToUtf8() + "|" + d.ToUtf8(),
              std::to_string(r) + "|r" + std::to_string(r) + "|" + std::to_string(r) + ".25")
        << "row " << r;
  }
}

}  // namespace
}  // namespace tzds
