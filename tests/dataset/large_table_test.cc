// The data set over a large table: Filter() with an expression and with
// OnFilter, the "Filter Error" boxes, the row window with a filter, the
// sort over cached columns, subtotal rows, HugeFilter "Clear", and the
// forwarding of every member in large-table mode.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dataset/data_set.h"
#include "dataset/message_catalog.h"
#include "tests/dataset/data_set_fixture.h"
#include "tests/dataset/recorders.h"
#include "tests/largestore/huge_test_support.h"

namespace tzds {
namespace {

using testing::Log;
using testing::ScopedPrompt;

Variant S(const char16_t* s) { return Variant::Str(Text(s)); }

// DEPT, NAME, QTY in load order.
const char* const kRows[] = {"A,kim,5",  "B,lee,3",  "A,park,7", "C,choi,1",
                             "B,kang,9", "A,yoon,2", "C,han,4",  "B,jung,6"};

class LargeTableTest : public DataSetFixture {
 protected:
  void SetUp() override { Load({u"QTY", u"dept"}); }
  // Large-table mode, the columns, the rows written to the file and the
  // file finished, then the listeners with an empty log.
  void Load(std::vector<const char16_t*> cached) {
    Fresh();
    ASSERT_EQ(ds_->put_ExtProp(u"RecordType", u"", S(u"Huge")), S_OK);
    for (const char16_t* c : cached) ds_->put_ExtProp(u"CacheColumn", u"Add", S(c));
    ASSERT_EQ(ds_->SetDataHeader(u"DEPT:str(4),NAME:str(8),QTY:int"), S_OK);
    for (const char* r : kRows) ASSERT_GE(ds_->store().AppendCodePageRow(65001, r, 0, 0), 0);
    ASSERT_TRUE(ds_->largeTable().Finish()) << ds_->largeTable().error();
    ds_->put_UseFilter(VARIANT_TRUE);
    ds_->SetDataCharset(65001);  // ColumnString writes through SetString
    Listen();
  }
  HRESULT Put(const char16_t* name, const char16_t* parameter, const char16_t* value) {
    return ds_->put_ExtProp(name, parameter, S(value));
  }
  // NAME of every visible row, "|"-joined.
  std::string Names() {
    std::string out;
    for (int r = 1; r <= Rows(); ++r) out += (r > 1 ? "|" : "") + Str(r, 2);
    return out;
  }
  // Every visible row as "DEPT/NAME/QTY/level".
  std::vector<std::string> Table() { return TableOf(*ds_); }
  static std::vector<std::string> TableOf(DataSet& d) {
    std::vector<std::string> out;
    int32_t rows = 0;
    d.get_CountRow(&rows);
    auto str = [&d](int r, int c) {
      Text t;
      d.get_ColumnString(r, c, &t);
      return t.ToUtf8();
    };
    for (int r = 1; r <= rows; ++r) {
      int32_t level = -1;
      d.get_RowLevel(r, &level);
      out.push_back(str(r, 1) + "/" + str(r, 2) + "/" + str(r, 3) + "/" + std::to_string(level));
    }
    return out;
  }
  // The log without the OnFilter questions.
  Log Notices() {
    Log out;
    for (const std::string& e : log_)
      if (e.find(":OnFilter(") == std::string::npos) out.push_back(e);
    return out;
  }
  int32_t Filtered() {
    int32_t n = -1;
    ds_->get_CountFiltered(&n);
    return n;
  }

  TempBase base_;
};

const Log kFilterNotices(int row) {
  const std::string r = std::to_string(row);
  return {"sink:OnRowsetChanged()", "sink:OnRowPosChanged(" + r + ")",
          "event:OnRowsetChanged()", "event:OnRowPosChanged(" + r + ")"};
}

TEST_F(LargeTableTest, AnExpressionFilterKeepsRowsInIndexOrderAndAlwaysNotifies) {
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 4"), S_OK);
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Names(), "kim|park|kang|jung");
  EXPECT_EQ(Filtered(), 4);
  EXPECT_EQ(log_, kFilterNotices(1));  // no current row before: row 1
  // The current row stays on its row when it is still visible.
  ds_->put_RowPosition(3);  // kang
  log_.clear();
  ASSERT_EQ(Put(u"HugeFilter", u"Expression", u"$QTY > 6"), S_OK);
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Names(), "park|kang");
  EXPECT_EQ(Pos(), 2);
  EXPECT_EQ(log_, kFilterNotices(2));
  // UseFilter off: Filter() does nothing.
  ds_->put_UseFilter(VARIANT_FALSE);
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 0"), S_OK);
  log_.clear();
  ds_->Filter();
  EXPECT_EQ(Rows(), 2);
  EXPECT_TRUE(log_.empty());
}

// An OnFilter handler that answers 1 (not -1) for the rows it keeps.
class AnswerOneHandler : public Dispatch {
 public:
  std::function<bool(int32_t)> keep;
  std::vector<int32_t> asked;
  HRESULT GetIDOfName(TextRef, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, uint16_t, const std::vector<Variant>& args, Variant* result) override {
    if (id == kEventFilter && result && !args.empty()) {
      asked.push_back(args[0].lVal);
      *result = Variant::I4(keep(args[0].lVal) ? 1 : 0);
    }
    return S_OK;
  }
};

TEST_F(LargeTableTest, WithoutAnExpressionOnFilterDecidesAndAnAnswerOfOneKeeps) {
  auto handler = std::make_shared<AnswerOneHandler>();
  handler->keep = [this](int32_t row) { return Str(row, 1) == "B"; };
  uint32_t cookie = 0;
  ASSERT_EQ(ds_->Advise(handler, &cookie), S_OK);
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Names(), "lee|kang|jung");
  EXPECT_EQ(handler->asked, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // A filter that keeps nothing leaves no current row.
  handler->keep = [](int32_t) { return false; };
  log_.clear();
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Filtered(), 8);
  EXPECT_EQ(Pos(), 0);
  EXPECT_EQ(Notices(), kFilterNotices(0));
}

TEST_F(LargeTableTest, FilterErrorBoxesWithTheSwitchOn) {
  ScopedPrompt prompt;
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 4"), S_OK);
  ds_->Filter();
  // Off: a failing compile leaves the lists, silently.
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY = 1"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Names(), "kim|park|kang|jung");
  EXPECT_TRUE(prompt->messages.empty());
  // On: the compile message in a box, the lists still as they were.
  ASSERT_EQ(Put(u"HugeFilter", u"ErrorMsg", u"TRUE"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Names(), "kim|park|kang|jung");
  ASSERT_EQ(prompt->messages.size(), 1u);
  EXPECT_EQ(prompt->messages[0].rfind("Filter Error|0|[Filter]", 0), 0u) << prompt->messages[0];
  // An evaluation error stops the run at the first row: nothing is left.
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY / 0 > 1"), S_OK);
  ds_->Filter();
  ASSERT_EQ(prompt->messages.size(), 2u);
  EXPECT_EQ(prompt->messages[1], "Filter Error|0|[Filter] Division by zero");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Pos(), 0);
  // Off again: the failing rows are filtered out without a box.
  ASSERT_EQ(Put(u"HugeFilter", u"ErrorMsg", u"no"), S_OK);
  ASSERT_EQ(Put(u"HugeFilter", u"", u"6 / ($QTY - 5) > 0"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Names(), "park|kang|jung");
  EXPECT_EQ(prompt->messages.size(), 2u);
}

TEST_F(LargeTableTest, AWindowsVisibleRowsAreItsOwnRowsAndClearBringsTheWindowBack) {
  ASSERT_EQ(Put(u"RowRange", u"", u"2,3"), S_OK);
  EXPECT_EQ(Names(), "park|choi|kang");
  EXPECT_EQ(Pos(), 3);  // RowPosition becomes the row count
  EXPECT_EQ(log_[0], "sink:OnRowPosChanged(3)");
  EXPECT_EQ(log_.back(), "sink:OnRowsetChanged()");
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 0"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Names(), "park|choi|kang");  // not shifted by the window again
  EXPECT_EQ(Filtered(), 5);
  log_.clear();
  ASSERT_EQ(Put(u"HugeFilter", u"Clear", u"yes"), S_OK);
  EXPECT_EQ(Names(), "park|choi|kang");
  EXPECT_EQ(Filtered(), 0);
  EXPECT_EQ(log_, (Log{"sink:OnRowsetChanged()", "event:OnRowsetChanged()"}));
  // The filter expression went with Clear: all window rows stay visible.
  ds_->Filter();
  EXPECT_EQ(Names(), "park|choi|kang");
  const struct {
    const char16_t* range;
    const char* names;
  } ranges[] = {{u"5,-1", "yoon|han|jung"}, {u"200,5", ""}, {u"7", ""}, {u"-3,1", "kim"}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(Text(r.range).ToUtf8());
    ASSERT_EQ(Put(u"HugeFilter", u"Clear", u"yes"), S_OK);
    ASSERT_EQ(Put(u"RowRange", u"", r.range), S_OK);
    EXPECT_EQ(Names(), r.names);
  }
}

TEST_F(LargeTableTest, TheSortOverCachedColumnsMovesWholeRows) {
  ds_->put_RowMark(2, 1);                                  // lee
  ASSERT_EQ(ds_->put_ColumnString(1, 2, u"kimx"), S_OK);  // kim becomes updated
  ds_->put_RowPosition(2);
  ds_->put_SortExpr(u"DEPT-QTY");
  log_.clear();
  ASSERT_EQ(ds_->Sort(), S_OK);
  EXPECT_EQ(Names(), "park|kimx|yoon|kang|jung|lee|han|choi");
  int32_t v = 0;
  ds_->get_RowMark(6, &v);
  EXPECT_EQ(v, 1);
  ds_->get_SysStatus(2, &v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(Pos(), 6);  // the current row moved with lee
  EXPECT_EQ(log_, kFilterNotices(6));
  // A key on a column without a cache: nothing changes, nobody hears.
  ds_->put_SortExpr(u"NAME");
  log_.clear();
  ds_->Sort();
  EXPECT_EQ(Names(), "park|kimx|yoon|kang|jung|lee|han|choi");
  EXPECT_TRUE(log_.empty());
}

TEST_F(LargeTableTest, RowsAddedAfterTheFileIsReadyStayAcrossASortAndAFilter) {
  ASSERT_EQ(ds_->AddRow(), S_OK);
  ASSERT_EQ(Rows(), 9);
  ds_->put_ColumnString(9, 1, u"A");
  ds_->put_ColumnString(9, 2, u"new");
  ds_->put_ColumnString(9, 3, u"8");
  ds_->put_SortExpr(u"DEPT-QTY");
  ds_->Sort();
  EXPECT_EQ(Names(), "new|park|kim|yoon|kang|jung|lee|han|choi");
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 6"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Names(), "new|park|kang");
}

// The large table has no required-value or duplicate-key search: an added
// or edited current row can be left (the switch's 0 named the first column
// or the first row before).
TEST_F(LargeTableTest, AnAddedOrEditedRowCanBeLeft) {
  ASSERT_EQ(ds_->AddRow(), S_OK);
  ASSERT_EQ(Pos(), 9);
  ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
  EXPECT_EQ(Pos(), 2);
  ds_->put_ColumnString(2, 2, u"moved");
  ASSERT_EQ(ds_->put_RowPosition(3), S_OK);
  EXPECT_EQ(Pos(), 3);
  EXPECT_EQ(ErrorCode(), 0);
}

TEST_F(LargeTableTest, SubtotalRowsBelowTheirGroupsWithTheGrandTotal) {
  const std::string total = CatalogText(0, 902).ToUtf8().substr(0, 4);  // DEPT holds 4
  ds_->Do(u"TopPositionSubSum", u"TRUE");  // not for large tables
  ds_->put_SortExpr(u"DEPT");
  ds_->put_SubsumExpr(u"DEPT,total");
  ds_->Sort();
  const std::vector<std::string> all = {
      "A/kim/5/0",  "A/park/7/0", "A/yoon/2/0", "A//14/100", "B/lee/3/0",
      "B/kang/9/0", "B/jung/6/0", "B//18/100",  "C/choi/1/0", "C/han/4/0",
      "C//5/100",   total + "//37/9999"};
  EXPECT_EQ(Table(), all);
  int32_t status = 0;
  ds_->get_SysStatus(4, &status);
  EXPECT_EQ(status, 4);
  int32_t end = 0;
  ds_->get_LevelEndRow(6, 100, &end);  // B's group ends above its subtotal row
  EXPECT_EQ(end, 7);
  // The build works on every row and gives the window back.
  ASSERT_EQ(Put(u"RowRange", u"", u"0,4"), S_OK);
  ds_->ResetSubsum();
  EXPECT_EQ(Table(), std::vector<std::string>(all.begin(), all.begin() + 4));
  ASSERT_EQ(Put(u"RowRange", u"", u"0,-1"), S_OK);
  EXPECT_EQ(Table(), all);
  // After a filter: the groups of the visible rows, the grand total of them.
  ASSERT_EQ(Put(u"HugeFilter", u"", u"$QTY > 3"), S_OK);
  ds_->Filter();
  EXPECT_EQ(Table(), (std::vector<std::string>{"A/kim/5/0", "A/park/7/0", "A//12/100",
                                                "B/kang/9/0", "B/jung/6/0", "B//15/100",
                                                "C/han/4/0", "C//4/100", total + "//31/9999"}));
  // Clear brings every row back, sorted and grouped again.
  ASSERT_EQ(Put(u"HugeFilter", u"Clear", u"yes"), S_OK);
  EXPECT_EQ(Table(), all);
}

// The large build follows the in-memory rule row for row.
TEST_F(LargeTableTest, SubtotalsAreThoseOfTheSameRowsInMemory) {
  std::string text;
  for (const char* r : kRows) text += std::string(r) + "\r\n";
  const struct {
    const char16_t* sort;
    const char16_t* levels;
  } cases[] = {{u"DEPT+QTY", u"DEPT,QTY"},
               {u"DEPT-NAME", u"DEPT:NAME"},
               {u"DEPT+QTY", u"total,DEPT,50:QTY"},
               {u"QTY", u"total"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.levels).ToUtf8());
    Load({u"DEPT", u"QTY", u"NAME"});
    ds_->put_SortExpr(c.sort);
    ds_->put_SubsumExpr(c.levels);
    ds_->Sort();
    auto memory = std::make_shared<DataSet>();
    ASSERT_EQ(memory->SetDataHeader(u"DEPT:str(4),NAME:str(8),QTY:int"), S_OK);
    memory->ImportData(Text::FromUtf8(text));
    memory->put_SortExpr(c.sort);
    memory->put_SubsumExpr(c.levels);
    memory->Sort();
    EXPECT_EQ(Table(), TableOf(*memory));
    EXPECT_GT(Rows(), 8);
  }
}

// A site whose page has an address.
class PageSite : public StandaloneSite {
 public:
  explicit PageSite(const char* address) : address_(address) {}
  Text PageAddress() override { return Text::FromUtf8(address_); }

 private:
  std::string address_;
};

// One page origin never reopens another's table; pages of one origin do.
TEST_F(LargeTableTest, KeptFilesBelongToThePagesOrigin) {
  auto kept = [](const char* page) {
    auto d = std::make_shared<DataSet>();
    d->SetHostSite(std::make_shared<PageSite>(page));
    d->put_ExtProp(u"RecordType", u"Reuse", S(u"Huge"));
    d->put_ExtProp(u"HugeRecordFile", u"", S(u"shared"));
    return d;
  };
  {
    auto writer = kept("http://a.example/app/page.html?x=1");
    ASSERT_EQ(writer->SetDataHeader(u"A:str(4)"), S_OK);
    ASSERT_GE(writer->store().AppendCodePageRow(65001, "v", 0, 0), 0);
    ASSERT_TRUE(writer->largeTable().Finish());
  }
  EXPECT_TRUE(kept("http://A.example/other.html")->largeTable().HasReusableFile());
  EXPECT_FALSE(kept("http://b.example/app/page.html")->largeTable().HasReusableFile());
  EXPECT_FALSE(kept("https://a.example/app/page.html")->largeTable().HasReusableFile());
  EXPECT_FALSE(kept("http://a.example:8080/app/page.html")->largeTable().HasReusableFile());
}

// Every member in large-table mode: rows from the file, columns and keys
// from memory, and what only the in-memory store keeps does nothing.
TEST_F(LargeTableTest, MembersForwardByTheSwitchsTables) {
  const struct {
    const char* name;
    std::function<void(DataSet&)> act;
    std::function<std::string(DataSet&)> read;
    std::string expected;
  } cases[] = {
      {"ColumnString reads the file", nullptr,
       [](DataSet& d) { Text t; d.get_ColumnString(3, 2, &t); return t.ToUtf8(); }, "park"},
      {"CountColumn from memory", nullptr,
       [](DataSet& d) { int32_t n; d.get_CountColumn(&n); return std::to_string(n); }, "3"},
      {"ColumnIndex from memory", nullptr,
       [](DataSet& d) { int32_t n; d.get_ColumnIndex(u"qty", &n); return std::to_string(n); },
       "3"},
      {"Sum over the file", nullptr,
       [](DataSet& d) { Variant v; d.get_Sum(3, 1, 8, &v); return std::to_string(v.lVal); },
       "37"},
      {"ValueRow finds in the file", nullptr,
       [](DataSet& d) { int32_t n; d.get_ValueRow(2, u"han", &n); return std::to_string(n); },
       "7"},
      {"RealCount", nullptr,
       [](DataSet& d) { int32_t n; d.get_RealCount(1, 8, &n); return std::to_string(n); }, "8"},
      {"MarkRows and RowMarkList", [](DataSet& d) { d.MarkRows(2, 3); },
       [](DataSet& d) { Text t; d.get_ExtProp(u"RowMarkList", u"Marked", &t); return t.ToUtf8(); },
       "2,3"},
      {"ClearAllMark clears every mark",
       [](DataSet& d) { d.MarkRows(2, 5); d.ClearAllMark(); },
       [](DataSet& d) { Text t(u"none"); d.get_ExtProp(u"RowMarkList", u"Marked", &t); return t.ToUtf8(); },
       "none"},
      {"DeleteRow does nothing", [](DataSet& d) { d.DeleteRow(1); },
       [](DataSet& d) { int32_t n; d.get_CountRow(&n); return std::to_string(n); }, "8"},
      {"DeleteAll does nothing", [](DataSet& d) { d.DeleteAll(); },
       [](DataSet& d) { int32_t n; d.get_CountRow(&n); return std::to_string(n); }, "8"},
      {"Undo keeps the edit",
       [](DataSet& d) { d.put_ColumnString(1, 2, u"x"); d.Undo(1); d.UndoAll(); },
       [](DataSet& d) { Text t; d.get_ColumnString(1, 2, &t); return t.ToUtf8(); }, "x"},
      {"ResetStatus keeps the status",
       [](DataSet& d) { d.put_ColumnString(1, 2, u"x"); d.ResetStatus(); },
       [](DataSet& d) { int32_t n; d.get_SysStatus(1, &n); return std::to_string(n); }, "3"},
      {"UserStatus is not kept", [](DataSet& d) { d.put_UserStatus(1, 2); },
       [](DataSet& d) { int32_t n; d.get_UserStatus(1, &n); return std::to_string(n); }, "0"},
      {"MarkAll does nothing", [](DataSet& d) { d.MarkAll(); },
       [](DataSet& d) { int32_t n; d.get_RowMark(4, &n); return std::to_string(n); }, "0"},
      {"the change set is empty", [](DataSet& d) { d.put_ColumnString(1, 2, u"x"); },
       [](DataSet& d) { Text t; d.get_Text(&t); return t.ToUtf8(); }, ""},
      {"ExportData is empty", nullptr,
       [](DataSet& d) { Text t; d.get_ExportData(1, 8, VARIANT_FALSE, &t); return t.ToUtf8(); },
       ""},
      {"Max and Min over the file", nullptr,
       [](DataSet& d) {
         Variant hi, lo;
         d.get_Max(3, 1, 8, &hi);
         d.get_Min(3, 1, 8, &lo);
         return std::to_string(hi.lVal) + "," + std::to_string(lo.lVal);
       },
       "9,1"},
      {"OrgString keeps the value as loaded", [](DataSet& d) { d.put_ColumnString(2, 2, u"x"); },
       [](DataSet& d) { Text t; d.get_OrgString(2, 2, &t); return t.ToUtf8(); }, "lee"},
      {"RowStatus of an edited row", [](DataSet& d) { d.put_ColumnString(2, 2, u"x"); },
       [](DataSet& d) { int32_t n; d.get_RowStatus(2, &n); return std::to_string(n); }, "3"},
      {"RWStatus from the file's rows", nullptr,
       [](DataSet& d) { int32_t n; d.get_RWStatus(1, 2, &n); return std::to_string(n); }, "1"},
      {"DeleteMarked does nothing", [](DataSet& d) { d.MarkRows(1, 8); d.DeleteMarked(); },
       [](DataSet& d) { int32_t n; d.get_CountRow(&n); return std::to_string(n); }, "8"},
      {"UndoMarked keeps the edit",
       [](DataSet& d) { d.put_ColumnString(1, 2, u"x"); d.MarkRows(1, 1); d.UndoMarked(); },
       [](DataSet& d) { Text t; d.get_ColumnString(1, 2, &t); return t.ToUtf8(); }, "x"},
      {"IsUpdated sees an edited row of the file",
       [](DataSet& d) { d.put_ColumnString(1, 2, u"x"); },
       [](DataSet& d) { VARIANT_BOOL b; d.get_IsUpdated(&b); return std::to_string(b); }, "-1"},
      {"keys stay in memory", nullptr,
       [](DataSet& d) { int32_t n; d.get_CountKey(&n); return std::to_string(n); }, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load({u"QTY"});
    if (c.act) c.act(*ds_);
    EXPECT_EQ(c.read(*ds_), c.expected);
  }
}

}  // namespace
}  // namespace tzds
