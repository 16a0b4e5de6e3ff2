// Loads of a data set on an HTML page: the origin check of the first data
// with its allow-list line, and addresses relative to the page.

#include <ostream>
#include <string>

#include "shell/page.h"
#include "tests/e2e/e2e_fixture.h"

namespace tzds {
namespace e2e {
namespace {

struct OriginCase {
  const char* name;
  const char* page;     // "@" stands for the server's address
  bool html;
  const char* dataId;   // "@" likewise
  const char* failure;  // the start of the detail; null when the load passes
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

std::string AtServer(const char* text) {
  std::string s = text;
  return s.compare(0, 1, "@") == 0 ? Server().base_url() + s.substr(1) : s;
}

constexpr char kSecurityFailed[] = "KL_COM-1100 : Security Check Failed. : ";

class E2eOrigin : public E2eTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(E2eOrigin, FirstDataPassesOnlyForTheSameOriginOrAnAdmittedPage) {
  const OriginCase& c = GetParam();
  shell::Page page(Text(U16(AtServer(c.page))), 65001, c.html);
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = page.CreateDataSet(u"ds");
    Attach(ds);
    ASSERT_EQ(Load(*ds, AtServer(c.dataId), sync), S_OK);
    if (!c.failure) {
      EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
      EXPECT_EQ(ErrorCode(*ds), 0);
      // An allow-list line is taken off the data: the header is the
      // first line the table sees.
      ASSERT_EQ(Columns(*ds), 2);
      EXPECT_EQ(ColumnId(*ds, 1), "A");
      ASSERT_EQ(Rows(*ds), 2);
      EXPECT_EQ(Cell(*ds, 1, 1), "x");
      EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
    } else {
      EXPECT_EQ(Status(*ds), 2);
      EXPECT_EQ(ErrorCode(*ds), 50017);
      EXPECT_TRUE(Contains(ErrorMsg(*ds), std::string("\n") + c.failure)) << ErrorMsg(*ds);
      EXPECT_EQ(Rows(*ds), 0);
      EXPECT_EQ(Columns(*ds), 0);
      EXPECT_EQ(Count("event:OnLoadError()"), 1);
      EXPECT_EQ(Count("sink:OnLoadCompleted(0)"), 1);
      EXPECT_EQ(CountMember("OnLayoutChanged"), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, E2eOrigin,
    ::testing::Values(
        OriginCase{"SameOrigin", "@/app/index.html", true, "@/data/simple", nullptr},
        OriginCase{"RelativeToThePage", "@/app/index.html", true, "/data/simple", nullptr},
        OriginCase{"DotDotRelative", "@/app/index.html", true, "../data/simple?chunk=3",
                   nullptr},
        OriginCase{"ForeignPage", "http://example.com/", true, "@/data/simple", kSecurityFailed},
        OriginCase{"OtherPort", "http://127.0.0.1:1/app/", true, "@/data/simple",
                   kSecurityFailed},
        OriginCase{"AdmittedByTheAllowList", "http://example.com/", true,
                   "@/data/simple?allow=example.com", nullptr},
        OriginCase{"AllowListIgnoresCaseAndSpaces", "http://Example.COM/x.html", true,
                   "@/data/simple?allow=other.org;%20EXAMPLE.com%20", nullptr},
        OriginCase{"AllowListInOneByteChunks", "http://example.com/", true,
                   "@/data/simple?allow=example.com&chunk=1", nullptr},
        OriginCase{"EmptyAllowListAdmitsEveryPage", "http://example.com/", true,
                   "@/data/simple?allow=", nullptr},
        OriginCase{"NotOnTheAllowList", "http://example.com/", true,
                   "@/data/simple?allow=other.org", kSecurityFailed},
        OriginCase{"AdmittedPageOfAnotherScheme", "https://example.com/", true,
                   "@/data/simple?allow=example.com",
                   "KL_COM-1110 : Not allowed Protocal. Host Protocal = (https:), Data "
                   "Protocal = (http:)"},
        // Outside an HTML document nothing is checked.
        OriginCase{"PlainContainer", "http://example.com/", false, "@/data/simple", nullptr}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return info.param.name; });

using E2ePage = E2eTest;

// The detail names both security identifiers.
TEST_F(E2ePage, SecurityFailureNamesBothOrigins) {
  shell::Page page(Text(u"http://example.com/index.html"), 65001);
  auto ds = page.CreateDataSet(u"ds");
  ASSERT_EQ(Load(*ds, Url("/data/simple")), S_OK);
  EXPECT_TRUE(EndsWith(ErrorMsg(*ds), std::string(kSecurityFailed) +
                                          "Security ID Host http://example.com, Security ID URL " +
                                          Server().base_url()))
      << ErrorMsg(*ds);
}

// The working DataID keeps the address as given, made into a request but
// not resolved; the transfer resolves it against the page.
TEST_F(E2ePage, RelativeDataIdReadsBackUnresolved) {
  shell::Page page(Text(U16(Url("/app/index.html"))), 65001);
  auto ds = page.CreateDataSet(u"ds");
  ASSERT_EQ(Load(*ds, "/data/simple?id=7"), S_OK);
  ASSERT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
  EXPECT_EQ(DataId(*ds), Composed(*ds, "/data/simple?id=7"));
}

}  // namespace
}  // namespace e2e
}  // namespace tzds
