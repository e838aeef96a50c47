#include <windows.h>

#include <chrono>
#include <exception>
#include <memory>

#include "app/window_win32.h"
#include "base/error.h"
#include "base/text_win32.h"
#include "run/put_in_place.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  using namespace morvane;
  std::unique_ptr<MorvaneUpdaterApp> app;
  try {
    app = std::make_unique<MorvaneUpdaterApp>();
  } catch (const Error& e) {
    // Settings that cannot be used: say so and end, leaving the file alone.
    MessageBoxW(nullptr, widen(e.message()).c_str(), L"Morvane", MB_OK | MB_ICONERROR);
    return 1;
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, widen(e.what()).c_str(), L"Morvane", MB_OK | MB_ICONERROR);
    return 1;
  }
  app->show(show_command);
  run_message_loop();
  // The window is gone and the run has been told to stop. Give it a moment
  // to leave its files in order; after that, end regardless, but never
  // between the two renames that replace this program's own file.
  if (!app->wait_until_run_ends(std::chrono::seconds(2))) {
    stop_placements();
    ExitProcess(0);
  }
  return 0;
}
