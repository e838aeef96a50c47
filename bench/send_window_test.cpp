#include "bench/send_window.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(SendWindow, DoublesEachRoundTripUpToTheLimit) {
  SendWindow window(10, 100);
  const std::uint64_t rounds[] = {10, 20, 40, 80, 100, 100};
  for (const std::uint64_t expected : rounds) {
    ASSERT_EQ(window.room(), expected);
    window.sent(window.room());
    EXPECT_EQ(window.room(), 0u);
    window.acknowledged(expected);
  }
}

TEST(SendWindow, RoomIsWhatTheWindowLeavesUnacknowledged) {
  SendWindow window(10, 100);
  window.sent(4);
  EXPECT_EQ(window.room(), 6u);
  window.acknowledged(4);  // window 14, nothing in flight
  EXPECT_EQ(window.room(), 14u);
  window.sent(20);  // a sender may overshoot; room stays at 0, not below
  EXPECT_EQ(window.room(), 0u);
  window.acknowledged(50);  // more than was in flight counts as what was
  EXPECT_EQ(window.window(), 34u);
  EXPECT_EQ(window.room(), 34u);
}

TEST(SendWindow, WithoutSlowStartTheLimitFromTheStart) {
  EXPECT_EQ(SendWindow(0, 100).room(), 100u);
  EXPECT_EQ(SendWindow(500, 100).room(), 100u);
}

}  // namespace
}  // namespace morvane
