#ifndef TZDS_TESTS_E2E_E2E_FIXTURE_H_
#define TZDS_TESTS_E2E_E2E_FIXTURE_H_

// The fixture of the end-to-end tests: one reference server per test
// process (serving share/sample), data sets made through the class factory
// with a recording sink and event handler on one log, and pumping of the
// thread's apartment until a load has ended.
//
// Pumping waits at most kPumpLimit; that bound only keeps a broken load
// from hanging the suite and is never what a test checks.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataset/data_set.h"
#include "platform/apartment.h"
#include "platform/host_site.h"
#include "platform/text.h"
#include "shell/class_factory.h"
#include "tests/dataset/recorders.h"
#include "tests/support/server_process.h"

namespace tzds {
namespace e2e {

using testing::Log;
using testing::RecordingHandler;
using testing::RecordingSink;

constexpr std::chrono::milliseconds kPumpLimit{60000};

// Started on first use, stopped when the test process exits.
inline test::ServerProcess& Server() {
  static test::ServerProcess server;
  return server;
}

inline std::u16string U16(const std::string& s) { return Text::FromUtf8(s).str(); }

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Server().ok()) << Server().error(); }

  // "http://127.0.0.1:PORT" + path.
  static std::string Url(const std::string& path) { return Server().base_url() + path; }

  // A data set on `site` (standalone when null) whose sink and handler
  // write to log_.
  std::shared_ptr<DataSet> NewDataSet(std::shared_ptr<HostSite> site = nullptr) {
    std::shared_ptr<DataSet> ds = shell::CreateObject(u"Data.TzDataSetU", std::move(site));
    Attach(ds);
    return ds;
  }
  void Attach(const std::shared_ptr<DataSet>& ds) {
    ds->AddDataSink(sink_, 0);
    uint32_t cookie = 0;
    ds->Advise(handler_, &cookie);
  }

  // Assigns DataID and starts the load; with `sync` SyncLoad is set first.
  // An asynchronous load is pumped until it has ended.
  HRESULT Load(DataSet& ds, const std::string& dataId, bool sync = false) {
    ds.put_SyncLoad(sync ? VARIANT_TRUE : VARIANT_FALSE);
    ds.put_DataID(U16(dataId));
    HRESULT hr = ds.Reset();
    if (!sync) PumpUntilEnded(ds);
    return hr;
  }

  // Pumps until the load is over: Status has left 3 (loading) and, after
  // a completion the server still sends data for, the binding has ended.
  bool PumpUntilEnded(DataSet& ds) {
    bool ended = Apartment::Current()->RunUntil(
        [&] { return Status(ds) != 3; }, kPumpLimit);
    Drain();
    return ended;
  }
  // Runs whatever is ready now and what it posts, without waiting.
  static void Drain() {
    while (Apartment::Current()->RunOnce(std::chrono::milliseconds(0)) > 0) {
    }
  }
  bool PumpUntil(const std::function<bool()>& done) {
    return Apartment::Current()->RunUntil(done, kPumpLimit);
  }

  static int32_t Status(DataSet& ds) {
    int32_t v = 0;
    ds.get_Status(&v);
    return v;
  }
  static int32_t Rows(DataSet& ds) {
    int32_t v = 0;
    ds.get_CountRow(&v);
    return v;
  }
  static int32_t Columns(DataSet& ds) {
    int32_t v = 0;
    ds.get_CountColumn(&v);
    return v;
  }
  static int32_t ErrorCode(DataSet& ds) {
    int32_t v = 0;
    ds.get_ErrorCode(&v);
    return v;
  }
  static std::string ErrorMsg(DataSet& ds) {
    Text t;
    ds.get_ErrorMsg(&t);
    return t.ToUtf8();
  }
  static std::string DataId(DataSet& ds) {
    Text t;
    ds.get_DataID(&t);
    return t.ToUtf8();
  }
  static std::string Cell(DataSet& ds, int row, int col) {
    Text t;
    ds.get_ColumnString(row, col, &t);
    return t.ToUtf8();
  }
  static std::string ColumnId(DataSet& ds, int col) {
    Text t;
    ds.get_ColumnID(col, &t);
    return t.ToUtf8();
  }
  static std::string Version(DataSet& ds) {
    Text t;
    ds.get_Version(&t);
    return t.ToUtf8();
  }
  // The address a load of `dataId` reads back when its query has no
  // client parameter yet.
  static std::string Composed(DataSet& ds, const std::string& dataId) {
    size_t q = dataId.find('?', 1);
    std::string client = "X-UIClient=V40/D" + Version(ds);
    if (q == std::string::npos) return dataId + "?" + client;
    std::string query = dataId.substr(q + 1);
    return dataId.substr(0, q) + "?" + client + (query.empty() ? "" : "&" + query);
  }

  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
  }
  // Entries that mention `member` (sink and event alike).
  int CountMember(const std::string& member) const {
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& e) {
      return e.find(":" + member + "(") != std::string::npos;
    }));
  }
  // The log without the progress reports, which come once per chunk.
  Log WithoutProgress() const {
    Log out;
    for (const std::string& e : log_)
      if (e.find(":OnLoadProcess(") == std::string::npos) out.push_back(e);
    return out;
  }

  Log log_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>(&log_);
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>(&log_);
};

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

}  // namespace e2e
}  // namespace tzds

#endif  // TZDS_TESTS_E2E_E2E_FIXTURE_H_
