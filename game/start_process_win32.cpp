#include <windows.h>

#include "game/start_process_win32.h"

#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "game/start_process.h"

namespace morvane {
namespace {

// CreateProcessW takes neither form of a current folder longer than this
// (ERROR_DIRECTORY): the process keeps it, with a trailing "\", in a
// MAX_PATH buffer.
constexpr std::size_t kLongestWorkingFolder = MAX_PATH - 2;

// The plain form of the path's short (8.3) name; empty where the volume keeps
// no short names or the path cannot be read.
std::wstring short_name(const std::filesystem::path& path) {
  const std::wstring extended = long_path(path);
  std::wstring out(GetShortPathNameW(extended.c_str(), nullptr, 0), L'\0');
  if (out.empty()) return out;
  const DWORD n = GetShortPathNameW(extended.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return plain_path(out);
}

// The plain text where it fits within `limit`, else the short name where
// that does; empty when neither does.
std::wstring fitting_form(const std::filesystem::path& path, std::size_t limit) {
  if (path.native().size() <= limit) return path.native();
  std::wstring shorter = short_name(path);
  return shorter.size() <= limit ? shorter : std::wstring();
}

}  // namespace

ProcessStart process_start(const std::filesystem::path& exe) {
  ProcessStart out;
  // The extended form only where nothing else fits: the game gets its own
  // path from the system as it was given here, and a game that builds paths
  // from it with ".." would find them unapplied in that form.
  out.application = fitting_form(exe, MAX_PATH - 1);
  if (out.application.empty()) out.application = long_path(exe);
  // Windows names cannot hold a quote, so quoting the path is enough for the
  // program to see it as its first and only word.
  out.command_line = L"\"" + exe.wstring() + L"\"";
  // With no form that fits, the call fails in the system's own words.
  out.folder = fitting_form(exe.parent_path(), kLongestWorkingFolder);
  if (out.folder.empty()) out.folder = exe.parent_path().wstring();
  return out;
}

void start_process(const std::filesystem::path& exe) {
  ProcessStart start = process_start(exe);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(start.application.c_str(), start.command_line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, start.folder.c_str(), &startup, &info))
    throw system_error(last_system_error(), path_to_utf8(exe));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace morvane
