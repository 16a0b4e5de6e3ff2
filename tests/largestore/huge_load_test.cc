// The load path of the large table: rows filled in their write-cache slots
// read exactly as the in-memory store reads the same lines, across cache
// flushes, edits made during the load, code pages and a reopen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/table_store.h"
#include "huge_test_support.h"
#include "largestore/huge_store.h"
#include "platform/code_page.h"

namespace tzds {
namespace {

constexpr int kUtf8 = 65001;

struct ColumnDef {
  const char16_t* name;
  int type;
  int prop;
  int size;
  int dec;
};

// Every kind of stored value, texts cut at their size; a table with a
// constant column (its fields skipped) is kept out of the reopen, which
// refuses it.
const std::vector<ColumnDef> kColumns = {
    {u"ID", kTypeInt, kPropNormal, 10, 0},     {u"BIG", kTypeBigint, kPropNormal, 20, 0},
    {u"K", kTypeString, kPropConstKey, 5, 0},  {u"PRICE", kTypeDecimal, kPropNormal, 12, 2},
    {u"DAY", kTypeDate, kPropNormal, 8, 0},    {u"S", kTypeString, kPropNormal, 6, 0},
    {u"C", kTypeChar, kPropNormal, 3, 0},      {u"U", kTypeUrl, kPropNormal, 30, 0},
};
const std::vector<ColumnDef> kNoConstant = {
    {u"ID", kTypeInt, kPropNormal, 10, 0},    {u"BIG", kTypeBigint, kPropNormal, 20, 0},
    {u"PRICE", kTypeDecimal, kPropNormal, 12, 2}, {u"DAY", kTypeDate, kPropNormal, 8, 0},
    {u"S", kTypeString, kPropNormal, 6, 0},   {u"C", kTypeChar, kPropNormal, 3, 0},
    {u"U", kTypeUrl, kPropNormal, 30, 0},     {u"KEY", kTypeString, kPropKey, 4, 0},
};

// Seven lines, so that a slot of the write cache gets another line after
// every flush (8000 is no multiple of 7): a byte left from the slot's
// earlier row shows as a wrong value.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = {
      "1,5000000000,12.5,20240131,abcdef,xyz,http://a.example/x",
      ",,,,,,",                                         // every value left empty
      "-7,-1,-0.0,2024,longer than six,toolong,u",      // cut texts, -0.0
      "42abc,  9x,3.25e2,20241231,서울 김철수,김,http://b.example",  // junk after digits
      "3",                                              // fewer fields
      "4,4,4,4,4,4,4,extra,fields,dropped",
      "\"5\",\"a,b\",1,\"q\"\"q\",\\,,x",               // quoted and escaped fields
  };
  return lines;
}

std::string Cell(RowStore* store, int row, int column) {
  Text t;
  store->String(RowList::kVisible, row, column, &t);
  Variant v;
  store->Value(RowList::kVisible, row, column, &v);
  return t.ToUtf8() + "|" + std::to_string(v.vt) + ":" + std::to_string(v.llVal);
}

// A large table and an in-memory store over the same columns.
struct Pair {
  explicit Pair(const std::vector<ColumnDef>& columns) : defs(columns) {
    huge.SetOrigin("http://site.example");
    huge.SetReuse(true);
    huge.SetFileName(u"load");
    huge.CacheColumn(u"Add", u"ID");
    huge.CacheColumn(u"Add", u"S");
    for (const ColumnDef& c : defs) {
      cols.Add(Text(c.name), c.type, c.prop, c.size, c.dec);
      memory.AddColumn(Text(c.name), c.type, c.prop, c.size, c.dec);
    }
    huge.RowSizeChanged(cols.RowSize());
  }
  void Add(int i, const std::string& line, int codePage = kUtf8) {
    ASSERT_EQ(huge.AppendCodePageRow(codePage, line, kStatusNormal, 0), i);
    ASSERT_EQ(memory.AppendCodePageRow(codePage, line, kStatusNormal, 0), i);
  }
  // Every value of every row of `store` as the in-memory store reads it.
  void ExpectSameRows(RowStore* store, int rows) {
    ASSERT_EQ(store->CountRow(), rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < static_cast<int>(defs.size()); ++c)
        ASSERT_EQ(Cell(store, r, c), Cell(&memory, r, c)) << "row " << r << " column " << c;
  }

  std::vector<ColumnDef> defs;
  Columns cols;
  HugeStore huge{&cols};
  TableStore memory;
};

class HugeLoadTest : public ::testing::Test {
 protected:
  TempBase base_;
};

TEST_F(HugeLoadTest, RowsReadAsTheInMemoryStoreReadsThem) {
  const int rows = 2 * kHugeWriteCacheRows + 123;  // two flushes and a part
  for (const std::vector<ColumnDef>* columns : {&kColumns, &kNoConstant}) {
    Pair p(*columns);
    for (int i = 0; i < rows; ++i) p.Add(i, Lines()[static_cast<size_t>(i) % Lines().size()]);
    // Before Finish the rows come from the file and the write cache.
    p.ExpectSameRows(&p.huge, rows);
    ASSERT_TRUE(p.huge.Finish()) << p.huge.error();
    p.ExpectSameRows(&p.huge, rows);
    if (columns == &kColumns) continue;

    Columns cols;
    HugeStore again(&cols);
    again.SetOrigin("http://site.example");
    again.SetReuse(true);
    again.SetFileName(u"load");
    std::vector<ColumnInfo> defs;
    ASSERT_EQ(again.Reopen(&defs), 0) << again.error();
    for (const ColumnInfo& c : defs) cols.Add(c.id, c.type, c.prop, c.size, c.dec);
    again.RowSizeChanged(cols.RowSize());
    p.ExpectSameRows(&again, rows);
  }
}

TEST_F(HugeLoadTest, EditsDuringTheLoadLandInTheirRows) {
  // An edit of a flushed row starts a run of the write cache elsewhere;
  // the rows added after it still go to the end of the file.
  Pair p(kColumns);
  const int half = kHugeWriteCacheRows + 500;
  auto add = [&](int i) { p.Add(i, std::to_string(i) + ",,,,s" + std::to_string(i % 1000)); };
  auto edit = [&](int row, const char16_t* s) {
    ASSERT_EQ(p.huge.SetString(RowList::kVisible, row, 5, s, false), kChanged);
    ASSERT_EQ(p.memory.SetString(RowList::kVisible, row, 5, s, false), kChanged);
  };
  for (int i = 0; i < half; ++i) add(i);
  edit(3, u"early");        // flushed before
  edit(half - 1, u"late");  // still in the write cache
  for (int i = half; i < 2 * half; ++i) add(i);
  edit(4, u"again");
  add(2 * half);
  p.ExpectSameRows(&p.huge, 2 * half + 1);
  ASSERT_TRUE(p.huge.Finish()) << p.huge.error();
  p.ExpectSameRows(&p.huge, 2 * half + 1);
}

TEST_F(HugeLoadTest, EachLineIsReadInItsOwnCodePage) {
  // 김 in EUC-KR (949) and in UTF-8; code page 0 follows the system page
  // as it is when the line comes.
  const std::string euc = "1,,,,\xB1\xE8";
  const std::string utf8 = "2,,,,김";
  Pair p(kColumns);
  const int systemBefore = SystemCodePage();
  struct Case {
    int codePage;
    int system;  // the system page set before the line; 0 leaves it
    const std::string* line;
  };
  const Case cases[] = {{949, 0, &euc}, {kUtf8, 0, &utf8}, {949, 0, &euc},
                        {0, kUtf8, &utf8}, {0, 949, &euc}, {0, kUtf8, &utf8}};
  int row = 0;
  for (const Case& c : cases) {
    if (c.system) SetSystemCodePage(c.system);
    ASSERT_EQ(p.huge.AppendCodePageRow(c.codePage, *c.line, kStatusNormal, 0), row);
    Text t;
    p.huge.String(RowList::kVisible, row, 5, &t);
    EXPECT_EQ(t.ToUtf8(), "김") << "row " << row;
    ++row;
  }
  SetSystemCodePage(systemBefore);
}

TEST_F(HugeLoadTest, ATextWithANulInsideLeavesItsValueEmptyAndKeepsTheRow) {
  // As the large table always did (the in-memory store drops such a row).
  Pair p(kColumns);
  const std::string line("9,,,,a\0b,c", 10);
  ASSERT_EQ(p.huge.AppendCodePageRow(kUtf8, line, kStatusNormal, 0), 0);
  ASSERT_EQ(p.huge.AppendCodePageRow(kUtf8, "10,,,,ok", kStatusNormal, 0), 1);
  Variant v;
  p.huge.Value(RowList::kVisible, 0, 0, &v);
  EXPECT_EQ(v.lVal, 9);
  Text t;
  p.huge.String(RowList::kVisible, 0, 5, &t);
  EXPECT_EQ(t.ToUtf8(), "");
  p.huge.String(RowList::kVisible, 0, 6, &t);
  EXPECT_EQ(t.ToUtf8(), "c");
  p.huge.String(RowList::kVisible, 1, 5, &t);
  EXPECT_EQ(t.ToUtf8(), "ok");
}

}  // namespace
}  // namespace tzds
