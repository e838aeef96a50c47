// Times appending to a multi-line edit control like the window's log: an
// edit already holding N lines gets one append of a batch of lines, then
// paints. Varies one thing at a time against the window's own way of
// appending, so that the cost that grows with the log's size shows where
// it is. Each figure is the median over several appends into a freshly
// filled control.
//   morvane-edit-append [--lines N,N,...] [--batch N] [--reps N] [--wide] [--nopaint] [VARIANT...]
// Variants: base nowrap novscroll noredraw hidden settext trim split split-hidden; default all.

#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

constexpr DWORD kLogStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                            ES_AUTOVSCROLL | ES_NOHIDESEL;

struct Variant {
  const char* name;
  DWORD extra_style = 0;
  bool vscroll = true;      // WM_VSCROLL SB_BOTTOM after the append
  bool redraw_off = false;  // WM_SETREDRAW FALSE around the append
  bool shown = true;        // the window on screen
  bool settext = false;     // the whole text set again instead of appended
  bool trim = false;        // time the front trim instead of the append
  bool split = false;       // the batch line by line, each after a status update
};

const Variant kVariants[] = {
    {"base"},
    {"nowrap", ES_AUTOHSCROLL | WS_HSCROLL},
    {"novscroll", 0, false},
    {"noredraw", 0, true, true},
    {"hidden", 0, true, false, false},
    {"settext", 0, true, false, true, true},
    {"trim", 0, true, false, true, false, true},
    {"split", 0, true, false, true, false, false, true},
    {"split-hidden", 0, true, false, false, false, false, true},
};

bool g_wide = false;
bool g_paint = true;  // paint after every append

std::wstring line_text(int n) {
  wchar_t buffer[320];
  const wchar_t* tag = n % 2 ? L"[完成]" : L"[需更新]";
  if (g_wide) {
    // Longer than the box is wide: every line wraps.
    std::swprintf(buffer, 320,
                  L"%ls Game/Content/Characters/Heroes/Textures/HighResolution/Variant%02d/Material%02d/"
                  L"Detail/T_Hero_Body_Diffuse_Normal_Roughness_Metallic_%05d.uasset",
                  tag, n / 1000 % 100, n / 50 % 20, n);
  } else {
    std::swprintf(buffer, 320, L"%ls Game/Content/Data/a%02d/b%02d/asset%05d.uasset", tag, n / 1000 % 100,
                  n / 50 % 20, n);
  }
  return std::wstring(buffer) + L"\r\n";
}

std::wstring lines(int from, int count) {
  std::wstring text;
  for (int i = from; i < from + count; ++i) text += line_text(i);
  return text;
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CTLCOLORSTATIC) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    SetTextColor(dc, RGB(0xDC, 0xE4, 0xEE));
    SetBkColor(dc, RGB(0x1D, 0x1E, 0x1E));
    static HBRUSH back = CreateSolidBrush(RGB(0x1D, 0x1E, 0x1E));
    return reinterpret_cast<LRESULT>(back);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

struct Box {
  HWND frame = nullptr;
  HWND edit = nullptr;
  HWND status = nullptr;
  HFONT font = nullptr;

  explicit Box(const Variant& v) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    static const bool registered = [instance] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = frame_proc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = L"EditAppendFrame";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    frame = CreateWindowExW(0, L"EditAppendFrame", L"edit append", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40,
                            40, 836, 639, nullptr, nullptr, instance, nullptr);
    // The log box's place in the window at its initial size.
    edit = CreateWindowExW(0, WC_EDITW, L"", kLogStyle | v.extra_style, 26, 262, 768, 250, frame, nullptr,
                           instance, nullptr);
    status = CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_ENDELLIPSIS, 22, 230,
                             776, 22, frame, nullptr, instance, nullptr);
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Consolas");
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(4, 4));
    SendMessageW(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    SetWindowTheme(edit, L"DarkMode_Explorer", nullptr);
    if (v.shown) {
      ShowWindow(frame, SW_SHOWNOACTIVATE);
      UpdateWindow(frame);
    }
    pump();
  }
  ~Box() {
    DestroyWindow(frame);
    DeleteObject(font);
    pump();
  }
};

// The window's append: selection kept, end selected, text replaced, scrolled.
void append(HWND edit, const std::wstring& add, const Variant& v) {
  if (v.redraw_off) SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
  const int length = GetWindowTextLengthW(edit);
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start), reinterpret_cast<LPARAM>(&sel_end));
  SendMessageW(edit, EM_SETSEL, length, length);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
  if (v.vscroll) SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
  if (v.redraw_off) {
    SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(edit, nullptr, TRUE);
  }
}

// The window's trim: a quarter of the text, whole lines, from the front.
void trim(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  const auto line = SendMessageW(edit, EM_LINEFROMCHAR, length / 4, 0);
  int cut = static_cast<int>(SendMessageW(edit, EM_LINEINDEX, line + 1, 0));
  if (cut < 0 || cut > length) cut = length;
  SendMessageW(edit, EM_SETSEL, 0, cut);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  SendMessageW(edit, EM_SETSEL, length - cut, length - cut);
  SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void measure(const Variant& v, int held, int batch, int reps) {
  Box box(v);
  auto t0 = Clock::now();
  std::wstring text = lines(0, held);
  SetWindowTextW(box.edit, text.c_str());
  const int len = GetWindowTextLengthW(box.edit);
  SendMessageW(box.edit, EM_SETSEL, len, len);
  SendMessageW(box.edit, WM_VSCROLL, SB_BOTTOM, 0);
  UpdateWindow(box.edit);
  pump();
  const double fill = ms_since(t0);

  std::vector<double> op, paint;
  int next = held;
  for (int r = 0; r < reps; ++r) {
    const std::wstring add = lines(next, batch);
    t0 = Clock::now();
    if (v.trim) {
      trim(box.edit);
    } else if (v.settext) {
      text += add;
      SetWindowTextW(box.edit, text.c_str());
      const int l = GetWindowTextLengthW(box.edit);
      SendMessageW(box.edit, EM_SETSEL, l, l);
      SendMessageW(box.edit, WM_VSCROLL, SB_BOTTOM, 0);
    } else if (v.split) {
      for (size_t at = 0; at < add.size();) {
        const size_t end = add.find(L'\n', at) + 1;
        const std::wstring status = L"已下载 " + std::to_wstring(at) + L"/123456789 字节…";
        SetWindowTextW(box.status, status.c_str());
        append(box.edit, add.substr(at, end - at), v);
        at = end;
      }
    } else {
      append(box.edit, add, v);
    }
    op.push_back(ms_since(t0));
    if (g_paint) {
      t0 = Clock::now();
      UpdateWindow(box.edit);
      pump();
      paint.push_back(ms_since(t0));
    }
    if (v.trim) {
      // Back to the size measured.
      SetWindowTextW(box.edit, text.c_str());
      const int l = GetWindowTextLengthW(box.edit);
      SendMessageW(box.edit, EM_SETSEL, l, l);
      SendMessageW(box.edit, WM_VSCROLL, SB_BOTTOM, 0);
      UpdateWindow(box.edit);
      pump();
    } else {
      next += batch;
    }
  }
  const auto lines_now = SendMessageW(box.edit, EM_GETLINECOUNT, 0, 0);
  double sum = 0;
  for (double x : op) sum += x;
  std::printf(
      "%-12s held %6d  fill %6.0f ms  %s median %7.1f ms (min %6.1f, mean %7.1f)  paint %6.1f ms  (lines now "
      "%ld)\n",
      v.name, held, fill, v.trim ? "trim  " : "append", median(op), *std::min_element(op.begin(), op.end()),
      sum / static_cast<double>(op.size()), median(paint), static_cast<long>(lines_now));
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<int> held = {0, 10000, 40000, 100000};
  int batch = 1000, reps = 3;
  std::vector<std::wstring> names;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--lines" && i + 1 < argc) {
      held.clear();
      for (const wchar_t* p = argv[++i]; *p;) {
        wchar_t* end = nullptr;
        held.push_back(static_cast<int>(std::wcstol(p, &end, 10)));
        p = *end ? end + 1 : end;
      }
    } else if (arg == L"--batch" && i + 1 < argc) {
      batch = std::stoi(argv[++i]);
    } else if (arg == L"--reps" && i + 1 < argc) {
      reps = std::stoi(argv[++i]);
    } else if (arg == L"--nopaint") {
      g_paint = false;
    } else if (arg == L"--wide") {
      g_wide = true;
    } else {
      names.push_back(arg);
    }
  }
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  std::printf("batch %d lines of %zu characters, median of %d%s\n", batch, line_text(12345).size(), reps,
              g_wide ? ", wide lines" : "");
  for (const Variant& v : kVariants) {
    if (!names.empty()) {
      const std::wstring name(v.name, v.name + std::strlen(v.name));
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    }
    for (int n : held) measure(v, n, batch, reps);
  }
  return 0;
}
