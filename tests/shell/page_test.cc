// The HTML-document host: elements, address resolution, and what the data
// sets it creates learn through their sites.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page.h"

namespace tzds {
namespace shell {
namespace {

struct Component : Unknown {};

std::string Utf8(const Text& t) { return t.IsNull() ? "(null)" : t.ToUtf8(); }

TEST(ShellPageTest, ElementsAreFoundByIdIgnoringCaseAndListedInPlacementOrder) {
  Page page(Text(u"http://h/index.html"), 949);
  auto a = std::make_shared<Component>(), b = std::make_shared<Component>();
  auto c = std::make_shared<Component>(), noId = std::make_shared<Component>();
  page.AddElement(u"a", a);
  page.AddElement(u"", noId);
  page.AddElement(u"b", b);
  page.AddElement(u"x", nullptr);  // not placed

  EXPECT_EQ(page.ElementById(u"a"), a);
  EXPECT_EQ(page.ItemByName(u"b"), b);
  EXPECT_EQ(page.ElementById(u"A"), a);  // ASCII case does not matter
  EXPECT_EQ(page.ElementById(u""), nullptr);
  EXPECT_EQ(page.ElementById(u"x"), nullptr);
  EXPECT_EQ(page.Objects(), (std::vector<std::shared_ptr<Unknown>>{a, noId, b}));

  page.AddElement(u"a", c);  // replaces in place
  EXPECT_EQ(page.ElementById(u"a"), c);
  EXPECT_EQ(page.Objects(), (std::vector<std::shared_ptr<Unknown>>{c, noId, b}));

  page.RemoveElement(u"a");
  page.RemoveElement(u"missing");
  EXPECT_EQ(page.ElementById(u"a"), nullptr);
  EXPECT_EQ(page.Objects(), (std::vector<std::shared_ptr<Unknown>>{noId, b}));
}

TEST(ShellPageTest, RelativeAddressesResolveAgainstThePageAddress) {
  Page page(Text(u"http://127.0.0.1:8080/app/index.html?x=1#top"), 65001);
  struct Case {
    const char16_t* address;
    const char* resolved;
  } cases[] = {
      {u"data/x.txt", "http://127.0.0.1:8080/app/data/x.txt"},
      {u"/abs", "http://127.0.0.1:8080/abs"},
      {u"../up", "http://127.0.0.1:8080/up"},
      {u"?q=2", "http://127.0.0.1:8080/app/index.html?q=2"},
      {u"#part", "http://127.0.0.1:8080/app/index.html?x=1#part"},
      {u"//other/p", "http://other/p"},
      {u"my file.jsp", "http://127.0.0.1:8080/app/my%20file.jsp"},
      {u"http://other/", "http://other/"},         // absolute: as given
      {u"HTTPS://Other/A/../B", "HTTPS://Other/A/../B"},
      {u"mailto:x", "mailto:x"},
      {u"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8(page.ResolveAddress(c.address)), c.resolved) << Text(c.address).ToUtf8();
  EXPECT_TRUE(page.ResolveAddress(TextRef()).IsNull());
}

TEST(ShellPageTest, WithoutAPageAddressAddressesStayAsGiven) {
  Page noAddress(Text(), 949);
  Page emptyAddress(Text(u""), 949);
  Page notHtml(Text(u"http://h/app/index.html"), 949, /*html=*/false);
  for (Page* page : {&noAddress, &emptyAddress, &notHtml}) {
    EXPECT_TRUE(page->PageAddress().IsNull());
    for (const char16_t* address : {u"data/x.txt", u"/abs", u"../up", u"http://other/"})
      EXPECT_EQ(Utf8(page->ResolveAddress(address)), Text(address).ToUtf8());
  }
  EXPECT_TRUE(noAddress.IsHtmlDocument());
  EXPECT_FALSE(notHtml.IsHtmlDocument());
  EXPECT_EQ(notHtml.PageCodePage(), 0);
  EXPECT_EQ(notHtml.AmbientCodePage(), 949);
  // A plain container still names its items, but has no elements by id.
  auto item = std::make_shared<Component>();
  notHtml.AddElement(u"item", item);
  EXPECT_EQ(notHtml.ItemByName(u"item"), item);
  EXPECT_EQ(notHtml.ElementById(u"item"), nullptr);
}

TEST(ShellPageTest, CreatedDataSetSeesThePageThroughItsOwnSite) {
  Page page(Text(u"http://127.0.0.1:8080/app/index.html"), 949, true, /*userMode=*/false);
  std::shared_ptr<DataSet> ds1 = page.CreateDataSet(u"ds1");
  std::shared_ptr<DataSet> ds2 = page.CreateDataSet(u"ds2");
  ASSERT_TRUE(ds1 && ds2);
  EXPECT_EQ(page.ElementById(u"ds1"), ds1);
  EXPECT_EQ(page.Objects(), (std::vector<std::shared_ptr<Unknown>>{ds1, ds2}));

  HostSite& site = ds1->site();
  EXPECT_FALSE(site.UserMode());
  EXPECT_TRUE(site.IsHtmlDocument());
  EXPECT_EQ(site.AmbientCodePage(), 949);
  EXPECT_EQ(site.PageCodePage(), 949);
  EXPECT_EQ(Utf8(site.PageAddress()), "http://127.0.0.1:8080/app/index.html");
  EXPECT_EQ(Utf8(site.ResolveAddress(u"emp.jsp")), "http://127.0.0.1:8080/app/emp.jsp");
  EXPECT_EQ(Utf8(site.DisplayName()), "ds1");
  EXPECT_EQ(Utf8(ds2->site().DisplayName()), "ds2");
  EXPECT_EQ(site.ElementById(u"ds2"), ds2);

  // Elements placed later are seen too.
  auto companion = std::make_shared<Component>();
  page.AddElement(u"helper", companion);
  EXPECT_EQ(site.ItemByName(u"helper"), companion);
  EXPECT_EQ(site.Objects().size(), 3u);
}

TEST(ShellPageTest, DataSetsDoNotKeepThePageAliveNorThePageThem) {
  std::weak_ptr<DataSet> placedOnly;
  std::shared_ptr<DataSet> kept;
  {
    Page page(Text(u"http://h/app/index.html"), 932);
    placedOnly = page.CreateDataSet(u"a");
    kept = page.CreateDataSet(u"b");
    EXPECT_FALSE(placedOnly.expired());  // the page holds its elements
  }
  EXPECT_TRUE(placedOnly.expired());
  // The survivor answers as a standalone site under its own name.
  HostSite& site = kept->site();
  EXPECT_TRUE(site.UserMode());
  EXPECT_FALSE(site.IsHtmlDocument());
  EXPECT_TRUE(site.PageAddress().IsNull());
  EXPECT_EQ(site.ElementById(u"a"), nullptr);
  EXPECT_TRUE(site.Objects().empty());
  EXPECT_EQ(Utf8(site.ResolveAddress(u"x.txt")), "x.txt");
  EXPECT_EQ(Utf8(site.DisplayName()), "b");
}

}  // namespace
}  // namespace shell
}  // namespace tzds
