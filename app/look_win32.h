#pragma once

// The window's look drawn with GDI: brushes, fonts and the shapes the
// window paints itself. Windows builds only.

#include <windows.h>

#include <string>

#include "app/layout.h"
#include "app/look.h"
#include "app/paint.h"

namespace morvane {

inline COLORREF colorref(Color c) { return RGB(c.r, c.g, c.b); }

// One brush a colour, kept as long as the program runs. GUI thread only.
HBRUSH brush(Color c);

// `rect` filled with `color`.
void fill(HDC dc, const RECT& rect, Color color);

// The window's fonts at one DPI: the named faces where they are installed,
// the system's message font otherwise.
struct WindowFonts {
  HFONT title = nullptr, subtitle = nullptr, hint = nullptr, body = nullptr, log = nullptr, button = nullptr;

  explicit WindowFonts(int dpi);
  ~WindowFonts();
  WindowFonts(const WindowFonts&) = delete;
  WindowFonts& operator=(const WindowFonts&) = delete;

  // The heights the layout places text by.
  TextHeights heights() const;
};

// The window's background: the rounded boxes of the two fields and the log.
void paint_background(HDC dc, SIZE client, const WindowLayout& layout, int dpi);
// The progress bar, `position` of `range` filled.
void paint_progress_bar(HDC dc, SIZE size, int position, int range);
// The button as it draws itself: its face, `text` in `font`, and the focus
// rectangle when it shows the focus.
void draw_button(const DRAWITEMSTRUCT& item, const std::wstring& text, HFONT font, bool hover, int dpi);

}  // namespace morvane
