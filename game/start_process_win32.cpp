#include <windows.h>

#include <string>

#include "base/sys_error.h"
#include "base/text.h"
#include "game/start_process.h"

namespace morvane {

void start_process(const std::filesystem::path& exe) {
  const std::wstring app = exe.wstring();
  // Windows names cannot hold a quote, so quoting the path is enough for the
  // program to see it as its first and only word.
  std::wstring command_line = L"\"" + app + L"\"";
  const std::wstring folder = exe.parent_path().wstring();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &info))
    throw system_error(last_system_error(), path_to_utf8(exe));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace morvane
