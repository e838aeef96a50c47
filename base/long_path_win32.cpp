#include <windows.h>

#include "base/long_path_win32.h"

namespace morvane {
namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// "\\.\" or "\\?\" (or the bare "\\." or "\\?") as the system's clean-up leaves
// them: a device or the system's own namespace, not a drive or share path.
bool is_device_path(const std::wstring& p) {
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
  DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (n == 0) return text;  // the call it is meant for reports the fault
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return text;
  full.resize(n);

  if (is_device_path(full)) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring plain_path(const std::wstring& path) {
  if (starts_with(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (starts_with(path, L"\\\\?\\") && path.size() >= 6 && is_drive_letter(path[4]) && path[5] == L':')
    return path.substr(4);
  return path;
}

}  // namespace morvane
