#include <windows.h>

#include "base/file_kind.h"
#include "base/long_path_win32.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

FileKind file_kind(const std::filesystem::path& path) {
  const std::wstring target = long_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
    const int error = last_system_error();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
      case ERROR_DIRECTORY:
      case ERROR_FILENAME_EXCED_RANGE:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
        return FileKind::kMissing;
      default:
        throw system_error(error, path_to_utf8(path));
    }
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kFolder;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: ask about what it leads to.
    HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int error = last_system_error();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileKind::kMissing;
      throw system_error(error, path_to_utf8(path));
    }
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    const int error = last_system_error();
    CloseHandle(h);
    if (!ok) throw system_error(error, path_to_utf8(path));
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kFolder : FileKind::kFile;
  }
  return FileKind::kFile;
}

std::uint64_t file_size_quietly(const std::filesystem::path& path) {
  const std::wstring target = long_path(path);
  // Asked by name first: the space check asks this of every file a fresh
  // install lacks, and under Wine an open goes through its server where a
  // look at the attributes does not.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return 0;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // A link is opened, so that it answers for what it leads to.
  HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) return 0;
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool is_link(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(long_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace morvane
