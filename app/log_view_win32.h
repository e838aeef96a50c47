#pragma once

// The window's log. Windows builds only.

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/log_layout.h"
#include "app/log_lines.h"
#include "app/paint.h"

namespace morvane {

// Lines kept in memory and only the rows in sight painted, so that an append
// and a paint cost the same at line 40 and at line 400,000. It reads like a
// read-only edit control: long lines wrap at its width, a vertical scroll
// bar, the wheel and PageUp/PageDown/Home/End/arrows; it follows the newest
// line unless the player has scrolled up, and again once back at the
// bottom. Text is selected with the mouse (a double click takes a word,
// Shift extends) or Ctrl+A and copied with Ctrl+C or its menu (复制, 全选).
// It answers WM_GETTEXT and WM_GETTEXTLENGTH with the whole log, each line
// followed by CR LF, and WM_SETTEXT replaces the log, as the edit control's
// readers and writers expect.
class LogView {
 public:
  // Creates the view as a child of `parent`; throws Error when it cannot.
  LogView(HWND parent, int id, LogLines::Limits limits);
  ~LogView();
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  HWND hwnd() const { return hwnd_; }
  // The font stays the caller's; `margin` pixels left and right of the text.
  void set_font(HFONT font, int margin);
  // One or more whole lines (see LogLines::append).
  void append(const std::string& utf8);

  // What the view holds and shows, for tests and tools.
  const LogLines& lines() const { return lines_; }
  const LogLayout& layout() const { return layout_; }
  LogRow top() const { return top_; }
  int row_height() const { return row_height_; }
  int rows_in_sight() const;
  bool following() const { return following_; }
  std::pair<LogPos, LogPos> selection() const { return {anchor_, caret_}; }
  std::u16string selected_text() const;
  std::chrono::steady_clock::duration last_paint() const { return last_paint_; }
  std::chrono::steady_clock::duration longest_paint() const { return longest_paint_; }
  void reset_paint_times() { longest_paint_ = {}; }

  // The commands of its menu, also sent as WM_COMMAND.
  static constexpr int kCopyCommand = 1;
  static constexpr int kSelectAllCommand = 2;

 private:
  class Widths;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool handle_key(WPARAM key);
  void handle_mouse(UINT message, int x, int y, WPARAM keys);
  void show_menu(LPARAM where);
  void command(int id);

  void paint();
  void draw_row(HDC dc, int y, std::uint64_t line, std::size_t begin, std::size_t end, Color selection_back);
  void resized();
  void rewrap(bool remeasure);
  void update_scroll_bar();
  std::uint64_t top_row() const;
  std::uint64_t last_top_row() const;
  void scroll_to(std::int64_t row);
  void scroll_by(std::int64_t rows) { scroll_to(static_cast<std::int64_t>(top_row()) + rows); }
  void scroll_for_drag();

  LogPos hit(int x, int y) const;
  void row_starts(std::uint64_t line, std::vector<std::size_t>& starts) const;
  bool has_selection() const { return anchor_ != caret_; }
  void select(LogPos anchor, LogPos caret);
  void copy() const;
  int text_width() const;

  HWND hwnd_ = nullptr;
  std::unique_ptr<Widths> widths_;
  LogLines lines_;
  LogLayout layout_;
  HFONT font_ = nullptr;
  int margin_ = 0;
  int row_height_ = 1;
  SIZE client_{};

  LogRow top_;  // the row at the top of the view
  bool following_ = true;
  LogPos anchor_, caret_;  // the selection, from where it began to where it ends
  bool dragging_ = false;
  int wheel_rest_ = 0;  // wheel movement short of a row

  HDC back_dc_ = nullptr;  // paints go here first, then to the screen whole
  HBITMAP back_bitmap_ = nullptr;
  SIZE back_size_{};
  std::chrono::steady_clock::duration last_paint_{};
  std::chrono::steady_clock::duration longest_paint_{};
};

}  // namespace morvane
