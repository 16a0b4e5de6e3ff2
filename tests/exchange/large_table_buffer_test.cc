// GetBuffer2 and GetBuffer in large-table mode: the rows are read from the
// large-table store, the columns and constants from memory.  The same table
// with the same edits gives the same buffers in both modes, and a large
// table's buffer loads into a fresh in-memory data set as the same rows.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exchange/buffer_exchange.h"
#include "tests/dataset/data_set_fixture.h"
#include "tests/largestore/huge_test_support.h"

namespace tzds {
namespace {

constexpr const char16_t* kLayout =
    u"ID:int:keyvalue,NAME:str(10),RATE:dec(8.2),DAY:date,BIG:bigint,DOC:url(200)";
const char* const kRows[] = {"1,kim,1.25,20240101,9000000000,kept.txt",
                             "2,,0,,,",
                             "3,\xED\x95\x9C,-7.5,20231231,-1,b.txt",
                             "4,lee,2,20200229,5,"};

class LargeTableBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = ::testing::TempDir() + "large_table_buffer_doc.rtf";
    std::ofstream(file_, std::ios::binary) << std::string("DOC\0BYTES", 9);
  }
  void TearDown() override { std::remove(file_.c_str()); }

  static std::shared_ptr<DataSet> Equipped() {
    auto ds = std::make_shared<DataSet>();
    ds->SetExchangeServices(std::make_unique<BufferExchange>(ds->loadTarget(), nullptr));
    ds->SetDataCharset(65001);
    return ds;
  }
  // The rows loaded as from a server, into memory or into a large table.
  std::shared_ptr<DataSet> Loaded(bool large, const char16_t* layout = kLayout) {
    auto ds = Equipped();
    if (large) {
      EXPECT_EQ(ds->put_ExtProp(u"RecordType", u"", Variant::Str(Text(u"Huge"))), S_OK);
    }
    EXPECT_EQ(ds->SetDataHeader(layout), S_OK);
    for (const char* r : kRows) EXPECT_GE(ds->store().AppendCodePageRow(65001, r, 0, 0), 0);
    if (large) {
      EXPECT_TRUE(ds->largeTable().Finish()) << ds->largeTable().error();
    }
    EXPECT_EQ(ds->store().largeTableMode(), large);
    return ds;
  }
  // The caller's edits: a url changed (row 1), a name changed (row 3), a
  // row added with a url.
  void Edit(DataSet& ds) {
    ASSERT_EQ(ds.put_ColumnString(1, 6, Text::FromUtf8(file_)), S_OK);
    ASSERT_EQ(ds.put_ColumnString(1, 2, Text(u"kimmy")), S_OK);
    ASSERT_EQ(ds.put_ColumnString(3, 2, Text(u"park")), S_OK);
    ASSERT_EQ(ds.AddRow(), S_OK);
    int32_t row = 0;
    ds.get_CountRow(&row);
    ds.put_ColumnString(row, 1, Text(u"9"));
    ds.put_ColumnString(row, 3, Text(u"0.5"));
    ds.put_ColumnString(row, 6, Text::FromUtf8(file_));
  }
  static std::string Buffer2(DataSet& ds, int32_t* rows = nullptr) {
    std::string out;
    int32_t n = -1;
    EXPECT_EQ(ds.GetBuffer2(&out, &n), S_OK);
    if (rows) *rows = n;
    return out;
  }
  static std::string Buffer(DataSet& ds) {
    std::string out;
    EXPECT_EQ(ds.GetBuffer(&out), S_OK);
    return out;
  }
  // Columns and every visible value.
  static std::vector<std::string> Describe(DataSet& ds) {
    std::vector<std::string> d;
    int32_t cols = 0, rows = 0;
    ds.get_CountColumn(&cols);
    ds.get_CountRow(&rows);
    for (int c = 1; c <= cols; ++c) {
      Text id;
      int32_t type = 0, size = 0;
      ds.get_ColumnID(c, &id);
      ds.get_ColumnType(c, &type);
      ds.get_ColumnSize(c, &size);
      d.push_back(id.ToUtf8() + ":" + std::to_string(type) + "/" + std::to_string(size));
    }
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        Text t;
        ds.get_ColumnString(r, c, &t);
        d.push_back(t.ToUtf8());
      }
    return d;
  }

  TempBase base_;
  std::string file_;
};

// Every row, and the change set with and without UseUpdate: byte for byte
// what the in-memory store writes for the same rows and edits (originals of
// updated rows and embedded url contents included).
TEST_F(LargeTableBufferTest, BuffersEqualThoseOfTheSameTableInMemory) {
  auto memory = Loaded(false), large = Loaded(true);
  const struct {
    const char* name;
    bool changes, useUpdate, edited;
    int32_t rows;
  } cases[] = {{"loaded rows", false, false, false, 4},
               {"edited rows", false, false, true, 5},
               {"change set", true, false, true, 5},
               {"change set with updates", true, true, true, 5}};
  bool edited = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.edited && !edited) {
      Edit(*memory);
      Edit(*large);
      edited = true;
    }
    for (DataSet* ds : {memory.get(), large.get()}) {
      ds->put_UseChangeInfo(c.changes ? VARIANT_TRUE : VARIANT_FALSE);
      ds->put_UseUpdate(c.useUpdate ? VARIANT_TRUE : VARIANT_FALSE);
    }
    ASSERT_EQ(Describe(*large), Describe(*memory));
    int32_t memoryRows = -1, largeRows = -1;
    const std::string expected = Buffer2(*memory, &memoryRows);
    EXPECT_EQ(Buffer2(*large, &largeRows), expected);
    EXPECT_EQ(largeRows, memoryRows);
    if (!c.changes) {
      EXPECT_EQ(largeRows, c.rows);
    }
    EXPECT_EQ(Buffer(*large), Buffer(*memory));
  }
  // The edits reached the buffers: an original, and the file's content.
  const std::string changes = Buffer2(*large);
  EXPECT_NE(changes.find(std::string("kim\0", 4)), std::string::npos);
  EXPECT_NE(changes.find(std::string("kimmy\0", 6)), std::string::npos);
  EXPECT_NE(changes.find(std::string("DOC\0BYTES", 9)), std::string::npos);
}

// GetBuffer2 of a large table, then SetBuffer2 into a fresh in-memory data
// set, gives the same columns and rows (the columns have no url, which
// would come back as three).
TEST_F(LargeTableBufferTest, LargeTableBufferLoadsIntoMemoryAsTheSameRows) {
  auto large = Loaded(true, u"ID:int:keyvalue,NAME:str(10),RATE:dec(8.2),DAY:date,"
                            u"BIG:bigint,SITE:const");
  large->put_UseChangeInfo(VARIANT_FALSE);
  ASSERT_EQ(large->put_ColumnString(2, 2, Text(u"new")), S_OK);
  int32_t rows = 0;
  const std::string buffer = Buffer2(*large, &rows);
  EXPECT_EQ(rows, 4);
  auto copy = Equipped();
  ASSERT_EQ(copy->SetBuffer2(Variant::Bytes(buffer)), S_OK);
  EXPECT_FALSE(copy->store().largeTableMode());
  const std::vector<std::string> want = Describe(*large);
  EXPECT_EQ(Describe(*copy), want);
  EXPECT_EQ(want[6 + 6 + 1], "new");
}

}  // namespace
}  // namespace tzds
