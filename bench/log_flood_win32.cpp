// Opens the real window with a run that posts 20,000 log lines in one burst
// and measures, on the GUI thread, how long it takes until the last line is
// in the log box and how long the message loop stalls meanwhile. A probe
// thread posts a time-stamped message every 5 ms; the longest time one
// waited to be taken is the longest stretch in which the window could not
// have answered the player. Prints one line of figures; exit status 1 when
// the lines did not all arrive within 60 s.
//   morvane-log-flood [--held N] [--progress]
// --held N: the log box already holds N lines (as after earlier runs) when
// the burst starts. --progress: each line comes after a progress report,
// as the download stage reports its files.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/settings.h"
#include "app/window_win32.h"
#include "base/text_win32.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 20000;
constexpr UINT kProbe = WM_APP + 100;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string line_text(int n) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "[完成] Game/Content/Data/a%02d/b%02d/asset%05d.uasset", n / 1000,
                n / 50 % 20, n);
  return buffer;
}

// The log box's last line (the box ends every line with a line break, so
// that is the one before the empty last one).
std::wstring last_line(HWND log) {
  const auto count = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
  if (count < 2) return L"";
  wchar_t buffer[256];
  *reinterpret_cast<WORD*>(buffer) = 255;
  const auto n = SendMessageW(log, EM_GETLINE, count - 2, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, static_cast<std::size_t>(n));
}

int flood(int held, bool with_progress) {
  const auto root =
      std::filesystem::temp_directory_path() / ("morvane-log-flood-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(root);

  std::atomic<long long> first_post{0};
  std::atomic<long long> last_post{0};
  const auto stamp = [] { return Clock::now().time_since_epoch().count(); };
  MorvaneUpdaterApp::Options options;
  options.game_root = root;
  options.settings_file = root / kSettingsFileName;
  options.quit_on_close = false;
  options.job = [&](RunHost& host, const RunOptions&) {
    first_post = stamp();
    for (int i = 1; i <= kLines; ++i) {
      if (with_progress)
        host.set_progress(0.12 + 0.78 * i / kLines, "已下载 " + std::to_string(i) + " 个文件…");
      host.log(line_text(i));
    }
    last_post = stamp();
  };

  int result = 1;
  {
    MorvaneUpdaterApp app(options);
    app.show(SW_SHOWNOACTIVATE);
    const HWND log = app.controls().log;
    const std::wstring final_line = L"[完成] Game/Content/Data/a20/b00/asset20000.uasset";

    if (held > 0) {
      std::wstring text;
      for (int i = 0; i < held; ++i) {
        text += widen(line_text(kLines + 1 + i));
        text += L"\r\n";
      }
      SetWindowTextW(log, text.c_str());
    }

    // Let the window settle (first paint, the start-up log line).
    MSG msg;
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settle) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }

    const DWORD gui_thread = GetCurrentThreadId();
    std::atomic<bool> probing{true};
    std::thread prober([&] {
      while (probing) {
        PostThreadMessageW(gui_thread, kProbe, 0, static_cast<LPARAM>(stamp()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });

    double longest_wait = 0;      // a probe's time in the queue
    double longest_dispatch = 0;  // one message's handling
    int probes = 0;
    int appends_seen = app.log_appends();
    bool all_shown = false;
    Clock::time_point shown_at;
    app.start_run();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !(all_shown && app.wait_until_run_ends(std::chrono::milliseconds(0)))) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const auto t0 = Clock::now();
        if (msg.hwnd == nullptr && msg.message == kProbe) {
          const Clock::time_point posted{Clock::duration(static_cast<long long>(msg.lParam))};
          longest_wait = std::max(longest_wait, ms_between(posted, t0));
          ++probes;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        longest_dispatch = std::max(longest_dispatch, ms_between(t0, Clock::now()));
        if (!all_shown && app.log_appends() != appends_seen) {
          appends_seen = app.log_appends();
          if (last_line(log) == final_line) {
            all_shown = true;
            shown_at = Clock::now();
          }
        }
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    probing = false;
    prober.join();

    const Clock::time_point start{Clock::duration(first_post.load())};
    const Clock::time_point posted{Clock::duration(last_post.load())};
    if (all_shown) {
      std::printf(
          "log flood: %d lines%s into %d held, all shown after %.0f ms (posting took %.0f ms), longest stall "
          "%.0f ms (longest single message %.0f ms, %d probes), %d appends to the log box\n",
          kLines, with_progress ? " with progress" : "", held, ms_between(start, shown_at),
          ms_between(start, posted), longest_wait, longest_dispatch, probes, app.log_appends());
      result = 0;
    } else {
      std::printf("log flood: the last line did not arrive within 60 s (longest stall %.0f ms)\n",
                  longest_wait);
    }
    std::fflush(stdout);
    DestroyWindow(app.hwnd());
    app.wait_until_run_ends(std::chrono::seconds(5));
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}

}  // namespace
}  // namespace morvane

int wmain(int argc, wchar_t** argv) {
  int held = 0;
  bool with_progress = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--held" && i + 1 < argc) {
      held = std::stoi(argv[++i]);
    } else if (arg == L"--progress") {
      with_progress = true;
    } else {
      std::fputs("usage: morvane-log-flood [--held N] [--progress]\n", stderr);
      return 2;
    }
  }
  return morvane::flood(held, with_progress);
}
