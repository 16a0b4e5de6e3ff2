// Packet responses: from the reference server (compressed, in many
// packets, with message packets) and from a local data provider on a page.

#include <ostream>
#include <string>

#include "exchange/local_data_provider.h"
#include "shell/page.h"
#include "tests/e2e/e2e_fixture.h"
#include "tools/server/framing.h"

namespace tzds {
namespace e2e {
namespace {

std::vector<std::string> AllCells(DataSet& ds) {
  std::vector<std::string> cells;
  int32_t rows = 0, cols = 0;
  ds.get_CountRow(&rows);
  ds.get_CountColumn(&cols);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      Text t;
      ds.get_ColumnString(r, c, &t);
      cells.push_back(t.ToUtf8());
    }
  return cells;
}

struct PacketCase {
  const char* name;
  const char* path;     // the text response
  const char* packets;  // query that sends the same as packets
  int rows;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class E2ePacketLoad : public E2eTest, public ::testing::WithParamInterface<PacketCase> {};

// Many small compressed packets and the empty closing packet give the
// table the text response gives.
TEST_P(E2ePacketLoad, CompressedPacketsGiveTheTableOfTheTextResponse) {
  const PacketCase& c = GetParam();
  auto text = NewDataSet();
  ASSERT_EQ(Load(*text, Url(c.path)), S_OK);
  ASSERT_EQ(Status(*text), 4) << ErrorMsg(*text);
  ASSERT_EQ(Rows(*text), c.rows);

  const std::string sep = Contains(c.path, "?") ? "&" : "?";
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto packets = NewDataSet();
    ASSERT_EQ(Load(*packets, Url(c.path + sep + c.packets), sync), S_OK);
    EXPECT_EQ(Status(*packets), 4);
    ASSERT_EQ(ErrorCode(*packets), 0) << ErrorMsg(*packets);
    EXPECT_EQ(Columns(*packets), Columns(*text));
    EXPECT_EQ(AllCells(*packets), AllCells(*text));
    const std::string rows = std::to_string(c.rows);
    EXPECT_EQ(Count("sink:OnLoadCompleted(" + rows + ")"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(" + rows + ")"), 1);
    EXPECT_EQ(CountMember("OnLoadError"), 0);
    EXPECT_GE(Count("sink:OnLayoutChanged(" + std::to_string(Columns(*text)) + ")"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, E2ePacketLoad,
    ::testing::Values(
        PacketCase{"Orders", "/data/orders", "format=packet&compress=1&close=1&packet=200", 5},
        PacketCase{"Generated", "/gen?rows=1000",
                   "format=packet&compress=1&level=9&close=1&packet=4096", 1000},
        PacketCase{"UncompressedWithIgnoredPackets", "/data/orders",
                   "format=packet&extra=3,0&close=1", 5}),
    [](const ::testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

using E2eMessagePacket = E2eTest;

TEST_F(E2eMessagePacket, ResultZeroContinuesAndSetsTheErrorFields) {
  for (const char* pos : {"first", "last"}) {
    SCOPED_TRACE(pos);
    log_.clear();
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, Url(std::string("/data/simple?format=packet&messagepos=") + pos +
                            "&message=Result,0,ok;Info,7,Seven")),
              S_OK);
    EXPECT_EQ(Status(*ds), 4);
    EXPECT_EQ(Rows(*ds), 2);
    EXPECT_EQ(ErrorCode(*ds), 7);
    EXPECT_EQ(ErrorMsg(*ds), "Seven");
    int32_t n = -1;
    ds->get_SrvErrCount(u"Result", &n);
    EXPECT_EQ(n, 1);
    ds->get_SrvErrCount(u"result", &n);  // types match exactly
    EXPECT_EQ(n, 0);
    Variant code;
    ds->get_SrvErrCode(u"Info", 0, &code);
    ASSERT_EQ(code.vt, VT_I4);
    EXPECT_EQ(code.lVal, 7);
    Variant untouched = Variant::I4(-99);
    ds->get_SrvErrCode(u"Info", 5, &untouched);  // no such entry
    EXPECT_EQ(untouched.vt, VT_I4);
    EXPECT_EQ(untouched.lVal, -99);
    Text msg;
    ds->get_SrvErrMsg(u"Info", 0, &msg);
    EXPECT_EQ(msg.ToUtf8(), "Seven");
    EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
    EXPECT_EQ(CountMember("OnLoadError"), 0);
  }
}

TEST_F(E2eMessagePacket, NonZeroResultFailsWithTheNextLine) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, Url("/data/simple?format=packet&message=Result,100,bad;Auth,E12,denied"),
                   sync),
              S_OK);
    EXPECT_EQ(Status(*ds), 2);
    EXPECT_EQ(ErrorCode(*ds), 50015);
    EXPECT_TRUE(EndsWith(ErrorMsg(*ds), "[Auth-E12] denied")) << ErrorMsg(*ds);
    EXPECT_EQ(Rows(*ds), 0);  // the message came before the data
    Variant code;
    ds->get_SrvErrCode(u"Auth", 0, &code);
    ASSERT_EQ(code.vt, VT_BSTR);
    EXPECT_EQ(code.bstrVal.ToUtf8(), "E12");
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    EXPECT_EQ(Count("sink:OnLoadCompleted(0)"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(0)"), 0);
  }
}

// A page component answering localdb:// addresses with packets.
class Provider : public Unknown, public LocalDataProvider {
 public:
  explicit Provider(std::string response) : response_(std::move(response)) {}
  HRESULT GetData(TextRef parameters, std::string* response) override {
    calls.push_back(parameters.ToText().ToUtf8());
    *response = response_;
    return S_OK;
  }
  std::vector<std::string> calls;

 private:
  std::string response_;
};

std::string TextPackets(const std::string& text, bool compress) {
  std::string out;
  server::AppendPacket(server::kPacketText, text, compress, &out);
  server::AppendClosingPacket(&out);
  return out;
}

class E2eLocalProvider : public E2eTest {
 protected:
  shell::Page page_{Text(U16(Url("/app/index.html"))), 65001};
};

TEST_F(E2eLocalProvider, ProviderPacketsLoadInsideReset) {
  auto provider = std::make_shared<Provider>(TextPackets("A:str,B:int\nx,1\ny,2\n", true));
  page_.AddElement(u"local", provider);
  auto ds = page_.CreateDataSet(u"ds");
  Attach(ds);
  ds->put_DataID(u"localdb://local?id=7&name=x");
  ASSERT_EQ(ds->Reset(), S_OK);

  // No pumping: the whole response was there.
  EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
  EXPECT_EQ(provider->calls, std::vector<std::string>{"id=7&name=x"});
  ASSERT_EQ(Rows(*ds), 2);
  EXPECT_EQ(Cell(*ds, 2, 1), "y");
  EXPECT_EQ(WithoutProgress(), (Log{
                                   "sink:OnLoadStarted()",
                                   "sink:OnRowPosChanged(0)",
                                   "event:OnLoadStarted()",
                                   "event:OnRowPosChanged(0)",
                                   "sink:OnLayoutChanged(2)",
                                   "event:OnLayoutChanged(2)",
                                   "sink:OnLayoutChanged(2)",  // after the closing packet
                                   "event:OnLayoutChanged(2)",
                                   "sink:OnLoadCompleted(2)",
                                   "sink:OnRowPosChanged(1)",
                                   "event:OnLoadCompleted(2)",
                                   "event:OnRowPosChanged(1)",
                               }));
}

// The element id of a localdb address is compared ignoring case.
TEST_F(E2eLocalProvider, ElementIdIgnoresCase) {
  auto provider = std::make_shared<Provider>(TextPackets("A:str\nx\n", false));
  page_.AddElement(u"Local", provider);
  auto ds = page_.CreateDataSet(u"ds");
  ds->put_DataID(u"localdb://LOCAL?q");
  ASSERT_EQ(ds->Reset(), S_OK);
  EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
  EXPECT_EQ(Rows(*ds), 1);
}

TEST_F(E2eLocalProvider, MissingOrSilentProviderFailsWith50012) {
  page_.AddElement(u"silent", std::make_shared<Provider>(std::string()));
  page_.AddElement(u"plain", std::make_shared<testing::PlainObject>());
  for (const char* id : {"localdb://nobody?x=1", "localdb://silent?x=1",
                         "localdb://plain?x=1", "localdb://?x=1"}) {
    SCOPED_TRACE(id);
    log_.clear();
    auto ds = page_.CreateDataSet(u"ds");
    Attach(ds);
    ds->put_DataID(U16(id));
    ASSERT_EQ(ds->Reset(), S_OK);
    EXPECT_EQ(Status(*ds), 2);
    EXPECT_EQ(ErrorCode(*ds), 50012);
    EXPECT_TRUE(Contains(ErrorMsg(*ds), "DataID=localdb://")) << ErrorMsg(*ds);
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    EXPECT_EQ(Count("sink:OnLoadCompleted(0)"), 1);
  }
}

}  // namespace
}  // namespace e2e
}  // namespace tzds
