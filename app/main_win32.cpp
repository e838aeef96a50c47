#include <windows.h>

#include "base/error.h"
#include "base/text_win32.h"
#include "game/settings.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    morvane::load_or_create_config();
  } catch (const morvane::Error& e) {
    MessageBoxW(nullptr, morvane::widen(e.message()).c_str(), L"Morvane", MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;
}
