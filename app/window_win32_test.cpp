/*
 * Drives the updater's real window from the test's own thread: it sets fields and presses the
 * button through window messages, then compares controls, log, settings file and dialogs with what
 * the run should leave. Most runs are lambdas standing in for the job; one uses the real run
 * against a scripted station. The run and the window are on different threads, so a test has to
 * pump messages while it waits for a log line or for a run that reads a field. Gates hold a run at
 * a known point while the test changes something.
 */
#include "app/window_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "app/window_fixture_win32.h"
#include "base/error.h"
#include "base/md5.h"
#include "base/text.h"
#include "base/text_win32.h"
#include "station/address.h"
#include "tests/fake_game.h"
#include "tests/gate.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_game;
using testing_support::game_record;
using testing_support::Gate;
using testing_support::read_file_bytes;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;
using window_testing::DialogWatcher;
using window_testing::lines_of;
using window_testing::pump_until;
using window_testing::text_of;
using window_testing::WindowTest;

// Expected twice for a blank station: alone in the dialog, and behind "错误: " in the log.
const std::string kEmptyStationMessage =
    "请填写 nodrel 管理站根地址（admin_port，默认 9000；本机示例 http://127.0.0.1:9000）；勿填 "
    "8000。不要带 /web/game_client，程序会自动拼接";

TEST_F(WindowTest, FirstStartInAnEmptyFolder) {
  open(run_update, true);
  EXPECT_TRUE(IsWindowVisible(app_->hwnd()));
  // Compared byte for byte, so the line ends count as well: a file created at the start has CRLF.
  EXPECT_EQ(read_file_bytes(dir_ / kSettingsFileName),
            format_settings({default_station(), "MyProject.exe"}, "\r\n"));
  EXPECT_EQ(text_of(app_->hwnd()), "Morvane · 更新");
  EXPECT_EQ(text_of(c().title), "Morvane");
  EXPECT_EQ(text_of(c().subtitle), "将本程序放在游戏根目录，与 MyProject.exe 同级");
  EXPECT_EQ(text_of(c().station_label), "管理站 (9000)");
  EXPECT_EQ(text_of(c().hint),
            "填 nodrel 管理站 HTTP 根（admin_port，默认 9000）。勿填 8000（登录 API）。不要含 "
            "/web/game_client；程序会请求 …/web/game_client/manifest.json");
  EXPECT_EQ(text_of(c().launch_label), "启动程序");
  EXPECT_EQ(text_of(c().button), "一键检查更新并启动游戏");
  EXPECT_EQ(text_of(c().station), default_station());
  EXPECT_EQ(text_of(c().launch), "MyProject.exe");
  EXPECT_EQ(text_of(c().status), "就绪");
  EXPECT_EQ(bar(), 0);
  EXPECT_TRUE(IsWindowEnabled(c().button));
  // The folder line is the log's only line after a start. Later tests count on it being at index
  // 0, so a run's own lines begin at index 1.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"游戏目录: " + path_to_utf8(dir_.path())});
}

// The JSON is cut off in the middle. The constructor has to pass on the loader's error and must
// not replace the file with defaults, which would lose what the player had written.
TEST_F(WindowTest, UnusableSettingsFileStopsTheStartAndIsLeftAlone) {
  const auto file = dir_.write(kSettingsFileName, "{\"server_base\": ");
  std::string expected;
  try {
    // Calling the loader directly yields the message to expect, so this test does not depend on
    // its wording.
    load_or_create_settings(file);
  } catch (const Error& e) {
    expected = e.message();
  }
  // Still empty if the loader accepted the broken file; the comparison below would then prove
  // nothing.
  ASSERT_FALSE(expected.empty());
  try {
    MorvaneUpdaterApp app(MorvaneUpdaterApp::Options{dir_.path(), file, run_update, false, {}});
    FAIL() << "the window was built";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), expected);
  }
  EXPECT_EQ(read_file_bytes(file), "{\"server_base\": ");
  // Looked up by window class, because a constructor that throws leaves no object to ask for its
  // handle.
  EXPECT_EQ(FindWindowW(L"MorvaneUpdaterWindow", nullptr), nullptr);
}

// The gate keeps the first run going while a second start is tried in two ways, so a run that
// slipped through would be counted before the end.
TEST_F(WindowTest, DoublePressStartsOneRun) {
  Gate release;
  std::atomic<int> runs{0};
  open([&](RunHost&, const RunOptions&) {
    ++runs;
    release.wait();
  });
  // The blanks and the backslash test what a press saves: " Bin\Game.exe " must reach the file as
  // "Bin/Game.exe".
  SetWindowTextW(c().launch, L" Bin\\Game.exe ");
  press();
  EXPECT_FALSE(IsWindowEnabled(c().button));
  SendMessageW(c().button, BM_CLICK, 0, 0);
  // Goes past the button, so its disabled state cannot help here; the start itself has to be
  // refused while a run is going.
  app_->start_run();
  release.open();
  ASSERT_TRUE(run_finished());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(read_file_bytes(dir_ / kSettingsFileName),
            format_settings({default_station(), "Bin/Game.exe"}, "\r\n"));
  EXPECT_TRUE(dialogs_.seen().empty());
}

TEST_F(WindowTest, EmptyStationIsReportedInLogAndDialog) {
  open();
  // U+3000 is the full-width blank that Chinese input methods type. A field holding just blanks,
  // this one included, has to count as empty.
  SetWindowTextW(c().station, L"  \u3000 ");
  press();
  ASSERT_TRUE(run_finished());
  ASSERT_EQ(dialogs_.seen().size(), 1u);
  EXPECT_EQ(dialogs_.seen()[0].title, "Morvane");
  EXPECT_EQ(dialogs_.seen()[0].text, kEmptyStationMessage);
  EXPECT_EQ(log_lines().back(), "错误: " + kEmptyStationMessage);
  // #32770 is the class Windows gives its dialogs. None with this title may still be open once the
  // run counts as finished.
  EXPECT_EQ(FindWindowW(L"#32770", L"Morvane"), nullptr);
}

TEST_F(WindowTest, SettingsThatCannotBeSavedAreReportedAndNoRunStarts) {
  std::atomic<int> runs{0};
  open([&](RunHost&, const RunOptions&) { ++runs; });
  // A folder where the settings file was: writing it fails.
  std::filesystem::remove(dir_ / kSettingsFileName);
  std::filesystem::create_directory(dir_ / kSettingsFileName);
  press();
  ASSERT_TRUE(run_finished());
  // The save comes before the job, so a failed save must keep the job from being called at all.
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(dialogs_.seen().size(), 1u);
  EXPECT_EQ(dialogs_.seen()[0].title, "Morvane");
  EXPECT_FALSE(dialogs_.seen()[0].text.empty());
  const std::string message = dialogs_.seen()[0].text;
  // The message may span several lines, so the tail of the raw text is compared instead of the
  // last line. The edit control holds CRLF: a message "a\nb" is expected as "错误: a\r\nb\r\n".
  EXPECT_TRUE(text_of(c().log).ends_with(replace_all("错误: " + message + "\n", "\n", "\r\n"))) << message;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / kSettingsFileName));
}

TEST_F(WindowTest, SuccessfulRunEndsReadyWithItsLastLine) {
  open([](RunHost& host, const RunOptions&) {
    host.log("清单: 2 个文件");
    host.set_progress(0.5, "下载中");
    host.set_progress(1.0, "完成");
    host.log("已启动游戏: MyProject.exe");
  });
  press();
  ASSERT_TRUE(run_finished());
  const auto lines = log_lines();
  // The folder line plus the two lines of the run; the progress calls must not add to the log.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "清单: 2 个文件");
  EXPECT_EQ(lines[2], "已启动游戏: MyProject.exe");
  EXPECT_TRUE(dialogs_.seen().empty());
}

// The two fields are read at different times: the station comes with the options when the run
// starts, the launch name when the run asks for it.
TEST_F(WindowTest, LaunchFieldEditedDuringTheRunIsWhatTheRunGets) {
  Gate edited;
  std::string station, launch;
  open([&](RunHost& host, const RunOptions& options) {
    station = options.station;
    host.log("下载中");
    edited.wait();
    launch = host.launch_text();
  });
  press();
  // Seeing this line proves that the run has started and is about to wait at the gate, so the edit
  // below falls in the middle of the run.
  ASSERT_TRUE(pump_until([&] { return log_lines().back() == "下载中"; }));
  SetWindowTextW(c().launch, L"Bin/新游戏.exe");
  edited.open();
  ASSERT_TRUE(run_finished());
  EXPECT_EQ(station, default_station());
  EXPECT_EQ(launch, "Bin/新游戏.exe");
}

// The real run behind the button: a file held by the station while the
// launch field is changed; the run starts the game the field names then.
TEST_F(WindowTest, RealRunAgainstTheStationStartsTheEditedLaunchTarget) {
  ScriptedStation station;
  const std::string pak(100000, 'p');
  const std::string path = "Content/Paks/\xE8\xB5\x84\xE6\xBA\x90.pak";
  // The held reply stops the download until `release`, which gives the test a stretch of the run
  // in which to edit the field.
  station.route(file_url("", path), Reply(pak).held());
  station.serve_manifest(
      {{"ok", true},
       {"version_token", "v2"},
       {"files", nlohmann::json::array({{{"path", path}, {"md5", md5_hex(pak)}, {"size", 100000}}})}});
  std::filesystem::create_directories(dir_ / "Bin");
  // The game is put under Bin, so the run must use the edited field to find it; the name saved at
  // the press, MyProject.exe, would not lead there.
  std::filesystem::copy_file(fake_game(), dir_ / "Bin/Game.exe");
  open();
  SetWindowTextW(c().station, widen(station.base()).c_str());
  press();
  // The run reads the fields through this thread: keep its messages going.
  ASSERT_TRUE(pump_until([&] { return !station.requests_for(file_url("", path)).empty(); }));
  SetWindowTextW(c().launch, L"Bin\\Game.exe");
  station.release(file_url("", path));
  ASSERT_TRUE(run_finished());
  const auto lines = log_lines();
  EXPECT_EQ(lines.back(), "=== 更新完成，已启动游戏 ===");
  // The log gives the file name without its folder, although the field says Bin\Game.exe.
  EXPECT_EQ(lines[lines.size() - 2], "启动: Game.exe");
  EXPECT_EQ(read_file_bytes(dir_ / path), pak);
  // A record in Bin shows that the game really ran, and from that folder; the log line alone would
  // not prove it.
  EXPECT_FALSE(game_record(dir_ / "Bin").empty());
  EXPECT_TRUE(dialogs_.seen().empty());
  // The press saved what the fields held then.
  EXPECT_EQ(read_file_bytes(dir_ / kSettingsFileName),
            format_settings({station.base(), "MyProject.exe"}, settings_eol()));
}

// Enter in either field and Enter or Space on the button must do nothing. A standard button clicks
// when Space is released, so the key-up message has to be part of each try.
TEST_F(WindowTest, NoKeyStartsARun) {
  std::atomic<int> runs{0};
  open([&](RunHost&, const RunOptions&) { ++runs; });
  struct Key {
    HWND target;
    WPARAM key;
    wchar_t ch;
  };
  for (const Key& k : {Key{c().station, VK_RETURN, L'\r'}, Key{c().launch, VK_RETURN, L'\r'},
                       Key{c().button, VK_RETURN, L'\r'}, Key{c().button, VK_SPACE, L' '}}) {
    SetFocus(k.target);
    SendMessageW(k.target, WM_KEYDOWN, k.key, 0);
    // Sent by hand because `SendMessageW` skips the message loop, where `TranslateMessage` would
    // make the character from the key press.
    SendMessageW(k.target, WM_CHAR, k.ch, 0);
    SendMessageW(k.target, WM_KEYUP, k.key, 0);
  }
  EXPECT_EQ(runs, 0);
  // A run just started on its thread might not have raised the counter yet. The button is disabled
  // at once by a press, so finding it enabled shows that nothing began.
  EXPECT_TRUE(IsWindowEnabled(c().button));
  EXPECT_EQ(text_of(c().station), default_station());
  EXPECT_EQ(text_of(c().launch), "MyProject.exe");
}

// The outer size that gives the window this client size.
SIZE outer_for_client(HWND hwnd, int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  // The frame grows outward from a client area at 0,0, so left and top turn negative and the size
  // is the difference of the edges.
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Gives the child's whole outer rectangle, in the client coordinates of the parent. A RECT is laid
// out as two POINTs, which is why two points are mapped in one call.
RECT client_rect_of(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(WindowTest, InitialAndMinimumSizesAreTheClientArea) {
  open();
  const int dpi = app_->dpi();
  RECT client{};
  GetClientRect(app_->hwnd(), &client);
  EXPECT_EQ(client.right, scale_px(820, dpi));
  EXPECT_EQ(client.bottom, scale_px(600, dpi));

  // Asks for far less than the minimum; the window has to stop at a client area of 640 x 480,
  // scaled to its DPI.
  SetWindowPos(app_->hwnd(), nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(app_->hwnd(), &client);
  EXPECT_EQ(client.right, scale_px(640, dpi));
  EXPECT_EQ(client.bottom, scale_px(480, dpi));

  MINMAXINFO info{};
  SendMessageW(app_->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // Windows takes the minimum as an outer size, so the client minimum is widened by the frame
  // before comparing.
  const SIZE min = outer_for_client(app_->hwnd(), scale_px(640, dpi), scale_px(480, dpi));
  EXPECT_EQ(info.ptMinTrackSize.x, min.cx);
  EXPECT_EQ(info.ptMinTrackSize.y, min.cy);
}

Rect placed(HWND parent, HWND child) {
  const RECT r = client_rect_of(parent, child);
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// For example, a Rect at 10,20 that is 300 wide and 40 high becomes "10,20 300x40".
std::string shown(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Every rectangle of a layout, by name, as text a failure can show.
std::vector<std::pair<std::string, std::string>> rects_of(const WindowLayout& l) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < l.rows.size(); ++i) out.emplace_back("row " + std::to_string(i), shown(l.rows[i]));
  // The first element spells out `std::pair` so that the type of the list can be deduced; the
  // braces after it are converted to that type.
  for (const auto& [name, r] : {std::pair{"title", l.title},
                                {"subtitle", l.subtitle},
                                {"station_label", l.station_label},
                                {"station_entry", l.station_entry},
                                {"hint", l.hint},
                                {"launch_label", l.launch_label},
                                {"launch_entry", l.launch_entry},
                                {"progress", l.progress},
                                {"status", l.status},
                                {"log", l.log},
                                {"button", l.button}})
    out.emplace_back(name, shown(r));
  return out;
}

// The line height of the font a control draws with.
int font_height(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HDC screen = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  // The font still belongs to the control, so the previous one goes back into the DC before the DC
  // is released, and nothing is deleted.
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

// The window's layout is compute_layout's for the client area, DPI and fonts
// it has at that moment, and every control sits where that layout puts it:
// at the start, at the smallest size, taller, and on a denser monitor.
TEST_F(WindowTest, ControlsSitWhereTheLayoutPutsThem) {
  open();
  const HWND w = app_->hwnd();
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    RECT client{};
    GetClientRect(w, &client);
    // Measured from the fonts the controls really use, not taken from the app, so a layout
    // computed with outdated heights fails here.
    const TextHeights text{font_height(c().title), font_height(c().subtitle), font_height(c().hint),
                           font_height(c().status)};
    const WindowLayout& l = app_->layout();
    EXPECT_EQ(rects_of(l), rects_of(compute_layout(client.right, client.bottom, app_->dpi(), text)));
    for (const auto& [name, control, cell] : {std::tuple{"title", c().title, l.title},
                                              {"subtitle", c().subtitle, l.subtitle},
                                              {"station_label", c().station_label, l.station_label},
                                              {"hint", c().hint, l.hint},
                                              {"launch_label", c().launch_label, l.launch_label},
                                              {"progress", c().progress, l.progress},
                                              {"status", c().status, l.status},
                                              {"button", c().button, l.button}})
      EXPECT_EQ(shown(placed(w, control)), shown(cell)) << name;
    // The edit controls sit inside the rounded boxes the window paints,
    // centred and clear of their sides.
    for (const auto& [name, control, box] : {std::tuple{"station", c().station, l.station_entry},
                                             {"launch", c().launch, l.launch_entry},
                                             {"log", c().log, l.log}}) {
      SCOPED_TRACE(name);
      const Rect r = placed(w, control);
      EXPECT_GT(r.x, box.x);
      EXPECT_EQ(r.x - box.x, box.right() - r.right());
      EXPECT_GE(r.y, box.y);
      EXPECT_GE(box.bottom(), r.bottom());
      // An odd remainder cannot be split evenly: a control 20 high in a box of 31 has 5 above and
      // 6 below.
      EXPECT_LE(std::abs((r.y - box.y) - (box.bottom() - r.bottom())), 1);
      EXPECT_GT(r.height, 0);
    }
  };
  check("at the start");

  const int dpi = app_->dpi();
  SetWindowPos(w, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  check("at the smallest size");

  const SIZE taller = outer_for_client(w, scale_px(820, dpi), scale_px(600, dpi) + 200);
  SetWindowPos(w, nullptr, 0, 0, taller.cx, taller.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  check("200 pixels taller");

  // Read before the DPI message, which changes the fonts.
  const int title_at_start = font_height(c().title);
  const SIZE outer = outer_for_client(w, 1230, 900);  // 820 x 600 at 144 DPI
  RECT suggested{10, 10, 10 + outer.cx, 10 + outer.cy};
  // The message carries the new DPI for both axes and the outer rectangle proposed for it. The
  // window must take that rectangle, or the client area would not come out as 1230 x 900.
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(app_->dpi(), 144);
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 1230);
  EXPECT_EQ(client.bottom, 900);
  EXPECT_GT(font_height(c().title), title_at_start);  // the fonts grew with the DPI
  check("at 144 DPI");
}

TEST_F(WindowTest, ClosingDuringARunStopsItWithoutADialog) {
  std::atomic<bool> launched{false};
  Gate stopped;
  open([&](RunHost& host, const RunOptions& options) {
    // The run leaves its wait just when the stop flag is raised, so without the stop from closing
    // the window it would hang here.
    auto registration = options.stop->on_raise([&] { stopped.open(); });
    host.log("下载中");
    stopped.wait();
    host.launch_text();  // nobody is left to answer: the run ends here
    launched = true;
  });
  press();
  ASSERT_TRUE(pump_until([&] { return log_lines().back() == "下载中"; }));
  SendMessageW(app_->hwnd(), WM_CLOSE, 0, 0);
  // `SendMessageW` returns after the close has been handled, so the window must be gone already,
  // while the app object lives on and can still be asked about the run.
  EXPECT_EQ(app_->hwnd(), nullptr);
  EXPECT_TRUE(app_->stop_flag().raised());
  EXPECT_TRUE(app_->wait_until_run_ends(2s));
  // Whatever the run still posted has nowhere to go, and no dialog opens.
  pump_until([] { return true; });
  // Stays false if `launch_text` ended the run instead of returning; a run that carried on would
  // start the game after the player closed the window.
  EXPECT_FALSE(launched);
  EXPECT_TRUE(dialogs_.seen().empty());
}

TEST_F(WindowTest, BurstOfLinesArrivesWholeAndInOrder) {
  constexpr int kLines = 20000;
  open([](RunHost& host, const RunOptions&) {
    for (int i = 0; i < kLines; ++i) host.log("第 " + std::to_string(i) + " 行");
    host.set_progress(1.0, "完成");
  });
  const int appends_before = app_->log_appends();
  press();
  ASSERT_TRUE(run_finished());
  const auto lines = log_lines();
  // One more than the run wrote, because of the folder line from the start; hence also the `i + 1`
  // below.
  ASSERT_EQ(lines.size(), kLines + 1u);
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i + 1], "第 " + std::to_string(i) + " 行");
  // Appended in batches, not line by line.
  EXPECT_LT(app_->log_appends() - appends_before, kLines / 20);
}

TEST_F(WindowTest, LongLogKeepsTheNewestWholeLines) {
  struct Case {
    int lines;  // a batch of one line waits for the window: a few hundred are enough to trim many times
    int burst;  // lines a batch: one at a time, or many at once
    int width;  // bytes a line; wider than the log, a line wraps
    LogLines::Limits limits;
  };
  // The limits are lines first, then characters. The first four cases are cut by characters, the
  // last two by the count of 100 lines.
  const Case cases[] = {
      {300, 1, 8, {1000000, 600}},       {1000, 400, 8, {1000000, 2000}}, {300, 1, 300, {1000000, 20000}},
      {1000, 25, 300, {1000000, 20000}}, {300, 1, 8, {100, 1 << 20}},     {1000, 400, 8, {100, 1 << 20}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.burst << " " << t.width << " " << t.limits.chars << " "
                                    << t.limits.lines);
    const auto line = [&](int i) {
      std::string text = "行 " + std::to_string(i) + " ";
      // Pads to the width and never cuts. At width 8 this leaves room for three digits ("行 999 "
      // is exactly 8 bytes), so a case with more than 1000 lines would have lines of unequal
      // length and upset the count expected below.
      text.resize(std::max(text.size(), static_cast<std::size_t>(t.width)), 'x');
      return text;
    };
    open(
        [&](RunHost& host, const RunOptions&) {
          for (int i = 0; i < t.lines; ++i) {
            host.log(line(i));
            // The call waits for an answer from the window's thread, which ends the batch. With a
            // burst of 1 the log is trimmed line by line; with 400 of 1000 it happens after 400
            // and 800, and the last 200 follow without a wait.
            if ((i + 1) % t.burst == 0) host.launch_text();  // lets the window catch up
          }
          host.set_progress(1.0, "完成");
        },
        false, t.limits);
    press();
    // Each wait for the window is a round trip between threads, slow on a
    // busy machine.
    ASSERT_TRUE(run_finished(60s));
    // Every line is as long ("行" is one UTF-16 unit and three bytes).
    const auto kept = std::min<std::size_t>(t.limits.lines, t.limits.chars / (t.width - 2));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), kept);
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], line(t.lines - lines.size() + i)) << i;
    // Closes this case's window before the next turn opens another with different limits.
    DestroyWindow(app_->hwnd());
  }
}

}  // namespace
}  // namespace morvane
