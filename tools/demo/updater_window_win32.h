#pragma once

// Finding the updater's window and reading it from another process, for the
// programs that press its button where no player does (the demo, the bench).
#include <windows.h>

#include <string>

#include "app/window_win32.h"

namespace morvane {

struct UpdaterControls {
  HWND button = nullptr;
  HWND log = nullptr;
};

inline BOOL CALLBACK find_updater_control(HWND child, LPARAM param) {
  auto* found = reinterpret_cast<UpdaterControls*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (lstrcmpiW(cls, L"Button") == 0) found->button = child;
  if (lstrcmpiW(cls, L"MorvaneLog") == 0) found->log = child;
  return TRUE;
}

// The window once it is shown with its controls (it has its title before
// its controls exist), waiting up to 60 s for Wine to start it; null if it
// never is.
inline HWND wait_for_updater_window(UpdaterControls& controls) {
  HWND window = nullptr;
  for (int i = 0; i < 600; ++i) {
    window = FindWindowW(nullptr, kWindowTitle);
    if (window && IsWindowVisible(window)) {
      controls = UpdaterControls{};
      EnumChildWindows(window, find_updater_control, reinterpret_cast<LPARAM>(&controls));
      if (controls.button && controls.log) return window;
    }
    Sleep(100);
  }
  return window;
}

// A control's text, or empty when its thread does not answer within the
// bound.
inline std::wstring window_text(HWND hwnd, UINT timeout_ms) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      timeout_ms, &copied);
  text.resize(copied);
  return text;
}

}  // namespace morvane
