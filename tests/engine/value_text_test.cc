#include "engine/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/user_prompt.h"

namespace tzds {
namespace {

std::string Utf8(std::u16string_view s) { return Utf16ToUtf8(s); }

// ---- comparison ----

TEST(ValueTextCompare, OrdinalUnsignedCodeUnitsWithNullAsEmpty) {
  const std::u16string nul_inside(u"ab\0x", 4);
  const struct {
    TextRef a, b;
    int want;
  } cases[] = {
      {u"a", u"B", 'a' - 'B'},
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -'c'},  // the terminator sorts first
      {u"abc", u"ab", 'c'},
      {u"\u8000", u"\u7fff", 1},  // unsigned, not signed, 16-bit units
      {u"\uffff", u"z", 0xffff - 'z'},
      {u"", TextRef(), 0},
      {TextRef(), TextRef(), 0},
      {TextRef(), u"x", -1},
      {u"x", TextRef(), 1},
      {u"same", u"same", 0},
      {nul_inside, u"ab", 0},  // an embedded NUL ends the text
      {nul_inside, std::u16string_view(u"ab\0y", 4), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CompareText(cases[i].a, cases[i].b), cases[i].want);
  }
}

TEST(ValueTextCompare, NamesFoldOnlyAsciiLetters) {
  const struct {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"Name", u"NAME", 0},
      {u"id_1", u"ID_1", 0},
      {u"Z", u"a", 1},          // z after a once folded
      {u"[", u"a", -1},         // "[" is not a letter: 0x5b before 0x61
      {u"\u00c9", u"\u00e9", -1},  // no folding beyond A to Z
      {u"Ab", u"abc", -1},
      {nullptr, u"", 0},
      {nullptr, u"A", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a ? Utf8(c.a) : "<null>");
    int r = CompareNameNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// ---- decimal text ----

TEST(ValueTextDecimal, ExponentFormsAreWrittenOutInPositionalDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {1.5e-5, "0.000015"},
      {2e-5, "0.00002"},
      {-1.5e-5, "-0.000015"},
      {1.23456789012345e-7, "0.000000123456789012345"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1000000000000000"},
      {1.5e16, "15000000000000000"},
      {-1.5e16, "-15000000000000000"},
      {123456789012345678.0, "123456789012345680"},  // the double's own digits
      {1e22, "10000000000000000000000"},
      {std::numeric_limits<double>::infinity(), ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8(DecimalText(c.value)), c.text);
    std::string bytes = "x";
    AppendDecimalText(c.value, &bytes);
    EXPECT_EQ(bytes, std::string("x") + c.text);
  }
  std::u16string appended = u"v=";
  AppendDecimalText(0.5, &appended);
  EXPECT_EQ(appended, u"v=0.5");
}

TEST(ValueTextDecimal, HugeMagnitudeKeepsEveryIntegralDigit) {
  std::u16string t = DecimalText(-std::numeric_limits<double>::max());
  EXPECT_EQ(t.size(), 310u);  // sign and 309 digits
  EXPECT_EQ(Utf8(t.substr(0, 6)), "-17976");
}

// ---- quoting, number text ----

TEST(ValueTextQuote, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(QuoteText(TextRef()), u"\"\"");
  EXPECT_EQ(QuoteText(u""), u"\"\"");
  EXPECT_EQ(QuoteText(u"a\"b\\c"), u"\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteText(u"\\\""), u"\"\\\\\\\"\"");
  std::u16string out = u"x,";
  AppendQuoted(u"y", &out);
  EXPECT_EQ(out, u"x,\"y\"");
}

TEST(ValueTextNumber, NormalizeKeepsTheNumberUpToTheFirstStop) {
  const struct {
    const char16_t* text;
    char16_t sep;
    const char* want;
  } cases[] = {
      {u"-1.234,5", u',', "-1234.5"},
      {u"1,234.50", u'.', "1234.50"},
      {u"12-3", u'.', "12"},
      {u"1.2.3", u'.', "1.2"},
      {u"1,2,3", u',', "1.2"},
      {u"1.234,5", u'.', "1.234"},  // a group separator after the point ends it
      {u"--1", u'.', "-"},
      {u"- 5", u'.', "-5"},
      {u" 1 000 ", u'.', "1000"},
      {u"12a3", u'.', "12"},
      {u"+5", u'.', ""},
      {u"1.5", u',', "15"},
      {u"", u'.', ""},
      {nullptr, u'.', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? Utf8(c.text) : "<null>");
    EXPECT_EQ(Utf8(NormalizeNumberText(c.text, c.sep)), c.want);
  }
}

TEST(ValueTextNumber, IsNumberTextAcceptsOnlyDigitsSpacesSignsAndPoints) {
  EXPECT_TRUE(IsNumberText(u"0123456789"));
  EXPECT_TRUE(IsNumberText(u" +1.5- "));
  EXPECT_TRUE(IsNumberText(u" "));
  EXPECT_FALSE(IsNumberText(u""));
  EXPECT_FALSE(IsNumberText(TextRef()));
  EXPECT_FALSE(IsNumberText(u"1e5"));
  EXPECT_FALSE(IsNumberText(u"1,000"));
  EXPECT_FALSE(IsNumberText(u"12\t"));
}

// ---- unique keys ----

TEST(ValueTextUniqueKey, FormsByKindInUpperCaseHex) {
  const std::regex long_form(
      "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  const std::regex short_form("[0-9A-F]{16}");
  std::string a = Utf8(MakeUniqueKey(2)), b = Utf8(MakeUniqueKey(2));
  EXPECT_TRUE(std::regex_match(a, long_form)) << a;
  EXPECT_NE(a, b);
  for (int kind : {0, 1, 3, -1}) {
    std::string s = Utf8(MakeUniqueKey(kind));
    EXPECT_TRUE(std::regex_match(s, short_form)) << kind << ": " << s;
  }
}

// ---- size-over warning ----

class RecordingPrompt : public UserPrompt {
 public:
  struct Shown {
    std::string text, caption;
    int style;
  };
  int Message(const Text& text, const Text& caption, int style) override {
    shown.push_back({text.ToUtf8(), caption.ToUtf8(), style});
    return IDOK;
  }
  Text OpenFile(const Text&, const Text&) override { return Text(); }
  Text SaveFile(const Text&, const Text&, const Text&) override { return Text(); }
  std::vector<Shown> shown;
};

class ValueTextSizeOver : public ::testing::Test {
 protected:
  void SetUp() override { SetUserPrompt(prompt_); }
  void TearDown() override { SetUserPrompt(nullptr); }
  std::shared_ptr<RecordingPrompt> prompt_ = std::make_shared<RecordingPrompt>();
};

TEST_F(ValueTextSizeOver, WarnsOnlyWhenTextIsLongerThanLimit) {
  const struct {
    TextRef text;
    int limit;
    int want;
  } cases[] = {
      {u"abc", 3, 0},
      {u"abcd", 3, 1},
      {u"", 0, 0},
      {TextRef(), 0, 0},
      {TextRef(), -1, 0},
      {u"한글", 1, 1},  // counted in characters, not bytes
      {u"한글", 2, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    prompt_->shown.clear();
    EXPECT_EQ(SizeOverWarning(cases[i].text, cases[i].limit, u"Col"), cases[i].want);
    EXPECT_EQ(prompt_->shown.size(), static_cast<size_t>(cases[i].want));
  }
}

TEST_F(ValueTextSizeOver, MessageNamesTheColumnAndLimit) {
  ASSERT_EQ(SizeOverWarning(u"123456", 5, u"Memo"), 1);
  ASSERT_EQ(prompt_->shown.size(), 1u);
  EXPECT_EQ(prompt_->shown[0].caption, "Memo SizeOver");
  EXPECT_EQ(prompt_->shown[0].text, "Memo 길이가 5 이상이 될 수 없습니다.");
  EXPECT_EQ(prompt_->shown[0].style, MB_OK);
}

}  // namespace
}  // namespace tzds
