// Listeners that act on the data set from inside the events of a load:
// releasing it, or starting another load.

#include <memory>
#include <string>

#include "tests/e2e/e2e_fixture.h"

namespace tzds {
namespace {

class E2eReentrantLoad : public e2e::E2eTest {};

TEST_F(E2eReentrantLoad, ListenerReleasingTheLastReferenceEndsTheLoadQuietly) {
  for (const char* when : {"event:OnLayoutChanged(2)", "sink:OnLoadCompleted(2)"}) {
    SCOPED_TRACE(when);
    log_.clear();
    auto ds = NewDataSet();
    std::weak_ptr<DataSet> weak = ds;
    std::shared_ptr<DataSet>* holder = &ds;
    auto release = [&, when](const std::string& entry) {
      if (entry == when) holder->reset();
    };
    sink_->onNotify = release;
    handler_->onNotify = release;
    ds->put_DataID(e2e::U16(Url("/data/simple?chunk=4")));
    ASSERT_EQ(ds->Reset(), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return weak.expired(); }));
    Drain();
    sink_->onNotify = nullptr;
    handler_->onNotify = nullptr;
  }
}

TEST_F(E2eReentrantLoad, SinkStartingANewLoadAtTheEndGetsItsOwnEvents) {
  auto ds = NewDataSet();
  bool again = true;
  sink_->onNotify = [&](const std::string& entry) {
    if (entry != "sink:OnLoadCompleted(2)" || !again) return;
    again = false;
    ds->put_DataID(e2e::U16(Url("/data/simple?x=2")));
    ds->Reset();
  };
  ASSERT_EQ(Load(*ds, Url("/data/simple")), S_OK);
  PumpUntilEnded(*ds);
  sink_->onNotify = nullptr;
  EXPECT_EQ(Status(*ds), 4);
  EXPECT_EQ(Rows(*ds), 2);
  // The second load's script completion is told; the first one's is not.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "event:OnLoadCompleted(2)"), 1);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "event:OnLoadStarted()"), 2);
}

}  // namespace
}  // namespace tzds
