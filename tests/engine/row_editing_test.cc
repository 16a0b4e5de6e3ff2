/*
 * Drives one small TableStore through edits, deletes, undos, status resets and mark clearing, and
 * compares result codes, statuses, counts and texts with expected ones. A fixture sets up six
 * columns, appends copies of one loaded line, and brings a row into a chosen state through the
 * store's own calls. Rows move between the visible list, the filtered-out list and a place for
 * deleted rows held aside; an updated row also has a copy of its loaded values for comparison and
 * undo. Cases within a test share the store, so ClearRows comes before a new setup; the columns
 * stay.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/table_store.h"

namespace tzds {
namespace {

// Columns of the fixture, in order.
enum { kKey, kNum, kName, kAmt, kLink, kConst };

// Five fields for six columns: Key, Num, Name, Amt and Link take them in order, and the constant
// column takes none. The expected texts "k1", "5", "alpha" and "1.5" further down come from here.
constexpr char16_t kLoaded[] = u"k1,5,alpha,1.5,http://x";

// The states a row can be put in before an event.
enum class State { kNormal, kInserted, kDeleted, kUpdated, kSubtotal };

const char* Named(State s) {
  switch (s) {
    case State::kNormal: return "normal";
    case State::kInserted: return "inserted";
    case State::kDeleted: return "deleted";
    case State::kUpdated: return "updated";
    default: return "subtotal";
  }
}

// GoogleTest builds a new fixture object for each test, so s_ starts without columns or rows, and
// a test cannot see rows left by another.
class RowEditingTest : public ::testing::Test {
 protected:
  // AddColumn returns the new column's index, and comparing it with the enum keeps kKey to kConst
  // usable as column numbers. A mismatch is fatal here, so the test body does not run with shifted
  // columns. The sizes 3, 10 and 6 are the limits that the cut-to-size test works with.
  void SetUp() override {
    ASSERT_EQ(s_.AddColumn(u"Key", kTypeString, kPropKey, 8, 0), kKey);
    ASSERT_EQ(s_.AddColumn(u"Num", kTypeInt, kPropNormal, 3, 0), kNum);
    ASSERT_EQ(s_.AddColumn(u"Name", kTypeString, kPropNormal, 10, 0), kName);
    ASSERT_EQ(s_.AddColumn(u"Amt", kTypeDecimal, kPropNormal, 6, 2), kAmt);
    ASSERT_EQ(s_.AddColumn(u"Link", kTypeUrl, kPropNormal, 0, 0), kLink);
    ASSERT_EQ(s_.AddConstColumn(u"C", u"cv"), kConst);
  }

  // Appends a row holding kLoaded and brings it into the state; returns
  // its index.
  int Make(State state) {
    // Only inserted and subtotal are given straight to the append. Deleted and updated rows start
    // as normal ones and get their state from a real delete or tracked edit, which gives an
    // updated row the copy that undo needs.
    int status = state == State::kInserted   ? kStatusInserted
                 : state == State::kSubtotal ? kStatusSubtotal
                                             : kStatusNormal;
    int row = s_.AppendTextRow(kLoaded, status, 1);
    // Passing false leaves the deleted row in the visible list, so the index returned below still
    // points at it.
    if (state == State::kDeleted) {
      EXPECT_EQ(s_.DeleteRow(RowList::kVisible, row, false), 1);
    }
    // The tracked write changes Name from "alpha" to "beta". An updated row is therefore the one
    // state in which the current Name differs from kLoaded, and tests tell current from restored
    // values by it.
    if (state == State::kUpdated) {
      EXPECT_EQ(s_.SetString(RowList::kVisible, row, kName, u"beta", true), kChanged);
      EXPECT_EQ(s_.SysStatus(RowList::kVisible, row), kStatusUpdated);
    }
    return row;
  }
  std::string Str(int row, int column) {
    Text t;
    s_.String(RowList::kVisible, row, column, &t);
    return t.ToUtf8();
  }
  // Reads the value as it was before tracked changes. Once a row has no copy, the current value
  // comes back: after a status reset an edited Name reads "beta" here too.
  std::string Org(int row, int column) {
    Text t;
    s_.OrgString(RowList::kVisible, row, column, &t);
    return t.ToUtf8();
  }
  // The row number counts within the filtered-out list, not the visible one: a sole row sent there
  // by FilterOut is row 0 of that list.
  std::string FStr(int row, int column) {
    Text t;
    s_.String(RowList::kFiltered, row, column, &t);
    return t.ToUtf8();
  }

  TableStore s_;
};

// ---- tracked and untracked edits ----

TEST_F(RowEditingTest, EditResultCodes) {
  // Row 1 does not exist in these cases, as one row is made. The status column uses plain numbers:
  // 0 normal, 1 inserted, 2 deleted, 3 updated, 4 subtotal. Tracked and untracked versions of an
  // edit stand side by side, because only the tracked ones meet the key, subtotal and deleted-row
  // refusals.
  struct Case {
    const char* what;
    State state;
    int row, column;
    Variant value;
    bool track;
    int result;
    int status;          // of row 0 afterwards
    std::string name;    // Name of row 0 afterwards
    std::string key;     // Key of row 0 afterwards
  } cases[] = {
      {"bad column", State::kNormal, 0, 99, Variant::Str(u"x"), true, kBadColumn, 0, "alpha", "k1"},
      {"constant column", State::kNormal, 0, kConst, Variant::Str(u"x"), true, kConstColumn, 0, "alpha", "k1"},
      {"bad row", State::kNormal, 1, kName, Variant::Str(u"x"), true, kBadRow, 0, "alpha", "k1"},
      {"bad column before bad row", State::kNormal, 1, 99, Variant::Str(u"x"), false, kBadColumn, 0, "alpha", "k1"},
      {"subtotal row", State::kSubtotal, 0, kName, Variant::Str(u"x"), true, kSubtotalRow, 4, "alpha", "k1"},
      {"subtotal row untracked", State::kSubtotal, 0, kName, Variant::Str(u"x"), false, kChanged, 4, "x", "k1"},
      {"key of loaded row", State::kNormal, 0, kKey, Variant::Str(u"k9"), true, kKeyLocked, 0, "alpha", "k1"},
      {"key of updated row", State::kUpdated, 0, kKey, Variant::Str(u"k9"), true, kKeyLocked, 3, "beta", "k1"},
      {"key of deleted row", State::kDeleted, 0, kKey, Variant::Str(u"k9"), true, kKeyLocked, 2, "alpha", "k1"},
      {"key untracked", State::kNormal, 0, kKey, Variant::Str(u"k9"), false, kChanged, 0, "alpha", "k9"},
      {"key of inserted row", State::kInserted, 0, kKey, Variant::Str(u"k9"), true, kChanged, 1, "alpha", "k9"},
      {"deleted row", State::kDeleted, 0, kName, Variant::Str(u"x"), true, kNotAccepted, 2, "alpha", "k1"},
      {"deleted row untracked", State::kDeleted, 0, kName, Variant::Str(u"x"), false, kChanged, 2, "x", "k1"},
      {"number into url", State::kNormal, 0, kLink, Variant::I4(1), true, kNotAccepted, 0, "alpha", "k1"},
      {"boolean stores nothing", State::kNormal, 0, kName, Variant::Bool(true), true, kChanged, 0, "alpha", "k1"},
      {"value already stored", State::kNormal, 0, kName, Variant::Str(u"alpha"), true, kEqual, 0, "alpha", "k1"},
      {"new value", State::kNormal, 0, kName, Variant::Str(u"x"), true, kChanged, 3, "x", "k1"},
      {"new value untracked", State::kNormal, 0, kName, Variant::Str(u"x"), false, kChanged, 0, "x", "k1"},
      {"double truncated to stored int", State::kNormal, 0, kNum, Variant::R8(5.9), true, kEqual, 0, "alpha", "k1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_.ClearRows();
    Make(c.state);
    // The result alone does not tell whether something was stored. A boolean into Name gives
    // kChanged yet leaves "alpha" and status 0, while 5.9 into Num becomes 5, matches the loaded 5
    // and gives kEqual. Row 0 is read back even when the edit aimed at row 1, so a refused edit
    // that landed on the wrong row would show.
    EXPECT_EQ(s_.SetValue(RowList::kVisible, c.row, c.column, c.value, c.track), c.result);
    EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), c.status);
    EXPECT_EQ(Str(0, kName), c.name);
    EXPECT_EQ(Str(0, kKey), c.key);
  }
}

// Wraps the setters in one signature so that a single script of edits runs through them. A new
// setter with the same rules needs just one more entry, with the flag telling which list it writes
// to.
TEST_F(RowEditingTest, EveryEditFormUsesTheSameRules) {
  using Edit = std::function<int(int row, int column, const char16_t* text, bool track)>;
  const std::string cp949Ka = "\xB0\xA1";  // U+AC00
  struct Form {
    const char* name;
    bool filtered;
    Edit edit;
  } forms[] = {
      {"SetString", false, [&](int r, int c, const char16_t* t, bool k) { return s_.SetString(RowList::kVisible, r, c, t, k); }},
      {"SetValue", false, [&](int r, int c, const char16_t* t, bool k) { return s_.SetValue(RowList::kVisible, r, c, Variant::Str(t), k); }},
      {"SetStringLimited", false, [&](int r, int c, const char16_t* t, bool k) { return s_.SetStringLimited(RowList::kVisible, r, c, 65001, t, k); }},
      {"SetCodePageString", false, [&](int r, int c, const char16_t* t, bool k) {
         // This setter takes no list argument and works on the visible rows. The text is turned
         // into UTF-8 bytes to match code page 65001.
         return s_.SetCodePageString(r, c, 65001, Text(t).ToUtf8(), k); }},
      {"SetFilteredString", true, [&](int r, int c, const char16_t* t, bool k) { return s_.SetString(RowList::kFiltered, r, c, t, k); }},
      {"SetFilteredValue", true, [&](int r, int c, const char16_t* t, bool k) { return s_.SetValue(RowList::kFiltered, r, c, Variant::Str(t), k); }},
      {"SetFilteredStringLimited", true, [&](int r, int c, const char16_t* t, bool k) { return s_.SetStringLimited(RowList::kFiltered, r, c, 65001, t, k); }},
  };
  auto status = [&](bool filtered) { return filtered ? s_.SysStatus(RowList::kFiltered, 0) : s_.SysStatus(RowList::kVisible, 0); };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    s_.ClearRows();
    Make(State::kNormal);
    // The row must leave the visible list before a filtered form can reach it; FilterOut returns
    // 0, its place in the other list.
    if (f.filtered) {
      ASSERT_EQ(s_.FilterOut(0), 0);
    }
    // The order of the edits matters. "gamma" makes the row updated, "alpha" matches the loaded
    // values and makes it normal again, and the last write shows that the key refused under
    // tracking can be changed without it, leaving the status alone.
    EXPECT_EQ(f.edit(1, kName, u"x", true), kBadRow);
    EXPECT_EQ(f.edit(0, kKey, u"k9", true), kKeyLocked);
    EXPECT_EQ(f.edit(0, kName, u"alpha", true), kEqual);
    EXPECT_EQ(status(f.filtered), kStatusNormal);
    EXPECT_EQ(f.edit(0, kName, u"gamma", true), kChanged);
    EXPECT_EQ(status(f.filtered), kStatusUpdated);
    EXPECT_EQ(f.edit(0, kName, u"alpha", true), kChanged);
    EXPECT_EQ(status(f.filtered), kStatusNormal);
    EXPECT_EQ(f.edit(0, kKey, u"k9", false), kChanged);
    EXPECT_EQ(status(f.filtered), kStatusNormal);
    EXPECT_EQ(f.filtered ? FStr(0, kKey) : Str(0, kKey), "k9");
  }
}

// A tracked write compares the whole row with its copy, not just the column written. With Name and
// Num both changed, putting "alpha" back is not enough while Num is 7 and its loaded value 5.
TEST_F(RowEditingTest, WritingLoadedValuesBackMakesRowNormalAgain) {
  Make(State::kNormal);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"beta", true), kChanged);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kNum, u"7", true), kChanged);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"alpha", true), kChanged);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusUpdated);  // Num still differs
  EXPECT_EQ(Org(0, kNum), "5");
  ASSERT_EQ(s_.SetValue(RowList::kVisible, 0, kNum, Variant::I4(5), true), kChanged);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);

  // The copy is gone: the next change takes a new one from the current
  // row, header fields included.
  s_.SetUserStatus(RowList::kVisible, 0, 2);
  s_.SetRowMark(0, 1);
  // This edit takes the copy, with row mark 1 and user status 2 in it. The two header changes that
  // follow touch the current row only.
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kAmt, u"2.25", true), kChanged);
  s_.SetUserStatus(RowList::kVisible, 0, 1);
  s_.SetRowMark(0, 0);
  // A second edit of an updated row keeps the first copy. Were a new one taken here, the undo
  // below would bring back mark 0, user status 1 and Amt 2.25 instead of 1, 2 and 1.5.
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"gamma", true), kChanged);
  EXPECT_EQ(Org(0, kName), "alpha");
  EXPECT_EQ(Org(0, kAmt), "1.5");
  ASSERT_EQ(s_.Undo(RowList::kVisible, 0), 1);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(s_.UserStatus(RowList::kVisible, 0), 2);
  EXPECT_EQ(s_.RowMark(0), 1);
  EXPECT_EQ(Str(0, kAmt), "1.5");
  EXPECT_EQ(Str(0, kName), "alpha");
}

TEST_F(RowEditingTest, UpdatedRowMatchingItsOriginalTurnsNormalOnAnyTrackedWrite) {
  Make(State::kUpdated);
  // An untracked write restores the loaded value without a status change.
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"alpha", false), kChanged);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusUpdated);
  // Nothing is stored, hence kEqual, but the tracked call still compares the row with its copy and
  // drops the updated status. Callers cannot take kEqual to mean that the status stayed as it was.
  EXPECT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"alpha", true), kEqual);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);
}

// Writing the old value back differs from Undo. The copy holds mark 0 and user status 0, yet the
// row turns normal with its current 1 and 1: header fields neither count in the comparison nor get
// restored, whereas Undo does restore them.
TEST_F(RowEditingTest, RevertingAnUpdatedRowKeepsItsCurrentHeaderFields) {
  Make(State::kNormal);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"beta", true), kChanged);
  s_.SetRowMark(0, 1);
  s_.SetUserStatus(RowList::kVisible, 0, 1);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"alpha", true), kChanged);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(s_.RowMark(0), 1);
  EXPECT_EQ(s_.UserStatus(RowList::kVisible, 0), 1);
}

TEST_F(RowEditingTest, LimitedTextIsCutToTheColumnSizeInCodePageBytes) {
  // The limit counts bytes in the given code page, and a character that does not fit whole is
  // dropped. In 949, "abcdefghi" takes 9 bytes and the next character needs 2, making 11 against a
  // size of 10. In UTF-8, "a" and two emoji take 1 + 4 + 4 = 9, and a third would make 13. Numbers
  // get extra room for a sign and a point, so "-1234.56" keeps 8 characters in a size of 6.
  struct Case {
    int column, codePage;
    const char16_t* text;
    std::string stored;
  } cases[] = {
      {kNum, 65001, u"-12345", "-123"},          // size 3, plus 1 for "-"
      {kNum, 65001, u"12345", "123"},
      {kName, 949, u"가나다라마바", "가나다라마"},  // two bytes each
      {kName, 949, u"abcdefghi가", "abcdefghi"},
      {kName, 65001, u"a😀😀😀", "a😀😀"},        // pairs stay whole
      {kName, 65001, u"abcdefghijkl", "abcdefghij"},
      {kAmt, 65001, u"1234.5678", "1234.56"},    // size 6, plus 1 for "."
      {kAmt, 65001, u"-1234.5678", "-1234.56"},
      {kAmt, 65001, u"12345678", "123456"},
  };
  // Edits leave an inserted row inserted, so one row can serve the whole table of cases; the
  // status check at the end relies on this.
  Make(State::kInserted);
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.text).ToUtf8());
    s_.SetStringLimited(RowList::kVisible, 0, c.column, c.codePage, c.text, true);
    EXPECT_EQ(Str(0, c.column), c.stored);
  }
  EXPECT_EQ(s_.SetStringLimited(RowList::kVisible, 0, kName, 65001, Text(), true), kChanged);
  EXPECT_EQ(Str(0, kName), "");
  EXPECT_EQ(s_.SetStringLimited(RowList::kVisible, 0, 99, 65001, u"x", true), kBadColumn);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusInserted);
}

// ---- inserting ----

TEST_F(RowEditingTest, InsertPlacesRowAndKeepsLevelOnlyForSubtotals) {
  // The list grows as a; b,a; b,a,c; then the code-page row goes in at 1 and the last one at the
  // end. Position 9 lies past the end and means append, giving index 2. Level 3 given to the
  // inserted row b is stored as 0, while the subtotal row c keeps its 2.
  EXPECT_EQ(s_.AppendTextRow(u"a", kStatusNormal, 0), 0);
  EXPECT_EQ(s_.InsertTextRow(0, u"b", kStatusInserted, 3), 0);
  EXPECT_EQ(s_.InsertTextRow(9, u"c", kStatusSubtotal, 2), 2);
  EXPECT_EQ(s_.InsertCodePageRow(1, 949, "\xB0\xA1,7", kStatusNormal, 0), 1);
  EXPECT_EQ(s_.AppendCodePageRow(65001, CodePageBytes(), kStatusInserted, 0), 4);
  std::vector<std::string> keys;
  for (int i = 0; i < s_.CountRow(); ++i) keys.push_back(Str(i, kKey));
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "가", "a", "c", ""}));
  EXPECT_EQ(s_.RowLevel(0), 0);
  EXPECT_EQ(s_.RowLevel(3), 2);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusInserted);
  EXPECT_EQ(Str(1, kNum), "7");
  EXPECT_EQ(Str(4, kNum), "0");  // no line: empty values
  EXPECT_EQ(s_.RowMark(0) + s_.UserStatus(RowList::kVisible, 0), 0);
}

// ---- status transitions ----

// Each event applied to a row in each state, in the visible list and in the
// filtered-out list (where subtotal rows never stand).
TEST_F(RowEditingTest, StatusTransitions) {
  // The values index Case::on and drive the loop from kEditNew to kReset, so their order must
  // match the five entries in a case.
  enum Event { kEditNew, kEditBack, kDelete, kUndo, kReset };
  constexpr int kGone = -1;
  // The edit results are the setter codes as numbers: 1 changed, 0 equal, -7 subtotal row, -8 not
  // accepted.
  struct Expect {
    int result;  // for kReset: the count in the visible list
    int status;  // kGone when the row left the table
    std::string name;
  };
  // Read across a line to see what a state does. For an updated row holding "beta", a new text
  // keeps status 3, the old text or an undo gives normal with "alpha", a delete gives deleted with
  // "alpha", and a reset gives normal but keeps "beta".
  struct Case {
    State state;
    Expect on[5];
  } cases[] = {
      {State::kNormal,
       {{1, 3, "zeta"}, {0, 0, "alpha"}, {1, 2, "alpha"}, {0, 0, "alpha"}, {0, 0, "alpha"}}},
      {State::kInserted,
       {{1, 1, "zeta"}, {0, 1, "alpha"}, {1, kGone, ""}, {1, kGone, ""}, {1, 0, "alpha"}}},
      {State::kDeleted,
       {{-8, 2, "alpha"}, {-8, 2, "alpha"}, {0, 2, "alpha"}, {1, 0, "alpha"}, {1, kGone, ""}}},
      {State::kUpdated,
       {{1, 3, "zeta"}, {1, 0, "alpha"}, {1, 2, "alpha"}, {1, 0, "alpha"}, {1, 0, "beta"}}},
      {State::kSubtotal,
       {{-7, 4, "alpha"}, {-7, 4, "alpha"}, {1, kGone, ""}, {1, 4, "alpha"}, {0, 4, "alpha"}}},
  };
  for (bool filtered : {false, true}) {
    for (const Case& c : cases) {
      if (filtered && c.state == State::kSubtotal) continue;
      for (int e = kEditNew; e <= kReset; ++e) {
        SCOPED_TRACE(testing::Message() << Named(c.state) << " event " << e
                                        << (filtered ? " filtered" : " visible"));
        s_.ClearRows();
        Make(c.state);
        if (filtered) {
          ASSERT_EQ(s_.FilterOut(0), 0);
        }
        int result = 0;
        switch (e) {
          case kEditNew:
            result = filtered ? s_.SetString(RowList::kFiltered, 0, kName, u"zeta", true)
                              : s_.SetString(RowList::kVisible, 0, kName, u"zeta", true);
            break;
          case kEditBack:
            result = filtered ? s_.SetString(RowList::kFiltered, 0, kName, u"alpha", true)
                              : s_.SetString(RowList::kVisible, 0, kName, u"alpha", true);
            break;
          case kDelete:
            result = filtered ? s_.DeleteRow(RowList::kFiltered, 0, false) : s_.DeleteRow(RowList::kVisible, 0, false);
            break;
          case kUndo:
            result = filtered ? s_.Undo(RowList::kFiltered, 0) : s_.Undo(RowList::kVisible, 0);
            break;
          case kReset:
            result = s_.ResetStatus();
            break;
        }
        const Expect& x = c.on[e];
        // ResetStatus counts visible rows only, so a filtered row yields 0 even though its status
        // is reset as well; the checks below still expect that change.
        EXPECT_EQ(result, filtered && e == kReset ? 0 : x.result);
        const int rows = filtered ? s_.CountFiltered() : s_.CountRow();
        // The sum equals the count of the list under test only if the other list is empty, so this
        // catches a row that moved across.
        EXPECT_EQ(s_.CountRow() + s_.CountFiltered(), rows);
        if (x.status == kGone) {
          EXPECT_EQ(rows, 0);
          continue;
        }
        ASSERT_EQ(rows, 1);
        EXPECT_EQ(filtered ? s_.SysStatus(RowList::kFiltered, 0) : s_.SysStatus(RowList::kVisible, 0), x.status);
        EXPECT_EQ(filtered ? FStr(0, kName) : Str(0, kName), x.name);
      }
    }
  }
}

// ---- deleting ----

TEST_F(RowEditingTest, DeleteWithRemoveFromViewMovesLoadedRowsAside) {
  // Loaded rows, normal or updated, can be brought back after such a delete. Inserted and subtotal
  // rows are gone for good, though the delete still returns 1 for them.
  struct Case {
    State state;
    int result;
    int shownBack;  // rows that ShowDeletedRows brings back
  } cases[] = {
      {State::kNormal, 1, 1}, {State::kInserted, 1, 0}, {State::kDeleted, 0, 0},
      {State::kUpdated, 1, 1}, {State::kSubtotal, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Named(c.state));
    s_.ClearRows();
    Make(c.state);
    EXPECT_EQ(s_.DeleteRow(RowList::kVisible, 0, true), c.result);
    // A row already deleted was shown; it stays where it is.
    EXPECT_EQ(s_.CountRow(), c.state == State::kDeleted ? 1 : 0);
    if (c.state == State::kDeleted) continue;
    EXPECT_EQ(s_.ShowDeletedRows(), c.shownBack);
    if (!c.shownBack) continue;
    EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusDeleted);
    // Holds for the updated case too: its "beta" was replaced by the loaded value when it was
    // deleted.
    EXPECT_EQ(Str(0, kName), "alpha");
  }
  EXPECT_EQ(s_.DeleteRow(RowList::kVisible, 5, true), 0);
  EXPECT_EQ(s_.DeleteRow(RowList::kFiltered, 0, false), 0);
}

// The copy is taken at the first edit, with mark 1 and user status 0. Deleting puts that copy
// back, so the later mark 0 and user status 2 are lost along with "beta", and the undo afterwards
// returns the loaded row rather than the edited one.
TEST_F(RowEditingTest, DeletedUpdatedRowShowsLoadedValuesAndHeader) {
  Make(State::kNormal);
  s_.SetRowMark(0, 1);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"beta", true), kChanged);
  s_.SetRowMark(0, 0);
  s_.SetUserStatus(RowList::kVisible, 0, 2);
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 0, false), 1);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusDeleted);
  EXPECT_EQ(Str(0, kName), "alpha");
  EXPECT_EQ(Org(0, kName), "alpha");
  EXPECT_EQ(s_.RowMark(0), 1);
  EXPECT_EQ(s_.UserStatus(RowList::kVisible, 0), 0);
  ASSERT_EQ(s_.Undo(RowList::kVisible, 0), 1);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(Str(0, kName), "alpha");
}

// One changed row is deleted from each list. Both return to the visible list, including the one
// that was filtered out before, and both show loaded values although one had Num 9 and the other
// Name "beta".
TEST_F(RowEditingTest, HiddenDeletedUpdatedRowComesBackAsLoaded) {
  Make(State::kNormal);
  Make(State::kNormal);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 1, kNum, u"9", true), kChanged);
  ASSERT_EQ(s_.FilterOut(1), 0);
  ASSERT_EQ(s_.DeleteRow(RowList::kFiltered, 0, true), 1);
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"beta", true), kChanged);
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 0, true), 1);
  EXPECT_EQ(s_.CountRow() + s_.CountFiltered(), 0);
  EXPECT_EQ(s_.UndoAll(), 0);  // rows aside are out of its reach

  EXPECT_EQ(s_.ShowDeletedRows(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s_.SysStatus(RowList::kVisible, i), kStatusDeleted);
    EXPECT_EQ(Str(i, kName), "alpha");
    EXPECT_EQ(Str(i, kNum), "5");
  }
  EXPECT_EQ(s_.UndoAll(), 2);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0) + s_.SysStatus(RowList::kVisible, 1), 0);
}

TEST_F(RowEditingTest, DeletingManyRowsCountsRowsDeleted) {
  // Gives visible rows normal, inserted, deleted and updated at 0 to 3, and one normal row
  // filtered out. Each part below starts from this same mix.
  auto fill = [&] {
    s_.ClearRows();
    Make(State::kNormal);
    Make(State::kInserted);
    Make(State::kDeleted);
    Make(State::kUpdated);
    Make(State::kNormal);
    s_.FilterOut(4);
  };
  fill();
  // The row already deleted is not counted, leaving normal, inserted and updated. The inserted one
  // leaves the table, so three rows stay in view.
  EXPECT_EQ(s_.DeleteAllIn(RowList::kVisible, false), 3);
  EXPECT_EQ(s_.CountRow(), 3);
  EXPECT_EQ(s_.SysStatus(RowList::kFiltered, 0), kStatusNormal);

  fill();
  EXPECT_EQ(s_.DeleteAllIn(RowList::kFiltered, true), 1);
  EXPECT_EQ(s_.CountFiltered(), 0);

  fill();
  EXPECT_EQ(s_.DeleteAll(true), 3);  // the filtered-out row is not counted
  EXPECT_EQ(s_.CountRow() + s_.CountFiltered(), 1);  // the shown deleted row
  // The filtered-out row was deleted too, despite being left out of the count. It comes back here
  // with the normal and the updated row; the inserted one does not.
  EXPECT_EQ(s_.ShowDeletedRows(), 3);

  fill();
  s_.SetRowMark(1, 1);
  s_.SetRowMark(2, 5);
  s_.SetRowMark(3, 1);
  // The two rows marked 1 are counted. The inserted one vanishes, which moves the updated row from
  // index 3 to 2, where it now stands deleted with its loaded Name.
  EXPECT_EQ(s_.DeleteMarked(false), 2);
  EXPECT_EQ(s_.CountRow(), 3);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 2), kStatusDeleted);
  EXPECT_EQ(Str(2, kName), "alpha");
}

// ---- undo and reset ----

TEST_F(RowEditingTest, UndoAllAndUndoMarkedCountRowsHandled) {
  Make(State::kNormal);
  Make(State::kInserted);
  Make(State::kDeleted);
  Make(State::kUpdated);
  Make(State::kSubtotal);
  Make(State::kUpdated);
  s_.FilterOut(5);
  s_.SetRowMark(0, 1);
  s_.SetRowMark(3, 1);
  s_.SetRowMark(4, 1);
  EXPECT_EQ(s_.UndoMarked(), 2);  // updated and subtotal; normal gives 0
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 3), kStatusNormal);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 2), kStatusDeleted);

  EXPECT_EQ(s_.UndoAll(), 4);  // inserted, deleted, subtotal, filtered updated
  // Undoing the insert removed that row, so four of the five visible rows are left.
  EXPECT_EQ(s_.CountRow(), 4);
  EXPECT_EQ(s_.SysStatus(RowList::kFiltered, 0), kStatusNormal);
  EXPECT_EQ(FStr(0, kName), "alpha");
  EXPECT_EQ(s_.Undo(RowList::kVisible, 9), 0);
  EXPECT_EQ(s_.Undo(RowList::kFiltered, 1), 0);
}

TEST_F(RowEditingTest, ResetStatusAcceptsEveryChange) {
  Make(State::kDeleted);
  Make(State::kInserted);
  Make(State::kUpdated);
  Make(State::kSubtotal);
  Make(State::kNormal);
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 4, true), 1);  // kept aside
  Make(State::kDeleted);
  Make(State::kInserted);
  // The first call moves the second deleted row out, and the inserted row behind it slides into
  // index 4. The same index therefore filters out both.
  s_.FilterOut(4);
  s_.FilterOut(4);

  // Counts the visible deleted, inserted and updated rows. The subtotal row is not counted and
  // keeps its status. Accepting a delete removes the row, so "beta" moves up to index 1, and of
  // the two filtered rows only the inserted one remains.
  EXPECT_EQ(s_.ResetStatus(), 3);
  ASSERT_EQ(s_.CountRow(), 3);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusNormal);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 1), kStatusNormal);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 2), kStatusSubtotal);
  EXPECT_EQ(Str(1, kName), "beta");
  EXPECT_EQ(Org(1, kName), "beta");  // the copy is gone
  ASSERT_EQ(s_.CountFiltered(), 1);
  EXPECT_EQ(s_.SysStatus(RowList::kFiltered, 0), kStatusNormal);
  // The reset also dropped the row held aside, so there is nothing to bring back.
  EXPECT_EQ(s_.ShowDeletedRows(), 0);
  EXPECT_EQ(s_.Undo(RowList::kVisible, 1), 0);

  // Nothing is held aside any more: columns may be added once rows go.
  s_.ClearRows();
  EXPECT_EQ(s_.AddColumn(u"More", kTypeInt, 0, 0, 0), 6);
}

}  // namespace
}  // namespace tzds

namespace tzds {
namespace {

// Clearing the marks skips the rows when none is marked; a mark on a row
// out of view (filtered out, deleted and held apart, or on the copy an
// undo restores) must still be found once the row is back.
TEST_F(RowEditingTest, ClearAllMarkFindsMarksThatComeBackIntoView) {
  // Gives the first visible row whose mark is exactly 1, or -1. Other mark values and rows out of
  // view do not count.
  auto markedRow = [&] {
    for (int i = 0; i < s_.CountRow(); ++i)
      if (s_.RowMark(i) == 1) return i;
    return -1;
  };
  struct Case {
    // The functions return void because ASSERT macros need that. A failed one leaves just the
    // lambda, and the test goes on to the checks after it.
    const char* name;
    std::function<void()> hide, bringBack;
  } cases[] = {
      {"filtered out", [&] { s_.SetRowMark(1, 1); ASSERT_GE(s_.FilterOut(1), 0); },
       [&] { ASSERT_GE(s_.FilterIn(0), 0); }},
      {"deleted apart", [&] { s_.SetRowMark(2, 1); ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 2, true), 1); },
       [&] { s_.ShowDeletedRows(); }},
      {"original copy", [&] {
         // The mark is set before the edit so that the copy takes it, then cleared on the current
         // row. It now exists on the copy alone until Undo restores it.
         s_.SetRowMark(0, 1);
         ASSERT_EQ(s_.SetString(RowList::kVisible, 0, kName, u"beta", true), kChanged);
         s_.SetRowMark(0, 0);
       },
       [&] { ASSERT_EQ(s_.Undo(RowList::kVisible, 0), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.ClearRows();
    for (int i = 0; i < 3; ++i) Make(State::kNormal);
    // Clearing once with no mark present comes first on purpose: if that call, or the next one,
    // left the store believing that no mark exists anywhere, the clear after bringBack would skip
    // the rows and return 0.
    EXPECT_EQ(s_.ClearAllMark(), 0);  // nothing marked
    c.hide();
    EXPECT_EQ(s_.ClearAllMark(), 0);  // the mark is out of view
    EXPECT_EQ(markedRow(), -1);
    c.bringBack();
    // Checks for a mark at any index, because a row need not return to its former place.
    EXPECT_GE(markedRow(), 0);
    EXPECT_EQ(s_.ClearAllMark(), 1);
    EXPECT_EQ(markedRow(), -1);
  }
  // A mark other than 1 stays and keeps the next clear looking.
  s_.ClearRows();
  Make(State::kNormal);
  // ClearAllMark counts and removes marks equal to 1, so 2 gives 0 and stays. Changing it to 1
  // afterwards must make the next clear return 1.
  s_.SetRowMark(0, 2);
  EXPECT_EQ(s_.ClearAllMark(), 0);
  EXPECT_EQ(s_.RowMark(0), 2);
  s_.SetRowMark(0, 1);
  EXPECT_EQ(s_.ClearAllMark(), 1);
}

}  // namespace
}  // namespace tzds
