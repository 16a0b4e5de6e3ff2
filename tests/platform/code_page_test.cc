#include "platform/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace tzds {
namespace {

// Bytes from hex text such as "B0 A1".
std::string Bytes(const char* hex) {
  std::string out;
  int nibble = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

std::u16string U(const char* utf8) { return Utf8ToUtf16(utf8); }

// Restores the system code page after a test that changes it.
class SystemCodePageGuard {
 public:
  SystemCodePageGuard() : saved_(SystemCodePage()) {}
  ~SystemCodePageGuard() { SetSystemCodePage(saved_); }

 private:
  int saved_;
};

struct RoundTripCase {
  int code_page;
  const char* text;  // UTF-8
  const char* bytes;  // hex
};

TEST(CodePageTest, RoundTripsTextInItsPage) {
  const RoundTripCase cases[] = {
      {949, "가나다", "B0 A1 B3 AA B4 D9"},
      {949, "똠", "8C 63"},  // UHC extension, trail below 0x80
      {949, "a똠b가", "61 8C 63 62 B0 A1"},
      {51949, "가나다", "B0 A1 B3 AA B4 D9"},
      {932, "日本語", "93 FA 96 7B 8C EA"},
      {932, "表\\", "95 5C 5C"},  // 0x5C as a trail byte, then a backslash
      {932, "ｱ", "B1"},          // half-width katakana is one byte
      {936, "中文", "D6 D0 CE C4"},
      {950, "中文", "A4 A4 A4 E5"},
      {20932, "x日本語y", "78 C6 FC CB DC B8 EC 79"},
      {54936, "中文", "D6 D0 CE C4"},
      {54936, "😀", "94 39 FC 36"},
      {50220, "日本", "1B 24 42 46 7C 4B 5C 1B 28 42"},
      {50225, "가나", "1B 24 29 43 0E 30 21 33 2A 0F"},
      {1252, "café", "63 61 66 E9"},
      {1252, "€", "80"},
      {1251, "Привет", "CF F0 E8 E2 E5 F2"},
      {20866, "Привет", "F0 D2 C9 D7 C5 D4"},
      {28605, "€", "A4"},
      {28591, "ÿ", "FF"},
      {866, "Ж", "86"},
      {20127, "plain", "70 6C 61 69 6E"},
      {65001, "a가😀", "61 EA B0 80 F0 9F 98 80"},
      {1200, "A가😀", "41 00 00 AC 3D D8 00 DE"},
      {1201, "A가😀", "00 41 AC 00 D8 3D DE 00"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.text);
    EXPECT_EQ(Utf16ToCodePage(c.code_page, U(c.text)), Bytes(c.bytes));
    EXPECT_EQ(CodePageToUtf16(c.code_page, Bytes(c.bytes)), U(c.text));
  }
}

TEST(CodePageTest, Utf7DecodesAndRoundTrips) {
  // Examples of RFC 2152, including an explicit "-" after base64 and an
  // implicit end of base64.
  EXPECT_EQ(CodePageToUtf16(CP_UTF7, "Hi Mom -+Jjo--!"), U("Hi Mom -☺-!"));
  EXPECT_EQ(CodePageToUtf16(CP_UTF7, "+ZeVnLIqe-"), U("日本語"));
  EXPECT_EQ(CodePageToUtf16(CP_UTF7, "A+ImIDkQ."), U("A≢Α."));
  EXPECT_EQ(CodePageToUtf16(CP_UTF7, "1 +- 1"), U("1 + 1"));
  for (const char* text : {"Hi Mom -☺-!", "a😀b", "+", "x = a + b; 日本語"}) {
    std::string bytes = Utf16ToCodePage(CP_UTF7, U(text));
    for (char b : bytes) EXPECT_LT(static_cast<unsigned char>(b), 0x80) << text;
    EXPECT_EQ(CodePageToUtf16(CP_UTF7, bytes), U(text));
  }
}

TEST(CodePageTest, LongTextRoundTrips) {
  std::u16string text;
  for (int k = 0; k < 3000; ++k) text += (k % 7 == 0) ? U("a") : U("日本");
  for (int cp : {932, 949, 936, 20932, 54936, 50220, CP_UTF7}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(CodePageToUtf16(cp, Utf16ToCodePage(cp, text)), text);
  }
}

TEST(CodePageTest, LeadBytes) {
  struct Case {
    int code_page;
    unsigned char b;
    bool lead;
  } cases[] = {
      {932, 0x95, true},  {932, 0x5C, false}, {932, 0xB1, false},
      {932, 0xE0, true},  {932, 0x80, false}, {949, 0xB0, true},
      {949, 0x81, true},  {949, 0x41, false}, {949, 0xFF, false},
      {51949, 0xB0, true}, {51949, 0x81, false}, {936, 0x81, true},
      {936, 0x80, false}, {950, 0xA4, true},  {950, 0x41, false},
      {1252, 0xB0, false}, {65001, 0xE0, false}, {54936, 0x81, false},
      {20932, 0xA4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLeadByte(c.code_page, c.b), c.lead)
        << c.code_page << " " << int{c.b};
  }
}

struct DecodeCase {
  int code_page;
  const char* bytes;  // hex
  const char* text;   // UTF-8
};

TEST(CodePageTest, UndecodableBytesBecomeReplacement) {
  const DecodeCase cases[] = {
      // A lead byte with a bad trail: only the lead byte is replaced.
      {949, "B0 20 41", "\xEF\xBF\xBD A"},
      {932, "81 7F 95 5C", "\xEF\xBF\xBD\x7F表"},
      {51949, "B0 41", "\xEF\xBF\xBD" "A"},
      // The rejected trail byte begins the next character.
      {949, "C9 B0 A1", "\xEF\xBF\xBD가"},
      {932, "85 95 5C", "\xEF\xBF\xBD表"},
      // A lead byte at the end.
      {949, "41 B0", "A\xEF\xBF\xBD"},
      {936, "D6", "\xEF\xBF\xBD"},
      // Bytes that stand for nothing.
      {949, "80 41", "\xEF\xBF\xBD" "A"},
      {932, "80", "\xEF\xBF\xBD"},
      {1252, "81", "\xEF\xBF\xBD"},
      {20127, "41 80", "A\xEF\xBF\xBD"},
      {65001, "41 FF C3", "A\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Pages converted by iconv on each call.
      {20932, "C6 FC FF 41", "日\xEF\xBF\xBD" "A"},
      {20932, "41 C6", "A\xEF\xBF\xBD"},
      {54936, "D6 D0 81 30", "中\xEF\xBF\xBD"},
      // UTF-16 with a byte left over.
      {1200, "41 00 42", "A\xEF\xBF\xBD"},
      {1201, "00 41 42", "A\xEF\xBF\xBD"},
      {1201, "00", "\xEF\xBF\xBD"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.bytes);
    EXPECT_EQ(CodePageToUtf16(c.code_page, Bytes(c.bytes)), U(c.text));
  }
}

TEST(CodePageTest, UnrepresentableCharactersBecomeQuestionMark) {
  const std::u16string lone_high = u"a\xD800" u"b";
  const std::u16string lone_low_at_end = u"a\xDC00";
  const std::u16string high_at_end = u"a\xD800";
  struct Case {
    int code_page;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, U("a가b"), "a?b"},
      {1252, U("a😀b"), "a?b"},  // one character, one "?"
      {1252, lone_high, "a?b"},
      {1252, lone_low_at_end, "a?"},
      {1252, high_at_end, "a?"},
      {949, U("ก😀"), "??"},
      {51949, U("똠"), "?"},  // only in the UHC extension
      {932, U("가表"), Bytes("3F 95 5C")},
      {20932, U("가日"), Bytes("3F C6 FC")},
      {20932, lone_high, "a?b"},
      {54936, lone_high, "a?b"},
      {CP_UTF7, lone_high, "a?b"},
      // UTF-8 writes a lone surrogate as U+FFFD.
      {65001, lone_high, "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code_page << " " << c.bytes);
    EXPECT_EQ(Utf16ToCodePage(c.code_page, c.text), c.bytes);
  }
  // In a shifting page the "?" must be written in the ASCII state.
  for (int cp : {50220, 50225}) {
    SCOPED_TRACE(cp);
    std::string bytes = Utf16ToCodePage(cp, U(cp == 50220 ? "日😀本" : "가😀나"));
    EXPECT_EQ(CodePageToUtf16(cp, bytes), U(cp == 50220 ? "日?本" : "가?나"));
  }
}

TEST(CodePageTest, AppendingKeepsExistingOutput) {
  struct Case {
    int code_page;
    const char* text;
  } cases[] = {{65001, "가x"}, {1200, "가x"}, {949, "가x"},
               {1252, "éx"},   {20932, "日x"}, {CP_UTF7, "가x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    std::string bytes = "pre";
    AppendUtf16AsCodePage(c.code_page, U(c.text), &bytes);
    AppendUtf16AsCodePage(c.code_page, u"", &bytes);
    ASSERT_EQ(bytes.substr(0, 3), "pre");
    std::u16string text = u"pre";
    AppendCodePageAsUtf16(c.code_page, bytes.substr(3), &text);
    AppendCodePageAsUtf16(c.code_page, "", &text);
    EXPECT_EQ(text, u"pre" + U(c.text));
  }
}

TEST(CodePageTest, KnownPagesAndAsciiCompatibility) {
  for (int cp : {0, 65001, 65000, 1200, 1201, 949, 51949, 932, 936, 950, 1250,
                 1258, 874, 437, 850, 866, 28591, 28601, 28603, 28605, 20127,
                 20866, 20932, 54936, 50220, 50221, 50222, 50225}) {
    EXPECT_TRUE(IsKnownCodePage(cp)) << cp;
  }
  for (int cp : {-1, 1, 1249, 1259, 28590, 28602, 28606, 50223, 12345, 65002}) {
    EXPECT_FALSE(IsKnownCodePage(cp)) << cp;
  }
  for (int cp : {1200, 1201, 65000, 50220, 50221, 50222, 50225}) {
    EXPECT_FALSE(IsAsciiCompatible(cp)) << cp;
  }
  for (int cp : {65001, 949, 932, 1252, 20932, 54936, 20127}) {
    EXPECT_TRUE(IsAsciiCompatible(cp)) << cp;
  }
}

TEST(CodePageTest, CodePageZeroAndUnknownPagesUseTheSystemPage) {
  SystemCodePageGuard guard;
  SetSystemCodePage(949);
  EXPECT_EQ(SystemCodePage(), 949);
  for (int ignored : {0, 12345, 28602, -5}) {
    SetSystemCodePage(ignored);
    EXPECT_EQ(SystemCodePage(), 949) << ignored;
  }
  for (int cp : {0, 12345}) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(ResolveCodePage(cp), 949);
    EXPECT_EQ(CodePageToUtf16(cp, Bytes("B0 A1")), U("가"));
    EXPECT_EQ(Utf16ToCodePage(cp, U("가")), Bytes("B0 A1"));
    EXPECT_TRUE(IsLeadByte(cp, 0xB0));
  }
  EXPECT_EQ(ResolveCodePage(932), 932);

  SetSystemCodePage(CP_UTF16LE);
  EXPECT_FALSE(IsAsciiCompatible(0));
  EXPECT_FALSE(IsLeadByte(0, 0xB0));
  EXPECT_EQ(Utf16ToCodePage(0, u"A"), Bytes("41 00"));
}

TEST(CodePageTest, SystemLocaleCanBeSet) {
  uint32_t saved = SystemLocale();
  SetSystemLocale(1041);
  EXPECT_EQ(SystemLocale(), 1041u);
  SetSystemLocale(saved);
  EXPECT_EQ(SystemLocale(), saved);
}

// The settings are read from the environment once per process, so each case
// runs in a fresh process.
class CodePageEnvironmentTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CodePageEnvironmentTest, SystemCodePageFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    int code_page;
  } cases[] = {
      {"949", 949}, {"1252", 1252}, {nullptr, 65001},
      {"0", 65001}, {"12345", 65001}, {"949x", 65001},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) setenv("TZDATASET_CODEPAGE", c.value, 1);
          else unsetenv("TZDATASET_CODEPAGE");
          std::exit(SystemCodePage() == c.code_page &&
                            ResolveCodePage(0) == c.code_page
                        ? 0
                        : 1);
        },
        testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

TEST_F(CodePageEnvironmentTest, SystemLocaleFromEnvironment) {
  struct Case {
    const char* locale;  // TZDATASET_LOCALE, null: unset
    const char* lang;    // LANG, null: unset
    uint32_t lcid;
  } cases[] = {
      {"1042", "ja_JP.UTF-8", 1042},   {"0x412", nullptr, 1042},
      {"0X411", nullptr, 1041},        {nullptr, "ko_KR.UTF-8", 1042},
      {nullptr, "ja_JP.eucJP", 1041},  {nullptr, "zh_CN.GB18030", 2052},
      {nullptr, "zh_TW.Big5", 1028},   {nullptr, "en_GB.UTF-8", 1033},
      {nullptr, "C", 1033},            {nullptr, nullptr, 1033},
      {"bogus", "ko_KR", 1042},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (c.locale) setenv("TZDATASET_LOCALE", c.locale, 1);
          else unsetenv("TZDATASET_LOCALE");
          if (c.lang) setenv("LANG", c.lang, 1);
          else unsetenv("LANG");
          std::exit(SystemLocale() == c.lcid ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << (c.locale ? c.locale : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// The lookup tables must give what iconv itself gives.
class CodePageIconvAgreementTest : public testing::TestWithParam<
                                       std::pair<int, const char*>> {};

TEST_P(CodePageIconvAgreementTest, TablesMatchIconv) {
  const int cp = GetParam().first;
  const char* name = GetParam().second;
  iconv_t dec = iconv_open("UTF-16LE", name);
  iconv_t enc = iconv_open(name, "UTF-16LE");
  ASSERT_NE(dec, reinterpret_cast<iconv_t>(-1));
  ASSERT_NE(enc, reinterpret_cast<iconv_t>(-1));
  // iconv over in; false with errno when it stops.
  auto run = [](iconv_t cd, const std::string& in, std::string* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[32];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    out->assign(buf, static_cast<size_t>(op - buf));
    return ok;
  };
  auto from_le = [](const std::string& s) {
    std::u16string u;
    for (size_t k = 0; k + 1 < s.size(); k += 2)
      u.push_back(static_cast<char16_t>(static_cast<unsigned char>(s[k]) |
                                        static_cast<unsigned char>(s[k + 1])
                                            << 8));
    return u;
  };
  std::string got;
  std::vector<int> leads;
  for (int b = 0; b < 256; ++b) {
    std::string in(1, static_cast<char>(b));
    bool ok = run(dec, in, &got);
    bool incomplete = !ok && errno == EINVAL;
    EXPECT_EQ(IsLeadByte(cp, static_cast<unsigned char>(b)), incomplete) << b;
    if (incomplete) {
      leads.push_back(b);
      EXPECT_EQ(CodePageToUtf16(cp, in), u"\xFFFD") << b;
    } else {
      EXPECT_EQ(CodePageToUtf16(cp, in), ok ? from_le(got) : u"\xFFFD") << b;
    }
  }
  int pairs = 0;
  for (size_t k = 0; k < leads.size(); k += 3) {  // every third lead byte
    for (int trail = 0; trail < 256; ++trail) {
      std::string in = {static_cast<char>(leads[k]), static_cast<char>(trail)};
      std::u16string want;
      if (run(dec, in, &got)) {
        want = from_le(got);
        ++pairs;
      } else {
        want = u"\xFFFD" + CodePageToUtf16(cp, in.substr(1));
      }
      EXPECT_EQ(CodePageToUtf16(cp, in), want) << leads[k] << " " << trail;
    }
  }
  if (!leads.empty()) {
    EXPECT_GT(pairs, 1000);
  }
  for (int c = 0; c < 0x10000; c += 7) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string text(1, static_cast<char16_t>(c));
    std::string in = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    EXPECT_EQ(Utf16ToCodePage(cp, text), run(enc, in, &got) ? got : "?") << c;
  }
  iconv_close(dec);
  iconv_close(enc);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage, CodePageIconvAgreementTest,
    testing::Values(std::make_pair(949, "CP949"), std::make_pair(51949, "EUC-KR"),
                    std::make_pair(932, "CP932"), std::make_pair(936, "CP936"),
                    std::make_pair(950, "CP950"), std::make_pair(1252, "CP1252"),
                    std::make_pair(1251, "CP1251"), std::make_pair(874, "CP874"),
                    std::make_pair(437, "CP437"), std::make_pair(20866, "KOI8-R"),
                    std::make_pair(28597, "ISO-8859-7")),
    [](const testing::TestParamInfo<std::pair<int, const char*>>& info) {
      return "CP" + std::to_string(info.param.first);
    });

// Decoding into a bounded buffer gives the full decoding cut at the bound,
// for every kind of page: UTF-8 (a pair cut in half keeps its first unit),
// UTF-16 both ways, the table pages and a page iconv converts each time.
TEST(CodePageTest, PrefixDecodingIsTheFullDecodingCut) {
  const int pages[] = {65001, 949, 932, 1252, 1200, 1201, 54936, 65000};
  const std::vector<std::string> pieces = {
      "a", std::string(1, '\0'), "\x7F", "\x80", "\xB1\xE8", "\xC2\xA9", "\xE0\xA0\x80",
      "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xEA\xB9\x80", "\xE3\x81",
      "\xF0\x9F", "\xFF", "\x5C", "\x81\x41", "+-"};
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const int page = pages[rng() % (sizeof pages / sizeof pages[0])];
    std::string bytes;
    const size_t length = rng() % 12;
    for (size_t k = 0; k < length; ++k)
      bytes += rng() % 4 ? pieces[rng() % pieces.size()] : std::string(1, static_cast<char>(rng()));
    const std::u16string full = CodePageToUtf16(page, bytes);
    const size_t cap = rng() % (full.size() + 3);
    std::u16string got(cap + 1, u'\x1234');
    const size_t n = DecodeCodePagePrefix(page, bytes, got.data(), cap);
    ASSERT_EQ(n, std::min(cap, full.size())) << "page " << page << " cap " << cap;
    EXPECT_EQ(got.substr(0, n), full.substr(0, n)) << "page " << page << " cap " << cap;
    EXPECT_EQ(got[cap], u'\x1234') << "wrote past the bound, page " << page;
  }
}

TEST(CodePageTest, ConcurrentFirstUseGivesTheSameResults) {
  // Pages no other test uses, so the threads race to build their tables and
  // open their converters.
  const int pages[] = {1257, 1254, 50221, 850};
  const std::u16string text = U("Āā Ğğ 日本 ÆØ abc");
  constexpr int kThreads = 8;
  // results[t][k]: what thread t got for pages[k], encoded then decoded.
  std::vector<std::vector<std::pair<std::string, std::u16string>>> results(
      kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      results[t].resize(4);
      for (int round = 0; round < 50; ++round) {
        for (int j = 0; j < 4; ++j) {
          int k = (j + t) % 4;
          std::string bytes = Utf16ToCodePage(pages[k], text);
          std::u16string back = CodePageToUtf16(pages[k], bytes);
          if (round == 0) {
            results[t][k] = {bytes, back};
          } else if (results[t][k] != std::make_pair(bytes, back)) {
            results[t][k].first = "changed";
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(pages[k]);
    std::string bytes = Utf16ToCodePage(pages[k], text);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(results[t][k].first, bytes) << t;
      EXPECT_EQ(results[t][k].second, CodePageToUtf16(pages[k], bytes)) << t;
    }
  }
  EXPECT_EQ(CodePageToUtf16(50221, Utf16ToCodePage(50221, text)),
            U("?? ?? 日本 ?? abc"));
}

}  // namespace
}  // namespace tzds
