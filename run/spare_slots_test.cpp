#include "run/spare_slots.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvane
