#include "platform/apartment.h"

#include <unistd.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tzds {
namespace {

using std::chrono::milliseconds;

TEST(Apartment, PostFromAnotherThreadWakesTheWait) {
  std::shared_ptr<Apartment> apt = Apartment::Current();
  std::atomic<bool> ran{false};
  std::thread worker([apt, &ran] {
    std::this_thread::sleep_for(milliseconds(20));
    apt->Post([&ran] { ran = true; });
  });
  auto start = Apartment::Clock::now();
  EXPECT_TRUE(apt->RunUntil([&] { return ran.load(); }, milliseconds(5000)));
  worker.join();
  EXPECT_LT(Apartment::Clock::now() - start, milliseconds(2000));
}

TEST(Apartment, TasksRunOnlyWhenPumpedAndInOrder) {
  std::shared_ptr<Apartment> apt = Apartment::Current();
  std::string log;
  apt->Post([&] {
    log += "a";
    apt->Post([&] { log += "c"; });  // queued behind this round
  });
  apt->Post([&] { log += "b"; });
  EXPECT_EQ(log, "");
  EXPECT_EQ(apt->RunOnce(milliseconds(0)), 2);
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(apt->RunOnce(milliseconds(0)), 1);
  EXPECT_EQ(log, "abc");
  EXPECT_EQ(apt->RunOnce(milliseconds(0)), 0);
}

TEST(Apartment, TimersFireInDueOrderAndCancelledOnesNever) {
  std::shared_ptr<Apartment> apt = Apartment::Current();
  std::string log;
  apt->AddTimer(milliseconds(30), [&] { log += "late"; });
  uint64_t cancelled = apt->AddTimer(milliseconds(10), [&] { log += "never"; });
  apt->AddTimer(milliseconds(5), [&] { log += "early,"; });
  apt->CancelTimer(cancelled);
  EXPECT_TRUE(apt->RunUntil([&] { return log.size() >= 10; }, milliseconds(2000)));
  EXPECT_EQ(log, "early,late");
}

TEST(Apartment, WatchReportsReadableDescriptorUntilUnwatched) {
  std::shared_ptr<Apartment> apt = Apartment::Current();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  apt->WatchFd(fds[0], POLLIN, [&](short revents) {
    EXPECT_TRUE(revents & POLLIN);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(apt->RunUntil([&] { return calls == 1; }, milliseconds(2000)));
  apt->UnwatchFd(fds[0]);
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  apt->RunOnce(milliseconds(20));
  EXPECT_EQ(calls, 1);
  close(fds[0]);
  close(fds[1]);
}

TEST(Apartment, RunUntilGivesUpAfterTimeout) {
  auto start = Apartment::Clock::now();
  EXPECT_FALSE(Apartment::Current()->RunUntil([] { return false; }, milliseconds(60)));
  EXPECT_GE(Apartment::Clock::now() - start, milliseconds(60));
}

TEST(Apartment, EachThreadHasItsOwn) {
  std::shared_ptr<Apartment> here = Apartment::Current();
  std::shared_ptr<Apartment> there;
  std::thread([&] { there = Apartment::Current(); }).join();
  EXPECT_NE(here, there);
  // The other thread ended; posting to its apartment is still safe.
  there->Post([] {});
}

}  // namespace
}  // namespace tzds
