#include <windows.h>

#include "base/sys_error.h"
#include "base/sys_error_win32.h"
#include "base/text_win32.h"

namespace morvane {

int last_system_error() { return static_cast<int>(GetLastError()); }

std::string windows_message_text(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return narrow(text);
}

std::string system_error_text(int code) {
  const std::string text = windows_message_text(static_cast<DWORD>(code));
  if (text.empty()) return "Windows error " + std::to_string(code);
  return text;
}

int invalid_text_error() { return ERROR_NO_UNICODE_TRANSLATION; }

int disk_full_error() { return ERROR_DISK_FULL; }

Error system_error(int code, std::string_view subject) {
  return Error("[WinError " + std::to_string(code) + "] " + system_error_text(code) + ": '" +
               std::string(subject) + "'");
}

}  // namespace morvane
