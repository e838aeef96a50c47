#include <windows.h>

#include "base/sys_error.h"
#include "base/text_win32.h"

namespace morvane {

int last_system_error() { return static_cast<int>(GetLastError()); }

std::string system_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text);
}

Error system_error(int code, std::string_view subject) {
  return Error("[WinError " + std::to_string(code) + "] " + system_error_text(code) + ": '" +
               std::string(subject) + "'");
}

}  // namespace morvane
