#include "app/layout.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Line heights of the window's fonts at 96 DPI, roughly as Windows gives them.
constexpr TextHeights kText{37, 17, 15, 17};

TEST(ScalePx, RoundsToNearestPixel) {
  EXPECT_EQ(scale_px(20, 96), 20);
  EXPECT_EQ(scale_px(20, 144), 30);
  EXPECT_EQ(scale_px(5, 120), 6);  // 6.25
  EXPECT_EQ(scale_px(6, 120), 8);  // 7.5 rounds up
  EXPECT_EQ(scale_px(28, 192), 56);
}

TEST(ComputeLayout, RowsStackWithoutGapsAndFillTheWidth) {
  const auto l = compute_layout(820, 600, 96, kText);
  int y = 0;
  for (const auto& row : l.rows) {
    EXPECT_EQ(row.y, y);
    EXPECT_EQ(row.width, 820);
    y += row.height;
  }
  EXPECT_EQ(y, 600);
  for (const Rect& r : {l.title, l.subtitle, l.hint, l.progress, l.log, l.button}) {
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.width, 780);
  }
  EXPECT_EQ(l.status.x, 22);
  EXPECT_EQ(l.status.width, 776);
}

TEST(ComputeLayout, NaturalRowHeightsAt96Dpi) {
  // header 20 + 37 + 4 + 28 + 8; station 8 + 36 + 6 + 28 + 8; launch 4 + 36 + 4;
  // bar 8 + 16 + 4; status 28 + 4; log 4 + 200 + 12; button 44 + 20.
  EXPECT_EQ(natural_height(96, kText), 97 + 86 + 44 + 28 + 32 + 216 + 64);
  const auto l = compute_layout(820, natural_height(96, kText), 96, kText);
  EXPECT_EQ(l.rows[3].height, 28);
  EXPECT_EQ(l.progress, (Rect{20, l.rows[3].y + 8, 780, 16}));
  EXPECT_EQ(l.log, (Rect{20, l.rows[5].y + 4, 780, 200}));
  EXPECT_EQ(l.button, (Rect{20, l.rows[6].y, 780, 44}));
}

TEST(ComputeLayout, ExtraHeightIsSharedByBarRowAndLogRow) {
  for (int height : {567, 600, 601, 777}) {
    const auto small = compute_layout(820, height, 96, kText);
    const auto tall = compute_layout(820, height + 200, 96, kText);
    for (int row : {0, 1, 2, 4, 6}) EXPECT_EQ(tall.rows[row].height, small.rows[row].height) << row;
    EXPECT_EQ(tall.rows[3].height - small.rows[3].height, 100) << height;
    EXPECT_EQ(tall.rows[5].height - small.rows[5].height, 100) << height;
    // The bar keeps its height and stays centred in its row.
    EXPECT_EQ(tall.progress.height, 16);
    EXPECT_EQ(tall.progress.y - small.progress.y, 50);
    EXPECT_EQ(tall.log.height - small.log.height, 100);
    EXPECT_EQ(tall.button.y - small.button.y, 200);
  }
}

TEST(ComputeLayout, ShortWindowShrinksTheLogNotTheBar) {
  const auto l = compute_layout(640, 480, 96, kText);
  EXPECT_EQ(l.rows[3].height, 28);
  EXPECT_EQ(l.progress.height, 16);
  EXPECT_EQ(l.log.height, 200 - (567 - 480));
  EXPECT_EQ(l.button.bottom() + 20, 480);
}

TEST(ComputeLayout, FieldRowsPutLabelThenEntry) {
  const auto l = compute_layout(820, 600, 96, kText);
  EXPECT_EQ(l.station_label, (Rect{20, l.rows[1].y + 8 + 4, 100, 28}));
  EXPECT_EQ(l.station_entry, (Rect{128, l.rows[1].y + 8, 672, 36}));
  EXPECT_EQ(l.hint.y, l.station_entry.bottom() + 6);
  EXPECT_EQ(l.launch_entry, (Rect{128, l.rows[2].y + 4, 672, 36}));
  EXPECT_EQ(l.launch_label.x, 20);
}

TEST(ComputeLayout, ScalesEveryFixedSizeWithDpi) {
  const TextHeights text2{74, 34, 30, 34};
  const auto a = compute_layout(820, 601, 96, kText);
  const auto b = compute_layout(1640, 1202, 192, text2);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(b.rows[i].height, 2 * a.rows[i].height) << i;
  EXPECT_EQ(b.station_entry, (Rect{2 * a.station_entry.x, 2 * a.station_entry.y, 2 * a.station_entry.width,
                                   2 * a.station_entry.height}));
  EXPECT_EQ(b.progress.height, 32);
}

TEST(ComputeLayout, BigFontsGrowTheirRows) {
  TextHeights big = kText;
  big.title = 60;
  big.body = 40;
  const auto l = compute_layout(820, 800, 96, big);
  EXPECT_EQ(l.title.height, 60);
  EXPECT_EQ(l.station_label.height, 40);
  EXPECT_EQ(l.rows[2].height, 4 + 40 + 4);
  EXPECT_EQ(l.status.height, 40);
}

TEST(ComputeLayout, NarrowWindowNeverGivesNegativeSizes) {
  const auto l = compute_layout(50, 10, 96, kText);
  for (const Rect& r : {l.title, l.station_entry, l.launch_entry, l.progress, l.status, l.log, l.button}) {
    EXPECT_GE(r.width, 0);
    EXPECT_GE(r.height, 0);
  }
}

}  // namespace
}  // namespace morvane
