#include "app/window_win32.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "app/drain_pacing.h"
#include "app/log_view_win32.h"
#include "app/look_win32.h"
#include "app/settings.h"
#include "base/error.h"
#include "base/game_root.h"
#include "base/text.h"
#include "base/text_win32.h"

namespace morvane {
namespace {

constexpr wchar_t kWindowClass[] = L"MorvaneUpdaterWindow";

// Posted when the queue of updates goes from idle to busy.
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT_PTR kDrainTimer = 1;

constexpr int kProgressRange = 1000;

enum ControlId : int { kStationId = 101, kLaunchId, kButtonId, kLogId, kProgressId };

const char* const kSubtitle = "将本程序放在游戏根目录，与 MyProject.exe 同级";
const char* const kStationLabel = "管理站 (9000)";
const char* const kHint =
    "填 nodrel 管理站 HTTP 根（admin_port，默认 9000）。勿填 8000（登录 API）。不要含 /web/game_client；"
    "程序会请求 …/web/game_client/manifest.json";
const char* const kLaunchLabel = "启动程序";
const char* const kButtonLabel = "一键检查更新并启动游戏";

// ---------------------------------------------------------------------------
// Newer DPI functions, looked up at run time so that the program still
// starts where they are missing.

template <class F>
F user32_function(const char* name) {
  static HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

int dpi_of(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window && hwnd) {
    if (const UINT dpi = get_dpi_for_window(hwnd)) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kBaseDpi;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

RECT adjust_for_dpi(RECT rect, DWORD style, DWORD ex_style, int dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = user32_function<AdjustFn>("AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&rect, style, FALSE, ex_style, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

std::wstring window_text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

void move(HWND hwnd, const Rect& r) {
  SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

Rect inset(const Rect& r, int dx, int dy) {
  return Rect{r.x + dx, r.y + dy, std::max(0, r.width - 2 * dx), std::max(0, r.height - 2 * dy)};
}

}  // namespace

MorvaneUpdaterApp::MorvaneUpdaterApp()
    : MorvaneUpdaterApp(Options{game_root(), settings_path(), run_update, true, {}}) {}

MorvaneUpdaterApp::MorvaneUpdaterApp(Options options) : options_(std::move(options)) {
  try {
    create_window();
    // The settings come after the window, which stays hidden until the
    // construction has finished: a settings file that cannot be used ends
    // the program before anything is shown.
    const Settings fields = load_or_create_settings(options_.settings_file).with_defaults();
    const HWND hwnd = hwnd_;
    control_ = RunControl::create(options_.job, options_.game_root, options_.settings_file,
                                  [hwnd] { PostMessageW(hwnd, kDrainMessage, 0, 0); });
    create_controls();
    SetWindowTextW(controls_.station, widen(fields.server_base).c_str());
    SetWindowTextW(controls_.launch, widen(fields.launch_exe).c_str());
    relayout();
    log("游戏目录: " + path_to_utf8(options_.game_root));
  } catch (...) {
    if (hwnd_) {
      options_.quit_on_close = false;
      DestroyWindow(hwnd_);
    }
    throw;
  }
}

MorvaneUpdaterApp::~MorvaneUpdaterApp() {
  if (hwnd_) DestroyWindow(hwnd_);
}

void MorvaneUpdaterApp::create_window() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  static const bool registered = [instance] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush(kWindowBack);
    wc.lpszClassName = kWindowClass;
    wc.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Error("无法注册窗口类");

  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  CreateWindowExW(0, kWindowClass, kWindowTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kInitialClientWidth,
                  kInitialClientHeight, nullptr, nullptr, instance, this);
  if (!hwnd_) throw Error("无法创建窗口");

  // The size is the client area's, at the DPI of the monitor the window
  // landed on; it is centred on that monitor's work area.
  dpi_ = dpi_of(hwnd_);
  const SIZE outer = outer_size(scale_px(kInitialClientWidth, dpi_), scale_px(kInitialClientHeight, dpi_));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  int x = 0, y = 0;
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    const RECT& work = monitor.rcWork;
    x = work.left + std::max(0L, (work.right - work.left - outer.cx) / 2);
    y = work.top + std::max(0L, (work.bottom - work.top - outer.cy) / 2);
  }
  SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);

  // A dark title bar where the system offers one (attribute 20, or 19 on
  // early Windows 10 builds).
  const BOOL dark = TRUE;
  if (FAILED(DwmSetWindowAttribute(hwnd_, 20, &dark, sizeof(dark))))
    DwmSetWindowAttribute(hwnd_, 19, &dark, sizeof(dark));
}

SIZE MorvaneUpdaterApp::outer_size(int client_width, int client_height) const {
  RECT rect{0, 0, client_width, client_height};
  rect = adjust_for_dpi(rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                        static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void MorvaneUpdaterApp::create_controls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  auto make = [&](const wchar_t* cls, const char* text, DWORD style, int id) {
    HWND child = CreateWindowExW(0, cls, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                 hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (!child) throw Error("无法创建窗口");
    return child;
  };
  constexpr DWORD kLabel = SS_NOPREFIX | SS_CENTERIMAGE;
  // Created top to bottom: screen readers take a field's name from the label
  // just before it.
  controls_.title = make(WC_STATICW, "Morvane", kLabel | SS_LEFT, 0);
  controls_.subtitle = make(WC_STATICW, kSubtitle, kLabel | SS_LEFT, 0);
  controls_.station_label = make(WC_STATICW, kStationLabel, kLabel | SS_CENTER, 0);
  controls_.station = make(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, kStationId);
  controls_.hint = make(WC_STATICW, kHint, kLabel | SS_LEFTNOWORDWRAP, 0);
  controls_.launch_label = make(WC_STATICW, kLaunchLabel, kLabel | SS_CENTER, 0);
  controls_.launch = make(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, kLaunchId);
  controls_.progress = make(PROGRESS_CLASSW, "", 0, kProgressId);
  controls_.status = make(WC_STATICW, kStatusReady, kLabel | SS_LEFT | SS_ENDELLIPSIS, 0);
  log_view_ = std::make_unique<LogView>(hwnd_, kLogId, options_.log_limits);
  controls_.log = log_view_->hwnd();
  controls_.button = make(WC_BUTTONW, kButtonLabel, WS_TABSTOP | BS_OWNERDRAW, kButtonId);

  SendMessageW(controls_.progress, PBM_SETRANGE32, 0, kProgressRange);
  SendMessageW(controls_.progress, PBM_SETPOS, 0, 0);
  for (HWND control :
       {controls_.station, controls_.launch, controls_.log, controls_.button, controls_.progress})
    SetWindowSubclass(control, control_proc, 0, reinterpret_cast<DWORD_PTR>(this));
  apply_fonts();
}

void MorvaneUpdaterApp::apply_fonts() {
  auto fonts = std::make_unique<WindowFonts>(dpi_);
  auto set = [](HWND hwnd, HFONT font) {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  };
  set(controls_.title, fonts->title);
  set(controls_.subtitle, fonts->subtitle);
  set(controls_.hint, fonts->hint);
  for (HWND h : {controls_.station_label, controls_.station, controls_.launch_label, controls_.launch,
                 controls_.status})
    set(h, fonts->body);
  log_view_->set_font(fonts->log, scale_px(kLogTextMargin, dpi_));
  set(controls_.button, fonts->button);
  text_heights_ = fonts->heights();
  fonts_ = std::move(fonts);  // the old fonts go only once nothing uses them
}

void MorvaneUpdaterApp::relayout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  layout_ = compute_layout(client.right, client.bottom, dpi_, text_heights_);
  const WindowLayout& l = layout_;
  move(controls_.title, l.title);
  move(controls_.subtitle, l.subtitle);
  move(controls_.station_label, l.station_label);
  move(controls_.hint, l.hint);
  move(controls_.launch_label, l.launch_label);
  move(controls_.progress, l.progress);
  move(controls_.status, l.status);
  move(controls_.button, l.button);
  // The edit controls sit inside the rounded boxes the window paints.
  const int edit_height = std::min(text_heights_.body + 2, l.station_entry.height);
  const int edit_dx = scale_px(10, dpi_);
  for (auto [edit, box] :
       {std::pair{controls_.station, l.station_entry}, std::pair{controls_.launch, l.launch_entry}})
    move(edit, Rect{box.x + edit_dx, box.y + (box.height - edit_height) / 2,
                    std::max(0, box.width - 2 * edit_dx), edit_height});
  const int log_inset = scale_px(kCornerRadius, dpi_);
  move(controls_.log, inset(l.log, log_inset, log_inset));
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void MorvaneUpdaterApp::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  RECT client{};
  GetClientRect(hwnd_, &client);
  paint_background(dc, SIZE{client.right, client.bottom}, layout_, dpi_);
  EndPaint(hwnd_, &ps);
}

void MorvaneUpdaterApp::paint_progress(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rect{};
  GetClientRect(hwnd, &rect);
  const int position = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
  paint_progress_bar(dc, SIZE{rect.right, rect.bottom}, position, kProgressRange);
  EndPaint(hwnd, &ps);
}

void MorvaneUpdaterApp::show(int show_command) {
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
}

// ---------------------------------------------------------------------------
// Run control

void MorvaneUpdaterApp::start_run() {
  if (hwnd_) control_->start_run(fields(), *this);
}

void MorvaneUpdaterApp::log(const std::string& line) { control_->log(line); }

void MorvaneUpdaterApp::set_progress(double fraction, const std::string& status) {
  control_->set_progress(fraction, status);
}

bool MorvaneUpdaterApp::wait_until_run_ends(std::chrono::milliseconds limit) {
  return control_->wait_until_idle(limit);
}

void MorvaneUpdaterApp::append_log(const std::string& text) {
  if (!hwnd_) return;
  log_view_->append(text);
  ++log_appends_;
}

void MorvaneUpdaterApp::drain_posted() {
  const auto start = std::chrono::steady_clock::now();
  if (!control_ || !control_->drain(*this)) {
    if (hwnd_) KillTimer(hwnd_, kDrainTimer);
    drain_interval_ms_ = 0;
    return;
  }
  if (!hwnd_) return;  // closed while a dialog of the drain was open
  const auto interval =
      static_cast<UINT>(next_drain_interval(control_->backlog(), std::chrono::steady_clock::now() - start,
                                            log_view_->last_paint())
                            .count());
  // A timer that keeps its interval keeps its period: with drains that take
  // longer than that, the next one is due as soon as input and painting had
  // their turn.
  if (interval != drain_interval_ms_) SetTimer(hwnd_, kDrainTimer, interval, nullptr);
  drain_interval_ms_ = interval;
}

void MorvaneUpdaterApp::show_progress(double fraction, const std::string& status) {
  if (!hwnd_) return;
  SendMessageW(controls_.progress, PBM_SETPOS, static_cast<WPARAM>(std::lround(fraction * kProgressRange)),
               0);
  InvalidateRect(controls_.progress, nullptr, FALSE);
  SetWindowTextW(controls_.status, widen(status).c_str());
}

void MorvaneUpdaterApp::set_button_enabled(bool enabled) {
  if (hwnd_) EnableWindow(controls_.button, enabled);
}

void MorvaneUpdaterApp::show_error(const std::string& message) {
  MessageBoxW(hwnd_, widen(message).c_str(), L"Morvane", MB_OK | MB_ICONERROR);
}

std::string MorvaneUpdaterApp::field_text(Field field) {
  if (!hwnd_) throw Cancelled();
  return narrow(window_text(field == Field::kStation ? controls_.station : controls_.launch));
}

Settings MorvaneUpdaterApp::fields() const {
  return settings_from_fields(narrow(window_text(controls_.station)), narrow(window_text(controls_.launch)));
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CALLBACK MorvaneUpdaterApp::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* app = static_cast<MorvaneUpdaterApp*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    app->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
  }
  auto* app = reinterpret_cast<MorvaneUpdaterApp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!app) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    app->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return app->handle(message, wparam, lparam);
}

LRESULT MorvaneUpdaterApp::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kDrainMessage:
      drain_posted();
      return 0;
    case WM_TIMER:
      if (wparam == kDrainTimer) {
        drain_posted();
        return 0;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == kButtonId && HIWORD(wparam) == BN_CLICKED) {
        start_run();
        return 0;
      }
      break;
    case WM_SIZE:
      if (controls_.button) relayout();
      return 0;
    case WM_GETMINMAXINFO: {
      if (hwnd_) {
        const SIZE min = outer_size(scale_px(kMinClientWidth, dpi_), scale_px(kMinClientHeight, dpi_));
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{min.cx, min.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      if (controls_.button) apply_fonts();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (controls_.button) relayout();
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // The wheel scrolls the log whenever the mouse is over it, wherever
      // the focus is.
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (controls_.log && WindowFromPoint(at) == controls_.log)
        return SendMessageW(controls_.log, message, wparam, lparam);
      break;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint();
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const HWND control = reinterpret_cast<HWND>(lparam);
      Color text = kText, back = kWindowBack;
      if (control == controls_.title) {
        text = kTitleText;
      } else if (control == controls_.subtitle || control == controls_.hint) {
        text = kGray;
      }
      SetTextColor(dc, colorref(text));
      SetBkColor(dc, colorref(back));
      return reinterpret_cast<LRESULT>(brush(back));
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, colorref(kText));
      SetBkColor(dc, colorref(kEntryBack));
      return reinterpret_cast<LRESULT>(brush(kEntryBack));
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlID == kButtonId) {
        draw_button(*item, window_text(item->hwndItem), fonts_->button, button_hover_, dpi_);
        return TRUE;
      }
      break;
    }
    case WM_DESTROY:
      // Nothing is waited for: the run is told to stop and its reports from
      // now on go nowhere.
      KillTimer(hwnd_, kDrainTimer);
      drain_interval_ms_ = 0;
      if (control_) control_->close();
      if (options_.quit_on_close) PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK MorvaneUpdaterApp::control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                                 UINT_PTR, DWORD_PTR data) {
  return reinterpret_cast<MorvaneUpdaterApp*>(data)->handle_control(hwnd, message, wparam, lparam);
}

LRESULT MorvaneUpdaterApp::handle_control(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool is_edit = hwnd == controls_.station || hwnd == controls_.launch;
  switch (message) {
    case WM_KEYDOWN:
      // Ctrl+A selects everything in a field or the log.
      if (is_edit && wparam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      // No keys are bound: Enter in a field does nothing, and only a click
      // presses the button.
      if (wparam == VK_RETURN || (hwnd == controls_.button && wparam == VK_SPACE)) return 0;
      // Tab moves between the fields, the log and the button.
      if (wparam == VK_TAB) {
        const bool back = GetKeyState(VK_SHIFT) & 0x8000;
        if (HWND next = GetNextDlgTabItem(hwnd_, hwnd, back)) {
          SetFocus(next);
          if (next == controls_.station || next == controls_.launch) SendMessageW(next, EM_SETSEL, 0, -1);
        }
        return 0;
      }
      break;
    case WM_KEYUP:
      if (hwnd == controls_.button && wparam == VK_SPACE) return 0;
      break;
    case WM_CHAR:
      if (wparam == L'\r' || wparam == L'\n' || wparam == L'\t' || (is_edit && wparam == 1 /* Ctrl+A */))
        return 0;
      if (hwnd == controls_.button && wparam == L' ') return 0;
      break;
    case WM_MOUSEMOVE:
      if (hwnd == controls_.button && !button_hover_) {
        button_hover_ = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      if (hwnd == controls_.button) {
        button_hover_ = false;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_SETCURSOR:
      if (hwnd == controls_.button && IsWindowEnabled(hwnd)) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_ERASEBKGND:
      if (hwnd == controls_.progress) return 1;
      break;
    case WM_PAINT:
      if (hwnd == controls_.progress) {
        paint_progress(hwnd);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, control_proc, 0);
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

int run_message_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace morvane
