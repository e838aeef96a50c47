// Usage: morvane_selfreplace DEST RESULT [--end-midway]
// Calls put_in_place("DEST.part", DEST), where DEST names this very
// program's file, and writes "ok" or the error's message to RESULT. Exit code
// 0 on success, 1 on an Error, 2 on anything else.
// With --end-midway the placement runs on another thread and is slowed down
// between its two renames; the main thread ends the program the way the
// updater does when its window closed during a run (exit code 7).

#include <windows.h>

#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/file_io.h"
#include "base/text_win32.h"
#include "run/put_in_place.h"

namespace {

int end_midway(const std::filesystem::path& part, const std::filesystem::path& dest) {
  HANDLE midway = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  morvane::set_self_replacement_pause([midway] {
    SetEvent(midway);
    Sleep(3000);  // a slow disk: the program is told to end meanwhile
  });
  std::thread([&] {
    try {
      morvane::put_in_place(part, dest);
    } catch (...) {
    }
  }).detach();
  if (WaitForSingleObject(midway, 30000) != WAIT_OBJECT_0) return 4;
  morvane::stop_placements();
  ExitProcess(7);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wstring(argv[3]) == L"--end-midway") {
    std::filesystem::path part(argv[1]);
    part += ".part";
    return end_midway(part, argv[1]);
  }
  if (argc != 3) return 3;
  const std::filesystem::path dest(argv[1]);
  const std::filesystem::path result(argv[2]);
  std::filesystem::path part = dest;
  part += ".part";
  try {
    morvane::put_in_place(part, dest);
    // Still running from the file that was moved aside.
    morvane::overwrite_file(result, "ok");
    return 0;
  } catch (const morvane::Error& e) {
    morvane::overwrite_file(result, e.message());
    return 1;
  } catch (const std::exception& e) {
    morvane::overwrite_file(result, e.what());
    return 2;
  }
}
