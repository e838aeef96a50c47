#include "bench/token_bucket.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane {
namespace {

struct Send {
  double now;
  std::uint64_t bytes;
  double leaves;
};

struct Case {
  const char* name;
  double rate;
  double burst;
  std::vector<Send> sends;
};

// Rates in bytes a second, bursts in bytes, times in seconds.
const Case kCases[] = {
    {"burst leaves at once, the rest at the rate", 1000, 100, {{0, 100, 0}, {0, 500, 0.5}}},
    {"a later sender queues behind an earlier one", 1000, 100, {{0, 100, 0}, {0, 500, 0.5}, {0.1, 500, 1.0}}},
    {"an idle bucket refills only up to its burst", 1000, 100, {{0, 100, 0}, {10, 300, 10.2}}},
    {"tokens earned while idle pay part of the next send", 1000, 100, {{0, 100, 0}, {0.05, 100, 0.1}}},
    {"a clock that goes back counts as the previous time", 1000, 100, {{5, 100, 5}, {4, 1000, 6}}},
    {"no rate: everything leaves when it comes", 0, 0, {{0, 1 << 30, 0}, {1, 1 << 30, 1}}},
};

TEST(TokenBucket, DepartureTimes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TokenBucket bucket(c.rate, c.burst);
    for (const Send& s : c.sends) EXPECT_NEAR(bucket.send(s.now, s.bytes), s.leaves, 1e-9);
  }
}

TEST(TokenBucket, BacklogDrainsAtTheRate) {
  TokenBucket bucket(1000, 100);
  bucket.send(0, 100);
  bucket.send(0, 1000);
  EXPECT_NEAR(bucket.backlog(0), 1000, 1e-9);
  EXPECT_NEAR(bucket.backlog(0.5), 500, 1e-9);
  EXPECT_EQ(bucket.backlog(2), 0);
  EXPECT_NEAR(bucket.backlog_below(0, 200), 0.8, 1e-9);
  EXPECT_NEAR(bucket.backlog_below(0.3, 200), 0.8, 1e-9);
  EXPECT_EQ(bucket.backlog_below(0.9, 200), 0.9);
}

TEST(TokenBucket, UnlimitedHasNoBacklog) {
  TokenBucket bucket(0, 0);
  bucket.send(0, 1 << 30);
  EXPECT_EQ(bucket.backlog(0), 0);
  EXPECT_EQ(bucket.backlog_below(3, 0), 3);
}

}  // namespace
}  // namespace morvane
