#include "dataset/message_catalog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace tzds {
namespace {

namespace fs = std::filesystem;

// Points TZDATASET_MESSAGES at a fresh temporary folder and restores the
// variable afterwards.
class MessageCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZDATASET_MESSAGES")) saved_ = old;
    char pattern[] = "/tmp/tzds_messages_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    UseFolder(root_);
  }
  void TearDown() override {
    if (saved_) setenv("TZDATASET_MESSAGES", saved_->c_str(), 1);
    else unsetenv("TZDATASET_MESSAGES");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void UseFolder(const fs::path& folder) {
    fs::create_directories(folder);
    setenv("TZDATASET_MESSAGES", folder.c_str(), 1);
  }
  static void Write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }

  fs::path root_;
  std::optional<std::string> saved_;
};

std::string Utf8(const Text& t) { return t.ToUtf8(); }

TEST_F(MessageCatalogTest, CodePageChoosesFileWithFallbacks) {
  const fs::path all = root_ / "all", only_default = root_ / "default_only",
                 none = root_ / "none";
  fs::create_directories(all);
  fs::create_directories(only_default);
  fs::create_directories(none);
  for (const auto& [file, text] :
       {std::pair{"default.txt", "en"}, {"949.txt", "ko"}, {"932.txt", "ja"},
        {"936.txt", "zh"}})
    Write(all / file, std::string("7\t") + text + "\n");
  Write(only_default / "default.txt", "7\ten\n");

  struct Case {
    const fs::path* folder;
    int code_page;
    const char* expected;  // null: no text
  } cases[] = {
      {&all, 949, "ko"},          {&all, 932, "ja"},
      {&all, 936, "zh"},          {&all, 0, "en"},
      {&all, 1252, "en"},         {&all, 950, "en"},
      {&all, 65001, "en"},        {&all, 51949, "en"},
      {&only_default, 949, nullptr}, {&only_default, 932, "en"},
      {&only_default, 936, "en"}, {&only_default, 0, "en"},
      {&none, 0, nullptr},        {&none, 932, nullptr},
  };
  for (const Case& c : cases) {
    UseFolder(*c.folder);
    Text t = CatalogText(c.code_page, 7);
    SCOPED_TRACE(c.folder->filename().string() + " cp " +
                 std::to_string(c.code_page));
    if (c.expected) {
      ASSERT_FALSE(t.IsNull());
      EXPECT_EQ(Utf8(t), c.expected);
    } else {
      EXPECT_TRUE(t.IsNull());
    }
  }
}

TEST_F(MessageCatalogTest, ParsesEntriesCommentsAndEscapes) {
  Write(root_ / "default.txt",
        "\xEF\xBB\xBF# comment\n"
        "#8\tcommented out\n"
        "5\tfive\n"
        "50\tfifty\r\n"
        "5001\tline one\\nline two\\n\n"
        "5002\tback\\slash\n"
        "5003\t\n"
        "5004\t\xEC\x86\x8C\xEA\xB3\x84");  // no final line feed
  Write(root_ / "949.txt", "5004\t\xEC\x86\x8C\xEA\xB3\x84\n");

  EXPECT_EQ(Utf8(CatalogText(0, 5)), "five");
  EXPECT_EQ(Utf8(CatalogText(0, 50)), "fifty");
  EXPECT_EQ(Utf8(CatalogText(0, 5001)), "line one\nline two\n");
  EXPECT_EQ(Utf8(CatalogText(0, 5002)), "back\\slash");
  EXPECT_EQ(CatalogText(0, 5004).str(), u"소계");
  EXPECT_EQ(CatalogText(949, 5004).str(), u"소계");
  Text empty = CatalogText(0, 5003);
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(empty.empty());
  // Codes are matched whole, not by prefix, and comments hold no entries.
  for (int missing : {8, 500, 1, 0, 50011, -5})
    EXPECT_TRUE(CatalogText(0, missing).IsNull()) << missing;
}

TEST_F(MessageCatalogTest, FileIsReadAgainForEachText) {
  Write(root_ / "default.txt", "1\tbefore\n");
  EXPECT_EQ(Utf8(CatalogText(0, 1)), "before");
  Write(root_ / "default.txt", "1\tafter\n");
  EXPECT_EQ(Utf8(CatalogText(0, 1)), "after");
  fs::remove(root_ / "default.txt");
  EXPECT_TRUE(CatalogText(0, 1).IsNull());
}

TEST_F(MessageCatalogTest, FolderFromEnvironmentElseBuiltIn) {
  EXPECT_EQ(CatalogFolder(), root_.string());
  setenv("TZDATASET_MESSAGES", "", 1);
  std::string fallback = CatalogFolder();
  EXPECT_FALSE(fallback.empty());
  unsetenv("TZDATASET_MESSAGES");
  EXPECT_EQ(CatalogFolder(), fallback);
}

TEST_F(MessageCatalogTest, ComposePrefixTextAndDetail) {
  Write(root_ / "default.txt", "50001\tBad thing.\n");
  const std::u16string detail = u"column \"A\"";
  struct Case {
    int code;
    bool has_detail;
    const char16_t* detail;
    std::u16string expected;
  } cases[] = {
      {50001, false, nullptr, u"[DSET-50001] Bad thing."},
      {50001, true, detail.c_str(), u"[DSET-50001] Bad thing.\ncolumn \"A\""},
      {50001, true, u"", u"[DSET-50001] Bad thing.\n"},
      {50002, false, nullptr, u"[DSET-50002] "},
      {50002, true, u"x", u"[DSET-50002] \nx"},
      {-3, false, nullptr, u"[DSET--3] "},
  };
  for (const Case& c : cases) {
    TextRef d = c.has_detail ? TextRef(c.detail) : TextRef();
    Text m = ComposeErrorMessage(c.code, 0, d);
    EXPECT_FALSE(m.IsNull());
    EXPECT_EQ(m.str(), c.expected) << Utf8(m);
  }
}

TEST_F(MessageCatalogTest, PrefixAndTextCutDetailKeptWhole) {
  const std::string prefix = "[DSET-50003] ";
  const size_t fits = kMaxCatalogMessage - prefix.size();
  Write(root_ / "default.txt", "50003\t" + std::string(3000, 'x') + "\n" +
                                   "50004\t" + std::string(fits, 'y') + "\n");
  const std::u16string long_detail(3000, u'd');

  Text cut = ComposeErrorMessage(50003, 0, TextRef());
  ASSERT_EQ(cut.size(), kMaxCatalogMessage);
  EXPECT_EQ(Utf8(cut), prefix + std::string(fits, 'x'));

  Text with_detail = ComposeErrorMessage(50003, 0, long_detail);
  EXPECT_EQ(with_detail.str(),
            cut.str() + u"\n" + long_detail);

  Text exact = ComposeErrorMessage(50004, 0, TextRef());
  EXPECT_EQ(Utf8(exact), "[DSET-50004] " + std::string(fits, 'y'));
}

TEST_F(MessageCatalogTest, MessageCodePageByDataCharset) {
  const uint32_t saved_locale = SystemLocale();
  struct Case {
    int charset, host, page;
    uint32_t locale;
    int expected;
  } cases[] = {
      // UTF-16LE and UTF-8 data: the page's code page, else the locale's.
      {1200, 1252, 949, 1033, 949},
      {65001, 949, 932, 1042, 932},
      {1200, 949, 0, 1042, 949},
      {65001, 949, 0, 2052, 936},
      {1200, 949, 0, 1028, 950},
      {65001, 949, 0, 1041, 932},
      {1200, 949, 0, 1033, 1252},
      {65001, 949, 0, 1049, 1252},
      // UTF-16BE and UTF-7 data: the default language.
      {1201, 949, 936, 1042, 0},
      {65000, 932, 0, 1041, 0},
      // Anything else: the host's code page.
      {949, 936, 932, 1041, 936},
      {0, 932, 949, 1042, 932},
      {1252, 0, 949, 1042, 0},
  };
  for (const Case& c : cases) {
    SetSystemLocale(c.locale);
    EXPECT_EQ(MessageCodePage(c.charset, c.host, c.page), c.expected)
        << c.charset << " host " << c.host << " page " << c.page << " locale "
        << c.locale;
  }
  SetSystemLocale(saved_locale);
}

TEST_F(MessageCatalogTest, ShippedCataloguesHaveTexts) {
  unsetenv("TZDATASET_MESSAGES");
  Text en = CatalogText(0, 50012);
  ASSERT_FALSE(en.empty());
  for (int cp : {949, 932, 936}) {
    Text t = CatalogText(cp, 50012);
    EXPECT_FALSE(t.empty()) << cp;
    EXPECT_NE(t, en) << cp;
  }
  Text m = ComposeErrorMessage(50012, 949, TextRef());
  EXPECT_GT(m.size(), std::u16string_view(u"[DSET-50012] ").size());
}

}  // namespace
}  // namespace tzds
