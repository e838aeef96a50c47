#include "app/look_win32.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace morvane {
namespace {

int CALLBACK font_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool font_installed(const wchar_t* face) {
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &query, font_found, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

std::wstring pick_face(std::initializer_list<const wchar_t*> faces) {
  for (const wchar_t* face : faces)
    if (font_installed(face)) return face;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return metrics.lfMessageFont.lfFaceName;
  return L"Segoe UI";
}

const std::wstring& ui_face() {
  static const std::wstring face = pick_face({L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimHei"});
  return face;
}

const std::wstring& mono_face() {
  static const std::wstring face = pick_face({L"Consolas", L"Cascadia Mono", L"Courier New"});
  return face;
}

// Font sizes are pixels at 96 DPI (the character height), scaled like every
// other size.
HFONT make_font(const std::wstring& face, int px, bool bold, int dpi) {
  return CreateFontW(-scale_px(px, dpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

int line_height(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

void blit(HDC dc, int x, int y, const Canvas& canvas) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = canvas.width();
  info.bmiHeader.biHeight = -canvas.height();  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, x, y, canvas.width(), canvas.height(), 0, 0, 0, canvas.height(), canvas.pixels(),
                    &info, DIB_RGB_COLORS);
}

}  // namespace

HBRUSH brush(Color c) {
  static std::vector<std::pair<COLORREF, HBRUSH>> made;
  const COLORREF ref = colorref(c);
  for (const auto& [key, b] : made)
    if (key == ref) return b;
  made.emplace_back(ref, CreateSolidBrush(ref));
  return made.back().second;
}

void fill(HDC dc, const RECT& rect, Color color) {
  SetBkColor(dc, colorref(color));
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

WindowFonts::WindowFonts(int dpi)
    : title(make_font(ui_face(), 28, true, dpi)),
      subtitle(make_font(ui_face(), 13, false, dpi)),
      hint(make_font(ui_face(), 11, false, dpi)),
      body(make_font(ui_face(), 13, false, dpi)),
      log(make_font(mono_face(), 12, false, dpi)),
      button(make_font(ui_face(), 16, true, dpi)) {}

WindowFonts::~WindowFonts() {
  for (HFONT f : {title, subtitle, hint, body, log, button})
    if (f) DeleteObject(f);
}

TextHeights WindowFonts::heights() const {
  return TextHeights{line_height(title), line_height(subtitle), line_height(hint), line_height(body)};
}

void paint_background(HDC dc, SIZE client, const WindowLayout& layout, int dpi) {
  Canvas canvas(client.cx, client.cy, kWindowBack);
  const int radius = scale_px(kCornerRadius, dpi);
  const int border = scale_px(kEntryBorderWidth, dpi);
  canvas.round_rect(layout.station_entry, radius, kEntryBack, border, kEntryBorder);
  canvas.round_rect(layout.launch_entry, radius, kEntryBack, border, kEntryBorder);
  canvas.round_rect(layout.log, radius, kLogBack);
  blit(dc, 0, 0, canvas);
}

void paint_progress_bar(HDC dc, SIZE size, int position, int range) {
  Canvas canvas(size.cx, size.cy, kWindowBack);
  const int radius = size.cy / 2;
  canvas.round_rect({0, 0, size.cx, size.cy}, radius, kTrack);
  const int filled =
      range > 0 ? static_cast<int>(std::lround(static_cast<double>(size.cx) * position / range)) : 0;
  if (filled > 0)
    canvas.round_rect({0, 0, std::max(filled, static_cast<int>(size.cy)), size.cy}, radius, kAccent);
  blit(dc, 0, 0, canvas);
}

void draw_button(const DRAWITEMSTRUCT& item, const std::wstring& text, HFONT font, bool hover, int dpi) {
  const RECT& r = item.rcItem;
  const bool disabled = item.itemState & ODS_DISABLED;
  Canvas canvas(r.right - r.left, r.bottom - r.top, kWindowBack);
  canvas.round_rect({0, 0, canvas.width(), canvas.height()}, scale_px(kCornerRadius, dpi),
                    hover && !disabled ? kButtonHover : kButtonFace);
  blit(item.hDC, r.left, r.top, canvas);
  HGDIOBJ old = SelectObject(item.hDC, font);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, colorref(disabled ? kButtonTextDisabled : kButtonText));
  RECT text_rect = r;
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &text_rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(item.hDC, old);
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    const int d = scale_px(4, dpi);
    RECT focus{r.left + d, r.top + d, r.right - d, r.bottom - d};
    DrawFocusRect(item.hDC, &focus);
  }
}

}  // namespace morvane
