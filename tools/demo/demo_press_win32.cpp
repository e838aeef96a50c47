// Presses the updater's button, waits for the run to end and prints the
// window's log (UTF-8). For demos on a display that no one watches.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/text_win32.h"
#include "tools/demo/updater_window_win32.h"

namespace {

bool run_ended(const std::wstring& log) {
  return log.find(L"=== 无需更新，已启动 ===") != std::wstring::npos ||
         log.find(L"=== 更新完成，已启动游戏 ===") != std::wstring::npos ||
         log.find(L"=== 无需更新，未启动游戏 ===") != std::wstring::npos ||
         log.find(L"=== 更新完成，未启动游戏 ===") != std::wstring::npos ||
         log.find(L"\n错误: ") != std::wstring::npos;
}

}  // namespace

int wmain() {
  morvane::UpdaterControls controls;
  HWND window = morvane::wait_for_updater_window(controls);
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
    log = morvane::window_text(controls.log, 2000);
    if (run_ended(log)) break;
    Sleep(100);
  }
  // The run's clean-up (button enabled again, back to ready) follows its
  // last line at once.
  for (int i = 0; i < 100 && !IsWindowEnabled(controls.button); ++i) Sleep(100);
  log = morvane::window_text(controls.log, 2000);
  const std::string utf8 = morvane::narrow(log);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fputs("\n", stdout);
  return run_ended(log) && log.find(L"\n错误: ") == std::wstring::npos ? 0 : 2;
}
