#include "app/log_view_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "app/look.h"
#include "app/window_fixture_win32.h"
#include "base/text.h"
#include "base/text_win32.h"

namespace morvane {
namespace {

using window_testing::lines_of;
using window_testing::pump_until;
using window_testing::text_of;
using window_testing::WindowTest;

std::string utf8_of(std::u16string_view text) {
  return narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
}

// Holds Ctrl down for this thread's key state while it lives.
class CtrlHeld {
 public:
  CtrlHeld() { set(0x80); }
  ~CtrlHeld() { set(0); }

 private:
  static void set(BYTE state) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = keys[VK_LCONTROL] = state;
    SetKeyboardState(keys);
  }
};

// The clipboard's text, or "(none)"; another program may hold it a moment.
std::string clipboard_text() {
  for (int attempt = 0; !OpenClipboard(nullptr); ++attempt) {
    if (attempt == 100) return "(clipboard busy)";
    Sleep(10);
  }
  std::string text = "(none)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = narrow(chars);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void empty_clipboard() {
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

class LogViewTest : public WindowTest {
 protected:
  const LogView& view() const { return app_->log_view(); }
  HWND log() const { return c().log; }

  static std::string line(int i) { return "[完成] Game/Content/Data/asset" + std::to_string(i) + ".uasset"; }

  // Logs lines [from, to) as a run does and waits until the log holds them.
  void add_lines(int from, int to) {
    for (int i = from; i < to; ++i) app_->log(line(i));
    ASSERT_TRUE(pump_until([&] { return newest() == line(to - 1); }));
  }
  std::string newest() const {
    const LogLines& lines = view().lines();
    return lines.empty() ? std::string() : utf8_of(lines.line(lines.end() - 1));
  }

  std::uint64_t top_row() const { return view().layout().row_of(view().top()); }
  bool newest_in_sight() const {
    return top_row() + static_cast<std::uint64_t>(view().rows_in_sight()) >= view().layout().rows();
  }
  int scroll_bar_position() const {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_POS;
    GetScrollInfo(log(), SB_VERT, &info);
    return info.nPos;
  }

  // The point `x` pixels into the middle of a row, for the mouse.
  LPARAM at(std::uint64_t line, std::size_t row, int x) const {
    const auto rows_down = static_cast<int>(view().layout().row_of(LogRow{line, row}) - top_row());
    return MAKELPARAM(x, rows_down * view().row_height() + view().row_height() / 2);
  }
  void drag(LPARAM from, LPARAM to) {
    SendMessageW(log(), WM_LBUTTONDOWN, MK_LBUTTON, from);
    SendMessageW(log(), WM_MOUSEMOVE, MK_LBUTTON, to);
    SendMessageW(log(), WM_LBUTTONUP, 0, to);
  }
  void ctrl(WPARAM key) {
    CtrlHeld held;
    SendMessageW(log(), WM_KEYDOWN, key, 0);
  }
  std::string selected() const { return utf8_of(view().selected_text()); }
};

TEST_F(LogViewTest, FollowsTheNewestLineUnlessScrolledUp) {
  open(run_update, false, LogLines::Limits{350, 1 << 20});
  add_lines(0, 300);
  EXPECT_TRUE(view().following());
  EXPECT_TRUE(newest_in_sight());
  EXPECT_EQ(scroll_bar_position(), static_cast<int>(top_row()));

  // The wheel, a notch up; then a page up.
  UINT per_notch = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &per_notch, 0);
  const std::uint64_t bottom = top_row();
  SendMessageW(log(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(top_row(), bottom - per_notch);
  SendMessageW(log(), WM_KEYDOWN, VK_PRIOR, 0);
  EXPECT_EQ(top_row(), bottom - per_notch - view().rows_in_sight());
  EXPECT_FALSE(view().following());

  // Scrolled up, the same line stays at the top while lines come in, also
  // while the oldest go.
  const LogRow place = view().top();
  add_lines(300, 400);
  EXPECT_GT(view().lines().first(), 0u);
  EXPECT_EQ(view().top(), place);
  EXPECT_FALSE(newest_in_sight());
  EXPECT_EQ(scroll_bar_position(), static_cast<int>(top_row()));

  // Back at the bottom, it follows again.
  for (int i = 0; i < 100 && !view().following(); ++i) SendMessageW(log(), WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_TRUE(view().following());
  add_lines(400, 450);
  EXPECT_TRUE(newest_in_sight());

  // Home and End, and the scroll bar's own buttons.
  SendMessageW(log(), WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(top_row(), 0u);
  EXPECT_EQ(scroll_bar_position(), 0);
  SendMessageW(log(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(top_row(), 1u);
  SendMessageW(log(), WM_KEYDOWN, VK_END, 0);
  EXPECT_TRUE(newest_in_sight());
  EXPECT_TRUE(view().following());
}

TEST_F(LogViewTest, WholeLogThroughWindowText) {
  open();
  app_->log("第二行 二");
  app_->log("一条消息\n分两行");
  ASSERT_TRUE(pump_until([&] { return newest() == "分两行"; }));
  const std::string expected =
      "游戏目录: " + path_to_utf8(dir_.path()) + "\r\n第二行 二\r\n一条消息\r\n分两行\r\n";
  EXPECT_EQ(text_of(log()), expected);
  EXPECT_EQ(GetWindowTextLengthW(log()), static_cast<int>(widen(expected).size()));
  // A reader with less room gets the beginning.
  wchar_t start[6] = {};
  EXPECT_EQ(GetWindowTextW(log(), start, 6), 5);
  EXPECT_EQ(std::wstring(start), widen(expected).substr(0, 5));
  // Setting the text replaces the log.
  SetWindowTextW(log(), L"甲\r\n乙\r\n");
  EXPECT_EQ(lines_of(text_of(log())), (std::vector<std::string>{"甲", "乙"}));
}

TEST_F(LogViewTest, SelectsWithTheMouseAndKeysAndCopies) {
  open();
  add_lines(0, 5);  // line(i) is line number i + 1
  empty_clipboard();

  // From the start of one line to past the end of another.
  drag(at(2, 0, 0), at(4, 0, 10000));
  const std::string three = line(1) + "\r\n" + line(2) + "\r\n" + line(3);
  EXPECT_EQ(selected(), three);
  ctrl('C');
  EXPECT_EQ(clipboard_text(), three);

  // Dragged upwards, the same.
  drag(at(4, 0, 10000), at(2, 0, 0));
  EXPECT_EQ(selected(), three);

  // Shift and a click move the end that was dragged; the selection still
  // begins where the drag began.
  SendMessageW(log(), WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at(3, 0, 0));
  SendMessageW(log(), WM_LBUTTONUP, 0, at(3, 0, 0));
  EXPECT_EQ(selected(), line(2) + "\r\n" + line(3));

  // A double click takes a word.
  SendMessageW(log(), WM_LBUTTONDBLCLK, MK_LBUTTON, at(3, 0, 1));
  SendMessageW(log(), WM_LBUTTONUP, 0, at(3, 0, 1));
  EXPECT_EQ(selected(), "[完成]");

  // Ctrl+A takes everything; what is copied has no line break at its end.
  ctrl('A');
  ctrl('C');
  std::string all = text_of(log());
  all.resize(all.size() - 2);
  EXPECT_EQ(clipboard_text(), all);
  EXPECT_EQ(selected(), all);

  // A click alone selects nothing, and copying nothing leaves the clipboard.
  SendMessageW(log(), WM_LBUTTONDOWN, MK_LBUTTON, at(3, 0, 5));
  SendMessageW(log(), WM_LBUTTONUP, 0, at(3, 0, 5));
  EXPECT_EQ(selected(), "");
  ctrl('C');
  EXPECT_EQ(clipboard_text(), all);
}

// Reads the menu the view opens and picks an item with the keyboard, from a
// timer that fires inside the menu's own loop; closes the menu when it
// finds none within about 2 s, so that a test cannot hang on it.
class MenuPicker {
 public:
  struct Item {
    std::string text;
    bool enabled;
  };

  explicit MenuPicker(int downs) : downs_(downs) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 20, tick);
  }
  ~MenuPicker() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  const std::vector<Item>& items() const { return items_; }

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    MenuPicker* self = current_;
    if (!self || self->done_) return;
    const HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu)) {
      if (++self->ticks_ > 100) EndMenu();
      return;
    }
    const auto handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(handle); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      const UINT state = GetMenuState(handle, static_cast<UINT>(i), MF_BYPOSITION);
      self->items_.push_back(Item{narrow(text), !(state & (MF_GRAYED | MF_DISABLED))});
    }
    for (int i = 0; i < self->downs_; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    self->done_ = true;
  }

  static inline MenuPicker* current_ = nullptr;
  int downs_;
  UINT_PTR timer_ = 0;
  int ticks_ = 0;
  bool done_ = false;
  std::vector<Item> items_;
};

bool operator==(const MenuPicker::Item& a, const MenuPicker::Item& b) {
  return a.text == b.text && a.enabled == b.enabled;
}

TEST_F(LogViewTest, MenuCopiesAndSelectsAll) {
  open(run_update, true);
  add_lines(0, 3);
  empty_clipboard();
  const auto right_click = [&](LPARAM where) {
    SendMessageW(log(), WM_RBUTTONDOWN, MK_RBUTTON, where);
    SendMessageW(log(), WM_RBUTTONUP, 0, where);
  };
  drag(at(2, 0, 0), at(2, 0, 10000));
  {
    MenuPicker picker(1);  // the first item
    right_click(at(2, 0, 20));
    EXPECT_EQ(picker.items(), (std::vector<MenuPicker::Item>{{"复制", true}, {"全选", true}}));
  }
  EXPECT_EQ(clipboard_text(), line(1));
  {
    MenuPicker picker(2);  // the second
    right_click(at(1, 0, 20));
    EXPECT_EQ(picker.items().size(), 2u);
  }
  std::string all = text_of(log());
  all.resize(all.size() - 2);
  EXPECT_EQ(selected(), all);
  // Nothing selected: nothing to copy.
  SendMessageW(log(), WM_LBUTTONDOWN, MK_LBUTTON, at(1, 0, 5));
  SendMessageW(log(), WM_LBUTTONUP, 0, at(1, 0, 5));
  {
    MenuPicker picker(0);  // Enter on no item: closes the menu
    right_click(at(1, 0, 20));
    EXPECT_EQ(picker.items(), (std::vector<MenuPicker::Item>{{"复制", false}, {"全选", true}}));
  }
}

TEST_F(LogViewTest, ResizeAndDpiRewrap) {
  open();
  std::string long_line = "错误:";
  for (int i = 0; i < 60; ++i) long_line += " 无法替换文件 Game/" + std::to_string(i);
  app_->log(long_line);
  add_lines(0, 200);
  const auto text_width = [&] {
    RECT client{};
    GetClientRect(log(), &client);
    return client.right - 2 * scale_px(kLogTextMargin, app_->dpi());
  };
  const auto resize = [&](int width, int height) {
    SetWindowPos(app_->hwnd(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  EXPECT_EQ(view().layout().width(), text_width());
  const std::size_t rows_at_start = view().layout().rows_of(1);
  EXPECT_GT(rows_at_start, 2u);

  // Following: still at the newest line after each change.
  resize(200, 100);  // the smallest size
  EXPECT_EQ(view().layout().width(), text_width());
  EXPECT_GT(view().layout().rows_of(1), rows_at_start);
  EXPECT_TRUE(newest_in_sight());
  resize(1600, 900);
  EXPECT_EQ(view().layout().width(), text_width());
  EXPECT_LT(view().layout().rows_of(1), rows_at_start);
  EXPECT_TRUE(newest_in_sight());

  // Scrolled up into the long line: it stays at the top.
  SendMessageW(log(), WM_KEYDOWN, VK_HOME, 0);
  SendMessageW(log(), WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(log(), WM_KEYDOWN, VK_DOWN, 0);
  ASSERT_EQ(view().top(), (LogRow{1, 1}));
  resize(200, 100);
  EXPECT_EQ(view().top().line, 1u);
  EXPECT_FALSE(view().following());

  // A denser monitor: larger rows, wrapped at the new width.
  const int row_height = view().row_height();
  RECT suggested{0, 0, 1300, 1000};
  SendMessageW(app_->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_GT(view().row_height(), row_height);
  EXPECT_EQ(view().layout().width(), text_width());
  EXPECT_EQ(view().top().line, 1u);
}

TEST_F(LogViewTest, SelectionOutlivesAppendsAndTrimsBeforeIt) {
  open(run_update, false, LogLines::Limits{150, 1 << 20});
  add_lines(0, 100);
  // The player selects line(95), line number 96, near the bottom.
  drag(at(96, 0, 0), at(96, 0, 10000));
  ASSERT_EQ(selected(), line(95));

  add_lines(100, 150);  // appended after it, the first line dropped
  EXPECT_GT(view().lines().first(), 0u);
  EXPECT_EQ(selected(), line(95));
  add_lines(150, 200);  // lines before it dropped
  EXPECT_EQ(selected(), line(95));
  EXPECT_TRUE(newest_in_sight());
  add_lines(200, 300);  // it dropped too: nothing stays selected
  EXPECT_GT(view().lines().first(), 96u);
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(newest_in_sight());
}

}  // namespace
}  // namespace morvane
