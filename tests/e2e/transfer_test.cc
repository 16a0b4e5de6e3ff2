// Transfers that fail or pause: HTTP errors, redirects, refused
// connections, the watchdog, over-long addresses, loads replaced or
// abandoned while they run, and file addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "shell/page.h"
#include "tests/e2e/e2e_fixture.h"

namespace tzds {
namespace e2e {
namespace {

// The events of a load that failed before any data arrived.
void ExpectFailedOnce(const Log& log, const std::string& where) {
  SCOPED_TRACE(where);
  auto count = [&](const std::string& e) { return std::count(log.begin(), log.end(), e); };
  EXPECT_EQ(count("sink:OnLoadCompleted(0)"), 1);
  EXPECT_EQ(count("event:OnLoadError()"), 1);
  EXPECT_EQ(count("event:OnLoadCompleted(0)"), 0);
  for (const std::string& e : log) EXPECT_FALSE(Contains(e, "OnLayoutChanged")) << e;
}

struct FailureCase {
  const char* name;
  const char* path;
  int error;
  const char* detail;  // ErrorMsg ends with it; "@" stands for the server's address
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class E2eTransferFailure : public E2eTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(E2eTransferFailure, EndsTheLoadWithOneErrorAndNoData) {
  const FailureCase& c = GetParam();
  std::string detail = c.detail;
  if (detail.compare(0, 1, "@") == 0) detail = Url(detail.substr(1));
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, Url(c.path), sync), S_OK);
    EXPECT_EQ(Status(*ds), 2);
    EXPECT_EQ(ErrorCode(*ds), c.error);
    EXPECT_TRUE(EndsWith(ErrorMsg(*ds), "\n" + detail)) << ErrorMsg(*ds);
    EXPECT_EQ(Rows(*ds), 0);
    EXPECT_EQ(Columns(*ds), 0);
    ExpectFailedOnce(log_, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, E2eTransferFailure,
    ::testing::Values(
        FailureCase{"Status404", "/status?code=404", 50017, "HTTP/1.1 404 Not Found"},
        FailureCase{"Status500", "/status?code=500", 50017, "HTTP/1.1 500 Internal Server Error"},
        FailureCase{"MissingDataFile", "/data/no_such_file", 50017, "HTTP/1.1 404 Not Found"},
        // The target is reported, not followed.
        FailureCase{"Redirect302", "/redirect?to=/data/simple", 50075, "@/data/simple"},
        FailureCase{"Redirect301", "/redirect?to=/data/orders&code=301", 50075, "@/data/orders"},
        FailureCase{"Redirect307", "/redirect?to=/gen&code=307", 50075, "@/gen"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

using E2eTransfer = E2eTest;

TEST_F(E2eTransfer, RefusedConnectionFailsWith50012AndTheAddress) {
  // A bound socket that does not listen: connections to it are refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string dataId =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/data/simple?id=1";

  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, dataId, sync), S_OK);
    EXPECT_EQ(Status(*ds), 2);
    EXPECT_EQ(ErrorCode(*ds), 50012);
    EXPECT_TRUE(EndsWith(ErrorMsg(*ds), "\nDataID=" + Composed(*ds, dataId))) << ErrorMsg(*ds);
    ExpectFailedOnce(log_, "refused");
  }
  close(fd);
}

struct PaceCase {
  const char* name;
  const char* query;  // on /data/simple
  int32_t timeOut;
  int error;          // 0: the load completes
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class E2eWatchdog : public E2eTest, public ::testing::WithParamInterface<PaceCase> {};

// TimeOut bounds the silence between data, not the whole transfer.
TEST_P(E2eWatchdog, SilenceLongerThanTimeOutFailsWith50073) {
  const PaceCase& c = GetParam();
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ds->put_TimeOut(c.timeOut);
    ASSERT_EQ(Load(*ds, Url(std::string("/data/simple?") + c.query), sync), S_OK);
    EXPECT_EQ(ErrorCode(*ds), c.error) << ErrorMsg(*ds);
    if (c.error == 0) {
      EXPECT_EQ(Status(*ds), 4);
      EXPECT_EQ(Rows(*ds), 2);
      EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
      EXPECT_EQ(CountMember("OnLoadError"), 0);
    } else {
      EXPECT_EQ(Status(*ds), 2);
      EXPECT_EQ(ErrorMsg(*ds).find('\n'), std::string::npos) << "no detail: " << ErrorMsg(*ds);
      EXPECT_EQ(Count("event:OnLoadError()"), 1);
      // Only the sinks hear that the load ended, with the rows read so far.
      EXPECT_EQ(CountMember("OnLoadCompleted"), 1);
      EXPECT_EQ(Count("sink:OnLoadCompleted(" + std::to_string(Rows(*ds)) + ")"), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paces, E2eWatchdog,
    ::testing::Values(PaceCase{"StallBeforeTheResponse", "stall=3000", 300, 50073},
                      // 16 bytes: the header line and the first row.
                      PaceCase{"StallInTheBody", "stallafter=16&stallms=3000", 300, 50073},
                      // Ten pauses of 150 ms, each well inside TimeOut.
                      PaceCase{"SlowDeliveryCompletes", "chunk=2&delay=150", 1000, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

// An address over 2083 characters is refused by the transfer once the
// client parameter is added and the page resolved it; an assigned DataID
// that long is refused at once.
TEST_F(E2eTransfer, AddressOver2083CharactersFailsWith50082) {
  shell::Page page(Text(U16(Url("/app/index.html"))), 65001);
  auto probe = page.CreateDataSet(u"probe");
  const size_t client = Composed(*probe, "/x").size() - 2;  // "?X-UIClient=V40/D..."
  const size_t origin = Url("").size();

  struct Case {
    const char* name;
    std::string dataId;
  };
  const std::string absolute = Url("/data/simple?pad=");
  const std::string relative = "/data/simple?pad=";
  const Case cases[] = {
      {"absolute", absolute + std::string(2083 - absolute.size(), 'a')},
      // Short enough after composition; too long only once resolved.
      {"relative", relative + std::string(2083 - client - origin / 2 - relative.size(), 'a')},
  };
  ASSERT_LE(cases[1].dataId.size() + client, 2083u);
  ASSERT_GT(cases[1].dataId.size() + client + origin, 2083u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto ds = page.CreateDataSet(u"ds");
    Attach(ds);
    ASSERT_EQ(ds->put_DataID(U16(c.dataId)), S_OK);
    ASSERT_EQ(DataId(*ds), c.dataId);  // accepted: 2083 characters at most
    EXPECT_EQ(ds->Reset(), S_FALSE);
    EXPECT_EQ(ErrorCode(*ds), 50082);
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    Drain();
    EXPECT_EQ(Count("event:OnLoadError()"), 1);
    EXPECT_EQ(CountMember("OnLoadCompleted"), 0);
  }

  log_.clear();
  auto ds = NewDataSet();
  ds->put_DataID(U16(absolute + std::string(2084 - absolute.size(), 'a')));
  EXPECT_EQ(ErrorCode(*ds), 50082);
  EXPECT_EQ(DataId(*ds), "");
  EXPECT_EQ(Count("event:OnLoadError()"), 1);
}

// A second Reset aborts the running load: the first sends neither its
// completion nor an error, and only the second one's rows are there.
TEST_F(E2eTransfer, NewResetReplacesTheRunningLoadSilently) {
  auto ds = NewDataSet();
  ds->put_DataID(U16(Url("/gen?rows=50&chunk=64&delay=20")));
  ASSERT_EQ(ds->Reset(), S_OK);
  // Let the first load deliver some of its rows.
  ASSERT_TRUE(PumpUntil([&] { return Count("sink:OnLayoutChanged(8)") == 1; }));
  ds->put_DataID(U16(Url("/data/simple")));
  ASSERT_EQ(ds->Reset(), S_OK);
  ASSERT_TRUE(PumpUntilEnded(*ds));
  // Anything the aborted transfer still reports arrives meanwhile.
  Apartment::Current()->RunUntil([] { return false; }, std::chrono::milliseconds(300));

  EXPECT_EQ(Status(*ds), 4);
  EXPECT_EQ(Rows(*ds), 2);
  EXPECT_EQ(Columns(*ds), 2);
  EXPECT_EQ(Count("sink:OnLoadStarted()"), 2);
  EXPECT_EQ(CountMember("OnLoadCompleted"), 2);  // sink and event, once
  EXPECT_EQ(Count("sink:OnLoadCompleted(2)"), 1);
  EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
  EXPECT_EQ(CountMember("OnLoadError"), 0);
}

// Dropping the last reference to a loading data set ends its transfer;
// whatever the transfer still reports finds nothing to call.
TEST_F(E2eTransfer, DataSetDestroyedWhileLoadingEndsQuietly) {
  for (bool afterData : {false, true}) {
    SCOPED_TRACE(afterData ? "after data" : "before data");
    log_.clear();
    auto ds = NewDataSet();
    ds->put_DataID(U16(Url("/gen?rows=200&chunk=64&delay=10")));
    ASSERT_EQ(ds->Reset(), S_OK);
    if (afterData) {
      ASSERT_TRUE(PumpUntil([&] { return CountMember("OnLoadProcess") > 0; }));
    }
    std::weak_ptr<DataSet> weak = ds;
    ds.reset();
    EXPECT_TRUE(weak.expired());
    const size_t seen = log_.size();
    Apartment::Current()->RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(log_.size(), seen);
  }
}

TEST_F(E2eTransfer, FileAddressLoadsALocalFile) {
  const std::string path = ::testing::TempDir() + "tzds_e2e_file_load.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "A:str,B:int\nx,1\ny,2\n";
  }
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    log_.clear();
    auto ds = NewDataSet();
    ASSERT_EQ(Load(*ds, "file://" + path, sync), S_OK);
    EXPECT_EQ(Status(*ds), 4) << ErrorMsg(*ds);
    ASSERT_EQ(Rows(*ds), 2);
    EXPECT_EQ(Cell(*ds, 2, 1), "y");
    EXPECT_EQ(Count("event:OnLoadCompleted(2)"), 1);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace e2e
}  // namespace tzds
