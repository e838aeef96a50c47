#include "app/look_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace morvane {
namespace {

// A 32-bit memory image to paint into and read back.
class Surface {
 public:
  Surface(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
    pixels_ = static_cast<const std::uint32_t*>(bits);
    width_ = width;
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HDC dc() const { return dc_; }
  Color at(int x, int y) const {
    GdiFlush();
    const std::uint32_t p = pixels_[y * width_ + x];
    return rgb(p & 0xFFFFFF);
  }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const std::uint32_t* pixels_ = nullptr;
  int width_ = 0;
};

TEST(Look, ProgressBarFillsItsShareWithTheAccent) {
  struct Case {
    int position, range;
    Color quarter, three_quarters;
  };
  const Case cases[] = {
      {0, 1000, kTrack, kTrack},
      {500, 1000, kAccent, kTrack},
      {1000, 1000, kAccent, kAccent},
      {5, 0, kTrack, kTrack},  // no range: nothing to show
  };
  constexpr int kWidth = 400, kHeight = 12;
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.position << "/" << t.range);
    Surface surface(kWidth, kHeight);
    paint_progress_bar(surface.dc(), SIZE{kWidth, kHeight}, t.position, t.range);
    EXPECT_EQ(surface.at(kWidth / 4, kHeight / 2), t.quarter);
    EXPECT_EQ(surface.at(kWidth * 3 / 4, kHeight / 2), t.three_quarters);
    EXPECT_EQ(surface.at(0, 0), kWindowBack);  // outside the rounded end
  }
}

TEST(Look, BackgroundDrawsTheBoxesWhereTheLayoutPutsThem) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    const WindowLayout layout =
        compute_layout(scale_px(820, dpi), scale_px(600, dpi), dpi, TextHeights{40, 18, 15, 18});
    const int width = layout.rows[0].width, height = scale_px(600, dpi);
    Surface surface(width, height);
    paint_background(surface.dc(), SIZE{width, height}, layout, dpi);
    const auto middle = [](const Rect& r) { return std::pair{r.x + r.width / 2, r.y + r.height / 2}; };
    for (const Rect& entry : {layout.station_entry, layout.launch_entry}) {
      const auto [x, y] = middle(entry);
      EXPECT_EQ(surface.at(x, y), kEntryBack);
      EXPECT_EQ(surface.at(x, entry.y), kEntryBorder);
      EXPECT_EQ(surface.at(x, entry.y - 1), kWindowBack);
    }
    const auto [x, y] = middle(layout.log);
    EXPECT_EQ(surface.at(x, y), kLogBack);
    EXPECT_EQ(surface.at(x, layout.log.bottom()), kWindowBack);
    EXPECT_EQ(surface.at(layout.log.x, layout.log.y), kWindowBack);  // the rounded corner
  }
}

TEST(Look, FontsScaleWithTheDpi) {
  const WindowFonts at_96(96), at_192(192);
  const TextHeights small = at_96.heights(), large = at_192.heights();
  EXPECT_GT(small.title, small.body);
  EXPECT_GT(small.body, small.hint);
  for (auto [a, b] : {std::pair{small.title, large.title}, std::pair{small.body, large.body}}) {
    EXPECT_GT(a, 0);
    EXPECT_NEAR(b, 2 * a, 2);
  }
}

TEST(Look, OneBrushAColour) {
  EXPECT_EQ(brush(kLogBack), brush(kLogBack));
  EXPECT_NE(brush(kLogBack), brush(kWindowBack));
}

}  // namespace
}  // namespace morvane
