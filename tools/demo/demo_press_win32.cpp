// Presses the updater's button, waits for the run to end and prints the
// window's log (UTF-8). For demos on a display that no one watches.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/text_win32.h"

namespace {

const wchar_t kTitle[] = L"Morvane · 更新";

struct Controls {
  HWND button = nullptr;
  HWND log = nullptr;
};

BOOL CALLBACK find_control(HWND child, LPARAM param) {
  auto* found = reinterpret_cast<Controls*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  const LONG style = GetWindowLongW(child, GWL_STYLE);
  if (lstrcmpiW(cls, L"Button") == 0) found->button = child;
  if (lstrcmpiW(cls, L"Edit") == 0 && (style & ES_MULTILINE)) found->log = child;
  return TRUE;
}

std::wstring text_of(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      2000, &copied);
  text.resize(copied);
  return text;
}

bool run_ended(const std::wstring& log) {
  return log.find(L"=== 无需更新，已启动 ===") != std::wstring::npos ||
         log.find(L"=== 更新完成，已启动游戏 ===") != std::wstring::npos ||
         log.find(L"=== 无需更新，未启动游戏 ===") != std::wstring::npos ||
         log.find(L"=== 更新完成，未启动游戏 ===") != std::wstring::npos ||
         log.find(L"\n错误: ") != std::wstring::npos;
}

}  // namespace

int wmain() {
  // The window has its title before its controls exist, and is shown once
  // it is complete: wait for that, not just for the title.
  HWND window = nullptr;
  Controls controls;
  for (int i = 0; i < 600; ++i) {  // up to 60 s for Wine to start it
    window = FindWindowW(nullptr, kTitle);
    if (window && IsWindowVisible(window)) {
      controls = Controls{};
      EnumChildWindows(window, find_control, reinterpret_cast<LPARAM>(&controls));
      if (controls.button && controls.log) break;
    }
    Sleep(100);
  }
  if (!window) {
    std::fputs("demo-press: the updater's window did not appear\n", stderr);
    return 1;
  }
  if (!controls.button || !controls.log) {
    std::fputs("demo-press: button or log not found\n", stderr);
    return 1;
  }
  PostMessageW(controls.button, BM_CLICK, 0, 0);
  std::wstring log;
  for (int i = 0; i < 3000; ++i) {  // up to 5 minutes for the run
    log = text_of(controls.log);
    if (run_ended(log)) break;
    Sleep(100);
  }
  // The run's clean-up (button enabled again, back to ready) follows its
  // last line at once.
  for (int i = 0; i < 100 && !IsWindowEnabled(controls.button); ++i) Sleep(100);
  log = text_of(controls.log);
  const std::string utf8 = morvane::narrow(log);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputs("\n", stdout);
  return run_ended(log) && log.find(L"\n错误: ") == std::wstring::npos ? 0 : 2;
}
