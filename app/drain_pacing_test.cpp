#include "app/drain_pacing.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(DrainPacing, WaitsLongerTheMoreADrainAndItsPaintCost) {
  struct Case {
    bool backlog;
    std::chrono::steady_clock::duration drain, paint;
    std::chrono::milliseconds interval;
  };
  const Case cases[] = {
      {true, 200ms, 300ms, 15ms},                           // a backlog: as soon as input had its turn
      {false, 0ms, 0ms, 15ms},                              // cheap: the shortest
      {false, 1ms, 2ms, 15ms},    {false, 4ms, 3ms, 21ms},  // three times what the two took
      {false, 10ms, 0ms, 30ms},   {false, 2500us, 2500us, 15ms},
      {false, 0ms, 40ms, 120ms},  {false, 60ms, 40ms, 250ms},  // dear: the longest
      {false, -5ms, 0ms, 15ms},                                // a clock that went back
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.backlog << " " << t.drain.count() << " " << t.paint.count());
    EXPECT_EQ(next_drain_interval(t.backlog, t.drain, t.paint), t.interval);
  }
}

}  // namespace
}  // namespace morvane
