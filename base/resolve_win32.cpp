#include <windows.h>

#include <vector>

#include "base/long_path_win32.h"
#include "base/resolve.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

std::wstring full_path_name(const std::filesystem::path& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) throw system_error(last_system_error(), path_to_utf8(path));
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return out;
}

// The final path of an existing file or folder, links followed; false when it
// cannot be opened.
bool final_path(const std::filesystem::path& path, std::filesystem::path* out, DWORD* error) {
  HANDLE h = CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  *error = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return false;
  buffer.resize(n);
  *out = std::filesystem::path(plain_path(buffer));
  return true;
}

}  // namespace

bool paths_ignore_case() { return true; }

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  // Windows applies ".." to the text before it follows links, so the lexical
  // full path is the right starting point.
  std::filesystem::path existing(full_path_name(path));
  std::vector<std::filesystem::path> tail;
  std::filesystem::path resolved;
  while (true) {
    DWORD error = 0;
    if (final_path(existing, &resolved, &error)) break;
    if (!existing.has_relative_path() || existing.parent_path() == existing) {
      resolved = existing;
      break;
    }
    // Missing, locked or forbidden: keep this name as written and resolve
    // what lies above it.
    tail.push_back(existing.filename());
    existing = existing.parent_path();
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
  return resolved;
}

}  // namespace morvane
