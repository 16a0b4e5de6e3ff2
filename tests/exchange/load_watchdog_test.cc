#include "exchange/load_watchdog.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tzds {
namespace {

using std::chrono::milliseconds;

// Waits up to two seconds for `fired` to reach `n`.
bool WaitFor(const std::atomic<int>& fired, int n) {
  for (int i = 0; i < 200 && fired.load() < n; ++i) std::this_thread::sleep_for(milliseconds(10));
  return fired.load() >= n;
}

TEST(LoadWatchdog, FiresOnceAfterSilenceAndStopsItself) {
  LoadWatchdog dog;
  std::atomic<int> fired{0};
  dog.Start(30, [&] { ++fired; });
  EXPECT_TRUE(WaitFor(fired, 1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(dog.running());
  // It serves the next load too.
  dog.Start(30, [&] { ++fired; });
  EXPECT_TRUE(WaitFor(fired, 2));
}

TEST(LoadWatchdog, KicksKeepItQuietAndStopEndsIt) {
  LoadWatchdog dog;
  std::atomic<int> fired{0};
  dog.Start(150, [&] { ++fired; });
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    dog.Kick();
  }
  EXPECT_EQ(fired.load(), 0);
  dog.Stop();
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(fired.load(), 0);
  EXPECT_FALSE(dog.running());
}

TEST(LoadWatchdog, StopFromInsideTheCallbackDoesNotDeadlock) {
  LoadWatchdog dog;
  std::atomic<int> fired{0};
  dog.Start(10, [&] {
    dog.Stop();
    ++fired;
  });
  EXPECT_TRUE(WaitFor(fired, 1));
}

}  // namespace
}  // namespace tzds
