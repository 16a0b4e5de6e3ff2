#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/column_info.h"
#include "engine/value_text.h"
#include "engine/values.h"
#include "platform/code_page.h"
#include "platform/text.h"
#include "platform/user_prompt.h"
#include "platform/variant.h"

namespace tzds {
namespace {

std::string U8(TextRef t) { return Utf16ToUtf8(t.view()); }

// A zero-filled row image of the current row size.
class RowImage {
 public:
  explicit RowImage(const Columns& c) : words_((c.RowSize() + 7) / 8, 0) {}
  RowRecord* get() { return reinterpret_cast<RowRecord*>(words_.data()); }

 private:
  std::vector<uint64_t> words_;
};

// ---- layout ----

TEST(ColumnValuesLayout, SizeRulesGiveSizesDecimalsAndSlotBytes) {
  struct Case {
    int32_t type, size, dec;
    int32_t want_size, want_bytes, want_dec;
  };
  const Case cases[] = {
      {kTypeString, 6144, 0, 6144, 12292, 0},
      {kTypeString, 6145, 0, 6143, 12288, 0},
      {kTypeString, 0, 0, 255, 512, 0},
      {kTypeString, -3, 0, 255, 512, 0},
      {kTypeString, 3, 0, 3, 8, 0},
      {kTypeChar, 4, 0, 4, 12, 0},
      {kTypeChar, 0, 0, 255, 512, 0},
      {kTypeInt, 0, 5, 20, 4, 0},
      {kTypeInt, 7, 0, 7, 4, 0},
      {kTypeDecimal, 0, -1, 20, 8, 0},
      {kTypeDecimal, 12, 3, 12, 8, 3},
      {kTypeBigint, -1, 2, 20, 8, 0},
      {kTypeDate, 3, 0, 8, 20, 0},
      {kTypeUrl, 10, 0, 2047, 4096, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + " size " +
                 std::to_string(k.size));
    Columns cols;
    ASSERT_EQ(cols.Add(u"c", k.type, kPropNormal, k.size, k.dec), 0);
    const ColumnInfo& c = cols[0];
    EXPECT_EQ(c.size, k.want_size);
    EXPECT_EQ(c.byteLength, k.want_bytes);
    EXPECT_EQ(c.dec, k.want_dec);
    EXPECT_EQ(c.offset, kRowHeaderSize);
    EXPECT_EQ(cols.RowSize(), kRowHeaderSize + k.want_bytes);
    EXPECT_EQ(c.reserved1, -1);
    EXPECT_EQ(c.reserved2, 0);
  }
}

TEST(ColumnValuesLayout, OffsetsFollowColumnOrderAndConstantsTakeRanks) {
  Columns cols;
  EXPECT_EQ(cols.RowSize(), 0);
  ASSERT_EQ(cols.Add(u"s", kTypeString, kPropKey, 3, 0), 0);
  ASSERT_EQ(cols.Add(u"i", kTypeInt, kPropNormal, 0, 0), 1);
  ASSERT_EQ(cols.AddConstant(u"k1", u"abc"), 2);
  ASSERT_EQ(cols.Add(u"n", kTypeDecimal, kPropNormal, 0, 2), 3);
  // A constant property given to Add makes a constant string column.
  ASSERT_EQ(cols.Add(u"k2", kTypeInt, kPropConstKey, 9, 0), 4);
  ASSERT_EQ(cols.Add(u"d", kTypeDate, kPropNormal, 0, 0), 5);
  // Unknown type codes are refused and change nothing.
  EXPECT_EQ(cols.Add(u"x", 7, kPropNormal, 10, 0), -1);
  EXPECT_EQ(cols.Count(), 6);

  EXPECT_EQ(cols[0].offset, 12);
  EXPECT_EQ(cols[1].offset, 20);
  EXPECT_EQ(cols[2].offset, 0);
  EXPECT_EQ(cols[2].byteLength, 8);  // 2 * 3 + 2, not in the row size
  EXPECT_EQ(cols[3].offset, 24);
  EXPECT_EQ(cols[4].offset, 1);
  EXPECT_EQ(cols[4].type, kTypeString);
  EXPECT_EQ(cols[5].offset, 32);
  EXPECT_EQ(cols.RowSize(), 52);
  EXPECT_TRUE(cols.Constant(4).IsNull());

  EXPECT_EQ(cols.Find(u"D"), 5);
  EXPECT_EQ(cols.Find(u"K1"), 2);
  EXPECT_EQ(cols.Find(u"zz"), -1);

  cols.Clear();
  EXPECT_EQ(cols.Count(), 0);
  EXPECT_EQ(cols.RowSize(), 52);
}

// ---- setters and readers over one column of every kind ----

enum { kS, kT, kC, kD, kU, kI, kN, kB, kK, kBad = 99 };

class ColumnValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cols_.Add(u"S", kTypeString, kPropNormal, 20, 0), kS);
    ASSERT_EQ(cols_.Add(u"T", kTypeString, kPropNormal, 5, 0), kT);
    ASSERT_EQ(cols_.Add(u"C", kTypeChar, kPropNormal, 5, 0), kC);
    ASSERT_EQ(cols_.Add(u"D", kTypeDate, kPropNormal, 0, 0), kD);
    ASSERT_EQ(cols_.Add(u"U", kTypeUrl, kPropNormal, 0, 0), kU);
    ASSERT_EQ(cols_.Add(u"I", kTypeInt, kPropNormal, 0, 0), kI);
    ASSERT_EQ(cols_.Add(u"N", kTypeDecimal, kPropNormal, 0, 2), kN);
    ASSERT_EQ(cols_.Add(u"B", kTypeBigint, kPropNormal, 0, 0), kB);
    ASSERT_EQ(cols_.AddConstant(u"K", u"7.5kv"), kK);
    row_ = std::make_unique<RowImage>(cols_);
  }
  void FreshRow() { row_ = std::make_unique<RowImage>(cols_); }
  RowRecord* row() { return row_->get(); }
  // Puts a starting value into the column (null: leave the zero bytes).
  void Prime(int column, const char16_t* prior) {
    if (prior) {
      ASSERT_GE(cols_.SetValueText(row(), column, prior), 0);
    }
  }
  std::string TextAt(int column) { return U8(cols_.ValueText(row(), column)); }

  Columns cols_;
  std::unique_ptr<RowImage> row_;
};

TEST_F(ColumnValuesTest, TextSetterConvertsCutsAndReportsChange) {
  struct Case {
    int column;
    const char16_t* prior;  // nullptr: fresh zero slot
    const char16_t* input;  // nullptr: null text
    int want_rc;
    const char* want_text;
  };
  const Case cases[] = {
      {kT, nullptr, u"abcdefg", kChanged, "abcde"},
      {kT, u"abcde", u"abcdexyz", kEqual, "abcde"},  // equal after the cut
      {kT, u"abc", u"abcd", kChanged, "abcd"},
      {kT, u"abcd", u"ab", kChanged, "ab"},
      {kT, u"ab", u"ab", kEqual, "ab"},
      {kT, u"ab", nullptr, kChanged, ""},
      {kT, nullptr, nullptr, kEqual, ""},
      {kC, nullptr, u"가나다라마바", kChanged, "가나다라마"},
      {kI, nullptr, u"12abc", kChanged, "12"},
      {kI, nullptr, u"abc", kEqual, "0"},
      {kI, nullptr, u"  -34x", kChanged, "-34"},
      {kI, u"5", nullptr, kChanged, "0"},
      {kI, u"5", u"5.9", kEqual, "5"},
      {kN, nullptr, u"1.25x", kChanged, "1.25"},
      {kN, nullptr, u"한1", kEqual, "0"},
      {kN, u"2.5", nullptr, kChanged, "0"},
      {kB, nullptr, u"9007199254740993", kChanged, "9007199254740993"},
      {kB, nullptr, u"-12x", kChanged, "-12"},
      {kD, nullptr, u"2024010199", kChanged, "20240101"},
      {kD, u"00000101", nullptr, kEqual, "00000101"},
      {kD, u"20240101", nullptr, kChanged, ""},
      {kD, u"20240101", u"", kChanged, ""},
      {kU, nullptr, u"http://x/y", kChanged, "http://x/y"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " input " +
                 (k.input ? U8(k.input) : std::string("<null>")));
    FreshRow();
    Prime(k.column, k.prior);
    EXPECT_EQ(cols_.SetValueText(row(), k.column, k.input), k.want_rc);
    EXPECT_EQ(TextAt(k.column), k.want_text);
  }
  EXPECT_EQ(cols_.SetValueText(row(), kK, u"x"), kConstColumn);
  EXPECT_EQ(TextAt(kK), "7.5kv");
  EXPECT_EQ(cols_.SetValueText(row(), kBad, u"x"), kBadColumn);
  EXPECT_EQ(cols_.SetValueText(row(), -1, u"x"), kBadColumn);
}

TEST_F(ColumnValuesTest, TextWriteStaysInsideItsSlot) {
  ASSERT_EQ(cols_.SetValueText(row(), kI, u"77"), kChanged);
  ASSERT_EQ(cols_.SetValueText(row(), kC, u"zzzz"), kChanged);
  std::u16string long_text(300, u'x');
  EXPECT_EQ(cols_.SetValueText(row(), kT, long_text), kChanged);
  EXPECT_EQ(cols_.SetValueCodePageText(row(), kT, CP_UTF8, std::string(300, 'y')),
            kChanged);
  EXPECT_EQ(TextAt(kT), "yyyyy");
  EXPECT_EQ(TextAt(kC), "zzzz");
  EXPECT_EQ(cols_.ValueInt32(row(), kI), 77);
}

TEST_F(ColumnValuesTest, CodePageTextSetterConvertsAndReadsNumbers) {
  struct Case {
    int column;
    const char16_t* prior;
    int code_page;
    CodePageBytes bytes;  // data() == nullptr: null
    int want_rc;
    const char* want_text;
  };
  const Case cases[] = {
      {kT, nullptr, CP_UTF8, "abcdefgh", kChanged, "abcde"},
      {kT, u"abcde", CP_UTF8, "abcdefgh", kEqual, "abcde"},
      {kT, u"abcde", CP_UTF8, "abc", kChanged, "abc"},
      {kT, u"abc", 949, "abc", kEqual, "abc"},
      {kT, nullptr, 949, "\xB0\xA1\xB3\xAA", kChanged, "가나"},
      {kC, nullptr, CP_UTF8, "\xEA\xB0\x80" "bcdefg", kChanged, "가bcde"},
      {kT, u"ab", CP_UTF8, CodePageBytes(), kChanged, ""},
      {kD, u"00000101", CP_UTF8, CodePageBytes(), kEqual, "00000101"},
      {kD, u"20230102", CP_UTF8, CodePageBytes(), kChanged, ""},
      {kI, nullptr, CP_UTF8, "12abc", kChanged, "12"},
      {kI, nullptr, CP_UTF8, "abc", kEqual, "0"},
      {kI, u"5", CP_UTF8, CodePageBytes(), kChanged, "0"},
      {kN, nullptr, 949, " -2.5e1z", kChanged, "-25"},
      {kB, nullptr, CP_UTF8, "-9000000000", kChanged, "-9000000000"},
      {kU, nullptr, CP_UTF8, "http://a", kChanged, "http://a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " bytes " +
                 (k.bytes.data() ? std::string(k.bytes) : std::string("<null>")));
    FreshRow();
    Prime(k.column, k.prior);
    EXPECT_EQ(cols_.SetValueCodePageText(row(), k.column, k.code_page, k.bytes),
              k.want_rc);
    EXPECT_EQ(TextAt(k.column), k.want_text);
  }
  EXPECT_EQ(cols_.SetValueCodePageText(row(), kK, CP_UTF8, "x"), kConstColumn);
  EXPECT_EQ(cols_.SetValueCodePageText(row(), kBad, CP_UTF8, "x"), kBadColumn);
}

TEST_F(ColumnValuesTest, IntegerSettersByColumnType) {
  struct Case {
    int column;
    bool wide;  // SetValueInt64 instead of SetValueInt32
    int64_t value;
    int want_rc;
    const char* want_text;
  };
  const int64_t two32p1 = (int64_t{1} << 32) + 1;
  const Case cases[] = {
      {kS, false, -42, kChanged, "-42"},
      {kT, false, 1234567, kChanged, "12345"},
      {kD, false, 20240101, kChanged, "20240101"},
      {kI, false, 7, kChanged, "7"},
      {kI, false, 0, kEqual, "0"},
      {kN, false, 3, kChanged, "3"},
      {kB, false, -1, kChanged, "-1"},  // sign-extended
      {kU, false, 1, kNotAccepted, ""},
      {kS, true, -9000000000, kChanged, "-9000000000"},
      {kT, true, 9000000000, kChanged, "90000"},
      {kI, true, two32p1, kChanged, "1"},
      {kI, true, int64_t{1} << 32, kEqual, "0"},
      {kI, true, 0x80000000LL, kChanged, "-2147483648"},
      {kN, true, 9007199254740992LL, kChanged, "9007199254740992"},
      {kB, true, std::numeric_limits<int64_t>::min(), kChanged,
       "-9223372036854775808"},
      {kU, true, 1, kNotAccepted, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " value " +
                 std::to_string(k.value) + (k.wide ? " (64)" : " (32)"));
    FreshRow();
    int rc = k.wide ? cols_.SetValueInt64(row(), k.column, k.value)
                    : cols_.SetValueInt32(row(), k.column,
                                          static_cast<int32_t>(k.value));
    EXPECT_EQ(rc, k.want_rc);
    EXPECT_EQ(TextAt(k.column), k.want_text);
  }
  FreshRow();
  ASSERT_EQ(cols_.SetValueInt32(row(), kB, -1), kChanged);
  EXPECT_EQ(cols_.ValueInt64(row(), kB), -1);
  for (int col : {kK, kBad}) {
    int want = col == kK ? kConstColumn : kBadColumn;
    EXPECT_EQ(cols_.SetValueInt32(row(), col, 1), want);
    EXPECT_EQ(cols_.SetValueInt64(row(), col, 1), want);
  }
}

TEST_F(ColumnValuesTest, DoubleSetterTruncatesAndKeepsExponentTextInStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int column;
    const char16_t* prior;
    double value;
    int want_rc;
    const char* want_text;
  };
  const Case cases[] = {
      {kI, nullptr, 7.9, kChanged, "7"},
      {kI, nullptr, -7.9, kChanged, "-7"},
      {kI, u"7", 7.2, kEqual, "7"},
      {kB, nullptr, -7.9, kChanged, "-7"},
      {kB, nullptr, 1e15 + 0.5, kChanged, "1000000000000000"},
      {kN, nullptr, 0.0, kEqual, "0"},
      {kN, nullptr, 0.125, kChanged, "0.125"},
      {kN, nullptr, 1.5e-5, kChanged, "0.000015"},
      {kS, nullptr, 1.5e-5, kChanged, "1.5E-05"},
      {kS, nullptr, 1.5e16, kChanged, "1.5E+16"},
      {kS, nullptr, -0.25, kChanged, "-0.25"},
      {kS, u"0.5", 0.5, kEqual, "0.5"},
      {kT, nullptr, 1.0 / 3.0, kChanged, "0.333"},
      {kD, nullptr, 20240101.0, kChanged, "20240101"},
      {kS, u"abc", inf, kChanged, ""},
      {kS, nullptr, std::nan(""), kChanged, ""},  // failure is still a change
      {kU, nullptr, 1.5, kNotAccepted, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " value " +
                 std::to_string(k.value));
    FreshRow();
    Prime(k.column, k.prior);
    EXPECT_EQ(cols_.SetValueDouble(row(), k.column, k.value), k.want_rc);
    EXPECT_EQ(TextAt(k.column), k.want_text);
  }
  EXPECT_EQ(cols_.SetValueDouble(row(), kK, 1.0), kConstColumn);
  EXPECT_EQ(cols_.SetValueDouble(row(), kBad, 1.0), kBadColumn);
}

TEST_F(ColumnValuesTest, VariantSetterDispatchesByVariantType) {
  struct Case {
    int column;
    const char16_t* prior;
    Variant value;
    int want_rc;
    const char* want_text;
  };
  const Case cases[] = {
      {kB, nullptr, Variant::I2(-3), kChanged, "-3"},
      {kI, nullptr, Variant::I4(42), kChanged, "42"},
      {kN, nullptr, Variant::R4(1.5f), kChanged, "1.5"},
      {kI, nullptr, Variant::R8(-7.9), kChanged, "-7"},
      {kI, nullptr, Variant::Str(u"12abc"), kChanged, "12"},
      {kI, nullptr, Variant::I8((int64_t{1} << 32) + 1), kChanged, "1"},
      {kS, nullptr, Variant::R8(1.5e-5), kChanged, "1.5E-05"},
      {kD, u"20240101", Variant::Str(Text()), kChanged, ""},
      // Other VARIANT types store nothing and still report a change.
      {kI, u"5", Variant::Bool(true), kChanged, "5"},
      {kS, u"x", Variant::Bool(false), kChanged, "x"},
      {kS, u"x", Variant::Null(), kChanged, "x"},
      {kN, nullptr, Variant::Empty(), kChanged, "0"},
      {kD, u"20240101", Variant::Date(45000.0), kChanged, "20240101"},
      {kU, nullptr, Variant::Bool(true), kChanged, ""},
      {kU, nullptr, Variant::I4(1), kNotAccepted, ""},
      {kU, nullptr, Variant::Str(u"u"), kChanged, "u"},
      {kK, nullptr, Variant::Bool(true), kConstColumn, "7.5kv"},
      {kK, nullptr, Variant::I4(1), kConstColumn, "7.5kv"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " vt " +
                 std::to_string(k.value.vt));
    FreshRow();
    Prime(k.column, k.prior);
    EXPECT_EQ(cols_.SetValueVariant(row(), k.column, k.value), k.want_rc);
    EXPECT_EQ(TextAt(k.column), k.want_text);
  }
  EXPECT_EQ(cols_.SetValueVariant(row(), kBad, Variant::Bool(true)), kBadColumn);
  EXPECT_EQ(cols_.SetValueVariant(row(), kBad, Variant::I4(1)), kBadColumn);
}

TEST_F(ColumnValuesTest, ReadersConvertEachTypeAndGiveNothingForBadIndex) {
  ASSERT_EQ(cols_.SetValueText(row(), kS, u"  42.5abc"), kChanged);
  ASSERT_EQ(cols_.SetValueText(row(), kT, u"한"), kChanged);
  ASSERT_EQ(cols_.SetValueText(row(), kD, u"20240131"), kChanged);
  ASSERT_EQ(cols_.SetValueText(row(), kU, u"12"), kChanged);
  ASSERT_EQ(cols_.SetValueInt32(row(), kI, -12), kChanged);
  ASSERT_EQ(cols_.SetValueDouble(row(), kN, -2.75), kChanged);
  ASSERT_EQ(cols_.SetValueInt64(row(), kB, int64_t{1} << 40), kChanged);

  struct Case {
    int column;
    const char* text;
    int32_t i32;
    int64_t i64;
    double dbl;
    VARTYPE vt;
  };
  const Case cases[] = {
      {kS, "  42.5abc", 42, 0, 42.5, VT_BSTR},
      {kT, "한", 0, 0, 0.0, VT_BSTR},
      {kC, "", 0, 0, 0.0, VT_BSTR},
      {kD, "20240131", 20240131, 0, 20240131.0, VT_BSTR},
      {kU, "12", 0, 0, 0.0, VT_BSTR},
      {kI, "-12", -12, 0, -12.0, VT_I4},
      {kN, "-2.75", -2, 0, -2.75, VT_R8},
      {kB, "1099511627776", 0, int64_t{1} << 40, 1099511627776.0, VT_I8},
      {kK, "7.5kv", 7, 0, 7.5, VT_BSTR},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column));
    Text t = cols_.ValueText(row(), k.column);
    EXPECT_FALSE(t.IsNull());
    EXPECT_EQ(U8(t), k.text);
    EXPECT_EQ(cols_.ValueInt32(row(), k.column), k.i32);
    EXPECT_EQ(cols_.ValueInt64(row(), k.column), k.i64);
    EXPECT_DOUBLE_EQ(cols_.ValueDouble(row(), k.column), k.dbl);
    Variant v;
    ASSERT_TRUE(cols_.ValueVariant(row(), k.column, &v));
    ASSERT_EQ(v.vt, k.vt);
    switch (v.vt) {
      case VT_BSTR: EXPECT_EQ(U8(v.bstrVal), k.text); break;
      case VT_I4: EXPECT_EQ(v.lVal, k.i32); break;
      case VT_R8: EXPECT_DOUBLE_EQ(v.dblVal, k.dbl); break;
      case VT_I8: EXPECT_EQ(v.llVal, k.i64); break;
    }
  }

  for (int bad : {int{kBad}, -1}) {
    SCOPED_TRACE("bad index " + std::to_string(bad));
    EXPECT_TRUE(cols_.ValueText(row(), bad).IsNull());
    EXPECT_EQ(cols_.ValueInt32(row(), bad), 0);
    EXPECT_EQ(cols_.ValueInt64(row(), bad), 0);
    EXPECT_EQ(cols_.ValueDouble(row(), bad), 0.0);
    Variant v = Variant::I4(5);
    EXPECT_FALSE(cols_.ValueVariant(row(), bad, &v));
    EXPECT_EQ(v.vt, VT_EMPTY);
  }

  // Decimal text of small, large and non-finite stored doubles.
  ASSERT_EQ(cols_.SetValueDouble(row(), kN, 0.00001), kChanged);
  EXPECT_EQ(TextAt(kN), "0.00001");
  ASSERT_EQ(cols_.SetValueDouble(row(), kN, 1.5e16), kChanged);
  EXPECT_EQ(TextAt(kN), "15000000000000000");
  ASSERT_EQ(cols_.SetValueDouble(row(), kN, -2.5e30), kChanged);
  EXPECT_EQ(cols_.ValueInt32(row(), kN), std::numeric_limits<int32_t>::min());
  ASSERT_EQ(cols_.SetValueDouble(row(), kN, std::numeric_limits<double>::infinity()),
            kChanged);
  EXPECT_EQ(TextAt(kN), "");
}

TEST(ColumnValuesConstant, EmptyConstantReadsAsNull) {
  Columns cols;
  ASSERT_EQ(cols.AddConstant(u"K", u""), 0);
  ASSERT_EQ(cols.Add(u"S", kTypeString, kPropNormal, 4, 0), 1);
  RowImage r(cols);
  EXPECT_TRUE(cols.ValueText(r.get(), 0).IsNull());
  Variant v;
  ASSERT_TRUE(cols.ValueVariant(r.get(), 0, &v));
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_TRUE(v.bstrVal.empty());
  cols.SetConstant(0, Text(u"99"));
  EXPECT_EQ(cols.ValueInt32(r.get(), 0), 99);
  EXPECT_EQ(U8(cols.ValueText(r.get(), 0)), "99");
}

TEST_F(ColumnValuesTest, CompareValuesByTypeAndRowsEqual) {
  RowImage other(cols_);
  RowRecord* a = row();
  RowRecord* b = other.get();
  EXPECT_TRUE(cols_.RowsEqual(a, b));

  // Row header bytes do not take part.
  b->status = kStatusUpdated;
  b->mark = 1;
  EXPECT_TRUE(cols_.RowsEqual(a, b));

  struct Case {
    int column;
    const char16_t* va;
    const char16_t* vb;
    int want_sign;
  };
  const Case cases[] = {
      {kS, u"a", u"B", 1},          // ordinal: 'a' > 'B'
      {kS, u"ab", u"abc", -1},
      {kS, u"\uFFFF", u"a", 1},     // unsigned code units
      {kS, u"", u"", 0},
      {kD, u"20240101", u"20231231", 1},
      {kI, u"-1", u"1", -1},
      {kI, u"-2147483648", u"2147483647", -1},
      {kN, u"0.5", u"0.25", 1},
      {kN, u"-0.5", u"-0.5", 0},
      {kB, u"-9000000000", u"9000000000", -1},
      {kB, u"9000000001", u"9000000000", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " " + U8(k.va) +
                 " vs " + U8(k.vb));
    RowImage ra(cols_), rb(cols_);
    ASSERT_GE(cols_.SetValueText(ra.get(), k.column, k.va), 0);
    ASSERT_GE(cols_.SetValueText(rb.get(), k.column, k.vb), 0);
    int got = cols_.CompareValues(ra.get(), rb.get(), k.column);
    EXPECT_EQ((got > 0) - (got < 0), k.want_sign);
    EXPECT_EQ(cols_.RowsEqual(ra.get(), rb.get()), k.want_sign == 0);
  }

  // A constant column always compares equal; a differing stored column does
  // not, until it is made equal again.
  EXPECT_EQ(cols_.CompareValues(a, b, kK), 0);
  ASSERT_EQ(cols_.SetValueDouble(b, kN, 0.1), kChanged);
  EXPECT_FALSE(cols_.RowsEqual(a, b));
  ASSERT_EQ(cols_.SetValueDouble(a, kN, 0.1), kChanged);
  EXPECT_TRUE(cols_.RowsEqual(a, b));
}

}  // namespace
}  // namespace tzds
