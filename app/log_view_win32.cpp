/*
 * Keeps a log as lines and shows it in a child window, wrapped to the window's width, with only
 * the rows in sight wrapped and drawn at each paint. Window messages reach the view through a
 * pointer stored with the window and change the lines, the top row or the selection; a repaint is
 * then requested and drawn from that state. Measuring, wrapping, drawing and mouse hits share one
 * width table, so they agree on where a character is. The layout must be synced after the lines
 * change, and rewrapped after the font or width does, before rows are looked up.
 */
#include "app/log_view_win32.h"

#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "app/look_win32.h"
#include "base/error.h"
#include "base/text_win32.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kWindowClass[] = L"MorvaneLog";
// While a selection is dragged beyond the top or bottom, the view scrolls
// towards the mouse this often.
constexpr UINT_PTR kDragTimer = 1;
constexpr UINT kDragIntervalMs = 50;
constexpr int kTabSpaces = 4;

// GetKeyState sets the high bit while the key is down, as of the message being handled and not of
// this instant.
bool key_down(int key) { return GetKeyState(key) & 0x8000; }

// What is drawn for a character: control characters have no glyph.
wchar_t shown(char16_t unit) {
  // A tab is drawn as a space but keeps the advance measured for the tab, so it takes the room of
  // several spaces.
  if (unit == u'\t') return L' ';
  if (unit < 0x20 || unit == 0x7F) return 0xFFFD;
  return static_cast<wchar_t>(unit);
}

}  // namespace

// Advance widths in the view's font, each character measured once. GDI
// measures a character the font lacks in the font it falls back to, as it
// draws it.
class LogView::Widths : public CharWidths {
 public:
  Widths() : dc_(CreateCompatibleDC(nullptr)) {}
  ~Widths() override {
    if (dc_) DeleteDC(dc_);
  }
  Widths(const Widths&) = delete;
  Widths& operator=(const Widths&) = delete;

  void set_font(HFONT font) {
    // The font has to be selected before anything is measured, and both caches emptied, since the
    // widths in them belong to the font before.
    SelectObject(dc_, font);
    std::fill(basic_.begin(), basic_.end(), std::int16_t{-1});
    others_.clear();
  }

  int width(char32_t c) const override {
    if (c < basic_.size()) {
      std::int16_t& w = basic_[c];
      // -1 marks a character not yet measured. The cap at 0x7FFF keeps a large width from turning
      // negative in 16 bits and being taken for unmeasured. Measuring a tab calls back into
      // width(), but the vector is never resized, so the reference stays valid.
      if (w < 0) w = static_cast<std::int16_t>(std::min(measure(c), 0x7FFF));
      return w;
    }
    const auto found = others_.find(c);
    if (found != others_.end()) return found->second;
    return others_.emplace(c, measure(c)).first->second;
  }

 private:
  int measure(char32_t c) const {
    if (c == U'\t') return kTabSpaces * width(U' ');
    wchar_t text[2];
    int units = 1;
    // Beyond the 16-bit range GDI takes a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
    // upper bits, 0x3D, give 0xD83D, and its low ten bits, 0x200, give 0xDE00.
    if (c >= 0x10000) {
      text[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      text[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      units = 2;
    } else {
      text[0] = shown(static_cast<char16_t>(c));
    }
    SIZE size{};
    // A character that cannot be measured counts as 0 wide, and that result is cached like any
    // other.
    return GetTextExtentPoint32W(dc_, text, units, &size) ? static_cast<int>(size.cx) : 0;
  }

  HDC dc_;
  // Mutable because width() is const yet fills the caches. The table has one entry for each 16-bit
  // value, 128 KiB in all; rarer characters above that go into the map.
  mutable std::vector<std::int16_t> basic_ = std::vector<std::int16_t>(0x10000, -1);
  mutable std::unordered_map<char32_t, int> others_;
};

LogView::LogView(HWND parent, int id, LogLines::Limits limits)
    : widths_(std::make_unique<Widths>()), lines_(limits) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The class is registered once per process, by the first view. The result is kept too, so after
  // a failure later views throw as well.
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Without this style Windows sends no WM_LBUTTONDBLCLK, and a double click would not select a
    // word.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Error("无法注册窗口类");
  // The returned handle is not needed: window_proc stores it in hwnd_ from the `this` passed here,
  // because messages already arrive before this call returns.
  CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL, 0, 0, 0, 0, parent,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  // This also covers a creation that fails halfway, since WM_NCDESTROY sets hwnd_ back to null.
  if (!hwnd_) throw Error("无法创建窗口");
  SetWindowTheme(hwnd_, L"DarkMode_Explorer", nullptr);
  update_scroll_bar();
}

LogView::~LogView() {
  // If the parent has already destroyed the window, hwnd_ is null and nothing is left to do.
  // Otherwise WM_NCDESTROY arrives inside this call, while the members still exist.
  if (hwnd_) DestroyWindow(hwnd_);
}

// ---------------------------------------------------------------------------
// Content

void LogView::set_font(HFONT font, int margin) {
  font_ = font;
  margin_ = margin;
  widths_->set_font(font);
  TEXTMETRICW metrics{};
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  DeleteDC(dc);
  // Never below 1, since the row height is a divisor for rows in sight and mouse positions.
  row_height_ = std::max<int>(1, metrics.tmHeight);
  // The widths have changed even if the window's has not, so the layout is told to measure again.
  rewrap(true);
}

void LogView::append(const std::string& utf8) {
  lines_.append(utf8);
  // The layout has to learn of added and dropped lines before the rows are asked for below.
  layout_.sync(lines_, *widths_);
  // Line numbers keep counting while old lines are dropped, so a position before first() points at
  // text no longer held.
  if (anchor_.line < lines_.first() || caret_.line < lines_.first()) {
    // Part of the selection is gone: a drag goes on from what is left;
    // otherwise, as an edit control does, nothing stays selected.
    if (dragging_) {
      select(lines_.clamp(anchor_), lines_.clamp(caret_));
    } else {
      select(lines_.back(), lines_.back());
    }
  }
  // When following, the top is worked out anew from the bottom. Otherwise it stays on the same
  // line and row, however many lines were dropped above, and moves only if its own line is gone.
  top_ = following_ ? layout_.at(last_top_row()) : layout_.clamp(top_);
  update_scroll_bar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

std::u16string LogView::selected_text() const {
  // The ends are passed as they are: after an upward drag the caret comes before the anchor.
  return has_selection() ? lines_.text_between(anchor_, caret_) : std::u16string();
}

void LogView::select(LogPos anchor, LogPos caret) {
  anchor_ = anchor;
  caret_ = caret;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void LogView::copy() const {
  const std::u16string text = selected_text();
  if (text.empty()) return;
  // Another program may hold the clipboard for a moment.
  for (int attempt = 0; !OpenClipboard(hwnd_); ++attempt) {
    // Gives up after eleven tries with ten waits of 10 ms between them, leaving the clipboard as
    // it was.
    if (attempt == 10) return;
    Sleep(10);
  }
  EmptyClipboard();
  // One unit more than the text, for the terminating zero that CF_UNICODETEXT requires and c_str()
  // supplies.
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* data = GlobalLock(memory)) {
      std::memcpy(data, text.c_str(), bytes);
      GlobalUnlock(memory);
      // Once SetClipboardData succeeds the memory belongs to the system and must not be freed
      // here; if it fails, it is still ours.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void LogView::command(int id) {
  // An id that matches neither command does nothing, such as the 0 from a menu closed without a
  // choice.
  if (id == kCopyCommand) copy();
  if (id == kSelectAllCommand) select(lines_.front(), lines_.back());
}

// ---------------------------------------------------------------------------
// Rows and scrolling

int LogView::text_width() const { return std::max<int>(1, client_.cx - 2 * margin_); }

// Rounded down, so a row cut off at the bottom does not count: 100 pixels with rows of 16 give 6,
// though paint() draws a seventh in part. The last row can thus be scrolled fully into view.
int LogView::rows_in_sight() const { return std::max<int>(1, client_.cy / row_height_); }

std::uint64_t LogView::top_row() const { return layout_.row_of(top_); }

std::uint64_t LogView::last_top_row() const {
  const std::uint64_t rows = layout_.rows();
  const auto sight = static_cast<std::uint64_t>(rows_in_sight());
  // The values are unsigned, so 4 rows with 6 in sight must give 0 rather than wrap round to a
  // huge number.
  return rows > sight ? rows - sight : 0;
}

void LogView::row_starts(std::uint64_t line, std::vector<std::size_t>& starts) const {
  // Wraps at the width the layout has now, so the same line gives other starts before and after
  // set_width().
  wrap_line(lines_.line(line), layout_.width(), *widths_, starts);
}

void LogView::rewrap(bool remeasure) {
  // The text at the top stays at the top: its offset is found again in the
  // rows of the new width.
  std::vector<std::size_t> starts;
  // Must come before set_width(): top_.row counts rows of the old width, and only those turn it
  // into an offset in the text.
  row_starts(top_.line, starts);
  const std::size_t offset = top_.row < starts.size() ? starts[top_.row] : 0;
  layout_.set_width(text_width(), lines_, *widths_, remeasure);
  if (following_) {
    top_ = layout_.at(last_top_row());
  } else {
    row_starts(top_.line, starts);
    // Finds the last row that starts at or before the offset. With starts 0, 40, 80 and offset 50,
    // upper_bound stops at 80, index 2, so the row is 1.
    const auto row = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1;
    top_ = layout_.clamp(LogRow{top_.line, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, row))});
    // At a greater width there may be too few rows left to fill the view below the top. It is then
    // pulled back to the bottom, and follows again from there.
    if (top_row() >= last_top_row()) scroll_to(static_cast<std::int64_t>(last_top_row()));
  }
  update_scroll_bar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void LogView::resized() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  // Only a change of width moves the wraps. A change of height alone leaves the rows as they are
  // and shifts just the last possible top row.
  const bool wider_or_narrower = client.right != client_.cx;
  client_ = SIZE{client.right, client.bottom};
  if (wider_or_narrower) {
    rewrap(false);
    return;
  }
  // A view grown taller near the end would show empty space below the last row, so the top moves
  // up to fill it. Reaching the bottom this way also turns following on.
  if (following_ || top_row() > last_top_row()) top_ = layout_.at(last_top_row());
  following_ = top_row() >= last_top_row();
  update_scroll_bar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void LogView::update_scroll_bar() {
  constexpr std::uint64_t kMost = std::numeric_limits<int>::max();
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  // SIF_DISABLENOSCROLL greys the bar when everything fits instead of hiding it. Hiding it would
  // widen the client area and force a rewrap.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  info.nMin = 0;
  // The range is inclusive and the page takes its share: 100 rows with 20 in sight give a maximum
  // of 99 and a furthest thumb position of 80, which is last_top_row().
  info.nMax = static_cast<int>(std::min(kMost, layout_.rows() > 0 ? layout_.rows() - 1 : 0));
  info.nPage = static_cast<UINT>(rows_in_sight());
  info.nPos = static_cast<int>(std::min(kMost, top_row()));
  SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
}

void LogView::scroll_to(std::int64_t row) {
  const std::uint64_t last = last_top_row();
  // The row is signed so that scroll_by() may go above the start, and callers may pass the largest
  // value to mean the bottom; both are brought into range here.
  const std::uint64_t target = row <= 0 ? 0 : std::min(static_cast<std::uint64_t>(row), last);
  // Every scroll decides this anew: leaving the bottom stops following, reaching it starts it
  // again.
  following_ = target >= last;
  const LogRow top = layout_.at(target);
  if (top == top_ && target == top_row()) {
    update_scroll_bar();
    return;
  }
  top_ = top;
  update_scroll_bar();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// ---------------------------------------------------------------------------
// Painting

void LogView::paint() {
  const auto start = Clock::now();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  // With no client area there is nothing to draw, but BeginPaint and EndPaint still run, or
  // Windows would go on sending WM_PAINT.
  if (client_.cx > 0 && client_.cy > 0) {
    if (!back_dc_) back_dc_ = CreateCompatibleDC(dc);
    if (back_size_.cx != client_.cx || back_size_.cy != client_.cy) {
      HBITMAP bitmap = CreateCompatibleBitmap(dc, client_.cx, client_.cy);
      // The new bitmap is selected before the old one is deleted, because GDI does not delete a
      // bitmap that is still selected into a DC.
      SelectObject(back_dc_, bitmap);
      if (back_bitmap_) DeleteObject(back_bitmap_);
      back_bitmap_ = bitmap;
      back_size_ = client_;
    }
    fill(back_dc_, RECT{0, 0, client_.cx, client_.cy}, kLogBack);
    const HGDIOBJ old_font = SelectObject(back_dc_, font_);
    SetBkMode(back_dc_, TRANSPARENT);
    // Asked once a paint: under Wine the focus is a question to the server.
    const Color selection_back =
        has_selection() && GetFocus() == hwnd_ ? kSelectionBack : kSelectionBackUnfocused;
    std::vector<std::size_t> starts;
    // A value no line has, meaning nothing is wrapped yet. Rows of one line follow each other, so
    // a long line is wrapped once and its starts reused.
    std::uint64_t wrapped = std::numeric_limits<std::uint64_t>::max();
    LogRow row = top_;
    for (int y = 0; y < client_.cy && lines_.holds(row.line); y += row_height_) {
      if (row.line != wrapped) {
        row_starts(row.line, starts);
        wrapped = row.line;
      }
      if (row.row < starts.size()) {
        const std::size_t end =
            row.row + 1 < starts.size() ? starts[row.row + 1] : lines_.line(row.line).size();
        draw_row(back_dc_, y, row.line, starts[row.row], end, selection_back);
      }
      row = row.row + 1 < starts.size() ? LogRow{row.line, row.row + 1} : LogRow{row.line + 1, 0};
    }
    // Takes the caller's font out of the lasting back DC, so that the caller can delete it.
    SelectObject(back_dc_, old_font);
    const RECT& r = ps.rcPaint;
    // The whole view was drawn into the bitmap, but only the part that Windows asked for goes to
    // the screen.
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, back_dc_, r.left, r.top, SRCCOPY);
  }
  EndPaint(hwnd_, &ps);
  last_paint_ = Clock::now() - start;
  longest_paint_ = std::max(longest_paint_, last_paint_);
}

void LogView::draw_row(HDC dc, int y, std::uint64_t line, std::size_t begin, std::size_t end,
                       Color selection_back) {
  const std::u16string_view text = lines_.line(line);
  const std::size_t count = end - begin;
  // Every character at the advance it was measured with, so that what is
  // drawn is where the mouse finds it.
  std::wstring glyphs(count, L' ');
  std::vector<INT> advances(count, 0);
  std::vector<int> x(count + 1, margin_);
  for (std::size_t i = 0; i < count;) {
    const CodePoint c = code_point_at(text, begin + i);
    advances[i] = widths_->width(c.value);
    for (std::size_t k = 0; k < c.units; ++k) {
      glyphs[i + k] = c.units == 1 ? shown(text[begin + i]) : static_cast<wchar_t>(text[begin + i + k]);
      // A surrogate pair has its whole advance on the first unit and 0 on the second, and the
      // position between them equals the pair's start. A 7 pixel character and then a 14 pixel
      // pair, with no margin, give x of 0, 7, 7, 21.
      x[i + k + 1] = x[i] + (k + 1 == c.units ? advances[i] : 0);
    }
    i += c.units;
  }
  // The part of the row that is selected, [from, to) of the row's characters.
  std::size_t from = count, to = count;
  bool line_break_selected = false;
  if (has_selection()) {
    const auto [first, last] = std::minmax(anchor_, caret_);
    if (first.line <= line && line <= last.line) {
      const std::size_t lo = line == first.line ? first.offset : 0;
      const std::size_t hi = line == last.line ? last.offset : text.size();
      // Clamped to the row: for a row [40, 80) and a selection from 50 to 200 this gives 10 and
      // 40. A selection wholly outside the row clamps both to the same end, so nothing is marked.
      from = std::clamp(lo, begin, end) - begin;
      to = std::clamp(hi, begin, end) - begin;
      // The break belongs to the line's last row and counts as selected when the selection goes on
      // to a later line. It shows as a strip one space wide, which also makes an empty line
      // visible in a selection.
      line_break_selected = line < last.line && end == text.size();
    }
  }
  const auto draw = [&](std::size_t a, std::size_t b, Color color) {
    if (a >= b) return;
    SetTextColor(dc, colorref(color));
    ExtTextOutW(dc, x[a], y, 0, nullptr, glyphs.data() + a, static_cast<UINT>(b - a), advances.data() + a);
  };
  // The backgrounds go first, since the text is drawn transparently over them.
  if (from < to) fill(dc, RECT{x[from], y, x[to], y + row_height_}, selection_back);
  if (line_break_selected)
    fill(dc, RECT{x[count], y, x[count] + widths_->width(U' '), y + row_height_}, selection_back);
  // Up to three pieces, each starting at its measured x, so splitting a row moves no character.
  // Without a selection, from and to equal count and the first piece is the whole row.
  draw(0, from, kText);
  draw(from, to, kSelectionText);
  draw(to, count, kText);
}

// ---------------------------------------------------------------------------
// Input

LogPos LogView::hit(int x, int y) const {
  if (lines_.empty()) return lines_.front();
  // Division rounds towards zero, so -5 / 16 would name the top row. A point above the view counts
  // as the row just above it instead.
  const std::int64_t row = static_cast<std::int64_t>(top_row()) + (y >= 0 ? y / row_height_ : -1);
  if (row < 0) return lines_.front();
  if (static_cast<std::uint64_t>(row) >= layout_.rows()) return lines_.back();
  const LogRow at = layout_.at(static_cast<std::uint64_t>(row));
  std::vector<std::size_t> starts;
  row_starts(at.line, starts);
  const std::u16string_view text = lines_.line(at.line);
  const std::size_t begin = starts[at.row];
  const std::size_t end = at.row + 1 < starts.size() ? starts[at.row + 1] : text.size();
  // An offset within the row becomes one within the line by adding the row's start.
  return LogPos{at.line, begin + offset_at_x(text.substr(begin, end - begin), x - margin_, *widths_)};
}

// Returns whether the key was used; handle() passes the others on to the default procedure.
bool LogView::handle_key(WPARAM key) {
  const bool ctrl = key_down(VK_CONTROL);
  const std::int64_t page = rows_in_sight();
  switch (key) {
    case 'A':
      if (!ctrl) return false;
      command(kSelectAllCommand);
      return true;
    case 'C':
    case VK_INSERT:
      if (!ctrl) return false;
      copy();
      return true;
    case VK_UP:
      scroll_by(-1);
      return true;
    case VK_DOWN:
      scroll_by(1);
      return true;
    case VK_PRIOR:
      scroll_by(-page);
      return true;
    case VK_NEXT:
      scroll_by(page);
      return true;
    case VK_HOME:
      scroll_to(0);
      return true;
    case VK_END:
      scroll_to(std::numeric_limits<std::int64_t>::max());
      return true;
  }
  return false;
}

void LogView::handle_mouse(UINT message, int x, int y, WPARAM keys) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetFocus(hwnd_);
      // Shift keeps the anchor and moves only the caret; a plain click puts both on one spot,
      // which is an empty selection.
      select((keys & MK_SHIFT) ? lines_.clamp(anchor_) : hit(x, y), hit(x, y));
      dragging_ = true;
      // With the mouse captured, moves keep coming when it leaves the view, which is how the drag
      // below sees a y outside it.
      SetCapture(hwnd_);
      break;
    case WM_LBUTTONDBLCLK: {
      const LogPos at = hit(x, y);
      const auto [begin, end] = word_around(lines_.line(at.line), at.offset);
      select(LogPos{at.line, begin}, LogPos{at.line, end});
      break;
    }
    case WM_MOUSEMOVE:
      if (!dragging_) break;
      select(anchor_, hit(x, y));
      if (y < 0 || y >= client_.cy) {
        // A mouse held still outside sends no moves, so the timer keeps the scrolling going.
        // Setting it again under the same id replaces it rather than adding another.
        SetTimer(hwnd_, kDragTimer, kDragIntervalMs, nullptr);
      } else {
        KillTimer(hwnd_, kDragTimer);
      }
      break;
    case WM_LBUTTONUP:
      // The drag is not ended here but in WM_CAPTURECHANGED, which this call causes and which also
      // arrives when another window takes the capture.
      if (dragging_) ReleaseCapture();
      break;
  }
}

void LogView::scroll_for_drag() {
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(hwnd_, &at);
  // The further out the mouse is, the faster it scrolls: 40 pixels above with rows of 16 give 1 +
  // 2 = 3 rows a tick.
  if (at.y < 0) scroll_by(-(1 + (-at.y) / row_height_));
  if (at.y >= client_.cy) scroll_by(1 + (at.y - client_.cy) / row_height_);
  // Done after scrolling, so the selection reaches the row now under the mouse. With the mouse
  // inside the view this is all that happens.
  select(anchor_, hit(at.x, at.y));
}

void LogView::show_menu(LPARAM where) {
  POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  if (where == -1) {  // from the keyboard: at the view's corner
    at = POINT{margin_, 0};
    ClientToScreen(hwnd_, &at);
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING | (has_selection() ? MF_ENABLED : MF_GRAYED), kCopyCommand, L"复制");
  AppendMenuW(menu, MF_STRING | (lines_.empty() ? MF_GRAYED : MF_ENABLED), kSelectAllCommand, L"全选");
  // TPM_RETURNCMD returns the chosen id, or 0 for none, and TPM_NONOTIFY keeps the menu from
  // sending messages to the view.
  const int chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  // The menu runs a message loop of its own, in which the window may have been destroyed; hwnd_ is
  // then null.
  if (hwnd_) command(chosen);
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CALLBACK LogView::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* view = static_cast<LogView*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    view->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<LogView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE, when no view is attached yet, and go to the default
  // procedure.
  if (!view) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The last message of a window: the view is detached first so that nothing can reach it
    // through this handle again.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    view->hwnd_ = nullptr;
    // The DC goes before the bitmap, which is still selected into it.
    if (view->back_dc_) DeleteDC(view->back_dc_);
    if (view->back_bitmap_) DeleteObject(view->back_bitmap_);
    view->back_dc_ = nullptr;
    view->back_bitmap_ = nullptr;
    view->back_size_ = SIZE{};
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return view->handle(message, wparam, lparam);
}

LRESULT LogView::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased. Each paint covers it from the back bitmap, and erasing
      // first would flicker.
      return 1;
    case WM_SIZE:
      resized();
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd_, nullptr, FALSE);  // the selection's colour
      return 0;
    case WM_GETDLGCODE:
      // Asks a dialog-style message loop for the arrow keys only, so Tab still moves on to the
      // next control.
      return DLGC_WANTARROWS;
    case WM_VSCROLL: {
      const std::int64_t page = rows_in_sight();
      switch (LOWORD(wparam)) {
        case SB_LINEUP:
          scroll_by(-1);
          break;
        case SB_LINEDOWN:
          scroll_by(1);
          break;
        case SB_PAGEUP:
          scroll_by(-page);
          break;
        case SB_PAGEDOWN:
          scroll_by(page);
          break;
        case SB_TOP:
          scroll_to(0);
          break;
        case SB_BOTTOM:
          scroll_to(std::numeric_limits<std::int64_t>::max());
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          // The message's position has 16 bits; the bar's own has 32.
          SCROLLINFO info{};
          info.cbSize = sizeof(info);
          info.fMask = SIF_TRACKPOS;
          GetScrollInfo(hwnd_, SB_VERT, &info);
          scroll_to(info.nTrackPos);
          break;
        }
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      UINT per_notch = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &per_notch, 0);
      const int rows = per_notch == WHEEL_PAGESCROLL ? rows_in_sight() : static_cast<int>(per_notch);
      // A setting of 0 lines turns wheel scrolling off, and would be a division by zero below.
      if (rows <= 0) return 0;
      wheel_rest_ += GET_WHEEL_DELTA_WPARAM(wparam);
      // Fine wheels send less than a notch at a time, so what falls short of a row is kept. At 3
      // rows a notch, four movements of 50 scroll 1, 1, 1 and 2 rows, with rests of 10, 20, 30 and
      // 0: five rows for 200 units.
      const int steps = wheel_rest_ * rows / WHEEL_DELTA;
      wheel_rest_ -= steps * WHEEL_DELTA / rows;
      // A positive delta means the wheel was turned away from the user, which scrolls up.
      scroll_by(-steps);
      if (dragging_) scroll_for_drag();
      return 0;
    }
    case WM_KEYDOWN:
      if (handle_key(wparam)) return 0;
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      handle_mouse(message, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam), wparam);
      return 0;
    case WM_CAPTURECHANGED:
      // Every drag ends here, whether the button was released or the capture was lost.
      dragging_ = false;
      KillTimer(hwnd_, kDragTimer);
      return 0;
    case WM_TIMER:
      if (wparam == kDragTimer) {
        if (dragging_) scroll_for_drag();
        return 0;
      }
      break;
    case WM_CONTEXTMENU:
      show_menu(lparam);
      return 0;
    case WM_COMMAND:
      command(LOWORD(wparam));
      return 0;
    case WM_COPY:
      copy();
      return 0;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(lines_.text_length());
    case WM_GETTEXT: {
      if (wparam == 0) return 0;
      // wparam counts the terminating zero: room for 6 gives at most 5 characters. That is why 0
      // is turned away first, before the subtraction.
      const std::size_t count = std::min<std::size_t>(lines_.text_length(), wparam - 1);
      auto* out = reinterpret_cast<char16_t*>(lparam);
      lines_.copy_text(out, count);
      out[count] = u'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_SETTEXT: {
      lines_.clear();
      following_ = true;
      // The old positions point into text just cleared, so they are reset before append() compares
      // them with the lines.
      select(LogPos{}, LogPos{});
      const auto* text = reinterpret_cast<const wchar_t*>(lparam);
      // Called even for a null text, because append() is what brings the layout, the top row and
      // the scroll bar in line with the emptied log.
      append(text ? narrow(text) : std::string());
      return TRUE;
    }
    case WM_SETFONT:
      set_font(reinterpret_cast<HFONT>(wparam), margin_);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace morvane
