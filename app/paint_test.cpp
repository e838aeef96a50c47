#include "app/paint.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

constexpr Color kBack = rgb(0x242424);
constexpr Color kFill = rgb(0x343638);
constexpr Color kBorder = rgb(0x565B5E);

TEST(Paint, RgbAndMix) {
  EXPECT_EQ(rgb(0x1F6AA5), (Color{0x1F, 0x6A, 0xA5}));
  EXPECT_EQ(mix(Color{0, 0, 0}, Color{200, 100, 50}, 0.5), (Color{100, 50, 25}));
}

TEST(Paint, RoundRectHasRoundedSmoothCornersAndABorder) {
  Canvas c(40, 30, kBack);
  c.round_rect({5, 5, 30, 20}, 6, kFill, 2, kBorder);
  EXPECT_EQ(c.at(0, 0), kBack);     // outside
  EXPECT_EQ(c.at(5, 5), kBack);     // the corner is cut away...
  EXPECT_EQ(c.at(20, 5), kBorder);  // ...the straight edge is not
  EXPECT_EQ(c.at(5, 15), kBorder);
  EXPECT_EQ(c.at(20, 15), kFill);  // inside the border
  EXPECT_EQ(c.at(34, 24), kBack);  // bottom-right corner, cut too
  EXPECT_EQ(c.at(35, 15), kBack);  // right of the box
  // Somewhere on the curve of the corner the colour lies between the two.
  const Color edge = c.at(6, 7);
  EXPECT_NE(edge, kBack);
  EXPECT_NE(edge, kBorder);
}

TEST(Paint, ClipsToTheCanvas) {
  Canvas c(10, 10, kBack);
  c.round_rect({-5, -5, 30, 30}, 4, kFill);
  EXPECT_EQ(c.at(0, 0), kFill);
  EXPECT_EQ(c.at(9, 9), kFill);
  c.round_rect({3, 3, 0, 5}, 4, kBorder);  // empty: draws nothing
  EXPECT_EQ(c.at(3, 3), kFill);
}

}  // namespace
}  // namespace morvane
