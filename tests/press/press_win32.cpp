// Usage: morvane_press STATION GAME_ROOT

#include "base/text_win32.h"
#include "tests/press/press.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  return morvane::testing_support::press(morvane::narrow(argv[1]), std::filesystem::path(argv[2]));
}
