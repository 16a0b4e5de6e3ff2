#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/text.h"

namespace tzds {
namespace {

TEST(FormatDouble, FifteenSignificantDigitsInGStyle) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {0.0001, "0.0001"},
      {0.000015, "1.5E-05"},
      {1e14, "100000000000000"},
      {1e15, "1E+15"},
      {1.5e16, "1.5E+16"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {999999999999999.9, "1E+15"},  // rounding carries into the exponent
      {1e100, "1E+100"},
      {-std::numeric_limits<double>::max(), "-1.79769313486232E+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = "junk";
    EXPECT_TRUE(FormatDouble(c.value, &s));
    EXPECT_EQ(s, c.text);
    char buf[32];
    EXPECT_EQ(FormatDouble(c.value, buf), s.size());
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(FormatDouble, NonFiniteFails) {
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    std::string s = "junk";
    EXPECT_FALSE(FormatDouble(v, &s));
    EXPECT_EQ(s, "");
    char buf[32];
    EXPECT_EQ(FormatDouble(v, buf), 0u);
  }
}

TEST(FormatInt64, Limits) {
  char buf[21];
  EXPECT_EQ(std::string(buf, FormatInt64(INT64_MIN, buf)), "-9223372036854775808");
  EXPECT_STREQ(buf, "-9223372036854775808");
  EXPECT_EQ(std::string(buf, FormatInt64(0, buf)), "0");
}

// The same table for the byte and the UTF-16 readers.
TEST(LeadingInteger, SignsSpacesStopsAndSaturation) {
  const struct {
    const char* text;
    int32_t i32;
    int64_t i64;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"12abc", 12, 12},
      {" \t\n+42", 42, 42},
      {"  -17 5", -17, -17},
      {"--5", 0, 0},
      {"- 5", 0, 0},
      {"0009", 9, 9},
      {"-0", 0, 0},
      {"2147483647", INT32_MAX, 2147483647},
      {"2147483648", INT32_MAX, 2147483648},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"-2147483649", INT32_MIN, -2147483649LL},
      {"9223372036854775807", INT32_MAX, INT64_MAX},
      {"9223372036854775808", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"-99999999999999999999999", INT32_MIN, INT64_MIN},
      {"99999999999999999999999x", INT32_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string wide = Widen(c.text);
    EXPECT_EQ(LeadingInt32(std::string_view(c.text)), c.i32);
    EXPECT_EQ(LeadingInt64(std::string_view(c.text)), c.i64);
    EXPECT_EQ(LeadingInt32(std::u16string_view(wide)), c.i32);
    EXPECT_EQ(LeadingInt64(std::u16string_view(wide)), c.i64);
  }
  // A UTF-16 unit whose low byte is a digit is not a digit.
  EXPECT_EQ(LeadingInt32(std::u16string_view(u"\u0131" u"5")), 0);
}

TEST(LeadingDouble, ReadsTheLongestNumber) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"", 0},
      {"x1", 0},
      {".", 0},
      {"-", 0},
      {"  -1.5e3x", -1500},
      {".5", 0.5},
      {"5.", 5},
      {"+2.25", 2.25},
      {"1e", 1},
      {"1e+", 1},
      {"1e-2", 0.01},
      {"--1", 0},
      {"-+1", 0},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1e-999", 0},
      {"0.1", 0.1},
      {"1" + std::string(400, '0'), kInf},
      // Out of range: the order of magnitude, not the exponent's sign, decides.
      {"0." + std::string(400, '0') + "1", 0},
      {"0.1e999", kInf},
      {"1" + std::string(400, '0') + "e-800", 0},
      {"0." + std::string(400, '0') + "1e+800", kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(LeadingDouble(c.text), c.value);
  }
  EXPECT_TRUE(std::signbit(LeadingDouble("-1e-999")));
}

}  // namespace
}  // namespace tzds
