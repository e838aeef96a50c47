// Presses the button of an updater window that is already open, as a player
// does, and times the run from the press until the button is enabled again.
//   morvane-press-timer [press]   one press; prints "press: wall X s, <how it ended>" and the
//                                 updater's peak working set so far
//   morvane-press-timer close     closes the window and waits until it is gone
// Exit status 0 when the run ended well, 2 when it failed,
// 1 when there is no window to press.

#include <windows.h>

#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/demo/updater_window_win32.h"

namespace {

using Clock = std::chrono::steady_clock;
// The last non-empty line of the log: the run's closing line.
std::string last_line(const std::wstring& log) {
  std::size_t end = log.find_last_not_of(L"\r\n");
  if (end == std::wstring::npos) return {};
  const std::size_t start = log.find_last_of(L"\r\n", end);
  const std::wstring line = log.substr(start == std::wstring::npos ? 0 : start + 1, end - start);
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

// The peak working set of the process that owns `window`, in MiB; -1 when
// it cannot be read.
double peak_working_set_mib(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return -1;
  PROCESS_MEMORY_COUNTERS memory{};
  const BOOL ok = GetProcessMemoryInfo(process, &memory, sizeof memory);
  CloseHandle(process);
  return ok ? static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0 : -1;
}

int press(HWND window, const morvane::UpdaterControls& controls) {
  if (!IsWindowEnabled(controls.button)) {
    std::fputs("morvane-press-timer: the button is disabled (a run is going on)\n", stderr);
    return 1;
  }
  // Sent, not posted: when it returns the window has handled the press and
  // disabled the button, so polling below cannot see the state before it.
  const auto start = Clock::now();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(controls.button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
  // Polled, at a resolution well below the runs it times (seconds); up to
  // an hour.
  while (!IsWindowEnabled(controls.button)) {
    if (!IsWindow(window)) {
      std::fputs("morvane-press-timer: the window closed during the run\n", stderr);
      return 1;
    }
    if (Clock::now() - start > std::chrono::hours(1)) {
      std::fputs("morvane-press-timer: the run took over an hour\n", stderr);
      return 1;
    }
    Sleep(2);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Every run that ends well closes with a "=== … ===" line; a failed one
  // with its error.
  const std::string closing = last_line(morvane::window_text(controls.log, 10000));
  std::printf("press: wall %.3f s, peak working set %.1f MiB, %s\n", wall, peak_working_set_mib(window),
              closing.c_str());
  std::fflush(stdout);
  return closing.rfind("===", 0) == 0 ? 0 : 2;
}

int close(HWND window) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  for (int i = 0; i < 300 && IsWindow(window); ++i) Sleep(100);
  return IsWindow(window) ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"press";
  if (mode != L"press" && mode != L"close") {
    std::fputs("usage: morvane-press-timer [press|close]\n", stderr);
    return 2;
  }
  morvane::UpdaterControls controls;
  HWND window = morvane::wait_for_updater_window(controls);
  if (!window || !controls.button || !controls.log) {
    std::fputs("morvane-press-timer: the updater's window did not appear\n", stderr);
    return 1;
  }
  return mode == L"close" ? close(window) : press(window, controls);
}
