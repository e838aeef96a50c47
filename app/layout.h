#pragma once

#include <array>

namespace morvane {

// Sizes of the window in device-independent pixels (96 per inch); the
// window scales every one of them to its monitor's DPI.
inline constexpr int kInitialClientWidth = 820;
inline constexpr int kInitialClientHeight = 600;
inline constexpr int kMinClientWidth = 640;
inline constexpr int kMinClientHeight = 480;
inline constexpr int kBaseDpi = 96;

// Scales a size given at 96 DPI to `dpi`, rounded to the nearest pixel.
int scale_px(int px, int dpi);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int bottom() const { return y + height; }
  int right() const { return x + width; }
  bool operator==(const Rect&) const = default;
};

// Line heights (ascent + descent) of the fonts in use, in device pixels.
struct TextHeights {
  int title = 0;     // the big "Morvane"
  int subtitle = 0;  // the line below it
  int hint = 0;      // the small hint under the station field
  int body = 0;      // field labels, entries and the status line
};

// Where every widget goes, in client coordinates. Entries and the log are
// the rounded boxes the window paints; the edit controls sit inside them.
struct WindowLayout {
  std::array<Rect, 7> rows;  // the seven grid rows, full width
  Rect title, subtitle;
  Rect station_label, station_entry, hint;
  Rect launch_label, launch_entry;
  Rect progress, status, log, button;
};

// The grid of the main window for a client area of `width` x `height` device
// pixels: one stretched column, seven rows, the progress row (3) and the log
// row (5) sharing extra height equally. When the client area is smaller than
// the rows need, the log row gives up the height: the bar keeps its own.
WindowLayout compute_layout(int width, int height, int dpi, const TextHeights& text);

// The height the rows need without any stretch, in device pixels.
int natural_height(int dpi, const TextHeights& text);

}  // namespace morvane
