// Usage: morvane_selfreplace DEST RESULT [--end-midway | --held-first]
// Calls put_in_place("DEST.part", DEST), where DEST names this very
// program's file, and writes "ok" or the error's message to RESULT. Exit code
// 0 on success, 1 on an Error, 2 on anything else.
// With --end-midway the placement runs on another thread and is slowed down
// between its two renames; the main thread ends the program the way the
// updater does when its window closed during a run (exit code 7).
// With --held-first a scanner holds DEST when the first rename comes and
// lets go right after it; "ok" is followed by the error codes of the
// renames onto DEST.

#include <windows.h>

#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/file_io.h"
#include "base/replace_file.h"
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

int place(const std::filesystem::path& part, const std::filesystem::path& dest,
          const std::filesystem::path& result, const morvane::PlacementOps& ops) {
  try {
    morvane::put_in_place(part, dest, nullptr, ops);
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

int held_first(const std::filesystem::path& part, const std::filesystem::path& dest,
               const std::filesystem::path& result) {
  // The first attempt meets a scanner reading the file, as Windows reports
  // it (Wine reports access denied there too); the later ones meet the file
  // as it is.
  std::string seen;
  morvane::PlacementOps ops;
  ops.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (from != part || to != dest) return morvane::replace_file(from, to);
    const int error = seen.empty() ? ERROR_SHARING_VIOLATION : morvane::replace_file(from, to);
    seen += " " + std::to_string(error);
    return error;
  };
  const int code = place(part, dest, result, ops);
  if (code == 0) morvane::overwrite_file(result, "ok" + seen);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || argc > 4) return 3;
  const std::filesystem::path dest(argv[1]);
  const std::filesystem::path result(argv[2]);
  std::filesystem::path part = dest;
  part += ".part";
  const std::wstring mode = argc == 4 ? argv[3] : L"";
  if (mode == L"--end-midway") return end_midway(part, dest);
  if (mode == L"--held-first") return held_first(part, dest, result);
  if (!mode.empty()) return 3;
  return place(part, dest, result, {});
}
