// Text responses loaded through libcurl from the reference server.

#include <ostream>
#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace tzds {
namespace e2e {
namespace {

// The events of a completed load of two columns and two rows, progress
// reports left out.
const Log kCompletedTwoRows = {
    "sink:OnLoadStarted()",     "sink:OnRowPosChanged(0)",
    "event:OnLoadStarted()",    "event:OnRowPosChanged(0)",
    "sink:OnLayoutChanged(2)",  "event:OnLayoutChanged(2)",
    "sink:OnLoadCompleted(2)",  "sink:OnRowPosChanged(1)",
    "event:OnLoadCompleted(2)", "event:OnRowPosChanged(1)",
};

// Progress comes between the layout and the completion, sinks first.
void ExpectProgressInside(const Log& log, const std::string& rows) {
  size_t layout = 0, completed = 0, progress = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == "event:OnLayoutChanged(2)") layout = i;
    if (log[i] == "sink:OnLoadCompleted(" + rows + ")") completed = i;
  }
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("sink:OnLoadProcess(", 0) != 0) continue;
    ++progress;
    EXPECT_GT(i, layout);
    EXPECT_LT(i, completed);
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(log[i + 1], "event" + log[i].substr(4));
  }
  EXPECT_GE(progress, 1u);
}

struct Delivery {
  const char* name;
  const char* query;  // appended to /data/simple
  bool sync;
};

void PrintTo(const Delivery& d, std::ostream* os) { *os << d.name; }

class E2eTextLoad : public E2eTest, public ::testing::WithParamInterface<Delivery> {};

TEST_P(E2eTextLoad, LoadsRowsWithEventsInOrderAndReadsBackTheAddress) {
  const Delivery& d = GetParam();
  auto ds = NewDataSet();
  const std::string dataId = Url(std::string("/data/simple") + d.query);
  ds->put_SyncLoad(d.sync ? VARIANT_TRUE : VARIANT_FALSE);
  ds->put_DataID(U16(dataId));
  ASSERT_EQ(ds->Reset(), S_OK);
  if (!d.sync) {
    // Reset only started the transfer; the rows come while the thread pumps.
    EXPECT_EQ(Status(*ds), 3);
    EXPECT_EQ(CountMember("OnLoadCompleted"), 0);
    ASSERT_TRUE(PumpUntilEnded(*ds));
  }

  EXPECT_EQ(Status(*ds), 4);
  EXPECT_EQ(ErrorCode(*ds), 0) << ErrorMsg(*ds);
  ASSERT_EQ(Columns(*ds), 2);
  EXPECT_EQ(ColumnId(*ds, 1), "A");
  EXPECT_EQ(ColumnId(*ds, 2), "B");
  ASSERT_EQ(Rows(*ds), 2);
  EXPECT_EQ(Cell(*ds, 1, 1), "x");
  EXPECT_EQ(Cell(*ds, 2, 1), "y");
  EXPECT_EQ(Cell(*ds, 2, 2), "2");
  EXPECT_EQ(WithoutProgress(), kCompletedTwoRows);
  ExpectProgressInside(log_, "2");
  EXPECT_EQ(DataId(*ds), Composed(*ds, dataId));
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, E2eTextLoad,
    ::testing::Values(Delivery{"Async", "", false}, Delivery{"Sync", "", true},
                      Delivery{"AsyncOneByteChunks", "?chunk=1", false},
                      Delivery{"SyncOneByteChunks", "?chunk=1", true}),
    [](const ::testing::TestParamInfo<Delivery>& info) { return info.param.name; });

using E2eTextResponse = E2eTest;

TEST_F(E2eTextResponse, AppendAddsRowsAndDropsTheRepeatedHeaderLine) {
  auto ds = NewDataSet();
  ASSERT_EQ(Load(*ds, Url("/data/simple")), S_OK);
  ASSERT_EQ(Status(*ds), 4);
  const std::string composed = DataId(*ds);
  log_.clear();

  ASSERT_EQ(ds->Append(), S_OK);
  ASSERT_TRUE(PumpUntilEnded(*ds));

  EXPECT_EQ(Status(*ds), 4);
  EXPECT_EQ(ErrorCode(*ds), 0) << ErrorMsg(*ds);
  EXPECT_EQ(Columns(*ds), 2);
  ASSERT_EQ(Rows(*ds), 4);
  EXPECT_EQ(Cell(*ds, 3, 1), "x");  // not the header line "A:str,B:int"
  EXPECT_EQ(Cell(*ds, 4, 1), "y");
  EXPECT_EQ(Cell(*ds, 4, 2), "2");
  // The client parameter is in the working address already.
  EXPECT_EQ(DataId(*ds), composed);
  EXPECT_EQ(CountMember("OnLoadStarted"), 0);
  EXPECT_EQ(Count("sink:OnLoadCompleted(4)"), 1);
  EXPECT_EQ(Count("event:OnLoadCompleted(4)"), 1);
}

// With CacheLoad, a Reset of the address the last load completed with
// requests nothing and keeps the rows.  The DataID is given as a composed
// address, so the working text of the load is the DataID itself.
TEST_F(E2eTextResponse, CacheLoadSkipsTheAddressJustLoaded) {
  auto ds = NewDataSet();
  ds->put_CacheLoad(VARIANT_TRUE);
  const std::string composed = Composed(*ds, Url("/data/simple"));
  ASSERT_EQ(Load(*ds, composed), S_OK);
  ASSERT_EQ(Status(*ds), 4);
  ASSERT_EQ(DataId(*ds), composed);
  log_.clear();

  ASSERT_EQ(ds->Reset(), S_OK);
  Drain();
  EXPECT_EQ(Rows(*ds), 2);
  EXPECT_EQ(Status(*ds), 4);  // no load is in progress
  EXPECT_EQ(log_, Log{});

  // Without CacheLoad the same Reset loads again.
  ds->put_CacheLoad(VARIANT_FALSE);
  ASSERT_EQ(ds->Reset(), S_OK);
  ASSERT_TRUE(PumpUntilEnded(*ds));
  EXPECT_EQ(Status(*ds), 4);
  EXPECT_EQ(Count("event:OnLoadStarted()"), 1);
  EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
}

struct ResultCase {
  const char* name;
  const char* result;  // the result line the server appends
  int status;
  int error;
  const char* detail;  // the end of ErrorMsg
  bool succeeded;      // the script hears OnLoadCompleted, else OnLoadError
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class E2eResultLine : public E2eTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(E2eResultLine, EndsTheLoadOnceWithTheServersMessage) {
  const ResultCase& c = GetParam();
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ds->put_SyncLoad(sync ? VARIANT_TRUE : VARIANT_FALSE);
    ds->put_DataID(U16(Url(std::string("/data/simple?result=") + c.result)));
    ASSERT_EQ(ds->Reset(), S_OK);
    // A successful result line leaves Status 2 until the binding has ended.
    if (!sync) {
      ASSERT_TRUE(PumpUntil([&] { return Status(*ds) == c.status; }));
    }
    Drain();

    EXPECT_EQ(Status(*ds), c.status);
    EXPECT_EQ(ErrorCode(*ds), c.error);
    EXPECT_TRUE(EndsWith(ErrorMsg(*ds), c.detail)) << ErrorMsg(*ds);
    EXPECT_EQ(Rows(*ds), 2);  // the rows before the result block stay
    EXPECT_EQ(Count("sink:OnLoadCompleted(2)"), 1);
    EXPECT_EQ(Count("event:OnLoadCompleted(2)"), c.succeeded ? 1 : 0);
    EXPECT_EQ(Count("event:OnLoadError()"), c.succeeded ? 0 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, E2eResultLine,
    ::testing::Values(ResultCase{"Succ", "SUCC,,,,done", 4, 50015, "done", true},
                      ResultCase{"Fail", "FAIL,,,,Access%20denied", 2, 50015, "Access denied",
                                 false},
                      ResultCase{"LowerCaseFail", "fail,1,2,3,no", 2, 50015, "no", false},
                      // Once the rows of the first chunk (20 bytes, before the
                      // pause) are in, an empty line opens a result block
                      // whatever follows it.
                      ResultCase{"UnrecognisedAfterFirstChunk",
                                 "OKAY,,,,x&stallafter=20&stallms=500", 2, 50014, "", false}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

// The response format is never decided: too few bytes, or a text body
// while Protocol asks for packets.
TEST_F(E2eTextResponse, UndecidedFormatFailsWith50012AndTheAddress) {
  struct Case {
    const char* path;
    int16_t protocol;
  };
  for (const Case& c : {Case{"/raw?hex=41424344454647484950", 0},  // 10 bytes
                        Case{"/data/simple", 1}}) {
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::string(c.path) + (sync ? " sync" : " async"));
      log_.clear();
      auto ds = NewDataSet();
      ds->put_Protocol(c.protocol);
      ASSERT_EQ(Load(*ds, Url(c.path), sync), S_OK);
      EXPECT_EQ(Status(*ds), 2);
      EXPECT_EQ(ErrorCode(*ds), 50012);
      EXPECT_TRUE(EndsWith(ErrorMsg(*ds), "DataID=" + Composed(*ds, Url(c.path))))
          << ErrorMsg(*ds);
      EXPECT_EQ(Rows(*ds), 0);
      EXPECT_EQ(Count("sink:OnLoadCompleted(0)"), 1);
      EXPECT_EQ(Count("event:OnLoadError()"), 1);
      EXPECT_EQ(Count("event:OnLoadCompleted(0)"), 0);
    }
  }
}

TEST_F(E2eTextResponse, CharsetHeadersSetTheDataCharset) {
  struct Case {
    const char* query;
    int32_t charset;
  };
  for (const Case& c : {Case{"encoding=UTF-8&bom=FEFF", 65001},
                        Case{"encoding=UTF-8", -1},  // no x-BOM: not announced
                        Case{"encoding=UTF-16&bom=FFFE&recode=0", 1200},
                        Case{"encoding=UTF-16&bom=FEFF&recode=0", 1201},
                        Case{"encoding=UTF-7&bom=none&recode=0", 65000},
                        Case{"encoding=utf-8&bom=FEFF", -1}}) {  // compared exactly
    SCOPED_TRACE(c.query);
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, Url(std::string("/data/simple?") + c.query)), S_OK);
    EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
    EXPECT_EQ(Rows(*ds), 2);
    EXPECT_EQ(ds->dataCharset(), c.charset);
  }
}

// orders.txt holds Korean text.  The host on code page 949 reads it when
// the server sends it in that code page, in announced UTF-8, or as UTF-16
// announced by the KELTO-CSV packet type (which the data set turns into
// the system code page, cut anywhere between chunks).
TEST_F(E2eTextResponse, KoreanTextReadsInEveryAnnouncedCharset) {
  struct Case {
    const char* query;
    int32_t charset;
    int32_t hostCodePage;
  };
  for (const Case& c : {Case{"charset=949", -1, 949},
                        Case{"encoding=UTF-8&bom=FEFF", 65001, 949},
                        Case{"packettype=KELTO-CSV&bom=FFFE", 1202, 0},
                        Case{"packettype=KELTO-CSV&bom=FEFF&chunk=3", 1203, 0},
                        Case{"packettype=KELTO-CSV&bom=FFFE&writebom=1&chunk=1", 1202, 0}}) {
    SCOPED_TRACE(c.query);
    auto ds = NewDataSet(std::make_shared<StandaloneSite>(949));
    ASSERT_EQ(Load(*ds, Url(std::string("/data/orders?") + c.query)), S_OK);
    ASSERT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
    EXPECT_EQ(ds->dataCharset(), c.charset);
    EXPECT_EQ(ds->hostCodePage(), c.hostCodePage);
    ASSERT_EQ(Rows(*ds), 5);
    Text city, name, constant;
    ds->get_NameString(1, u"CITY", &city);
    ds->get_NameString(3, u"CUSTOMER", &name);
    ds->get_NameString(0, u"REGION", &constant);
    EXPECT_EQ(city.ToUtf8(), "서울");
    EXPECT_EQ(name.ToUtf8(), "이서연");
    EXPECT_EQ(constant.ToUtf8(), "North");
  }
}

TEST_F(E2eTextResponse, GeneratedThousandRowTableLoadsEveryRow) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, Url("/gen?rows=1000"), sync), S_OK);
    EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
    EXPECT_EQ(Columns(*ds), 8);
    EXPECT_EQ(Rows(*ds), 1000);
  }
}

}  // namespace
}  // namespace e2e
}  // namespace tzds
