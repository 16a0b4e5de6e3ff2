// The code-page row reader fills new rows by its own short paths (plain
// numbers, ASCII texts, stretches of ordinary bytes skipped 16 at a time).
// Each must store exactly what the value setters and the wide reader store.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/table_store.h"
#include "platform/code_page.h"

namespace tzds {
namespace {

struct Slot {
  std::string text;
  int vt = 0;
  int64_t bits = 0;
};

Slot Read(TableStore& s, int row, int column) {
  Slot out;
  Text t;
  s.String(RowList::kVisible, row, column, &t);
  out.text = t.ToUtf8();
  Variant v;
  s.Value(RowList::kVisible, row, column, &v);
  out.vt = v.vt;
  if (v.vt == VT_R8) std::memcpy(&out.bits, &v.dblVal, sizeof out.bits);
  if (v.vt == VT_I4) out.bits = v.lVal;
  if (v.vt == VT_I8) out.bits = v.llVal;
  return out;
}

// Each field read as a one-field line against the same bytes given to the
// untracked code-page setter of an empty row.
TEST(RowReaderPaths, FieldsStoreWhatTheCodePageSetterStores) {
  const std::vector<std::string> numbers = {
      "0", "-0", "007", "12", "-12", "1.5", ".5", "5.", "-.5", "0.1", "123456789012345",
      "1234567890123456", "123456789.0123456", "12345678901234567890", "2147483647",
      "2147483648", "-2147483649", "9223372036854775807", "-9223372036854775808",
      "999999999999999999", "9999999999999999999", " 12", "+3", "1e5", "1.25e-3", "abc",
      "12abc", "-", ".", "1..2", "1.7976931348623157e308", "1e400", "1e-400", "nan",
      "-inf", "0.000000000000001", "4.35", "0.3"};
  const std::vector<std::string> texts = {
      "plain", "longer than ten bytes", std::string("a\0b", 3), "\xea\xb9\x80\xec\xb2\xa0",
      "\xb1\xe8\xc3\xb6", "bad \xff\xfe utf-8", "ten bytes!", "caf\xc3\xa9 au lait"};
  const int types[] = {kTypeInt, kTypeBigint, kTypeDecimal, kTypeString, kTypeDate,
                       kTypeUrl};
  for (int codePage : {65001, 949, 1252}) {
    for (int type : types) {
      TableStore s;
      ASSERT_EQ(s.AddColumn(u"C", type, kPropNormal, 10, 2), 0);
      std::vector<std::string> fields = numbers;
      fields.insert(fields.end(), texts.begin(), texts.end());
      for (const std::string& f : fields) {
        const int read = s.AppendCodePageRow(codePage, f, kStatusNormal, 0);
        const int set = s.AppendCodePageRow(codePage, CodePageBytes(), kStatusNormal, 0);
        const int stored = s.SetCodePageString(set, 0, codePage, f, false);
        if (read < 0) {
          // A text holding a NUL before more text: both refuse it.
          EXPECT_EQ(read, kHoldsNul) << "page " << codePage << " type " << type;
          EXPECT_EQ(stored, kHoldsNul);
          continue;
        }
        const Slot a = Read(s, read, 0), b = Read(s, set, 0);
        EXPECT_EQ(a.text, b.text) << "page " << codePage << " type " << type << " [" << f << "]";
        EXPECT_EQ(a.vt, b.vt);
        EXPECT_EQ(a.bits, b.bits) << "page " << codePage << " type " << type << " [" << f
                                  << "]";
      }
    }
  }
}

TEST(RowReaderPaths, RandomDecimalsReadAsTheGeneralReader) {
  std::mt19937_64 rng(7);
  TableStore s;
  ASSERT_EQ(s.AddColumn(u"D", kTypeDecimal, kPropNormal, 20, 4), 0);
  for (int i = 0; i < 20000; ++i) {
    std::string f = rng() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int point = static_cast<int>(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && rng() % 2) f += '.';
      f += static_cast<char>('0' + rng() % 10);
    }
    const int read = s.AppendCodePageRow(65001, f, kStatusNormal, 0);
    const int set = s.AppendCodePageRow(65001, CodePageBytes(), kStatusNormal, 0);
    s.SetCodePageString(set, 0, 65001, f, false);
    ASSERT_EQ(Read(s, read, 0).bits, Read(s, set, 0).bits) << f;
  }
}

// Long ASCII lines with separators, quotes and backslashes at every
// position across the 16-byte steps read as the same line in wide form.
TEST(RowReaderPaths, LongLinesSplitAsInTheWideForm) {
  std::mt19937 rng(11);
  const char kAlphabet[] = "abcdefghij,,\"\"''\\\\\r xyz";
  TableStore narrow, wide;
  for (TableStore* s : {&narrow, &wide})
    for (int c = 0; c < 6; ++c)
      ASSERT_EQ(s->AddColumn(Widen("C" + std::to_string(c)), kTypeString, kPropNormal, 200, 0), c);
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    const int length = static_cast<int>(rng() % 120);
    for (int k = 0; k < length; ++k)
      line += rng() % 3 ? static_cast<char>('a' + rng() % 26)
                        : kAlphabet[rng() % (sizeof kAlphabet - 1)];
    const int a = narrow.AppendCodePageRow(65001, line, kStatusNormal, 0);
    const int b = wide.AppendTextRow(Widen(line), kStatusNormal, 0);
    for (int c = 0; c < 6; ++c)
      ASSERT_EQ(Read(narrow, a, c).text, Read(wide, b, c).text) << "[" << line << "] column " << c;
  }
}

// The row reader's filler against the code-page setter, image for image:
// random texts (NULs within and at the end, bytes from 0x80 up, whole and
// broken characters, longer than the slot) in every kind of page.  A text
// the setter refuses leaves the filler's image all zero as well.
TEST(RowReaderPaths, FillerWritesTheSetterImageOnAZeroImage) {
  Columns cols;
  const int sizes[] = {1, 2, 5, 8, 20};
  for (int size : sizes) cols.Add(Widen("S" + std::to_string(size)), kTypeString, kPropNormal, size, 0);
  cols.Add(u"T", kTypeDate, kPropNormal, 8, 0);
  cols.Add(u"U", kTypeUrl, kPropNormal, 0, 0);
  cols.Add(u"I", kTypeInt, kPropNormal, 10, 0);
  cols.Add(u"B", kTypeBigint, kPropNormal, 20, 0);
  cols.Add(u"D", kTypeDecimal, kPropNormal, 12, 2);
  const std::vector<std::string> pieces = {
      "a", "7", "-", " ", ".", "e", std::string(1, '\0'), std::string(2, '\0'), "\x80",
      "\xB1\xE8", "\xEA\xB9\x80", "\xF0\x9F\x98\x80", "\xE3\x81", "\xFF", "\x81\x41", "+-"};
  const int pages[] = {65001, 949, 932, 1252, 1200, 54936, 65000};
  const size_t words = (static_cast<size_t>(cols.RowSize()) + 7) / 8;
  std::mt19937 rng(3);
  for (int i = 0; i < 30000; ++i) {
    const int page = pages[rng() % (sizeof pages / sizeof pages[0])];
    const int column = static_cast<int>(rng() % static_cast<unsigned>(cols.Count()));
    std::string field;
    const size_t length = 1 + rng() % 12;
    for (size_t k = 0; k < length; ++k) field += pieces[rng() % pieces.size()];
    std::vector<uint64_t> filled(words, 0), set(words, 0);
    auto* a = reinterpret_cast<RowRecord*>(filled.data());
    auto* b = reinterpret_cast<RowRecord*>(set.data());
    const int fill = cols.FillCodePageField(a, column, page, IsAsciiCompatible(page), field);
    const int stored = cols.SetValueCodePageText(b, column, page, field);
    ASSERT_EQ(fill == kHoldsNul, stored == kHoldsNul) << "page " << page << " column " << column;
    ASSERT_EQ(filled, set) << "page " << page << " column " << column << " field of "
                           << field.size() << " bytes";
  }
}

// Number fields of every shape the short paths take or turn down (signs,
// leading spaces, points, exponents, 1 to 25 digits, so overflow and
// saturation, trailing text), read by the filler as the general readers
// behind the setter read them.
TEST(RowReaderPaths, RandomNumbersReadAsTheGeneralReaders) {
  Columns cols;
  cols.Add(u"I", kTypeInt, kPropNormal, 10, 0);
  cols.Add(u"B", kTypeBigint, kPropNormal, 20, 0);
  cols.Add(u"D", kTypeDecimal, kPropNormal, 12, 2);
  const char* const heads[] = {"", "", "", "-", "+", " ", "  -", "\t", "--", "-+"};
  const char* const tails[] = {"", "", "", "", "e5", "E-3", "e+400", "e-400", "x", " ", ".", ":"};
  const size_t words = (static_cast<size_t>(cols.RowSize()) + 7) / 8;
  std::mt19937_64 rng(9);
  for (int i = 0; i < 60000; ++i) {
    std::string f = heads[rng() % 10];
    const int digits = static_cast<int>(rng() % 26);
    const int point = rng() % 3 ? -1 : static_cast<int>(rng() % (digits + 1));
    // Mostly nines and zeros near the limits, else any digit.
    const bool edge = rng() % 4 == 0;
    for (int d = 0; d < digits; ++d) {
      if (d == point) f += '.';
      f += edge ? (rng() % 2 ? '9' : '0') : static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) f += '.';
    f += tails[rng() % 12];
    for (int column = 0; column < 3; ++column) {
      std::vector<uint64_t> filled(words, 0), set(words, 0);
      cols.FillCodePageField(reinterpret_cast<RowRecord*>(filled.data()), column, 65001, true, f);
      cols.SetValueCodePageText(reinterpret_cast<RowRecord*>(set.data()), column, 65001, f);
      ASSERT_EQ(filled, set) << "column " << column << " [" << f << "]";
    }
  }
  // The limits themselves, and one past them.
  for (const char* f : {"2147483647", "2147483648", "-2147483648", "-2147483649", "999999999",
                        "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                        "-9223372036854775809", "999999999999999999", "123456789012345",
                        "1234567890123456", "12345678.9012345", "00000000000000001", "0.00000001"}) {
    for (int column = 0; column < 3; ++column) {
      std::vector<uint64_t> filled(words, 0), set(words, 0);
      cols.FillCodePageField(reinterpret_cast<RowRecord*>(filled.data()), column, 65001, true, f);
      cols.SetValueCodePageText(reinterpret_cast<RowRecord*>(set.data()), column, 65001, f);
      EXPECT_EQ(filled, set) << "column " << column << " [" << f << "]";
    }
  }
}

}  // namespace
}  // namespace tzds
