/*
 * Exercises TableStore, an in-memory table that keeps its rows in two lists: the visible rows, and
 * a side list for rows that were filtered out or were deleted and hidden. A typical test adds
 * columns, appends comma-separated text rows, runs an operation and reads the outcome back as
 * UTF-8 text or as a Variant. Columns have to come before rows, because the row layout is fixed
 * while rows are held. A row number is a position in one list, so sorting, filtering and hiding
 * shift it, and many expected numbers hold only after the exact calls above them.
 */
#include "engine/table_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tzds {
namespace {

// Columns of the fixture, in order.
enum { kKey, kNum, kAmt, kName, kBig, kConst };

std::string Utf8(const Text& t) { return t.ToUtf8(); }

// Gives each test its own six-column table, since googletest constructs a new fixture object per
// test. Rows, keys and sort keys start out empty, so a test that needs a key list adds it itself.
class TableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each returned index is checked against the enum, because the tests pass the enum names as
    // column numbers. A column added out of order stops the test here instead of making later
    // reads hit the wrong column.
    ASSERT_EQ(s_.AddColumn(u"Key", kTypeString, kPropKey, 8, 0), kKey);
    ASSERT_EQ(s_.AddColumn(u"Num", kTypeInt, kPropNormal, 10, 0), kNum);
    ASSERT_EQ(s_.AddColumn(u"Amt", kTypeDecimal, kPropNormal, 10, 2), kAmt);
    ASSERT_EQ(s_.AddColumn(u"Name", kTypeString, kPropNormal, 10, 0), kName);
    ASSERT_EQ(s_.AddColumn(u"Big", kTypeBigint, kPropNormal, 20, 0), kBig);
    ASSERT_EQ(s_.AddConstColumn(u"C", u"cv"), kConst);
  }

  int Add(const char16_t* line, int status = kStatusNormal, int level = 0) {
    return s_.AppendTextRow(line, status, level);
  }
  // A row holding only a Num value.
  int AddNum(int num, int status = kStatusNormal, int level = 0) {
    // For num 7 the line is "k,7". The fields left out read back as zero for numbers and as empty
    // text for strings, and every such row shares the Key value "k".
    std::u16string line = u"k," + Widen(std::to_string(num));
    return Add(line.c_str(), status, level);
  }
  // The result of String is not checked, so a failed read shows up only as unexpected text in the
  // caller's comparison.
  std::string Str(int row, int column) {
    Text t;
    s_.String(RowList::kVisible, row, column, &t);
    return Utf8(t);
  }
  std::string FStr(int row, int column) {
    Text t;
    s_.String(RowList::kFiltered, row, column, &t);
    return Utf8(t);
  }
  // Walks the visible rows in their present order, so one comparison checks both which rows remain
  // and how they are ordered.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    for (int i = 0; i < s_.CountRow(); ++i) out.push_back(Str(i, column));
    return out;
  }

  TableStore s_;
};

using V = std::vector<std::string>;

// ---- layout ----

TEST(TableStoreLayout, RowSizeAndOffsetsFollowColumnTypes) {
  TableStore s;
  EXPECT_EQ(s.columns().RowSize(), 0);
  EXPECT_EQ(s.AppendTextRow(u"1", kStatusNormal, 0), -1);  // no row size yet
  EXPECT_EQ(s.CountRow(), 0);

  EXPECT_EQ(s.AddColumn(u"i", kTypeInt, 0, 0, 0), 0);
  EXPECT_EQ(s.AddColumn(u"d", kTypeDecimal, 0, 10, 2), 1);
  EXPECT_EQ(s.AddColumn(u"s", kTypeString, 0, 10, 0), 2);
  // Twelve bytes precede the first column. The int takes 4 and the decimal 8, whatever its
  // declared size of 10. A string of 10 needs 11 UTF-16 units with the terminator, which is 22
  // bytes, and occupies 24.
  EXPECT_EQ(s.columns().RowSize(), 12 + 4 + 8 + 24);
  EXPECT_EQ(s.columns()[0].offset, 12);
  EXPECT_EQ(s.columns()[1].offset, 16);
  EXPECT_EQ(s.columns()[2].offset, 24);

  // An unknown type is refused with -1 and must leave both the column count and the row size as
  // they were.
  EXPECT_EQ(s.AddColumn(u"bad", 6, 0, 10, 0), -1);
  EXPECT_EQ(s.CountColumn(), 3);
  EXPECT_EQ(s.columns().RowSize(), 48);

  // Date and url sizes are fixed by the type; only decimal keeps decimals.
  EXPECT_EQ(s.AddColumn(u"dt", kTypeDate, 0, 99, 3), 3);
  EXPECT_EQ(s.AddColumn(u"u", kTypeUrl, 0, 5, 0), 4);
  EXPECT_EQ(s.AddColumn(u"n", kTypeInt, 0, 7, 3), 5);
  Text name;
  int type, prop, size, dec;
  ASSERT_EQ(s.GetColumn(3, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(dec, 0);
  ASSERT_EQ(s.GetColumn(4, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(size, 2047);
  ASSERT_EQ(s.GetColumn(5, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(Utf8(name), "n");
  EXPECT_EQ(size, 7);
  EXPECT_EQ(dec, 0);
  ASSERT_EQ(s.GetColumn(1, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(dec, 2);
  EXPECT_EQ(s.GetColumn(6, &name, &type, &prop, &size, &dec), 0);
}

TEST(TableStoreLayout, ConstantColumnsTakeNoRowStorage) {
  TableStore s;
  ASSERT_EQ(s.AddColumn(u"i", kTypeInt, 0, 0, 0), 0);
  const int rowSize = s.columns().RowSize();
  ASSERT_EQ(s.AddConstColumn(u"empty", Text(u"")), 1);
  ASSERT_EQ(s.AddConstColumn(u"k", Text(u"xyz")), 2);
  // The property alone makes this a constant column: a declared size of 40 adds nothing to the row
  // size.
  ASSERT_EQ(s.AddColumn(u"p1", kTypeString, kPropConstKey, 40, 0), 3);
  EXPECT_EQ(s.columns().RowSize(), rowSize);

  Text name;
  int type, prop, size, dec;
  ASSERT_EQ(s.GetColumn(1, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(type, kTypeString);
  EXPECT_EQ(prop, kPropConstKey);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(s.GetColumn(2, &name, &type, &prop, &size, &dec), 1);
  EXPECT_EQ(size, 3);
  // Three characters and a terminator make four UTF-16 units, so 8 bytes; the size reported by
  // GetColumn counts characters without the terminator.
  EXPECT_EQ(s.columns()[2].byteLength, 8);

  // Constants read without any row.
  Text t(u"junk");
  // The text starts as "junk", so an empty result proves that reading an empty constant overwrites
  // the output.
  EXPECT_EQ(s.ConstString(1, &t), 1);
  EXPECT_EQ(Utf8(t), "");
  Variant v;
  EXPECT_EQ(s.ConstValue(2, &v), 1);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Utf8(v.bstrVal), "xyz");

  // Rows read the constant as text, and row setters refuse it.
  ASSERT_EQ(s.AppendTextRow(u"5", kStatusNormal, 0), 0);
  EXPECT_EQ(s.Value(RowList::kVisible, 0, 2, &v), 1);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Utf8(v.bstrVal), "xyz");
  EXPECT_EQ(s.SetString(RowList::kVisible, 0, 2, u"q", false), kConstColumn);
}

TEST(TableStoreLayout, ColumnsAreRefusedWhileAnyRowIsHeld) {
  TableStore s;
  ASSERT_EQ(s.AddColumn(u"i", kTypeInt, 0, 0, 0), 0);
  ASSERT_EQ(s.AppendTextRow(u"1", kStatusNormal, 0), 0);
  // Stored rows are laid out for the current columns, so a new column is refused as long as one
  // row exists. This holds for constant columns too, although they take no room in a row.
  EXPECT_EQ(s.AddColumn(u"j", kTypeInt, 0, 0, 0), -1);
  EXPECT_EQ(s.AddConstColumn(u"c", u"v"), -1);
  // A deleted row removed from view is still held.
  ASSERT_EQ(s.DeleteRow(RowList::kVisible, 0, true), 1);
  ASSERT_EQ(s.CountRow(), 0);
  EXPECT_EQ(s.AddColumn(u"j", kTypeInt, 0, 0, 0), -1);
  EXPECT_EQ(s.CountColumn(), 1);

  EXPECT_EQ(s.ClearRows(), 0);  // the side list is not counted
  // ClearRows returned 0 but did empty the side list: the column is now accepted, and the next row
  // is parsed with two fields.
  EXPECT_EQ(s.AddColumn(u"j", kTypeInt, 0, 0, 0), 1);
  ASSERT_EQ(s.AppendTextRow(u"1,2", kStatusNormal, 0), 0);
  Text t;
  s.String(RowList::kVisible, 0, 1, &t);
  EXPECT_EQ(Utf8(t), "2");
}

TEST_F(TableStoreTest, ClearRowsCountsBothListsAndClearAllKeepsSortKeys) {
  AddNum(1);
  AddNum(2);
  AddNum(3);
  s_.FilterOut(0);
  s_.AddKey(u"Key", 1);
  // Both lists get an entry so that ClearAll can be seen to treat them differently: key entries
  // go, sort entries stay and can bind again to columns added later.
  s_.AddSortKey(u"Num", -1);
  const int rowSize = s_.columns().RowSize();

  EXPECT_EQ(s_.ClearRows(), 3);
  EXPECT_EQ(s_.CountRow() + s_.CountFiltered(), 0);
  EXPECT_EQ(s_.CountColumn(), 6);

  AddNum(1);
  EXPECT_EQ(s_.ClearAll(), 1);
  EXPECT_EQ(s_.CountRow(), 0);
  EXPECT_EQ(s_.CountColumn(), 0);
  EXPECT_EQ(s_.CountKey(), 0);
  EXPECT_EQ(s_.CountSortKey(), 1);
  // Guards the next check: a row size of 0 after ClearAll means something only if the size was not
  // 0 before.
  EXPECT_NE(rowSize, 0);
  EXPECT_EQ(s_.columns().RowSize(), 0);
  // A table without columns takes no rows, whatever it held before.
  EXPECT_LT(s_.AppendCodePageRow(65001, "1,2,3", kStatusNormal, 0), 0);
  EXPECT_LT(s_.AppendTextRow(TextRef(), kStatusInserted, 0), 0);
  EXPECT_EQ(s_.CountRow(), 0);
  Text t;
  EXPECT_EQ(s_.ConstString(0, &t), 0);
}

// ---- keys, sort keys and handles ----

TEST(TableStoreKeys, EntriesBindToFirstMatchingColumnWhenColumnsArrive) {
  TableStore s;
  // Key and sort entries may be added before their columns exist. Names match without regard to
  // case and the first match wins, so "ID" and "id" both bind to "Id" at index 1, not to "iD" at
  // index 2.
  EXPECT_EQ(s.AddKey(u"ID", 1), 0);
  EXPECT_EQ(s.AddSortKey(u"id", -1), 0);
  ASSERT_EQ(s.AddColumn(u"x", kTypeInt, 0, 0, 0), 0);
  ASSERT_EQ(s.AddColumn(u"Id", kTypeInt, 0, 0, 0), 1);
  ASSERT_EQ(s.AddColumn(u"iD", kTypeInt, 0, 0, 0), 2);
  EXPECT_EQ(s.ColumnIndex(u"ID"), 1);
  EXPECT_EQ(s.ColumnIndex(u"nope"), -1);

  // Column 1 decides; column 2 runs the other way.
  s.AppendTextRow(u"0,1,9", kStatusNormal, 0);
  s.AppendTextRow(u"0,3,7", kStatusNormal, 0);
  s.AppendTextRow(u"0,2,8", kStatusNormal, 0);
  s.AppendTextRow(u"1,1,0", kStatusNormal, 0);
  ASSERT_EQ(s.Sort(), 1);
  std::vector<std::string> ids;
  for (int i = 0; i < s.CountRow(); ++i) {
    Text t;
    s.String(RowList::kVisible, i, 1, &t);
    ids.push_back(Utf8(t));
  }
  EXPECT_EQ(ids, (V{"3", "2", "1", "1"}));
  // Rows 2 and 3 share column 1 only.
  EXPECT_EQ(s.FindDuplicateKey(RowList::kVisible, 2), 3);
  EXPECT_EQ(s.FindDuplicateKey(RowList::kVisible, 0), -1);

  Text name;
  int factor;
  ASSERT_EQ(s.GetKey(0, &name, &factor), 1);
  EXPECT_EQ(Utf8(name), "ID");
  EXPECT_EQ(factor, 1);
  ASSERT_EQ(s.GetSortKey(0, &name, &factor), 1);
  EXPECT_EQ(factor, -1);
  EXPECT_EQ(s.GetKey(1, &name, &factor), 0);
  EXPECT_EQ(s.GetSortKey(-1, &name, &factor), 0);
}

TEST_F(TableStoreTest, HandleFindsItsRowAfterSortAndOnlyAmongVisibleRows) {
  AddNum(3);
  AddNum(1);
  AddNum(2);
  // A handle stays with its row while row numbers change, and 0 is the value for no row. Here h0
  // belongs to Num 3 and h1 to Num 1, so the ascending sort puts them at rows 2 and 0.
  const uint64_t h0 = s_.RowHandle(0), h1 = s_.RowHandle(1);
  EXPECT_NE(h0, 0u);
  EXPECT_NE(h0, h1);
  EXPECT_EQ(s_.RowHandle(3), 0u);
  EXPECT_EQ(s_.RowHandle(-1), 0u);
  EXPECT_EQ(s_.RowOfHandle(0), -1);

  s_.AddSortKey(u"Num", 1);
  ASSERT_EQ(s_.Sort(), 1);
  EXPECT_EQ(s_.RowOfHandle(h0), 2);
  EXPECT_EQ(s_.RowOfHandle(h1), 0);
  s_.FilterOut(2);
  EXPECT_EQ(s_.RowOfHandle(h0), -1);
}

// ---- sorting ----

TEST_F(TableStoreTest, SortIsStableDropsSubtotalRowsAndSkipsUnboundKeys) {
  // Equal Num values appear twice, as a and c with 2 and b and d with 1, so the sorted names show
  // whether ties keep their original order.
  Add(u"k,2,0,a");
  Add(u"k,1,0,b");
  Add(u"k,9,0,sub", kStatusSubtotal, 1);
  Add(u"k,2,0,c");
  Add(u"k,1,0,d");
  AddNum(0);
  s_.FilterOut(5);  // filtered-out rows stay where they are

  EXPECT_EQ(s_.Sort(), 0);  // no sort key
  s_.AddSortKey(u"num", 1);
  ASSERT_EQ(s_.Sort(), 1);
  EXPECT_EQ(Column(kName), (V{"b", "d", "a", "c"}));
  EXPECT_EQ(s_.CountFiltered(), 1);

  s_.ClearSortKeys();
  s_.AddSortKey(u"Num", -1);
  s_.AddSortKey(u"Missing", 1);
  s_.AddSortKey(u"Name", -1);
  // The unbound key "Missing" is passed over without ending the comparison, so Name still breaks
  // the ties: c before a within Num 2, then d before b within Num 1.
  ASSERT_EQ(s_.Sort(), 1);
  EXPECT_EQ(Column(kName), (V{"c", "a", "d", "b"}));
}

TEST_F(TableStoreTest, SortOrdersEachTypeByValue) {
  // The values separate numeric from textual order: as text "10" sorts before "2.25". The Big
  // values do not fit in 32 bits, so a comparison that narrowed them would give another order.
  Add(u"k,0,-1.5,B,-9000000000");
  Add(u"k,0,10,a,5");
  Add(u"k,0,2.25,b,9000000000");
  struct Case {
    const char16_t* key;
    int direction;
    V names;
  } cases[] = {
      {u"Amt", 1, {"B", "b", "a"}},
      {u"Big", -1, {"b", "a", "B"}},
      {u"Name", 1, {"B", "a", "b"}},  // ordinal: upper case first
  };
  for (const Case& c : cases) {
    s_.ClearSortKeys();
    s_.AddSortKey(c.key, c.direction);
    ASSERT_EQ(s_.Sort(), 1);
    EXPECT_EQ(Column(kName), c.names) << Text(c.key).ToUtf8();
  }
  s_.ClearRows();
  EXPECT_EQ(s_.Sort(), 0);  // no visible row
}

TEST_F(TableStoreTest, RemoveSubtotalRowsCountsVisibleSubtotalsOnly) {
  AddNum(1);
  AddNum(2, kStatusSubtotal, 1);
  AddNum(3, kStatusSubtotal, 0);  // level 0 is not a subtotal row here
  AddNum(4, kStatusSubtotal, 2);
  // A row counts as a subtotal here only with the subtotal status and a level above 0, so the rows
  // holding 2 and 4 go and the one holding 3 stays.
  EXPECT_EQ(s_.RemoveSubtotalRows(), 2);
  EXPECT_EQ(Column(kNum), (V{"1", "3"}));
}

// ---- status, user status, marks ----

TEST_F(TableStoreTest, CombinedStatusFollowsUserStatus) {
  struct Case {
    int status, user, visible, filtered;  // filtered -1: not applicable
  } cases[] = {
      {0, 0, 0, 0}, {0, 1, 1, 1}, {0, 2, 2, 2}, {0, 3, 0, 0},
      {1, 1, 1, 1}, {1, 2, 2, 2}, {1, 5, 1, 1},
      {2, 1, 2, 2}, {2, 2, 2, 2}, {2, 0, 2, 2},
      {3, 1, 1, 1}, {3, 2, 2, 3}, {3, 3, 3, 3}, {3, -1, 3, 3},
      {4, 1, 4, -1}, {4, 2, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " user " << c.user);
    // Clearing both lists on every pass keeps the numbers fixed: the new row is visible row 0, and
    // filtering it out gives side row 0.
    s_.ClearRows();
    ASSERT_EQ(AddNum(1, c.status, 1), 0);
    ASSERT_EQ(s_.SetUserStatus(RowList::kVisible, 0, c.user), 1);
    EXPECT_EQ(s_.UserStatus(RowList::kVisible, 0), c.user);
    EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), c.status);
    EXPECT_EQ(s_.CombinedStatus(RowList::kVisible, 0), c.visible);
    // The table marks subtotal cases with -1 because filtering out such a row discards it, leaving
    // nothing in the side list to read.
    if (c.filtered < 0) continue;
    ASSERT_EQ(s_.FilterOut(0), 0);
    EXPECT_EQ(s_.SysStatus(RowList::kFiltered, 0), c.status);
    EXPECT_EQ(s_.UserStatus(RowList::kFiltered, 0), c.user);
    // The two lists can combine the same pair differently: status 3 with user status 2 gives 2 for
    // a visible row but 3 for a filtered-out one.
    EXPECT_EQ(s_.CombinedStatus(RowList::kFiltered, 0), c.filtered);
  }
  EXPECT_EQ(s_.SetUserStatus(RowList::kVisible, 5, 1), 0);
  EXPECT_EQ(s_.SetUserStatus(RowList::kFiltered, 5, 1), 0);
  EXPECT_EQ(s_.CombinedStatus(RowList::kVisible, 5), 0);
}

TEST_F(TableStoreTest, ResetUserStatusClearsBothLists) {
  AddNum(1);
  AddNum(2);
  s_.SetUserStatus(RowList::kVisible, 0, 2);
  s_.SetUserStatus(RowList::kVisible, 1, 1);
  s_.FilterOut(1);
  EXPECT_EQ(s_.ResetUserStatus(), 0);
  EXPECT_EQ(s_.UserStatus(RowList::kVisible, 0), 0);
  EXPECT_EQ(s_.UserStatus(RowList::kFiltered, 0), 0);
}

TEST_F(TableStoreTest, MarkOperationsCountOnlyRowsTheyChange) {
  for (int i = 0; i < 6; ++i) AddNum(i);
  s_.SetRowMark(3, 1);
  // Both ends of the range are included. Rows 2 to 5 are four rows, but row 3 already has mark 1,
  // so only three count as changed.
  EXPECT_EQ(s_.MarkRows(2, 5), 3);
  EXPECT_EQ(s_.RowMark(1), 0);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(s_.RowMark(i), 1) << i;

  EXPECT_EQ(s_.SetRowMark(0, 2), 1);
  EXPECT_EQ(s_.SetRowMark(0, 2), 0);
  EXPECT_EQ(s_.SetRowMark(6, 1), 0);
  EXPECT_EQ(s_.MarkAll(), 2);  // rows 0 (mark 2) and 1
  s_.SetRowMark(0, 2);
  EXPECT_EQ(s_.ClearAllMark(), 5);  // a mark of 2 is not cleared
  EXPECT_EQ(s_.RowMark(0), 2);
  EXPECT_EQ(s_.MarkRows(-3, 1), 1);
  EXPECT_EQ(s_.MarkRows(4, 2), 0);
}

TEST_F(TableStoreTest, CanEditDependsOnColumnPropertyAndRowStatus) {
  struct Case {
    int status, key, normal;
  } cases[] = {
      {kStatusNormal, 0, 1},  {kStatusInserted, 1, 1}, {kStatusDeleted, 0, 0},
      {kStatusUpdated, 0, 1}, {kStatusSubtotal, 0, 0},
  };
  for (const Case& c : cases) {
    s_.ClearRows();
    AddNum(1, c.status, 1);
    EXPECT_EQ(s_.CanEdit(RowList::kVisible, 0, kKey), c.key) << c.status;
    EXPECT_EQ(s_.CanEdit(RowList::kVisible, 0, kNum), c.normal) << c.status;
    EXPECT_EQ(s_.CanEdit(RowList::kVisible, 0, kConst), 0) << c.status;
    // A subtotal row at level 1 is dropped by FilterOut, so there is no filtered-out row to ask
    // about.
    if (c.status == kStatusSubtotal) continue;
    s_.FilterOut(0);
    EXPECT_EQ(s_.CanEdit(RowList::kFiltered, 0, kKey), c.key) << c.status;
    EXPECT_EQ(s_.CanEdit(RowList::kFiltered, 0, kNum), c.normal) << c.status;
  }
  s_.ClearRows();
  EXPECT_EQ(s_.CanEdit(RowList::kVisible, 0, kNum), 0);  // no such row
  EXPECT_EQ(s_.CanEdit(RowList::kFiltered, 0, 99), 0);
}

// ---- reading ----

TEST_F(TableStoreTest, ConstReadersFallBackToFirstVisibleThenFilteredRow) {
  Variant v;
  Text t;
  EXPECT_EQ(s_.ConstValue(kNum, &v), 0);
  EXPECT_EQ(s_.ConstString(kNum, &t), 0);
  AddNum(7);
  AddNum(8);
  s_.FilterOut(0);
  EXPECT_EQ(s_.ConstString(kNum, &t), 1);
  EXPECT_EQ(Utf8(t), "8");
  // Now no row is visible and the side list holds 7, then 8. The reader falls back to its first
  // entry, hence 7, whereas a moment ago the visible 8 was preferred.
  s_.FilterOut(0);
  EXPECT_EQ(s_.ConstValue(kNum, &v), 1);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 7);
  EXPECT_EQ(s_.ConstValue(99, &v), 0);
  EXPECT_EQ(s_.ConstString(kConst, &t), 1);
  EXPECT_EQ(Utf8(t), "cv");
}

TEST_F(TableStoreTest, FindRowComparesValueTextInEachList) {
  Add(u"a,5,1.5,x");
  Add(u"b,6,2,y");
  Add(u"c,5,0,z");
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kNum, u"5"), 0);
  // Values are compared in their text form, and the decimal prints as "1.5" even though its column
  // has two decimals. A search for "1.50" would therefore be a different text.
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kAmt, u"1.5"), 0);
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kName, u"z"), 2);
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kName, u"Z"), -1);
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kConst, u"cv"), 0);
  EXPECT_EQ(s_.FindRow(RowList::kVisible, 99, u"5"), -1);
  s_.FilterOut(1);
  EXPECT_EQ(s_.FindRow(RowList::kVisible, kName, u"y"), -1);
  EXPECT_EQ(s_.FindRow(RowList::kFiltered, kName, u"y"), 0);
  // The Big field was left out of the line and reads as "0". A number has no empty text form, so
  // the search for empty text below finds nothing.
  EXPECT_EQ(s_.FindRow(RowList::kFiltered, kBig, u"0"), 0);
  EXPECT_EQ(s_.FindRow(RowList::kFiltered, kBig, Text()), -1);
}

// ---- aggregates ----

TEST_F(TableStoreTest, SumWrapsIntsRoundsDecimalsAndSkipsDeletedAndSubtotalRows) {
  Add(u"k,2147483647,0.125,a,9223372036854775807");
  Add(u"k,1,0.001,b,1");
  Add(u"k,100,5,c,5");
  // With false as the last argument the row stays at its visible position with deleted status, so
  // it lies inside the summed range and has to be skipped by its status.
  s_.DeleteRow(RowList::kVisible, 2, false);
  Add(u"k,1000,7,d,7", kStatusSubtotal, 1);

  Variant v;
  ASSERT_EQ(s_.Sum(kNum, &v, 0, 100), 1);
  EXPECT_EQ(v.vt, VT_I4);
  // 2147483647 + 1 wraps to the smallest 32-bit value; the bigint sum below wraps in the same way
  // at 64 bits.
  EXPECT_EQ(v.lVal, -2147483647 - 1);
  ASSERT_EQ(s_.Sum(kAmt, &v, 0, 4), 1);
  EXPECT_EQ(v.vt, VT_R8);
  // 0.125 + 0.001 is 0.126, and the result carries the column's two decimals: 0.13.
  EXPECT_DOUBLE_EQ(v.dblVal, 0.13);
  ASSERT_EQ(s_.Sum(kBig, &v, 0, 4), 1);
  EXPECT_EQ(v.vt, VT_I8);
  EXPECT_EQ(v.llVal, INT64_MIN);
  // The end of the range is exclusive, so 1 to 2 covers row 1 alone. The end may also exceed the
  // row count, as the 100 above does.
  ASSERT_EQ(s_.Sum(kNum, &v, 1, 2), 1);
  EXPECT_EQ(v.lVal, 1);

  ASSERT_EQ(s_.Sum(kName, &v, 0, 4), 1);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Utf8(v.bstrVal), "");
  EXPECT_EQ(s_.Sum(kConst, &v, 0, 4), 0);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(s_.Sum(99, &v, 0, 4), 0);

  EXPECT_EQ(s_.CountReal(0, 4), 2);
  EXPECT_EQ(s_.CountReal(1, 100), 1);
  EXPECT_EQ(s_.CountReal(3, 1), 0);
}

TEST_F(TableStoreTest, MaxAndMinStartFromFirstRowOfRange) {
  // This row is placed first on purpose: the row at the start of the range supplies the initial
  // value whatever its status, while later subtotal and deleted rows are skipped. Starting at 0
  // the maximum of Num is 1000; starting at 1 it is 5.
  Add(u"k,1000,9.5,zz,50", kStatusSubtotal, 1);
  Add(u"k,5,1.25,b,-3");
  Add(u"k,-9,2.5,B,10");
  Add(u"k,9999,-100,zzz,99");
  s_.DeleteRow(RowList::kVisible, 3, false);  // does not take part

  struct Case {
    int column, first, end;
    bool max;
    VARTYPE vt;
    std::string text;
  } cases[] = {
      {kNum, 0, 4, true, VT_I4, "1000"},   // the subtotal row seeds the value
      {kNum, 0, 4, false, VT_I4, "-9"},
      {kNum, 1, 4, true, VT_I4, "5"},
      {kAmt, 1, 4, true, VT_R8, "2.5"},
      {kAmt, 1, 4, false, VT_R8, "1.25"},
      {kBig, 0, 4, false, VT_I8, "-3"},
      {kName, 1, 4, true, VT_BSTR, "b"},
      {kName, 1, 4, false, VT_BSTR, "B"},
      {kNum, 3, 3, true, VT_I4, "9999"},  // empty range: row `first` itself
      {kConst, 0, 4, true, VT_BSTR, "cv"},
  };
  for (const Case& c : cases) {
    Variant v;
    int r = c.max ? s_.Max(c.column, &v, c.first, c.end)
                  : s_.Min(c.column, &v, c.first, c.end);
    SCOPED_TRACE(testing::Message() << "column " << c.column << " from " << c.first
                                    << (c.max ? " max" : " min"));
    EXPECT_EQ(r, 1);
    ASSERT_EQ(v.vt, c.vt);
    // Doubles are compared as numbers because std::to_string prints six decimals, which would not
    // equal an expected text such as "2.5".
    if (v.vt == VT_R8) {
      EXPECT_DOUBLE_EQ(v.dblVal, std::stod(c.text));
      continue;
    }
    std::string got = v.vt == VT_I4   ? std::to_string(v.lVal)
                      : v.vt == VT_I8 ? std::to_string(v.llVal)
                                      : Utf8(v.bstrVal);
    EXPECT_EQ(got, c.text);
  }
  Variant v;
  EXPECT_EQ(s_.Max(99, &v, 0, 4), 0);
}

TEST_F(TableStoreTest, MaxOfEmptyTableIsTheTypesZero) {
  Variant v;
  ASSERT_EQ(s_.Max(kBig, &v, 0, 10), 1);
  // Without rows a bigint column gives a VT_I4 zero, although with rows it gives VT_I8. A caller
  // has to look at vt before choosing the union member.
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 0);
  ASSERT_EQ(s_.Min(kAmt, &v, 0, 10), 1);
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 0.0);
  ASSERT_EQ(s_.Max(kName, &v, 0, 10), 1);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Utf8(v.bstrVal), "");
}

// ---- constants ----

TEST_F(TableStoreTest, ConstantSettersReportTheirResultCodes) {
  // The cases below run in order against one constant, each starting from the text the previous
  // one left. "same int" is equal only because -42 was stored just before, and it matches although
  // the integer type differs.
  Variant boolean = Variant::Bool(true);
  struct Case {
    const char* what;
    int column;
    Variant value;
    int result;
    std::string after;
  } cases[] = {
      {"bad column", 99, Variant::Str(u"x"), kBadColumn, "cv"},
      {"not constant", kNum, Variant::Str(u"x"), kNotConstant, "cv"},
      {"equal text", kConst, Variant::Str(u"cv"), kEqual, "cv"},
      {"new text", kConst, Variant::Str(u"new"), kChanged, "new"},
      {"int", kConst, Variant::I4(-42), kChanged, "-42"},
      {"same int", kConst, Variant::I2(-42), kEqual, "-42"},
      {"bigint", kConst, Variant::I8(9000000000LL), kChanged, "9000000000"},
      {"double", kConst, Variant::R8(1.5), kChanged, "1.5"},
      {"same double still changes", kConst, Variant::R8(1.5), kChanged, "1.5"},
      {"other type stores nothing", kConst, boolean, kChanged, "1.5"},
      {"empty text", kConst, Variant::Str(u""), kChanged, ""},
  };
  for (const Case& c : cases) {
    // Text and integers are compared with the stored constant first, but a double reports kChanged
    // even when the text stays "1.5". kChanged therefore does not prove that the constant differs
    // from before.
    EXPECT_EQ(s_.SetConstValue(c.column, c.value, false), c.result) << c.what;
    Text t;
    s_.ConstString(kConst, &t);
    EXPECT_EQ(Utf8(t), c.after) << c.what;
  }
  EXPECT_EQ(s_.SetConstString(kConst, u"s", false), kChanged);
  EXPECT_EQ(s_.SetConstString(kName, u"s", false), kNotConstant);
  // For a column that is not constant this setter answers kConstColumn, where SetConstString
  // answers kNotConstant, so callers cannot test both with one code.
  EXPECT_EQ(s_.SetConstCodePageString(kName, 65001, "s", false), kConstColumn);
  EXPECT_EQ(s_.SetConstCodePageString(kConst, 949, "\xB0\xA1", false), kChanged);
  Text t;
  s_.ConstString(kConst, &t);
  EXPECT_EQ(Utf8(t), "\xEA\xB0\x80");  // U+AC00
}

TEST_F(TableStoreTest, CheckedConstantChangeNeedsOnlyInsertedOrSubtotalRows) {
  AddNum(1, kStatusInserted);
  AddNum(2, kStatusSubtotal, 1);
  // The last argument turns the row check on. Inserted and subtotal rows do not block the change;
  // one normal, deleted or updated row in either list does.
  EXPECT_EQ(s_.SetConstString(kConst, u"a", true), kChanged);

  for (int status : {kStatusNormal, kStatusDeleted, kStatusUpdated}) {
    SCOPED_TRACE(status);
    AddNum(3, status);
    s_.FilterOut(2);  // the refusal looks at filtered-out rows too
    EXPECT_EQ(s_.SetConstString(kConst, u"b", true), kKeyLocked);
    EXPECT_EQ(s_.SetConstValue(kConst, Variant::R8(2), true), kKeyLocked);
    // The lock is reported even for a type that would store nothing, so the row check takes
    // precedence over the handling of the value.
    EXPECT_EQ(s_.SetConstValue(kConst, Variant::Bool(true), true), kKeyLocked);
    EXPECT_EQ(s_.SetConstCodePageString(kConst, 65001, "b", true), kKeyLocked);
    Text t;
    s_.ConstString(kConst, &t);
    EXPECT_EQ(Utf8(t), "a");
    EXPECT_EQ(s_.SetConstString(kConst, u"b", false), kChanged);
    // Puts "a" back, since the next pass expects that text to survive its refused changes.
    EXPECT_EQ(s_.SetConstString(kConst, u"a", false), kChanged);
    s_.ClearRows();
    AddNum(1, kStatusInserted);
    AddNum(2, kStatusSubtotal, 1);
  }
}

// ---- filtering and deleted rows ----

TEST_F(TableStoreTest, FilterOutAppendsFilterInReturnsAndSubtotalRowsAreDropped) {
  Add(u"a");
  Add(u"b");
  Add(u"s", kStatusSubtotal, 1);
  Add(u"c");
  // FilterOut returns the position in the side list: b goes to 0, then a to 1. Taking b out moves
  // the later visible rows up, so after a leaves as well the subtotal row is at 0.
  EXPECT_EQ(s_.FilterOut(1), 0);
  EXPECT_EQ(s_.FilterOut(0), 1);
  EXPECT_EQ(s_.FilterOut(0), 0);  // the subtotal row, discarded
  EXPECT_EQ(s_.CountFiltered(), 2);
  EXPECT_EQ(Column(kKey), (V{"c"}));
  EXPECT_EQ(FStr(0, kKey), "b");
  EXPECT_EQ(FStr(1, kKey), "a");
  EXPECT_EQ(s_.FilterOut(5), -1);

  EXPECT_EQ(s_.FilterIn(1), 1);
  // The returning row is appended after c; its former place at the top is not restored.
  EXPECT_EQ(Column(kKey), (V{"c", "a"}));
  EXPECT_EQ(s_.FilterIn(1), -1);
  EXPECT_EQ(s_.FilterIn(-1), -1);
}

TEST_F(TableStoreTest, ShownDeletedRowsReturnInReverseOfSideListOrder) {
  for (const char16_t* k : {u"a", u"b", u"c", u"d", u"e"}) Add(k);
  s_.DeleteRow(RowList::kVisible, 1, false);
  s_.DeleteRow(RowList::kVisible, 3, false);
  s_.FilterOut(4);
  // Makes e both filtered out and deleted, so hiding has to collect deleted rows from both lists.
  s_.DeleteRow(RowList::kFiltered, 0, false);

  EXPECT_EQ(s_.HideDeletedRows(), 2);  // the filtered-out one is not counted
  EXPECT_EQ(Column(kKey), (V{"a", "c"}));
  EXPECT_EQ(s_.CountFiltered(), 0);
  EXPECT_EQ(s_.HideDeletedRows(), 0);

  // Side list: d, b (visible, last first), then e.
  EXPECT_EQ(s_.ShowDeletedRows(), 3);
  // The side list is read from its end, so d, b, e comes back as e, b, d behind the rows that
  // stayed visible.
  EXPECT_EQ(Column(kKey), (V{"a", "c", "e", "b", "d"}));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(s_.SysStatus(RowList::kVisible, i), kStatusDeleted);
  EXPECT_EQ(s_.ShowDeletedRows(), 0);
}

// ---- checks ----

TEST(TableStoreChecks, FirstEmptyRequiredFindsEmptyKeySequenceAndNotNullTexts) {
  // One column per property makes the returned column index show which rule applied. The plain and
  // ref columns stay empty in every case, so the -1 for the updated row shows that neither is
  // required.
  TableStore s;
  s.AddColumn(u"plain", kTypeString, kPropNormal, 5, 0);
  s.AddColumn(u"nn", kTypeString, kPropNotNull, 5, 0);
  s.AddColumn(u"seq", kTypeInt, kPropSequence, 5, 0);
  s.AddColumn(u"key", kTypeDate, kPropKey, 8, 0);
  s.AddColumn(u"ref", kTypeString, kPropRef, 5, 0);
  struct Case {
    const char16_t* line;
    int status;
    int expected;
  } cases[] = {
      {u",,,", kStatusNormal, 1},
      {u",x,,", kStatusInserted, 3},  // a number is never empty
      {u",x,,20240101", kStatusUpdated, -1},
      {u",,,", kStatusDeleted, -1},
      {u",,,", kStatusSubtotal, -1},
  };
  for (const Case& c : cases) {
    s.ClearRows();
    s.AppendTextRow(c.line, c.status, 1);
    EXPECT_EQ(s.FirstEmptyRequired(0), c.expected) << Text(c.line).ToUtf8();
  }
  EXPECT_EQ(s.FirstEmptyRequired(1), -1);
}

TEST_F(TableStoreTest, FindDuplicateKeyComparesEveryOtherRowByKeyList) {
  Add(u"k1,1");
  Add(u"k2,1");
  Add(u"k1,2", kStatusDeleted);
  Add(u"k1,3", kStatusSubtotal, 1);
  Add(u"k2,4");
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 0), -1);  // empty key list

  s_.AddKey(u"Key", 1);
  // Row 0 is k1, and the first other row with k1 is the deleted row 2.
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 0), 2);  // deleted rows are compared too
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 1), 4);
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 2), -1);  // a deleted row is not checked
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 3), -1);  // nor a subtotal row
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 9), -1);

  s_.AddKey(u"NoSuchColumn", 1);  // skipped
  s_.AddKey(u"Num", 1);
  // All bound keys have to match: k1 with 1 differs from k1 with 2 once Num takes part.
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 0), -1);
  s_.SetString(RowList::kVisible, 4, kNum, u"1", true);
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 1), 4);

  s_.FilterOut(4);
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kVisible, 1), -1);
  // The row number always means a visible row, and the list argument selects where to search. The
  // side list has a single entry, yet row 1 is valid here: visible row 1, k2 with 1, matches side
  // row 0.
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kFiltered, 1), 0);
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kFiltered, 2), -1);
  s_.ClearKeys();
  EXPECT_EQ(s_.FindDuplicateKey(RowList::kFiltered, 1), -1);
}

TEST_F(TableStoreTest, SortKeyValueChangedSeesEditsOfSortColumnsInVisibleRows) {
  Add(u"k,1,0,a");
  Add(u"k,2,0,b");
  s_.AddSortKey(u"Num", 1);
  EXPECT_EQ(s_.SortKeyValueChanged(), 0);
  s_.SetString(RowList::kVisible, 0, kName, u"z", true);
  EXPECT_EQ(s_.SortKeyValueChanged(), 0);
  s_.SetString(RowList::kVisible, 1, kNum, u"5", true);
  EXPECT_EQ(s_.SortKeyValueChanged(), 1);
  s_.FilterOut(1);
  EXPECT_EQ(s_.SortKeyValueChanged(), 0);
  // Brings the edited row back into view, so that the final 0 comes from the spelling of the sort
  // key and not from the row being filtered out. Sort itself would accept "num".
  s_.FilterIn(0);
  s_.ClearSortKeys();
  s_.AddSortKey(u"num", 1);  // names match exactly here
  EXPECT_EQ(s_.SortKeyValueChanged(), 0);
}

}  // namespace
}  // namespace tzds

namespace tzds {
namespace {

// The bulk load's append: blank rows after the existing ones, in order,
// with the status given, whose images are the store's own (a value
// written into one reads back from its row); nothing without columns.
TEST_F(TableStoreTest, AppendBlankRowsAddsZeroImagesAfterTheRows) {
  ASSERT_GE(AddNum(5), 0);
  RowRecord* const* images = nullptr;
  ASSERT_EQ(s_.AppendBlankRows(3, kStatusNormal, &images), size_t{3});
  ASSERT_EQ(s_.CountRow(), 4);
  // Entry k of the image array belongs to row 1 + k, because the blank rows follow the one row
  // already present.
  EXPECT_EQ(images[0], s_.RowImage(RowList::kVisible, 1));
  EXPECT_EQ(images[2], s_.RowImage(RowList::kVisible, 3));
  const ColumnInfo& num = s_.columns()[kNum];
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s_.SysStatus(RowList::kVisible, 1 + k), kStatusNormal);
    const int32_t v = 10 + k;
    // Writes through the image at the column's byte offset, past all setters. The reads below then
    // find 10 to 12, which shows that the images are the rows' own storage and not copies.
    std::memcpy(reinterpret_cast<uint8_t*>(images[k]) + num.offset, &v, sizeof v);
  }
  EXPECT_EQ(Str(0, kNum), "5");
  EXPECT_EQ(Str(1, kNum), "10");
  EXPECT_EQ(Str(3, kNum), "12");
  // A zeroed string field starts with its terminator, so it reads as empty text.
  EXPECT_EQ(Str(2, kName), "");
  EXPECT_EQ(s_.AppendBlankRows(0, kStatusNormal, &images), size_t{0});
  EXPECT_EQ(s_.CountRow(), 4);

  TableStore empty;
  // Without columns there is no row layout, so the request for two rows adds none and returns 0.
  EXPECT_EQ(empty.AppendBlankRows(2, kStatusNormal, &images), size_t{0});
  EXPECT_EQ(empty.CountRow(), 0);
}

}  // namespace
}  // namespace tzds
