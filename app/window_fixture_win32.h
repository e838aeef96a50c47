#pragma once

// The real window under test: opened in a fresh game folder, its messages
// pumped by the test's thread, every dialog it opens answered. Windows
// builds only.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/window_win32.h"
#include "base/text_win32.h"
#include "tests/temp_dir.h"

namespace morvane::window_testing {

using namespace std::chrono_literals;

inline std::string text_of(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return narrow(text);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Runs this thread's messages until `done` holds, at most `limit`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 50)),
                              QS_ALLINPUT);
  }
}

// Answers every dialog this thread opens: notes its title and text, then
// presses OK, as a player would.
class DialogWatcher {
 public:
  struct Seen {
    std::string title;
    std::string text;
  };

  DialogWatcher() {
    current_ = this;
    hook_ = SetWindowsHookExW(WH_CBT, hook, nullptr, GetCurrentThreadId());
  }
  ~DialogWatcher() {
    UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE && current_) {
      const HWND dialog = reinterpret_cast<HWND>(wparam);
      wchar_t cls[64] = {};
      GetClassNameW(dialog, cls, 64);
      if (std::wstring(cls) == L"#32770") {
        HWND text = GetDlgItem(dialog, 0xFFFF);  // where a message box keeps its text
        current_->seen_.push_back({text_of(dialog), text ? text_of(text) : std::string()});
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline DialogWatcher* current_ = nullptr;
  HHOOK hook_ = nullptr;
  std::vector<Seen> seen_;
};

class WindowTest : public ::testing::Test {
 protected:
  // Hidden unless asked: showing and hiding a window costs Wine a while.
  void open(Job job = run_update, bool shown = false, LogLines::Limits log_limits = {}) {
    app_ = std::make_unique<MorvaneUpdaterApp>(
        MorvaneUpdaterApp::Options{dir_.path(), dir_ / kSettingsFileName, std::move(job), false, log_limits});
    if (shown) app_->show(SW_SHOWNOACTIVATE);
    ASSERT_TRUE(pump_until([&] { return !log_lines().empty(); }));
  }

  void TearDown() override {
    if (!app_) return;
    if (app_->hwnd()) DestroyWindow(app_->hwnd());
    EXPECT_TRUE(app_->wait_until_run_ends(10s));
    app_.reset();
    EXPECT_EQ(FindWindowW(L"#32770", L"Morvane"), nullptr) << "a dialog was left open";
  }

  const MorvaneUpdaterApp::Controls& c() const { return app_->controls(); }
  std::vector<std::string> log_lines() const { return lines_of(text_of(c().log)); }
  int bar() const { return static_cast<int>(SendMessageW(c().progress, PBM_GETPOS, 0, 0)); }

  // Presses the button after putting the status line in a state the end of
  // the run must undo, so that "ready" proves the clean-up arrived.
  void press() {
    app_->set_progress(0.5, "测试中");
    ASSERT_TRUE(pump_until([&] { return text_of(c().status) == "测试中"; }));
    SendMessageW(c().button, BM_CLICK, 0, 0);
  }

  bool run_finished(std::chrono::milliseconds limit = 10s) {
    return pump_until(
        [&] {
          return app_->wait_until_run_ends(0ms) && text_of(c().status) == "就绪" && bar() == 0 &&
                 IsWindowEnabled(c().button);
        },
        limit);
  }

  testing_support::TempDir dir_;
  DialogWatcher dialogs_;
  std::unique_ptr<MorvaneUpdaterApp> app_;
};

}  // namespace morvane::window_testing
