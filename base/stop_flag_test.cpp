#include "base/stop_flag.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

TEST(StopFlag, RunsLiveActionsOnceAndLateOnesAtOnce) {
  StopFlag flag;
  int a = 0, b = 0, c = 0;
  auto ra = flag.on_raise([&] { ++a; });
  {
    auto rb = flag.on_raise([&] { ++b; });
  }
  EXPECT_FALSE(flag.raised());
  flag.raise();
  flag.raise();
  EXPECT_TRUE(flag.raised());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  auto rc = flag.on_raise([&] { ++c; });
  EXPECT_EQ(c, 1);
  EXPECT_THROW(flag.throw_if_raised(), Cancelled);
}

TEST(StopFlag, RaiseFromAnotherThreadWhileRegistering) {
  StopFlag flag;
  std::atomic<int> ran{0};
  std::thread raiser([&] { flag.raise(); });
  while (!flag.raised()) {
    auto r = flag.on_raise([&] { ++ran; });
  }
  raiser.join();
  auto late = flag.on_raise([&] { ++ran; });
  EXPECT_GE(ran.load(), 1);
}

}  // namespace
}  // namespace morvane
