// Opens the real window with a run that posts 20,000 log lines in one burst
// and measures, on the GUI thread, how long it takes until the last line is
// in the log and how long the message loop stalls meanwhile. A probe
// thread posts a time-stamped message every 5 ms; the longest time one
// waited to be taken is the longest stretch in which the window could not
// have answered the player. Prints one line of figures; exit status 1 when
// the lines did not all arrive within 60 s.
//   morvane-log-flood [--held N] [--progress]
//   morvane-log-flood --browse [--held N]
// --held N: the log already holds N lines (as after earlier runs) when the
// burst starts. --progress: each line comes after a progress report, as the
// download stage reports its files. --browse: no burst; the player's way
// through a log of N lines (default 200,000): paging and the wheel from the
// bottom to the top and back, a selection dragged beyond the bottom, Ctrl+A
// and a copy, each paint timed.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/log_view_win32.h"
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

// CPU time of the calling thread so far, in milliseconds: on a machine shared
// with other work, what a step cost apart from the waiting for a core.
double thread_cpu_ms() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
           1e4;
  };
  return ms(kernel) + ms(user);
}

std::string line_text(int n) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "[完成] Game/Content/Data/a%02d/b%02d/asset%05d.uasset", n / 1000,
                n / 50 % 20, n);
  return buffer;
}

std::u16string last_line(const LogView& log) {
  const LogLines& lines = log.lines();
  return lines.empty() ? std::u16string() : std::u16string(lines.line(lines.end() - 1));
}

// Fills the log with `held` lines of the kind a run writes.
void hold_lines(HWND log, int held) {
  std::wstring text;
  for (int i = 0; i < held; ++i) {
    text += widen(line_text(kLines + 1 + i));
    text += L"\r\n";
  }
  SetWindowTextW(log, text.c_str());
}

// Runs the thread's messages for `how_long`.
void pump_for(std::chrono::milliseconds how_long) {
  MSG msg;
  const auto until = Clock::now() + how_long;
  while (Clock::now() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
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
    const std::u16string final_line = u"[完成] Game/Content/Data/a20/b00/asset20000.uasset";
    if (held > 0) hold_lines(app.controls().log, held);
    // Let the window settle (first paint, the start-up log line).
    pump_for(std::chrono::milliseconds(500));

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
    double shown_cpu_ms = 0;
    const double cpu_start = thread_cpu_ms();
    app.start_run();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    MSG msg;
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
          if (last_line(app.log_view()) == final_line) {
            all_shown = true;
            shown_at = Clock::now();
            shown_cpu_ms = thread_cpu_ms() - cpu_start;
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
          "log flood: %d lines%s into %d held, all shown after %.0f ms (GUI thread CPU %.0f ms; posting took "
          "%.0f ms), longest stall %.0f ms (longest single message %.0f ms, %d probes), %d appends to the log, "
          "longest paint of the log %.1f ms\n",
          kLines, with_progress ? " with progress" : "", held, ms_between(start, shown_at), shown_cpu_ms,
          ms_between(start, posted), longest_wait, longest_dispatch, probes, app.log_appends(),
          std::chrono::duration<double, std::milli>(app.log_view().longest_paint()).count());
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

// Sends `message` to the log and has it paint at once, as the screen would
// soon after.
void act(HWND log, UINT message, WPARAM wparam, LPARAM lparam) {
  SendMessageW(log, message, wparam, lparam);
  UpdateWindow(log);
}

int browse(int held) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("morvane-log-browse-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(root);
  int result = 1;
  {
    MorvaneUpdaterApp::Options options;
    options.game_root = root;
    options.settings_file = root / kSettingsFileName;
    options.quit_on_close = false;
    MorvaneUpdaterApp app(options);
    app.show(SW_SHOWNOACTIVATE);
    const HWND log = app.controls().log;
    const LogView& view = app.log_view();
    const auto fill_start = Clock::now();
    hold_lines(log, held);
    UpdateWindow(log);
    const double fill_ms = ms_between(fill_start, Clock::now());
    pump_for(std::chrono::milliseconds(300));
    app.log_view().reset_paint_times();
    // The thread's key state holds Ctrl for the shortcuts.
    BYTE keys[256];
    GetKeyboardState(keys);

    int actions = 0;
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    for (int i = 0; i < 200; ++i, ++actions) act(log, WM_KEYDOWN, VK_PRIOR, 0);
    for (int i = 0; i < 200; ++i, ++actions) act(log, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    act(log, WM_KEYDOWN, VK_HOME, 0);
    for (int i = 0; i < 200; ++i, ++actions) act(log, WM_KEYDOWN, VK_NEXT, 0);
    for (int i = 0; i < 200; ++i, ++actions) act(log, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
    act(log, WM_KEYDOWN, VK_END, 0);
    for (int i = 0; i < 100; ++i, ++actions) act(log, WM_VSCROLL, SB_LINEUP, 0);
    // A selection from the top of the view dragged below it: the view
    // scrolls on its own while the button is held.
    RECT client{};
    GetClientRect(log, &client);
    act(log, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    act(log, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(client.right / 2, client.bottom + 40));
    POINT below{client.right / 2, client.bottom + 40};
    ClientToScreen(log, &below);
    SetCursorPos(below.x, below.y);
    pump_for(std::chrono::milliseconds(1000));
    act(log, WM_LBUTTONUP, 0, MAKELPARAM(client.right / 2, client.bottom + 40));
    const std::size_t dragged = view.selected_text().size();
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    act(log, WM_KEYDOWN, 'A', 0);
    const auto copy_start = Clock::now();
    act(log, WM_KEYDOWN, 'C', 0);
    const double copy_ms = ms_between(copy_start, Clock::now());
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    for (int i = 0; i < 200; ++i, ++actions) act(log, WM_KEYDOWN, VK_UP, 0);
    const double total_ms = ms_between(start, Clock::now());
    const double cpu_ms = thread_cpu_ms() - cpu_start;

    std::printf(
        "log browse: %d lines held (filled in %.0f ms), %d scrolls and a drag of %zu characters in %.0f ms "
        "(GUI thread CPU %.0f ms), longest paint %.1f ms, last %.1f ms; Ctrl+A and copy of %zu characters "
        "%.0f ms\n",
        held, fill_ms, actions, dragged, total_ms, cpu_ms,
        std::chrono::duration<double, std::milli>(view.longest_paint()).count(),
        std::chrono::duration<double, std::milli>(view.last_paint()).count(), view.lines().text_length(),
        copy_ms);
    std::fflush(stdout);
    result = view.lines().size() >= static_cast<std::size_t>(held) ? 0 : 1;
    DestroyWindow(app.hwnd());
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return result;
}

}  // namespace
}  // namespace morvane

int wmain(int argc, wchar_t** argv) {
  int held = -1;
  bool with_progress = false;
  bool browsing = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--held" && i + 1 < argc) {
      held = std::stoi(argv[++i]);
    } else if (arg == L"--progress") {
      with_progress = true;
    } else if (arg == L"--browse") {
      browsing = true;
    } else {
      std::fputs("usage: morvane-log-flood [--held N] [--progress] | --browse [--held N]\n", stderr);
      return 2;
    }
  }
  if (browsing) return morvane::browse(held < 0 ? 200000 : held);
  return morvane::flood(std::max(held, 0), with_progress);
}
