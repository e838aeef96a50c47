#include <windows.h>

#include "base/long_path_win32.h"

#include <string_view>

namespace morvane {
namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// "\\.\" or "\\?\" (or the bare "\\." or "\\?") as the system's clean-up leaves
// them: a device or the system's own namespace, not a drive or share path.
bool is_device_path(std::wstring_view p) {
  if (p.size() < 3 || p[0] != L'\\' || p[1] != L'\\' || (p[2] != L'?' && p[2] != L'.')) return false;
  return p.size() == 3 || p[3] == L'\\';
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.empty() || starts_with(text, L"\\\\?\\") || starts_with(text, L"\\??\\")) return text;

  // The system's own clean-up, exactly what the plain path would have had;
  // unlike the other file functions it takes any length without the prefix.
  // Written behind room for the longest prefix, "\\?\UNC" (7), and sized for
  // the usual case, a path joined to a current folder of at most MAX_PATH,
  // so that one call and one allocation do.
  constexpr std::size_t kRoom = 7;
  std::wstring out(kRoom + text.size() + MAX_PATH, L'\0');
  DWORD n =
      GetFullPathNameW(text.c_str(), static_cast<DWORD>(out.size() - kRoom), out.data() + kRoom, nullptr);
  if (n >= out.size() - kRoom) {
    out.resize(kRoom + n);
    n = GetFullPathNameW(text.c_str(), n, out.data() + kRoom, nullptr);
  }
  if (n == 0 || n >= out.size() - kRoom) return text;  // the call it is meant for reports the fault
  out.resize(kRoom + n);

  const std::wstring_view full(out.data() + kRoom, n);
  if (is_device_path(full)) return std::wstring(full);
  if (full.starts_with(L"\\\\")) {
    // "\\server\share" -> "\\?\UNC\server\share": the first "\" goes.
    out.replace(0, kRoom + 1, L"\\\\?\\UNC");
    return out;
  }
  out.replace(0, kRoom, L"\\\\?\\");
  return out;
}

std::wstring plain_path(const std::wstring& path) {
  if (starts_with(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (starts_with(path, L"\\\\?\\") && path.size() >= 6 && is_drive_letter(path[4]) && path[5] == L':')
    return path.substr(4);
  return path;
}

}  // namespace morvane
