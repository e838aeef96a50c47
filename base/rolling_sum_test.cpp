#include "base/rolling_sum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> out(size);
  for (auto& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

TEST(RollingSum, RollingEqualsRecomputingAtEveryOffset) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::size_t window;
  };
  const Case cases[] = {
      {"random, window of 1", random_bytes(300, 1), 1},
      {"random, window of 7", random_bytes(300, 2), 7},
      {"random, the whole input", random_bytes(300, 3), 300},
      // High bytes and long windows: `a` and `b` wrap around 2^32.
      {"all 0xFF, 8 KiB window", std::vector<unsigned char>(9 * 1024, 0xFF), 8 * 1024},
      {"random, 8 KiB window", random_bytes(9 * 1024, 4), 8 * 1024},
  };
  for (const auto& c : cases) {
    const unsigned char* data = c.bytes.data();
    RollingSum rolled(data, c.window);
    std::size_t mismatches = 0;
    for (std::size_t at = 0;; ++at) {
      if (rolled.value() != rolling_sum(data + at, c.window)) ++mismatches;
      if (at + c.window == c.bytes.size()) break;
      rolled.roll(data[at], data[at + c.window]);
    }
    EXPECT_EQ(mismatches, 0u) << c.name;
  }
}

TEST(RollingSum, TellsApartWhatRsyncsSixteenBitsDoNot) {
  // Equal byte sums, and prefix sums that differ by a multiple of 2^16.
  std::vector<unsigned char> one(65536 + 2, 0);
  std::vector<unsigned char> two(65536 + 2, 0);
  one[0] = 1;
  two[65536] = 1;
  EXPECT_NE(rolling_sum(one.data(), one.size()), rolling_sum(two.data(), two.size()));
  EXPECT_EQ(rolling_sum(one.data(), 0), rolling_sum(two.data(), 0));
}

}  // namespace
}  // namespace morvane
