// The load path of the large table: rows filled in their write-cache slots
// read exactly as the in-memory store reads the same lines, across cache
// flushes, edits made during the load, code pages and a reopen; rows
// filled on worker threads read exactly as rows filled on the store's own
// thread, whatever closes their batches, and a load that is cancelled or
// fails half-way leaves nothing behind.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <memory>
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

// Reopens the finished table `name` of the test site into `again`, whose
// columns `cols` are then defined as the file describes them.
::testing::AssertionResult ReopenAs(const char16_t* name, HugeStore* again, Columns* cols) {
  again->SetOrigin("http://site.example");
  again->SetReuse(true);
  again->SetFileName(name);
  std::vector<ColumnInfo> defs;
  if (again->Reopen(&defs) != 0) return ::testing::AssertionFailure() << again->error();
  for (const ColumnInfo& c : defs) cols->Add(c.id, c.type, c.prop, c.size, c.dec);
  again->RowSizeChanged(cols->RowSize());
  return ::testing::AssertionSuccess();
}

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
    ASSERT_TRUE(ReopenAs(u"load", &again, &cols));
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

// ---- rows filled on worker threads ----

// A large table over `columns` whose rows are filled by `workers` threads
// (0: on the store's thread).
struct Loaded {
  Loaded(const std::vector<ColumnDef>& columns, int workers, const char16_t* name,
         bool direct = true) {
    huge.SetOrigin("http://site.example");
    huge.SetReuse(true);
    huge.SetFileName(name);
    huge.SetFillWorkers(workers);
    huge.SetDirectWrites(direct);
    huge.CacheColumn(u"Add", u"ID");
    huge.CacheColumn(u"Add", u"S");
    for (const ColumnDef& c : columns) cols.Add(Text(c.name), c.type, c.prop, c.size, c.dec);
    huge.RowSizeChanged(cols.RowSize());
  }
  Columns cols;
  HugeStore huge{&cols};
};

void ExpectSameRows(RowStore* store, RowStore* reference, int rows, int columns) {
  ASSERT_EQ(store->CountRow(), rows);
  ASSERT_EQ(reference->CountRow(), rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      ASSERT_EQ(Cell(store, r, c), Cell(reference, r, c)) << "row " << r << " column " << c;
}

// The lines of the worker cases: the seven above, a text with a NUL inside
// (its value refused, its row kept) and a line of EUC-KR bytes.
std::string WorkerLine(int i) {
  static const std::string nul("8,,,,a\0b,c", 10);
  const int k = i % 9;
  if (k == 7) return nul;
  if (k == 8) return std::to_string(i) + ",,,,\xB1\xE8\xC3\xB6,\xBC\xAD";
  return Lines()[static_cast<size_t>(k)];
}

// A column wide enough that the write cache holds 1000 rows, so that a
// batch is 125 rows.
const std::vector<ColumnDef> kWide = {
    {u"ID", kTypeInt, kPropNormal, 10, 0},
    {u"S", kTypeString, kPropNormal, 6, 0},
    {u"W", kTypeString, kPropNormal, 19990, 0},
};

TEST_F(HugeLoadTest, RowsFilledOnWorkersReadAsRowsFilledOneByOne) {
  struct Case {
    int workers;
    int rows;
    const std::vector<ColumnDef>* columns;
    int pageEvery;  // lines switch between UTF-8 and EUC-KR every n rows (0: never)
    int readEvery;  // a value of the last row is read every n rows (0: never)
    bool direct;    // written past the page cache where the file system allows
  };
  const int full = 2 * kHugeWriteCacheRows + 123;
  const Case cases[] = {
      {1, 1, &kNoConstant, 0, 0, true},      {2, 999, &kNoConstant, 0, 0, true},
      {2, 1000, &kNoConstant, 0, 0, false},  {3, full, &kNoConstant, 0, 0, true},
      {3, full, &kNoConstant, 0, 0, false},  {2, full, &kColumns, 37, 0, true},
      {3, 5000, &kNoConstant, 0, 777, true}, {1, 3000, &kNoConstant, 1, 1, true},
      {2, 2100, &kWide, 0, 0, true},         {3, 2100, &kWide, 50, 333, false},
      {3, 2100, &kWide, 50, 333, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "workers " << c.workers << " rows " << c.rows
                                      << " page every " << c.pageEvery << " read every "
                                      << c.readEvery << " direct " << c.direct);
    Loaded mine(*c.columns, c.workers, u"mine", c.direct);
    Loaded ref(*c.columns, 0, u"ref");
    const int columns = static_cast<int>(c.columns->size());
    for (int i = 0; i < c.rows; ++i) {
      const int page = c.pageEvery && (i / c.pageEvery) % 2 ? 949 : kUtf8;
      const std::string line = WorkerLine(i);
      ASSERT_EQ(mine.huge.AppendCodePageRow(page, line, kStatusNormal, 0), i) << mine.huge.error();
      ASSERT_EQ(ref.huge.AppendCodePageRow(page, line, kStatusNormal, 0), i) << ref.huge.error();
      if (i == 0) {
        ASSERT_EQ(mine.huge.fillsOnWorkers(), c.workers > 0);
        if (!c.direct) {
          ASSERT_FALSE(mine.huge.writesDirect());
        }
      }
      if (c.readEvery && i % c.readEvery == 0) {
        ASSERT_EQ(Cell(&mine.huge, i, 0), Cell(&ref.huge, i, 0));
      }
    }
    ExpectSameRows(&mine.huge, &ref.huge, c.rows, columns);
    ASSERT_TRUE(mine.huge.Finish()) << mine.huge.error();
    ASSERT_TRUE(ref.huge.Finish()) << ref.huge.error();
    EXPECT_FALSE(mine.huge.fillsOnWorkers());  // stopped with the load
    EXPECT_FALSE(mine.huge.writesDirect());
    ExpectSameRows(&mine.huge, &ref.huge, c.rows, columns);
    if (c.columns == &kColumns) continue;  // a constant column is not reopened
    Columns cols;
    HugeStore again(&cols);
    ASSERT_TRUE(ReopenAs(u"mine", &again, &cols));
    ExpectSameRows(&again, &ref.huge, c.rows, columns);
  }
}

TEST_F(HugeLoadTest, EditsAndImagesBetweenLinesOnWorkersLandInTheirRows) {
  // A tracked edit, a row image, a text row and a line longer than a batch
  // holds go through the write cache on this thread between lines filled
  // by the workers.
  Loaded mine(kNoConstant, 2, u"mine");
  Loaded ref(kNoConstant, 0, u"ref");
  std::vector<uint8_t> image(static_cast<size_t>(mine.cols.RowSize()), 0);
  mine.cols.SetValueInt32(reinterpret_cast<RowRecord*>(image.data()), 0, 77);
  int row = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 1700; ++i, ++row) {
      ASSERT_EQ(mine.huge.AppendCodePageRow(kUtf8, WorkerLine(row), kStatusNormal, 0), row);
      ASSERT_EQ(ref.huge.AppendCodePageRow(kUtf8, WorkerLine(row), kStatusNormal, 0), row);
    }
    for (HugeStore* s : {&mine.huge, &ref.huge}) {
      ASSERT_EQ(s->SetString(RowList::kVisible, row / 3, 4, u"edit", true), kChanged);
      ASSERT_EQ(s->SetString(RowList::kVisible, row - 1, 4, u"last", false), kChanged);
      ASSERT_EQ(s->AppendImage(reinterpret_cast<RowRecord*>(image.data()), kStatusNormal, 0), row);
      ASSERT_EQ(s->AppendTextRow(TextRef(), kStatusInserted, 0), row + 1);
      const std::string longLine = std::to_string(row) + ",9,1.5,20240101," +
                                   std::string(HugeFillWorkers::kBatchLineBytes, 'x') + ",y";
      ASSERT_EQ(s->AppendCodePageRow(kUtf8, longLine, kStatusNormal, 0), row + 2);
    }
    row += 3;
  }
  ExpectSameRows(&mine.huge, &ref.huge, row, 8);
  for (int r = 0; r < row; ++r) ASSERT_EQ(mine.huge.SysStatus(RowList::kVisible, r), ref.huge.SysStatus(RowList::kVisible, r));
  ASSERT_TRUE(mine.huge.Finish()) << mine.huge.error();
  ASSERT_TRUE(ref.huge.Finish()) << ref.huge.error();
  ExpectSameRows(&mine.huge, &ref.huge, row, 8);
}

TEST_F(HugeLoadTest, ALoadCancelledHalfWayOnWorkersLeavesNothingBehind) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    {
      // Cleared with batches in flight (a Reset), then loaded again.
      Loaded mine(kNoConstant, workers, u"mine");
      for (int i = 0; i < 5555; ++i)
        ASSERT_EQ(mine.huge.AppendCodePageRow(kUtf8, WorkerLine(i), kStatusNormal, 0), i);
      EXPECT_EQ(mine.huge.ClearRows(), 5555);
      EXPECT_EQ(mine.huge.CountRow(), 0);
      EXPECT_TRUE(FilesUnder(base_.path()).empty());
      Loaded ref(kNoConstant, 0, u"ref");
      for (int i = 0; i < 3333; ++i) {
        const std::string line = WorkerLine(i + 4);
        ASSERT_EQ(mine.huge.AppendCodePageRow(kUtf8, line, kStatusNormal, 0), i);
        ASSERT_EQ(ref.huge.AppendCodePageRow(kUtf8, line, kStatusNormal, 0), i);
      }
      EXPECT_TRUE(mine.huge.fillsOnWorkers());
      ExpectSameRows(&mine.huge, &ref.huge, 3333, 8);
    }
    {
      // Destroyed with batches in flight.
      Loaded mine(kNoConstant, workers, u"gone");
      for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(mine.huge.AppendCodePageRow(kUtf8, WorkerLine(i), kStatusNormal, 0), i);
    }
    EXPECT_TRUE(FilesUnder(base_.path()).empty());
  }
}

TEST_F(HugeLoadTest, AFailedWriteFailsTheLoadOnWorkersAsOnItsOwnThread) {
  // The file takes 300,000 bytes and then reports it is full, whether the
  // rows go through the page cache or past it.
  for (bool direct : {true, false})
  for (int workers : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "workers " << workers << " direct " << direct);
    Loaded t(kNoConstant, workers, u"full", direct);
    ASSERT_EQ(t.huge.AppendCodePageRow(kUtf8, WorkerLine(0), kStatusNormal, 0), 0);
    auto written = std::make_shared<std::atomic<int64_t>>(0);
    // Set before the first batch goes out: the workers see it.
    t.huge.file()->SetWriteHookForTesting([written](int fd, void* data, size_t n, off_t at) -> ssize_t {
      if (written->fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n) > 300000) {
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, data, n, at);
    });
    int added = 1;
    while (added < 40000 &&
           t.huge.AppendCodePageRow(kUtf8, WorkerLine(added), kStatusNormal, 0) == added)
      ++added;
    EXPECT_LT(added, 40000);
    EXPECT_TRUE(t.huge.failed());
    EXPECT_NE(t.huge.error().find("No space"), std::string::npos) << t.huge.error();
    EXPECT_EQ(t.huge.AppendCodePageRow(kUtf8, WorkerLine(1), kStatusNormal, 0), -1);
    EXPECT_FALSE(t.huge.Finish());
    EXPECT_FALSE(t.huge.HasReusableFile());
    EXPECT_TRUE(FilesUnder(base_.path()).empty());
  }
}

}  // namespace
}  // namespace tzds
