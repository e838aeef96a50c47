// Usage: morvane_selfreplace DEST RESULT
// Calls put_in_place("DEST.part", DEST), where DEST names this very
// program's file, and writes "ok" or the error's message to RESULT. Exit code
// 0 on success, 1 on an Error, 2 on anything else.

#include <windows.h>

#include <exception>
#include <filesystem>

#include "base/error.h"
#include "base/file_io.h"
#include "base/text_win32.h"
#include "run/put_in_place.h"

int wmain(int argc, wchar_t** argv) {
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
