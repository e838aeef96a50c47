#include "run/spare_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace morvane {
namespace {

// Slots are spare only once no task waits, and only as many as the pool
// has left over: running tasks and slots taken never outnumber it.
TEST(SpareSlots, OnlyWhatNoWaitingTaskCanUse) {
  SpareSlots slots(3);
  slots.queued(4);
  for (int i = 0; i < 3; ++i) slots.started();
  EXPECT_FALSE(slots.try_take());  // a task waits
  slots.ended();
  EXPECT_FALSE(slots.try_take());  // its pool thread goes to the waiting one
  slots.started();
  slots.ended();
  slots.ended();
  ASSERT_TRUE(slots.try_take());  // one task runs, none waits
  ASSERT_TRUE(slots.try_take());
  EXPECT_FALSE(slots.try_take());  // the pool's 3
  slots.give_back();
  EXPECT_TRUE(slots.try_take());

  SpareSlots dropped(2);
  dropped.queued(2);
  dropped.started();
  EXPECT_FALSE(dropped.try_take());
  dropped.dropped();
  EXPECT_TRUE(dropped.try_take());
}

// Slots taken before the stage began (a patch started during the
// comparison) hold its tasks back until they come back.
TEST(SpareSlots, TaskWaitsForSlotsTakenBeforeTheStage) {
  using namespace std::chrono_literals;
  SpareSlots slots(2);
  ASSERT_TRUE(slots.try_take());
  ASSERT_TRUE(slots.try_take());
  slots.queued(1);
  auto start = std::async(std::launch::async, [&] { slots.started(); });
  EXPECT_EQ(start.wait_for(100ms), std::future_status::timeout);
  slots.give_back();
  ASSERT_EQ(start.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(slots.try_take());  // the task and the slot still taken
}

}  // namespace
}  // namespace morvane
