// The data text format of the in-memory store: the row reader, the header
// writers, change sets and all-rows texts (wide and code-page, with
// embedded url contents), the change-line map and the export lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/store.h"
#include "engine/table_store.h"
#include "platform/code_page.h"
#include "platform/result.h"
#include "platform/text.h"

namespace tzds {
namespace {

std::u16string U(const char* utf8) { return Utf8ToUtf16(utf8); }
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// A zero size or dec leaves the choice to the store. The tests below show what follows: a string
// column of size 0 holds 255 characters, and an int column of size 0 is INT(20) in the data
// header.
struct Col {
  const char* name;
  int type;
  int prop = kPropNormal;
  int size = 0;
  int dec = 0;
};

// Adds the columns in list order, so a column's place in the list is its offset from the current
// column count. A failed ASSERT here returns from this helper alone; the calling test goes on with
// the columns added so far.
void AddColumns(TableStore* s, const std::vector<Col>& cols) {
  for (const Col& c : cols)
    ASSERT_GE(s->AddColumn(Text(U(c.name)), c.type, c.prop, c.size, c.dec), 0)
        << c.name;
}

// Reads by visible row index, so hiding or filtering a row changes which row a given index names.
// The result of String is not checked.
std::string Cell(TableStore* s, int row, int col) {
  Text t;
  s->String(RowList::kVisible, row, col, &t);
  return t.ToUtf8();
}

// Takes in ref and constant columns too, since CountColumn counts them; expected lists need an
// entry for each, unlike the header and change lines, which leave ref columns out.
std::vector<std::string> Cells(TableStore* s, int row) {
  std::vector<std::string> out;
  for (int c = 0; c < s->CountColumn(); ++c) out.push_back(Cell(s, row, c));
  return out;
}

// Starts from an empty text because WriteChanges appends to what it is given.
std::string Changes(TableStore* s, bool useUpdate) {
  std::u16string text;
  s->WriteChanges(&text, useUpdate);
  return U8(text);
}

// Builds the expected form of an embedded content: kind, byte count in decimal and content, each
// closed by a 0xFF byte. Block("txt", "22") gives FF txt FF 2 FF 22 FF. The count is what bounds
// the content, which may itself hold 0xFF or zero bytes.
std::string Block(const std::string& kind, const std::string& content) {
  return "\xFF" + kind + "\xFF" + std::to_string(content.size()) + "\xFF" +
         content + "\xFF";
}
// The same bytes as Block("NULL", ""). The literal is split before the 0 because a hex escape
// takes in every hex digit that follows it, so \xFF0 would be read as one escape.
const std::string kNullBlock = "\xFFNULL\xFF" "0\xFF\xFF";

// ---- the row reader ----

struct FieldCase {
  const char* line;
  // Expected values of the columns A, B and C; fields missing from the line are listed as empty
  // strings.
  std::vector<std::string> fields;
};

// Rules these pin down: inside quotes a backslash escapes the next character, but outside it is
// simply dropped, so a\,b still splits at the comma. A quote or apostrophe may open in the middle
// of a field; in O'Brien,x it is not closed, so the comma becomes part of the field. A carriage
// return is kept as data, an unclosed quote runs to the end of the line, and fields beyond the
// last column are ignored.
const FieldCase kFieldCases[] = {
    {"1,\"a,b\",x", {"1", "a,b", "x"}},
    {"1,,x", {"1", "", "x"}},
    {"1", {"1", "", ""}},
    {"1,2,", {"1", "2", ""}},
    {",b,", {"", "b", ""}},
    {"\"\",b", {"", "b", ""}},
    {"\"q\\\"q\",\"b\\\\b\",c", {"q\"q", "b\\b", "c"}},
    {"a\\,b", {"a", "b", ""}},
    {"a\\\\b,c", {"ab", "c", ""}},
    {"'x,y',z", {"x,y", "z", ""}},
    {"1,O'Brien,x", {"1", "OBrien,x", ""}},
    {"\"it's\",'say \"hi\"',\"\\'\"", {"it's", "say \"hi\"", "'"}},
    {"pre\"mid,dle\"post,z", {"premid,dlepost", "z", ""}},
    {"a\r,\"b\rc\",d", {"a\r", "b\rc", "d"}},
    {"\"open,never closed", {"open,never closed", "", ""}},
    {"a,b,c,d,e", {"a", "b", "c"}},
};

class DataTextReader : public ::testing::Test {
 protected:
  void SetUp() override {
    AddColumns(&s_, {{"A", kTypeString}, {"B", kTypeString}, {"C", kTypeString}});
  }
  TableStore s_;
};

TEST_F(DataTextReader, SplitsFieldsAlikeInWideAndCodePageForms) {
  // The table is not cleared between cases, so each check uses the row index returned by the
  // append. Both readers must give the same cells from the same line.
  for (const FieldCase& c : kFieldCases) {
    int wide = s_.AppendTextRow(U(c.line), kStatusNormal, 0);
    EXPECT_EQ(Cells(&s_, wide), c.fields) << "wide: " << c.line;
    int bytes = s_.AppendCodePageRow(CP_UTF8, c.line, kStatusNormal, 0);
    EXPECT_EQ(Cells(&s_, bytes), c.fields) << "code page: " << c.line;
  }
}

TEST_F(DataTextReader, NullLineGivesEmptyRowWithItsStatus) {
  EXPECT_EQ(s_.AppendTextRow(u"a,b,c", kStatusNormal, 0), 0);
  // A default TextRef is a null line, not a refused one: the row is inserted at the given index
  // with empty cells, and the loaded row moves down. After the second insert at index 1, a,b,c
  // stands at index 2 with its status unchanged.
  EXPECT_EQ(s_.InsertTextRow(0, TextRef(), kStatusInserted, 0), 0);
  EXPECT_EQ(s_.InsertCodePageRow(1, CP_UTF8, CodePageBytes(), kStatusInserted, 0), 1);
  EXPECT_EQ(Cells(&s_, 0), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(Cells(&s_, 1), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(Cells(&s_, 2), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 0), kStatusInserted);
  EXPECT_EQ(s_.SysStatus(RowList::kVisible, 2), kStatusNormal);
}

// The value is cut to the 255 characters the column holds, but the reader still has to walk all
// 70000 to the closing quote. If it stopped at the cut, the remaining w's would spill into columns
// B and C.
TEST_F(DataTextReader, FieldLongerThanTheLimitKeepsLaterFieldsInPlace) {
  std::u16string line = u"\"" + std::u16string(70000, u'w') + u"\",x,y";
  int row = s_.AppendTextRow(line, kStatusNormal, 0);
  EXPECT_EQ(Cell(&s_, row, 0), std::string(255, 'w'));
  EXPECT_EQ(Cell(&s_, row, 1), "x");
  EXPECT_EQ(Cell(&s_, row, 2), "y");
}

// Fields are dealt out in column order, skipping the constants at 1 and 4: a goes to A, r to R, 7
// to N. The surplus field is dropped and does not overwrite K2, which keeps its z.
TEST(DataTextReaderColumns, ConstantColumnsTakeNoFieldAndRefColumnsDo) {
  TableStore s;
  AddColumns(&s, {{"A", kTypeString}});
  ASSERT_EQ(s.AddConstColumn(Text(u"K"), Text(u"k")), 1);
  AddColumns(&s, {{"R", kTypeString, kPropRef}, {"N", kTypeInt}});
  ASSERT_EQ(s.AddConstColumn(Text(u"K2"), Text(u"z")), 4);
  int row = s.AppendTextRow(u"a,r,7,extra", kStatusNormal, 0);
  EXPECT_EQ(Cells(&s, row), (std::vector<std::string>{"a", "k", "r", "7", "z"}));
}

// With no column to fill, both append calls return -1 and leave the row count at 0.
TEST(DataTextReaderColumns, TableWithoutColumnsRefusesRows) {
  TableStore s;
  EXPECT_EQ(s.AppendTextRow(u"a", kStatusNormal, 0), -1);
  EXPECT_EQ(s.AppendCodePageRow(CP_UTF8, "a", kStatusNormal, 0), -1);
  EXPECT_EQ(s.CountRow(), 0);
}

TEST(DataTextReaderColumns, TypedFieldsGoThroughTheValueSetters) {
  TableStore s;
  AddColumns(&s, {{"I", kTypeInt}, {"D", kTypeDecimal, kPropNormal, 10, 5},
                  {"B", kTypeBigint}, {"T", kTypeDate}, {"S", kTypeString, kPropNormal, 3}});
  // Values chosen to expose a wrong conversion: 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, and 0.00001 would turn into 1e-05 in a general floating-point format. The string
  // is cut to the column's 3 characters.
  int row = s.AppendTextRow(u"-12,0.00001,9007199254740993,20240131,abcdef",
                            kStatusNormal, 0);
  EXPECT_EQ(Cells(&s, row), (std::vector<std::string>{
                                "-12", "0.00001", "9007199254740993", "20240131", "abc"}));
}

// A trail byte 0x5C of a double-byte character is not a backslash: the
// character stays whole, and the closing quote after it still closes.
struct DoubleByteCase {
  int codePage;
  const char* character;  // UTF-8; its bytes in the page end in 0x5C
};

TEST(DataTextReaderDoubleByte, TrailByteBackslashIsPartOfTheCharacter) {
  for (DoubleByteCase c : {DoubleByteCase{932, "表"}, DoubleByteCase{950, "許"},
                           DoubleByteCase{936, "乗"}}) {
    std::string ch = Utf16ToCodePage(c.codePage, U(c.character));
    // Checks the premise first: the conversion must give two bytes with 0x5C as the second, or the
    // lines below would not exercise the trail byte at all.
    ASSERT_EQ(ch.size(), 2u);
    ASSERT_EQ(ch[1], '\\');
    TableStore s;
    AddColumns(&s, {{"A", kTypeString}, {"B", kTypeString}});
    // In the third line the leading backslash is a real escape, and it must take both bytes of the
    // character. Escaping just the lead byte would leave 0x5C to escape the closing quote.
    const std::string lines[] = {
        "\"" + ch + "\",x",           // quoted
        ch + ",x",                    // bare
        "\"\\" + ch + "\",x",         // escaped inside quotes
        "'" + ch + ch + "',x",        // apostrophe-quoted
    };
    for (const std::string& line : lines) {
      int row = s.AppendCodePageRow(c.codePage, line, kStatusNormal, 0);
      // The apostrophe-quoted line is the one that holds the character twice, so its expected
      // value is doubled; the others expect it once.
      std::string want = line.find(ch + ch) != line.npos
                             ? std::string(c.character) + c.character
                             : c.character;
      EXPECT_EQ(Cells(&s, row), (std::vector<std::string>{want, "x"}))
          << c.codePage << ": " << line;
    }
  }
}

// In page 1252 the byte 0x95 is a whole character, the bullet, so the 0x5C after it is a true
// backslash. It escapes the quote, the field stays open, and the comma and x end up in column A
// while B is empty.
TEST(DataTextReaderDoubleByte, SingleBytePageReadsTheSameBytesAsBackslash) {
  TableStore s;
  AddColumns(&s, {{"A", kTypeString}, {"B", kTypeString}});
  int row = s.AppendCodePageRow(1252, "\"\x95\\\",x", kStatusNormal, 0);
  EXPECT_EQ(Cells(&s, row), (std::vector<std::string>{"\xE2\x80\xA2\",x", ""}));
}

// ---- header lines ----

class DataTextHeader : public ::testing::Test {
 protected:
  // Returns the header text; the writer's result, the number of columns written, goes to written
  // when the caller passes it.
  std::string Wide(TableStore* s, int* written = nullptr) {
    Text t;
    int n = s->WriteHeader(&t);
    if (written) *written = n;
    return t.ToUtf8();
  }
  std::string Data(TableStore* s) {
    Text t;
    s->WriteDataHeader(&t);
    return t.ToUtf8();
  }
  // The buffer starts with old contents so that each comparison also shows that this writer
  // replaces the buffer. The code-page change and all-rows writers append instead.
  std::string CodePage(TableStore* s, int codePage, int* written = nullptr) {
    std::string b = "old contents";
    int n = s->WriteCodePageHeader(codePage, &b);
    if (written) *written = n;
    return b;
  }
};

// The returned count is of the columns written, 2 here, and not of the table's 3 columns.
TEST_F(DataTextHeader, LeavesOutRefColumns) {
  TableStore s;
  AddColumns(&s, {{"ID", kTypeInt, kPropKey}, {"NAME", kTypeString},
                  {"LINK", kTypeString, kPropRef}});
  int wide = 0, cp = 0;
  EXPECT_EQ(Wide(&s, &wide),
            "ID:INT:KEYVALUETYPE:NORMALKEY,NAME:STRING:NORMALTYPE:NORMALKEY\r\n");
  EXPECT_EQ(CodePage(&s, CP_UTF8, &cp),
            "ID:INT:KEYVALUETYPE:NORMALKEY,NAME:STRING:NORMALTYPE:NORMALKEY\r\n");
  EXPECT_EQ(wide, 2);
  EXPECT_EQ(cp, 2);
}

// Key, sequence and constant columns are KEYVALUETYPE, while a not-null column is written as
// NORMALTYPE. A char column appears as STRING. The data header differs from the wide one by its
// sizes, such as DECIMAL(10.2), and the code-page header by writing BLOB for a url column.
TEST_F(DataTextHeader, TypeAndPropertyWordsOfTheThreeHeaders) {
  TableStore s;
  AddColumns(&s, {{"I", kTypeInt, kPropKey, 10},
                  {"D", kTypeDecimal, kPropNormal, 10, 2},
                  {"T", kTypeDate, kPropSequence},
                  {"U", kTypeUrl, kPropNotNull},
                  {"B", kTypeBigint, kPropNormal, 19},
                  {"S", kTypeString, kPropNormal, 40},
                  {"C", kTypeChar, kPropNormal, 5}});
  s.AddConstColumn(Text(u"K"), Text(u"v"));
  EXPECT_EQ(Wide(&s),
            "I:INT:KEYVALUETYPE:NORMALKEY,D:DECIMAL:NORMALTYPE:NORMALKEY,"
            "T:DATE:KEYVALUETYPE:SEQUENCE,U:URL:NORMALTYPE:NORMALKEY,"
            "B:BIGINT:NORMALTYPE:NORMALKEY,S:STRING:NORMALTYPE:NORMALKEY,"
            "C:STRING:NORMALTYPE:NORMALKEY,K:STRING:KEYVALUETYPE:CONSTANTKEY\r\n");
  EXPECT_EQ(Data(&s),
            "I:INT(10):KEYVALUETYPE:NORMALKEY,D:DECIMAL(10.2):NORMALTYPE:NORMALKEY,"
            "T:DATE(8):KEYVALUETYPE:SEQUENCE,U:URL:NORMALTYPE:NORMALKEY,"
            "B:BIGINT(19):NORMALTYPE:NORMALKEY,S:STRING(40):NORMALTYPE:NORMALKEY,"
            "C:STRING(5):NORMALTYPE:NORMALKEY,K:STRING(1):KEYVALUETYPE:CONSTANTKEY\r\n");
  EXPECT_EQ(CodePage(&s, CP_UTF8),
            "I:INT:KEYVALUETYPE:NORMALKEY,D:DECIMAL:NORMALTYPE:NORMALKEY,"
            "T:DATE:KEYVALUETYPE:SEQUENCE,U:BLOB:NORMALTYPE:NORMALKEY,"
            "B:BIGINT:NORMALTYPE:NORMALKEY,S:STRING:NORMALTYPE:NORMALKEY,"
            "C:STRING:NORMALTYPE:NORMALKEY,K:STRING:KEYVALUETYPE:CONSTANTKEY\r\n");
}

// When the first column is a ref column, the two wide writers put a RowStatus entry in its place,
// while the code-page writer leaves an empty entry, seen as the leading comma. RowStatus is not
// counted, so written is 1 for the single column N.
TEST_F(DataTextHeader, RefFirstColumnKeepsRowStatusFieldOrLeadingComma) {
  TableStore s;
  AddColumns(&s, {{"R", kTypeString, kPropRef}, {"N", kTypeInt}});
  int written = 0;
  EXPECT_EQ(Wide(&s, &written),
            "RowStatus:STRING:NORMALTYPE:NORMALKEY,N:INT:NORMALTYPE:NORMALKEY\r\n");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(Data(&s),
            "RowStatus:STRING:NORMALTYPE:NORMALKEY,N:INT(20):NORMALTYPE:NORMALKEY\r\n");
  EXPECT_EQ(CodePage(&s, CP_UTF8), ",N:INT:NORMALTYPE:NORMALKEY\r\n");
}

// An empty table still gives a line: the wide header holds the RowStatus entry alone, the
// code-page header just the line end. Both report 0 columns.
TEST_F(DataTextHeader, TableWithoutColumns) {
  TableStore s;
  int wide = -1, cp = -1;
  EXPECT_EQ(Wide(&s, &wide), "RowStatus:STRING:NORMALTYPE:NORMALKEY\r\n");
  EXPECT_EQ(wide, 0);
  EXPECT_EQ(CodePage(&s, CP_UTF8, &cp), "\r\n");
  EXPECT_EQ(cp, 0);
}

// The cut must not split a character. At two bytes each, 31 characters take 62 bytes and a 32nd
// would end at 64, past the limit of 63, so the name stops at 62 bytes. The one-byte name uses the
// full 63.
TEST_F(DataTextHeader, CodePageNamesAreConvertedAndCutAt63BytesOnCharacters) {
  TableStore s;
  std::u16string longName(40, u'\uD55C');  // 한: two bytes each in 949
  ASSERT_GE(s.AddColumn(Text(longName), kTypeString, kPropNormal, 0, 0), 0);
  ASSERT_GE(s.AddColumn(Text(std::u16string(70, u'n')), kTypeInt, kPropNormal, 0, 0), 0);
  std::string line = CodePage(&s, 949);
  std::string want = Utf16ToCodePage(949, std::u16string(31, u'\uD55C')) +
                     ":STRING:NORMALTYPE:NORMALKEY," + std::string(63, 'n') +
                     ":INT:NORMALTYPE:NORMALKEY\r\n";
  EXPECT_EQ(line, want);
}

// ---- change sets ----

// Columns ID (int, key) and NAME (string, 10), rows 1 a, 2 b, 3 c.
class DataTextChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    AddColumns(&s_, {{"ID", kTypeInt, kPropKey}, {"NAME", kTypeString, kPropNormal, 10}});
    s_.AddKey(Text(u"ID"), 1);
    for (const char16_t* line : {u"1,a", u"2,b", u"3,c"})
      s_.AppendTextRow(line, kStatusNormal, 0);
  }
  TableStore s_;
};

TEST_F(DataTextChanges, WorkedExampleDocument) {
  // Hiding 2 b moves 3 c up to visible index 1, which is why the next call also uses index 1.
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 1, true), 1);  // 2 b, hidden
  ASSERT_EQ(s_.SetString(RowList::kVisible, 1, 1, u"x", true), kChanged);  // 3 c -> x
  s_.AppendTextRow(u"4,d", kStatusInserted, 0);

  Text header;
  s_.WriteHeader(&header);
  std::u16string doc = header.str();
  EXPECT_EQ(s_.WriteChanges(&doc, false), 4);
  EXPECT_EQ(U8(doc),
            "ID:INT:KEYVALUETYPE:NORMALKEY,NAME:STRING:NORMALTYPE:NORMALKEY\r\n"
            "D,2,\"b\"\r\nD,3,\"c\"\r\nI,3,\"x\"\r\nI,4,\"d\"\r\n");
  EXPECT_EQ(Changes(&s_, true), "D,2,\"b\"\r\nU,3,\"x\"\r\nI,4,\"d\"\r\n");

  // Visible rows now: 1 a, 3 x, 4 d.
  const int plain[] = {0, 2, 2, 3, 0};
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(s_.ChangeLineRow(n, false), plain[n - 1]) << n;
  const int update[] = {0, 2, 3, 0};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(s_.ChangeLineRow(n, true), update[n - 1]) << n;
  EXPECT_EQ(s_.ChangeLineRow(0, false), 0);
  EXPECT_EQ(s_.ChangeLineRow(-1, false), 0);
}

TEST_F(DataTextChanges, LinesFollowListsAndStatusesInOrder) {
  // Visible 1 a, 2 b, 3 c, 4 e, 5 f; filtered later: 6 g, 7 h, 8 i.
  for (const char16_t* line : {u"4,e", u"5,f", u"6,g", u"7,h", u"8,i"})
    s_.AppendTextRow(line, kStatusNormal, 0);
  s_.AppendTextRow(u"9,new", kStatusInserted, 0);   // visible 8
  s_.AppendTextRow(u"10,fin", kStatusInserted, 0);  // filtered
  // Filter out rows 6 g, 7 h, 8 i and 10 fin (indices shift as they go).
  ASSERT_EQ(s_.FilterOut(9), 0);  // 10 fin
  // Index 5 three times, because each row filtered out lets the next one move up into its place.
  // The results 1, 2 and 3 are the positions in the filtered list, behind 10 fin at 0.
  ASSERT_EQ(s_.FilterOut(5), 1);  // 6 g
  ASSERT_EQ(s_.FilterOut(5), 2);  // 7 h
  ASSERT_EQ(s_.FilterOut(5), 3);  // 8 i
  // Visible: 1 a, 2 b, 3 c, 4 e, 5 f, 9 new.
  ASSERT_EQ(s_.SetString(RowList::kFiltered, 2, 1, u"H", true), kChanged);  // 7 h -> H
  ASSERT_EQ(s_.DeleteRow(RowList::kFiltered, 1, false), 1);                  // 6 g
  // The visible rows are edited from the highest index down, so that hiding rows 2 and 1 at the
  // end does not shift the rows still to be changed.
  ASSERT_EQ(s_.SetString(RowList::kVisible, 4, 1, u"F", true), kChanged);           // 5 f -> F
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 2, false), 1);                          // 3 c, kept
  ASSERT_EQ(s_.SetString(RowList::kVisible, 1, 1, u"B", true), kChanged);           // 2 b -> B
  // The row is edited and then hidden. Its D line must carry the loaded b and not B, since that is
  // the value the receiver of the change set knows. Hidden rows are written in the order they were
  // deleted, so 2 comes before 1.
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 1, true), 1);                           // 2 B, hidden
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, 1, u"A", true), kChanged);           // 1 a -> A
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 0, true), 1);                           // 1 A, hidden
  // Visible: 3 c (deleted), 4 e, 5 F, 9 new.  Filtered: 10 fin, 6 g
  // (deleted), 7 H, 8 i.
  EXPECT_EQ(Changes(&s_, false),
            "D,2,\"b\"\r\nD,1,\"a\"\r\n"   // side list, loaded values
            "D,3,\"c\"\r\nD,6,\"g\"\r\n"   // visible, then filtered deleted
            "D,5,\"f\"\r\nD,7,\"h\"\r\n"   // updated as loaded
            "I,5,\"F\"\r\nI,7,\"H\"\r\n"   // updated as now
            "I,9,\"new\"\r\nI,10,\"fin\"\r\n");
  const int rows[] = {0, 0, 1, ~1, 3, ~2, 3, ~2, 4, ~0, 0};
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(s_.ChangeLineRow(n, false), rows[n - 1]) << n;
  EXPECT_EQ(Changes(&s_, true),
            "D,2,\"b\"\r\nD,1,\"a\"\r\nD,3,\"c\"\r\nD,6,\"g\"\r\n"
            "U,5,\"F\"\r\nU,7,\"H\"\r\nI,9,\"new\"\r\nI,10,\"fin\"\r\n");
  EXPECT_EQ(s_.ChangeLineRow(6, true), ~2);
}

TEST_F(DataTextChanges, VisibleRowsGoByCombinedStatusFilteredByPlainStatus) {
  s_.AppendTextRow(u"4,d", kStatusNormal, 0);
  ASSERT_EQ(s_.FilterOut(3), 0);  // 4 d
  ASSERT_EQ(s_.FilterOut(2), 1);  // 3 c
  s_.SetUserStatus(RowList::kVisible, 0, 2);          // 1 a: deleted by the user
  s_.SetUserStatus(RowList::kVisible, 1, 1);          // 2 b: inserted by the user
  s_.SetUserStatus(RowList::kFiltered, 0, 2);  // 4 d: not written
  s_.SetUserStatus(RowList::kFiltered, 1, 1);  // 3 c: not written
  EXPECT_EQ(Changes(&s_, false), "D,1,\"a\"\r\nI,2,\"b\"\r\n");
  EXPECT_EQ(s_.ChangeLineRow(2, false), 2);
}

TEST_F(DataTextChanges, SubtotalRowsAreNeverWritten) {
  s_.AppendTextRow(u"0,total", kStatusSubtotal, 1);
  s_.SetUserStatus(RowList::kVisible, 3, 1);
  std::u16string text = u"kept";
  EXPECT_EQ(s_.WriteChanges(&text, true), 0);
  EXPECT_EQ(U8(text), "kept");
  EXPECT_EQ(s_.WriteAllRows(&text), 3);
  EXPECT_EQ(U8(text), "keptI,1,\"a\"\r\nI,2,\"b\"\r\nI,3,\"c\"\r\n");
}

TEST_F(DataTextChanges, AllRowsWritesCurrentValuesOfLiveRows) {
  s_.AppendTextRow(u"4,d", kStatusNormal, 0);
  s_.AppendTextRow(u"5,e", kStatusInserted, 0);
  ASSERT_EQ(s_.FilterOut(3), 0);                          // 4 d
  ASSERT_EQ(s_.FilterOut(0), 1);                          // 1 a
  ASSERT_EQ(s_.DeleteRow(RowList::kFiltered, 0, false), 1);           // 4 d deleted
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, 1, u"B", true), kChanged);    // 2 b -> B
  ASSERT_EQ(s_.DeleteRow(RowList::kVisible, 1, false), 1);                   // 3 c deleted
  // Visible: 2 B, 3 c (deleted), 5 e.  Filtered: 4 d (deleted), 1 a.
  std::u16string text;
  EXPECT_EQ(s_.WriteAllRows(&text), 3);
  EXPECT_EQ(U8(text), "I,2,\"B\"\r\nI,5,\"e\"\r\nI,1,\"a\"\r\n");
}

// String, char, url and constant values are quoted, with quotes and backslashes escaped again;
// int, decimal, bigint and date values are bare. The constant 7 is quoted although it looks like a
// number.
TEST(DataTextFields, ValuesAreWrittenByTypeAndRefColumnsLeftOut) {
  TableStore s;
  AddColumns(&s, {{"S", kTypeString}, {"I", kTypeInt}, {"D", kTypeDecimal, kPropNormal, 20, 6},
                  {"B", kTypeBigint}, {"T", kTypeDate}, {"C", kTypeChar, kPropNormal, 4},
                  {"R", kTypeString, kPropRef}, {"U", kTypeUrl}});
  s.AddConstColumn(Text(u"K"), Text(u"7"));
  s.AppendTextRow(u"\"say \\\"hi\\\" \\\\o/\",-5,0.00001,-9000000000,20240229,ab,ref,f.txt",
                  kStatusNormal, 0);
  std::u16string text;
  ASSERT_EQ(s.WriteAllRows(&text), 1);
  const std::string line =
      "\"say \\\"hi\\\" \\\\o/\",-5,0.00001,-9000000000,20240229,\"ab\",\"f.txt\",\"7\"";
  EXPECT_EQ(U8(text), "I," + line + "\r\n");
  // The written line reads back field by field (the ref column takes the
  // url, the url the constant; the constant takes nothing).
  TableStore back;
  // This table has no ref column and takes K2 as an ordinary string column, so the eight written
  // fields meet eight columns one to one: f.txt lands in U and 7 in K2.
  AddColumns(&back, {{"S", kTypeString}, {"I", kTypeInt}, {"D", kTypeDecimal, kPropNormal, 20, 6},
                     {"B", kTypeBigint}, {"T", kTypeDate}, {"C", kTypeChar, kPropNormal, 4},
                     {"U", kTypeUrl}, {"K2", kTypeString}});
  int row = back.AppendTextRow(U(line.c_str()), kStatusNormal, 0);
  EXPECT_EQ(Cells(&back, row),
            (std::vector<std::string>{"say \"hi\" \\o/", "-5", "0.00001", "-9000000000",
                                      "20240229", "ab", "f.txt", "7"}));
}

// The comma belongs to the field after it, so a line without fields is the bare letter and the
// line end, in the wide and the code-page form alike.
TEST(DataTextFields, AllRefColumnsLinesCarryOnlyTheLetter) {
  TableStore s;
  AddColumns(&s, {{"R", kTypeString, kPropRef}});
  s.AppendTextRow(u"r", kStatusInserted, 0);
  EXPECT_EQ(Changes(&s, false), "I\r\n");
  std::u16string all;
  s.WriteAllRows(&all);
  EXPECT_EQ(U8(all), "I\r\n");
  std::string bytes;
  EXPECT_EQ(s.WriteCodePageChanges(EmbedContext{}, CP_UTF8, &bytes, false), 1);
  EXPECT_EQ(bytes, "I\r\n");
}

// Columns ID (int, key), F (url), N (string).
class DataTextUrlMode : public ::testing::Test {
 protected:
  void SetUp() override {
    AddColumns(&s_, {{"ID", kTypeInt, kPropKey}, {"F", kTypeUrl}, {"N", kTypeString}});
    for (const char16_t* line : {u"1,a.txt,p", u"2,b.txt,q", u"3,c.txt,r"})
      s_.AppendTextRow(line, kStatusNormal, 0);
    // A change of case alone still counts as a change of the cell, so the row becomes an updated
    // one; whether its url changed is judged separately, when the lines are written.
    EXPECT_EQ(s_.SetString(RowList::kVisible, 0, 1, u"A.TXT", true), kChanged);  // case only
    EXPECT_EQ(s_.SetString(RowList::kVisible, 1, 1, u"z.txt", true), kChanged);  // a url change
    EXPECT_EQ(s_.SetString(RowList::kVisible, 2, 2, u"R", true), kChanged);      // no url change
  }
  TableStore s_;
};

TEST_F(DataTextUrlMode, UrlColumnTurnsUrlModeOnWithoutUseUpdate) {
  const std::string want =
      "D,2,\"b.txt\",\"q\"\r\n"
      "U,1,\"A.TXT\",\"p\"\r\nU,3,\"c.txt\",\"R\"\r\n"
      "I,2,\"z.txt\",\"q\"\r\n";
  EXPECT_EQ(Changes(&s_, false), want);
  EXPECT_EQ(Changes(&s_, true), want);
  EXPECT_EQ(s_.ChangeLineRow(1, false), 2);
  EXPECT_EQ(s_.ChangeLineRow(4, false), 2);
}

TEST(DataTextUrlModeColumns, RefUrlColumnLeavesUrlModeOff) {
  TableStore s;
  AddColumns(&s, {{"ID", kTypeInt, kPropKey}, {"F", kTypeUrl, kPropRef}, {"N", kTypeString}});
  s.AppendTextRow(u"1,a.txt,p", kStatusNormal, 0);
  ASSERT_EQ(s.SetString(RowList::kVisible, 0, 1, u"b.txt", true), kChanged);
  EXPECT_EQ(Changes(&s, false), "D,1,\"p\"\r\nI,1,\"p\"\r\n");
}

// ---- export lines ----

TEST(DataTextExport, RowsFromFirstForCountWithOrWithoutConstants) {
  TableStore s;
  AddColumns(&s, {{"ID", kTypeInt}, {"R", kTypeString, kPropRef}});
  s.AddConstColumn(Text(u"K"), Text(u"k\"1"));
  AddColumns(&s, {{"N", kTypeString}});
  for (const char16_t* line : {u"1,r,a", u"2,r,b", u"3,r,c"})
    s.AppendTextRow(line, kStatusNormal, 0);
  // Rows are numbered from 1, so a first of 0 or 4 gives no rows. A count beyond the end stops at
  // the last row; 3 + 0x7FFFFFFF does not fit in an int, so the end cannot be had by simply adding
  // the two.
  struct Case {
    int first, count;
    bool constants;
    int rows;
    const char* text;
  } cases[] = {
      {1, 3, false, 3, "1,\"a\"\r\n2,\"b\"\r\n3,\"c\"\r\n"},
      {2, 1, true, 1, "2,\"k\\\"1\",\"b\"\r\n"},
      {3, 0x7FFFFFFF, false, 1, "3,\"c\"\r\n"},
      {2, 0, false, 0, ""},
      {4, 1, false, 0, ""},
      {0, 2, false, 0, ""},
  };
  for (const Case& c : cases) {
    // The stale text must be gone afterwards, even when no row is exported: this writer replaces
    // its output.
    Text out(u"stale");
    EXPECT_EQ(s.ExportRows(c.first, c.count, c.constants, &out), c.rows) << c.first;
    EXPECT_EQ(out.ToUtf8(), c.text) << c.first << "," << c.count;
  }
}

// ---- code-page change sets and embedded contents ----

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp puts the generated name in place of the X's.
    char tmpl[] = "/tmp/tzdsdtXXXXXX";
    char* p = mkdtemp(tmpl);
    if (p) path_ = p;
  }
  // Files go first, then the subdirectories, then the directory itself, since rmdir removes empty
  // directories only.
  ~TempDir() {
    for (const std::string& f : files_) ::unlink(f.c_str());
    for (const std::string& d : dirs_) ::rmdir(d.c_str());
    ::rmdir(path_.c_str());
  }
  // Binary mode keeps line ends and zero bytes as given. The stream is a temporary that closes at
  // the end of the statement, so the content is on disk before the path is returned. A second call
  // with the same name overwrites the file.
  std::string File(const std::string& name, const std::string& content) {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    files_.push_back(p);
    return p;
  }
  std::string Dir(const std::string& name) {
    std::string p = path_ + "/" + name;
    ::mkdir(p.c_str(), 0700);
    dirs_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_, dirs_;
};

TEST(DataTextCodePage, LinesMatchTheWideLinesConvertedAndAreAppended) {
  TableStore s;
  // NAME is sized at 6143 so that the long value added further down fits without being cut.
  AddColumns(&s, {{"ID", kTypeInt, kPropKey}, {"NAME", kTypeString, kPropNormal, 6143},
                  {"R", kTypeString, kPropRef}});
  s.AddConstColumn(Text(u"K"), Text(U("상수")));
  s.AppendTextRow(U("1,\"가\\\"나\",ref"), kStatusNormal, 0);
  s.AppendTextRow(U("2,둘"), kStatusNormal, 0);
  ASSERT_EQ(s.SetString(RowList::kVisible, 0, 1, U("다"), true), kChanged);
  ASSERT_EQ(s.DeleteRow(RowList::kVisible, 1, true), 1);
  // 6143 two-byte characters: 12286 bytes in one value, kept whole.
  std::u16string big(6143, u'\uD55C');
  s.AppendTextRow(u"3," + big, kStatusInserted, 0);
  // The wide text serves as the model: converted as a whole, it must equal the bytes the code-page
  // writer builds itself, for the same number of lines. The prefix shows that this writer appends.
  for (bool useUpdate : {false, true}) {
    std::u16string wide;
    int lines = s.WriteChanges(&wide, useUpdate);
    std::string bytes = "prefix";
    EXPECT_EQ(s.WriteCodePageChanges(EmbedContext{}, 949, &bytes, useUpdate), lines);
    EXPECT_EQ(bytes, "prefix" + Utf16ToCodePage(949, wide)) << useUpdate;
  }
  std::u16string wide;
  int lines = s.WriteAllRows(&wide);
  std::string bytes;
  EXPECT_EQ(s.WriteCodePageAllRows(EmbedContext{}, 949, &bytes), lines);
  EXPECT_EQ(bytes, Utf16ToCodePage(949, wide));
  EXPECT_NE(bytes.find(Utf16ToCodePage(949, big)), std::string::npos);
}

// Columns ID (int, key) and F (url); row 1 loaded with old.txt.
class DataTextEmbed : public ::testing::Test {
 protected:
  // The loaded row has no change, so it adds no line of its own until a test edits it; tests that
  // insert rows see just their own lines.
  void SetUp() override {
    AddColumns(&s_, {{"ID", kTypeInt, kPropKey}, {"F", kTypeUrl}});
    s_.AppendTextRow(u"1,old.txt", kStatusNormal, 0);
  }
  // Inserts row 2 with the url value.
  void Insert(const std::string& url) {
    // The row is read with its url missing, and the url is set as a value afterwards, so that its
    // characters do not pass through the text reader's quoting rules.
    int row = s_.AppendTextRow(u"2", kStatusInserted, 0);
    ASSERT_EQ(s_.SetString(RowList::kVisible, row, 1, U(url.c_str()), true), kChanged);
  }
  // Uses a fresh buffer for each call and returns it even when the write fails, so that a test can
  // check what is left in it.
  std::string Write(int* result, const EmbedContext& host = EmbedContext{}) {
    std::string b;
    *result = s_.WriteCodePageChanges(host, CP_UTF8, &b, false);
    return b;
  }
  TempDir dir_;
  TableStore s_;
};

TEST_F(DataTextEmbed, UrlChangeWritesEmptyFieldsThenEmbedsTheFile) {
  // The length 7 is given because the literal holds a zero byte, where a plain char pointer would
  // end. The 0xFF, comma and line end in the content must reach the output unescaped.
  std::string file = dir_.File("new.txt", std::string("a\0\xFF,b\r\n", 7));
  ASSERT_EQ(s_.SetString(RowList::kVisible, 0, 1, U(file.c_str()), true), kChanged);
  int n;
  std::string out = Write(&n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out, "D,1,\r\nI,1," + Block("txt", std::string("a\0\xFF,b\r\n", 7)) + "\r\n");
}

// A name without a dot gets the kind NULL but keeps its content and size 3, so the kind alone does
// not mean that there is no content.
TEST_F(DataTextEmbed, KindComesFromTheLastDotAndIsCutToEightCharacters) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"a.b.pdf", "pdf"}, {"doc.abcdefghij", "abcdefgh"}, {"noext", "NULL"}};
  for (const Case& c : cases) {
    TableStore s;
    AddColumns(&s, {{"F", kTypeUrl}});
    s.AppendTextRow(U(dir_.File(c.name, "xyz").c_str()), kStatusInserted, 0);
    std::string b;
    ASSERT_EQ(s.WriteCodePageChanges(EmbedContext{}, CP_UTF8, &b, false), 1) << c.name;
    EXPECT_EQ(b, "I," + Block(c.kind, "xyz") + "\r\n") << c.name;
  }
}

// An empty file loses its kind txt and is written just like a row with no url value; the receiver
// cannot tell the two apart. Neither case counts as a failure.
TEST_F(DataTextEmbed, EmptyFileAndEmptyValueGiveTheNullBlock) {
  Insert(dir_.File("empty.txt", ""));
  s_.AppendTextRow(u"3", kStatusInserted, 0);  // no url value
  int n;
  EXPECT_EQ(Write(&n), "I,2," + kNullBlock + "\r\nI,3," + kNullBlock + "\r\n");
  EXPECT_EQ(n, 2);
}

TEST_F(DataTextEmbed, UnopenableFileEndsTheWriteAndFreesTheBuffer) {
  // A directory fails in the same way as a missing file. The first row embeds well each time, so
  // the failure comes with output already written, which must be dropped as well.
  for (std::string url : {dir_.path() + "/missing.txt", dir_.Dir("folder.d")}) {
    TableStore s;
    AddColumns(&s, {{"F", kTypeUrl}});
    s.AppendTextRow(U(dir_.File("ok.txt", "fine").c_str()), kStatusInserted, 0);
    s.AppendTextRow(U(url.c_str()), kStatusInserted, 0);
    // Large enough to need heap storage, so the capacity check below means something: the buffer
    // is released, not merely set to length 0. What the caller had in it before the call is lost
    // too.
    std::string b(100000, 'x');
    EXPECT_EQ(s.WriteCodePageChanges(EmbedContext{}, CP_UTF8, &b, false), kWriteFailed)
        << url;
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.capacity(), std::string().capacity());
    b = "y";
    EXPECT_EQ(s.WriteCodePageAllRows(EmbedContext{}, CP_UTF8, &b), kWriteFailed);
    EXPECT_TRUE(b.empty());
  }
}

// All rows: a url the caller set (an inserted row) is embedded, a url that
// came with the loaded rows is not (a server could name a local file).
TEST_F(DataTextEmbed, AllRowsEmbedsOnlyTheCallersUrls) {
  TableStore s;
  AddColumns(&s, {{"ID", kTypeInt}, {"F", kTypeUrl}});
  s.AppendTextRow(U(("1," + dir_.File("one.txt", "1")).c_str()), kStatusInserted, 0);
  s.AppendTextRow(U(("2," + dir_.File("two.txt", "22")).c_str()), kStatusNormal, 0);
  // Moves the inserted row to the filtered list, which puts it after row 2 in the output and shows
  // that embedding works for filtered rows too.
  ASSERT_EQ(s.FilterOut(0), 0);
  std::string b = "H\r\n";
  EXPECT_EQ(s.WriteCodePageAllRows(EmbedContext{}, CP_UTF8, &b), 2);
  EXPECT_EQ(b, "H\r\nI,2,\r\nI,1," + Block("txt", "1") + "\r\n");
}

// A user status makes a loaded row an insert of the change set, but its url
// is still the server's: it is written empty, in both writers.
TEST_F(DataTextEmbed, AUserStatusDoesNotMakeALoadedUrlTheCallers) {
  TableStore s;
  AddColumns(&s, {{"F", kTypeUrl}});
  // The file really exists, so if the url were followed, the content SERVER would show up in the
  // output.
  s.AppendTextRow(U(dir_.File("server.txt", "SERVER").c_str()), kStatusNormal, 0);
  ASSERT_GT(s.SetUserStatus(RowList::kVisible, 0, 1), 0);
  ASSERT_EQ(s.CombinedStatus(RowList::kVisible, 0), kStatusInserted);
  std::string changes, all;
  EXPECT_EQ(s.WriteCodePageChanges(EmbedContext{}, CP_UTF8, &changes, false), 1);
  EXPECT_EQ(changes, "I,\r\n");
  EXPECT_EQ(s.WriteCodePageAllRows(EmbedContext{}, CP_UTF8, &all), 1);
  EXPECT_EQ(all, "I,\r\n");
}

// A page with named content components; each records its calls.
class FakeComponent : public ContentComponent {
 public:
  // Takes the results the two content calls are to return. Both calls fill in their bytes even
  // when the result is a failure, so a test can tell whether the content of a failed call was
  // used.
  FakeComponent(HRESULT first, HRESULT second) : first_(first), second_(second) {}
  HRESULT GetContent(std::string* bytes) override {
    ++calls;
    *bytes = "{\\rtf1 first}";
    return first_;
  }
  HRESULT GetContentAlternate(std::string* bytes) override {
    ++calls;
    *bytes = "{\\rtf1 second}";
    return second_;
  }
  // Counts both content calls together: 1 means the alternate was not tried.
  int calls = 0;

 private:
  HRESULT first_, second_;
};

class FakePage : public ComponentLookup {
 public:
  // Records each name asked for, found or not, before answering. The match on memo1 is exact, and
  // component is null until a test sets it.
  std::shared_ptr<ContentComponent> FindContentComponent(TextRef name) override {
    asked.push_back(U8(name.view()));
    return name.view() == u"memo1" ? component : nullptr;
  }
  std::shared_ptr<FakeComponent> component;
  std::vector<std::string> asked;
};

// S_FALSE is a success like S_OK. An ordinary failure of the first call leads to the alternate,
// but E_OUTOFMEMORY ends the write at once, with calls at 1. If the alternate fails as well, its
// own result decides between kWriteOutOfMemory and kWriteFailed. The kind is RTF, since a
// component has no file extension.
TEST_F(DataTextEmbed, PageComponentContentByItsResults) {
  struct Case {
    HRESULT first, second;
    int result;
    const char* content;  // the embedded content when written
    int calls;
  } cases[] = {
      {S_OK, E_FAIL, 1, "{\\rtf1 first}", 1},
      {S_FALSE, E_FAIL, 1, "{\\rtf1 first}", 1},
      {E_FAIL, S_OK, 1, "{\\rtf1 second}", 2},
      {E_NOTIMPL, S_OK, 1, "{\\rtf1 second}", 2},
      {E_OUTOFMEMORY, S_OK, kWriteOutOfMemory, nullptr, 1},
      {E_FAIL, E_OUTOFMEMORY, kWriteOutOfMemory, nullptr, 2},
      {E_FAIL, E_NOTIMPL, kWriteFailed, nullptr, 2},
  };
  // One insert serves all the cases, because writing a change set leaves the row's status as it
  // is.
  Insert("memo1");
  for (const Case& c : cases) {
    FakePage page;
    page.component = std::make_shared<FakeComponent>(c.first, c.second);
    EmbedContext host{Text(u"DataSet1"), &page, false};
    int n;
    std::string out = Write(&n, host);
    EXPECT_EQ(n, c.result) << std::hex << c.first << " " << c.second;
    EXPECT_EQ(page.component->calls, c.calls);
    if (c.content) {
      EXPECT_EQ(out, "I,2," + Block("RTF", c.content) + "\r\n");
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(out.capacity(), std::string().capacity());
    }
  }
}

TEST_F(DataTextEmbed, OnlyPlainNamesOtherThanOwnAreLookedUpOnThePage) {
  // The path ends in memo.rtf, so the row is written from the file without a question to the page.
  std::string file = dir_.File("memo.rtf", "file bytes");
  Insert(file);                                   // has "/" and "."
  s_.AppendTextRow(u"3,dataset1", kStatusInserted, 0);  // own name
  s_.AppendTextRow(u"4,nobody", kStatusInserted, 0);    // not on the page
  FakePage page;
  EmbedContext host{Text(u"DataSet1"), &page, false};
  int n;
  Write(&n, host);
  // The own name is matched without regard to case, dataset1 against DataSet1. The write ends at
  // that row, so the nobody row after it is not reached, and the list of names asked for is still
  // empty.
  EXPECT_EQ(n, kWriteFailed);  // dataset1 is then a file name, and missing
  EXPECT_TRUE(page.asked.empty());
  // Without the own-name row, "nobody" is asked for and then read as a file.
  TableStore s;
  AddColumns(&s, {{"F", kTypeUrl}});
  s.AppendTextRow(u"nobody", kStatusInserted, 0);
  std::string b;
  // The page answers with null, and that alone is not an error: the value is next tried as a file
  // name, and the failure comes from there.
  EXPECT_EQ(s.WriteCodePageChanges(host, CP_UTF8, &b, false), kWriteFailed);
  EXPECT_EQ(page.asked, (std::vector<std::string>{"nobody"}));
}

}  // namespace
}  // namespace tzds
