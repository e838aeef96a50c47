#include "base/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

TEST(ThreadPriority, LowersTheCallingThreadAlone) {
  bool before = true;
  bool after = false;
  std::thread([&] {
    before = thread_priority_lowered();
    lower_thread_priority();
    after = thread_priority_lowered();
  }).join();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_FALSE(thread_priority_lowered());
}

}  // namespace
}  // namespace morvane
