// Url contents from page components: the lookup over the host site (element
// by id on an HTML page, item by name elsewhere), and GetBuffer/GetBuffer2
// embedding a component's content with kind "RTF" by the results of its two
// methods, or failing with the buffer given up.

#include "exchange/page_content.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/value_text.h"
#include "exchange/buffer_exchange.h"
#include "tests/dataset/data_set_fixture.h"

namespace tzds {
namespace {

class Memo : public Unknown, public ContentComponent {
 public:
  Memo(HRESULT first = S_OK, HRESULT second = E_FAIL) : first_(first), second_(second) {}
  HRESULT GetContent(std::string* bytes) override {
    calls.push_back("first");
    *bytes = "{\\rtf1 first}";
    return first_;
  }
  HRESULT GetContentAlternate(std::string* bytes) override {
    calls.push_back("second");
    *bytes = std::string("{\\rtf1 \xFF\0second}", 16);
    return second_;
  }
  std::vector<std::string> calls;

 private:
  HRESULT first_, second_;
};

class Plain : public Unknown {};

// A container holding named objects; it records which lookup was asked.
class FakeSite : public StandaloneSite {
 public:
  explicit FakeSite(bool html) : StandaloneSite(0, Text(u"DataSet1")), html_(html) {}
  void Place(const char16_t* id, std::shared_ptr<Unknown> object) {
    objects_.emplace_back(Text(id), std::move(object));
  }
  bool IsHtmlDocument() override { return html_; }
  std::shared_ptr<Unknown> ElementById(TextRef id) override { return Find("element", id); }
  std::shared_ptr<Unknown> ItemByName(TextRef name) override { return Find("item", name); }
  std::vector<std::string> asked;

 private:
  std::shared_ptr<Unknown> Find(const char* how, TextRef name) {
    asked.push_back(std::string(how) + ":" + name.ToText().ToUtf8());
    for (auto& [id, object] : objects_)
      if (CompareNameNoCase(id, name) == 0) return object;
    return nullptr;
  }
  bool html_;
  std::vector<std::pair<Text, std::shared_ptr<Unknown>>> objects_;
};

TEST(PageContentLookupTest, ElementsOnAPageItemsElsewhereAndOnlyContentComponents) {
  for (bool html : {true, false}) {
    SCOPED_TRACE(html ? "html page" : "container");
    FakeSite site(html);
    auto memo = std::make_shared<Memo>();
    site.Place(u"Memo1", memo);
    site.Place(u"plain", std::make_shared<Plain>());
    PageContentLookup lookup(site);
    EXPECT_EQ(lookup.FindContentComponent(Text(u"MEMO1")).get(),
              static_cast<ContentComponent*>(memo.get()));
    EXPECT_EQ(lookup.FindContentComponent(Text(u"plain")), nullptr);
    EXPECT_EQ(lookup.FindContentComponent(Text(u"nobody")), nullptr);
    const std::string how = html ? "element:" : "item:";
    EXPECT_EQ(site.asked,
              (std::vector<std::string>{how + "MEMO1", how + "plain", how + "nobody"}));
  }
}

std::string BigEndian32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

class PageContentBufferTest : public DataSetFixture {
 protected:
  void Equip(bool html) {
    Fresh();
    site_ = std::make_shared<FakeSite>(html);
    ds_->SetHostSite(site_);
    ds_->SetExchangeServices(std::make_unique<BufferExchange>(ds_->loadTarget(), nullptr));
    ASSERT_EQ(ds_->SetDataHeader(u"ID:int,DOC:url(80)"), S_OK);
  }
  // A row the caller added, with `url` in DOC.
  void AddUrl(const char16_t* url) {
    ds_->AddRow();
    ds_->put_ColumnString(Rows(), 2, Text(url));
  }
  HRESULT Text1(std::string* out) { return ds_->GetBuffer(out); }
  HRESULT Binary(std::string* out) {
    int32_t rows = 0;
    return ds_->GetBuffer2(out, &rows);
  }

  std::shared_ptr<FakeSite> site_;
};

// Both writers take the first method's content, the second one's when the
// first fails other than for lack of memory, and fail when neither gives
// it: E_OUTOFMEMORY when a method ran out of memory, else E_FAIL.
TEST_F(PageContentBufferTest, ComponentContentByTheResultsOfItsMethods) {
  const std::string first = "{\\rtf1 first}", second("{\\rtf1 \xFF\0second}", 16);
  const struct {
    HRESULT first, second, result;
    const std::string* content;
    std::vector<std::string> calls;
  } cases[] = {
      {S_OK, E_FAIL, S_OK, &first, {"first"}},
      {E_FAIL, S_OK, S_OK, &second, {"first", "second"}},
      {E_NOTIMPL, S_FALSE, S_OK, &second, {"first", "second"}},
      {E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, nullptr, {"first"}},
      {E_FAIL, E_OUTOFMEMORY, E_OUTOFMEMORY, nullptr, {"first", "second"}},
      {E_FAIL, E_NOTIMPL, E_FAIL, nullptr, {"first", "second"}},
  };
  for (bool html : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (html ? "html " : "container ") << std::hex
                                        << c.first << " " << c.second);
      Equip(html);
      auto memo = std::make_shared<Memo>(c.first, c.second);
      site_->Place(u"memo", memo);
      AddUrl(u"MEMO");
      std::string text = "stale", binary = "stale";
      EXPECT_EQ(Text1(&text), c.result);
      EXPECT_EQ(memo->calls, c.calls);
      memo->calls.clear();
      EXPECT_EQ(Binary(&binary), c.result);
      EXPECT_EQ(memo->calls, c.calls);
      if (!c.content) {
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(binary.empty());
        continue;
      }
      const std::string& bytes = *c.content;
      EXPECT_NE(text.find(",\xFFRTF\xFF" + std::to_string(bytes.size()) + "\xFF" + bytes +
                          "\xFF\r\n"),
                std::string::npos);
      // The url's cells: kind, size, content.
      EXPECT_NE(binary.find(std::string("RTF\0", 4) + BigEndian32(bytes.size()) + bytes),
                std::string::npos);
    }
  }
}

// A name holding ".", "\\", "/" or ":" and the control's own name are file
// names, never looked up; a url that came with the loaded rows is written
// empty whatever it names.
TEST_F(PageContentBufferTest, NamesThatAreNoComponentsAreNotLookedUp) {
  for (const char16_t* url : {u"memo.rtf", u"a\\memo", u"a:memo", u"dataset1"}) {
    SCOPED_TRACE(Text(url).ToUtf8());
    Equip(true);
    auto memo = std::make_shared<Memo>();
    site_->Place(url, memo);
    AddUrl(url);
    std::string out;
    EXPECT_EQ(Text1(&out), E_FAIL);  // read as a file, which is missing
    EXPECT_EQ(Binary(&out), E_FAIL);
    EXPECT_TRUE(site_->asked.empty()) << ::testing::PrintToString(site_->asked);
    EXPECT_TRUE(memo->calls.empty());
  }

  Equip(true);
  auto memo = std::make_shared<Memo>();
  site_->Place(u"memo", memo);
  ds_->ImportData(Text(u"1,memo\r\n"));
  ds_->ResetStatus();
  ds_->put_UseChangeInfo(VARIANT_FALSE);  // every row, embedding on
  std::string text, binary;
  EXPECT_EQ(Text1(&text), S_OK);
  EXPECT_EQ(Binary(&binary), S_OK);
  EXPECT_TRUE(memo->calls.empty());
  EXPECT_NE(text.find("I,1,\r\n"), std::string::npos);
  EXPECT_EQ(binary.find("RTF"), std::string::npos);
}

}  // namespace
}  // namespace tzds
