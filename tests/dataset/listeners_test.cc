// Data sinks and script event handlers of the data set: registration,
// which listeners are called and in what order, the answers of the two
// questions (CanRowPosChange, OnFilter), and listeners that change the
// listener lists while being called.

#include "dataset/notify.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataset/data_set.h"
#include "tests/dataset/recorders.h"

namespace tzds {
namespace {

using testing::Log;
using testing::PlainObject;
using testing::RecordingHandler;
using testing::RecordingSink;

// A handler that answers every event with a fixed result and code.
class FixedHandler : public Dispatch {
 public:
  FixedHandler(Log* log, std::string name, Variant answer, HRESULT code = S_OK)
      : log_(log), name_(std::move(name)), answer_(answer), code_(code) {}
  HRESULT GetIDOfName(TextRef, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, uint16_t, const std::vector<Variant>& args,
                 Variant* result) override {
    log_->push_back(name_ + ":" + EventName(id) + "(" + testing::FormatArgs(args) + ")");
    if (result) *result = answer_;
    return code_;
  }

 private:
  Log* log_;
  std::string name_;
  Variant answer_;
  HRESULT code_;
};

class Listeners : public ::testing::Test {
 protected:
  // Columns A..E (E an int), rows 1..count accepted, current row 1.
  void Rows(int count) {
    ASSERT_EQ(ds_->SetDataHeader(u"A:int,B,C,D,E:int"), S_OK);
    for (int i = 1; i <= count; ++i) {
      ASSERT_EQ(ds_->AddRow(), S_OK);
      ASSERT_EQ(ds_->put_ColumnValue(i, 1, Variant::I4(i)), S_OK);
    }
    ASSERT_EQ(ds_->ResetStatus(), S_OK);
    ASSERT_EQ(ds_->put_RowPosition(1), S_OK);
    ASSERT_EQ(Position(), 1);
  }
  int32_t Position() {
    int32_t p = -1;
    ds_->get_RowPosition(&p);
    return p;
  }
  int32_t Count(HRESULT (DataSet::*get)(int32_t*)) {
    int32_t n = -1;
    ((*ds_).*get)(&n);
    return n;
  }
  std::shared_ptr<RecordingSink> Sink(const std::string& name, uint32_t kind = 0) {
    auto s = std::make_shared<RecordingSink>(&log_, name);
    EXPECT_EQ(ds_->AddDataSink(s, kind), S_OK);
    return s;
  }
  uint32_t Connect(const std::shared_ptr<Unknown>& handler) {
    uint32_t cookie = 0;
    EXPECT_EQ(ds_->Advise(handler, &cookie), S_OK);
    return cookie;
  }
  std::shared_ptr<RecordingHandler> Handler(const std::string& name) {
    auto h = std::make_shared<RecordingHandler>(&log_, name);
    Connect(h);
    return h;
  }

  std::shared_ptr<DataSet> ds_ = std::make_shared<DataSet>();
  Log log_;
};

// ---- The two questions ------------------------------------------------------

TEST_F(Listeners, WithoutListenersRowsMoveAndFilterKeepsRows) {
  Rows(3);
  ASSERT_EQ(ds_->put_RowPosition(3), S_OK);
  EXPECT_EQ(Position(), 3);
  ASSERT_EQ(ds_->put_UseFilter(VARIANT_TRUE), S_OK);
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Count(&DataSet::get_CountRow), 3);
  EXPECT_EQ(Count(&DataSet::get_CountFiltered), 0);

  // Handlers that return nothing count as consent too.
  Handler("h");
  ASSERT_EQ(ds_->put_RowPosition(1), S_OK);
  EXPECT_EQ(Position(), 1);
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Count(&DataSet::get_CountRow), 3);
}

// Only the last handler that offers Dispatch decides; an answer is false
// when its low 16 bits are 0.
TEST_F(Listeners, LastHandlerDecidesCanRowPosChange) {
  struct Case {
    const char* what;
    std::vector<Variant> answers;  // one handler each; VT_EMPTY returns nothing
    bool moves;
  };
  const Case cases[] = {
      {"first false, last nothing", {Variant::Bool(false), Variant()}, true},
      {"first false, last true", {Variant::Bool(false), Variant::Bool(true)}, true},
      {"first true, last false", {Variant::Bool(true), Variant::Bool(false)}, false},
      {"last I4 65536", {Variant::I4(65536)}, false},
      {"last I2 0", {Variant::I2(0)}, false},
      {"last I4 2", {Variant::I4(2)}, true},
      {"last text \"0\"", {Variant::Str(Text(u"0"))}, false},
      {"last text that is no number", {Variant::Str(Text(u"yes"))}, true},
      {"last null", {Variant::Null()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ds_ = std::make_shared<DataSet>();
    log_.clear();
    Rows(2);
    for (size_t i = 0; i < c.answers.size(); ++i)
      Connect(std::make_shared<FixedHandler>(&log_, "h" + std::to_string(i + 1), c.answers[i]));
    ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
    EXPECT_EQ(Position(), c.moves ? 2 : 1);
    // Every handler is asked, whatever an earlier one answered.
    EXPECT_EQ(log_.front(), "h1:CanRowPosChange(1)");
    if (c.answers.size() == 2) {
      EXPECT_EQ(log_[1], "h2:CanRowPosChange(1)");
    }
  }
}

TEST_F(Listeners, LastHandlerDecidesOnFilter) {
  Rows(3);
  ASSERT_EQ(ds_->put_UseFilter(VARIANT_TRUE), S_OK);
  auto first = Handler("h1");
  first->onFilter = [](int32_t) { return false; };
  auto last = Handler("h2");
  // Rejects row 2 and lets no filtered-out row back.
  last->onFilter = [](int32_t row) { return row > 0 && row != 2; };
  ASSERT_EQ(ds_->Filter(), S_OK);
  EXPECT_EQ(Count(&DataSet::get_CountRow), 2);
  EXPECT_EQ(Count(&DataSet::get_CountFiltered), 1);
  Variant a;
  ds_->get_ColumnValue(-1, 1, &a);
  EXPECT_EQ(a.lVal, 2);
}

TEST_F(Listeners, SinkVetoEndsTheAskingBeforeTheEvent) {
  Rows(2);
  auto s1 = Sink("s1");
  auto s2 = Sink("s2");
  auto s3 = Sink("s3");
  s2->allowRowChange = false;
  Handler("event");
  ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
  EXPECT_EQ(Position(), 1);
  EXPECT_EQ(log_, (Log{"s1:CanRowPosChange(1)", "s2:CanRowPosChange(1)"}));
}

TEST_F(Listeners, HandlerFailuresAndObjectsWithoutDispatchAreSkipped) {
  Rows(2);
  Connect(std::make_shared<FixedHandler>(&log_, "failing", Variant::Bool(false), E_FAIL));
  Connect(std::make_shared<PlainObject>());
  auto last = Handler("last");
  ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(log_, (Log{"failing:CanRowPosChange(1)", "last:CanRowPosChange(1)",
                       "failing:OnRowPosChanged(2)", "last:OnRowPosChanged(2)"}));
  EXPECT_EQ(last->kinds, (std::vector<uint16_t>{DISPATCH_METHOD, DISPATCH_METHOD}));
}

// ---- Registration -----------------------------------------------------------

TEST_F(Listeners, SinkKindAbove16IsSilentUntilRegisteredAgain) {
  Rows(2);
  auto quiet = Sink("quiet", 17);
  quiet->allowRowChange = false;  // not asked either
  auto loud = Sink("loud", 16);
  ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(log_, (Log{"loud:CanRowPosChange(1)", "loud:OnRowPosChanged(2)"}));

  log_.clear();
  quiet->allowRowChange = true;
  ASSERT_EQ(ds_->AddDataSink(quiet, 3), S_OK);  // now called, and last
  ASSERT_EQ(ds_->put_RowMark(1, 1), S_OK);
  EXPECT_EQ(log_, (Log{"loud:OnRowStatChanged(1)", "quiet:OnRowStatChanged(1)"}));
}

TEST_F(Listeners, AddingASinkAgainKeepsOneEntryAtTheEnd) {
  Rows(2);
  auto a = Sink("a");
  auto b = Sink("b");
  ASSERT_EQ(ds_->AddDataSink(a, 0), S_OK);
  ASSERT_EQ(ds_->put_RowMark(1, 1), S_OK);  // row 1 is unmarked
  EXPECT_EQ(log_, (Log{"b:OnRowStatChanged(1)", "a:OnRowStatChanged(1)"}));
}

// The data set holds one reference per entry and releases every listener
// when it goes.
TEST_F(Listeners, OneReferencePerEntryReleasedWithTheObject) {
  auto sink = std::make_shared<RecordingSink>(&log_, "s");
  auto handler = std::make_shared<RecordingHandler>(&log_, "h");
  ASSERT_EQ(ds_->AddDataSink(sink, 0), S_OK);
  ASSERT_EQ(ds_->AddDataSink(sink, 5), S_OK);
  EXPECT_EQ(sink.use_count(), 2);
  Connect(handler);
  EXPECT_EQ(handler.use_count(), 2);
  ds_.reset();
  EXPECT_EQ(sink.use_count(), 1);
  EXPECT_EQ(handler.use_count(), 1);
}

TEST_F(Listeners, RegistrationErrors) {
  Rows(2);
  auto a = Sink("a");
  EXPECT_EQ(ds_->AddDataSink(std::make_shared<PlainObject>(), 0), E_FAIL);
  EXPECT_EQ(ds_->AddDataSink(nullptr, 0), E_FAIL);
  EXPECT_EQ(ds_->RemoveDataSink(std::make_shared<PlainObject>()), E_FAIL);
  EXPECT_EQ(ds_->RemoveDataSink(std::make_shared<RecordingSink>(&log_, "never")), S_OK);
  // The list is as it was: a is still called.
  ASSERT_EQ(ds_->put_RowMark(1, 1), S_OK);
  EXPECT_EQ(log_, Log{"a:OnRowStatChanged(1)"});

  log_.clear();
  EXPECT_EQ(ds_->RemoveDataSink(a), S_OK);
  ASSERT_EQ(ds_->put_RowMark(1, 0), S_OK);
  EXPECT_EQ(log_, Log{});
}

TEST_F(Listeners, AdviseCookiesAreNeverReused) {
  auto h1 = std::make_shared<RecordingHandler>(&log_, "h1");
  auto h2 = std::make_shared<RecordingHandler>(&log_, "h2");
  auto h3 = std::make_shared<RecordingHandler>(&log_, "h3");
  uint32_t c1 = Connect(h1), c2 = Connect(h2);
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(ds_->Unadvise(c2), S_OK);
  EXPECT_EQ(ds_->Unadvise(c2), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(ds_->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(ds_->Unadvise(12345), CONNECT_E_NOCONNECTION);
  uint32_t c3 = Connect(h3);
  EXPECT_NE(c3, c1);
  EXPECT_NE(c3, c2);
  auto connections = ds_->EventConnections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].first, c1);
  EXPECT_EQ(connections[0].second, h1);
  EXPECT_EQ(connections[1].first, c3);
  EXPECT_EQ(connections[1].second, h3);

  uint32_t cookie = 77;
  EXPECT_EQ(ds_->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(ds_->Advise(h2, nullptr), E_POINTER);
  EXPECT_EQ(ds_->EventConnections().size(), 2u);
}

// ---- What is sent -------------------------------------------------------------

TEST_F(Listeners, ValueChangeSendsColumnNumberToSinksAndIdToScripts) {
  Rows(2);
  Sink("s1");
  Sink("s2");
  Handler("e1");
  Handler("e2");
  ASSERT_EQ(ds_->put_ColumnValue(2, 5, Variant::I4(7)), S_OK);
  EXPECT_EQ(log_, (Log{"s1:OnColumnChanged(2, 5)", "s2:OnColumnChanged(2, 5)",
                       "e1:OnColumnChanged(2, \"E\")", "e2:OnColumnChanged(2, \"E\")"}));
  // The same value again is no change.
  log_.clear();
  ASSERT_EQ(ds_->put_ColumnValue(2, 5, Variant::I4(7)), S_OK);
  EXPECT_EQ(log_, Log{});
  // A whole-row change: column 0 and "All".
  ASSERT_EQ(ds_->Undo(2), S_OK);
  EXPECT_EQ(log_, (Log{"s1:OnColumnChanged(2, 0)", "s2:OnColumnChanged(2, 0)",
                       "e1:OnColumnChanged(2, \"All\")", "e2:OnColumnChanged(2, \"All\")"}));
}

// A sink that removes itself and adds another while being called: the
// notification under way reaches the list as it was when it began.
TEST_F(Listeners, ListChangesDuringNotificationAffectLaterOnes) {
  Rows(3);
  auto a = Sink("a");
  auto b = Sink("b");
  auto c = std::make_shared<RecordingSink>(&log_, "c");
  a->onNotify = [&](const std::string& entry) {
    if (entry != "a:OnRowPosChanged(2)") return;
    ds_->RemoveDataSink(a);
    ds_->AddDataSink(c, 0);
  };
  auto h1 = std::make_shared<RecordingHandler>(&log_, "h1");
  auto h2 = std::make_shared<RecordingHandler>(&log_, "h2");
  uint32_t c1 = Connect(h1);
  Connect(h2);
  h1->onNotify = [&](const std::string& entry) {
    if (entry == "h1:OnRowPosChanged(2)") ds_->Unadvise(c1);
  };
  ASSERT_EQ(ds_->put_RowPosition(2), S_OK);
  EXPECT_EQ(log_, (Log{"a:CanRowPosChange(1)", "b:CanRowPosChange(1)",
                       "h1:CanRowPosChange(1)", "h2:CanRowPosChange(1)",
                       "a:OnRowPosChanged(2)", "b:OnRowPosChanged(2)",
                       "h1:OnRowPosChanged(2)", "h2:OnRowPosChanged(2)"}));
  log_.clear();
  ASSERT_EQ(ds_->put_RowPosition(3), S_OK);
  EXPECT_EQ(log_, (Log{"b:CanRowPosChange(2)", "c:CanRowPosChange(2)",
                       "h2:CanRowPosChange(2)", "b:OnRowPosChanged(3)",
                       "c:OnRowPosChanged(3)", "h2:OnRowPosChanged(3)"}));
}

// A listener may call back into the data set: a sink that reads the
// current row during OnRowPosChanged sees the new row.
TEST_F(Listeners, SinkReadsNewStateDuringNotification) {
  Rows(3);
  auto s = Sink("s");
  std::vector<int32_t> seen;
  s->onNotify = [&](const std::string& entry) {
    if (entry.rfind("s:OnRowPosChanged", 0) != 0) return;
    Variant v;
    ds_->get_ColumnValue(Position(), 1, &v);
    seen.push_back(v.lVal);
  };
  ASSERT_EQ(ds_->put_RowPosition(3), S_OK);
  EXPECT_EQ(seen, std::vector<int32_t>{3});
}

TEST(EventNames, KnownIdsHaveNamesOthersNone) {
  EXPECT_STREQ(EventName(kEventFilter), "OnFilter");
  EXPECT_STREQ(EventName(kEventCanRowPosChange), "CanRowPosChange");
  EXPECT_STREQ(EventName(kEventReadyStateChange), "OnReadyStateChange");
  EXPECT_EQ(EventName(0x14), nullptr);  // OnRowStatChanged is a sink member only
}

}  // namespace
}  // namespace tzds
