#include <windows.h>

#include "base/long_path_win32.h"
#include "base/make_folders.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(long_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void make_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return;
  // The plain form stops at 248 characters here (room left for an 8.3 name).
  const std::wstring target = long_path(folder);
  if (CreateDirectoryW(target.c_str(), nullptr)) return;
  int error = last_system_error();
  if (error == ERROR_PATH_NOT_FOUND && folder.has_relative_path() && folder.parent_path() != folder) {
    make_folders(folder.parent_path());
    if (CreateDirectoryW(target.c_str(), nullptr)) return;
    error = last_system_error();
  }
  if (error == ERROR_ALREADY_EXISTS && is_folder(folder)) return;
  throw system_error(error, path_to_utf8(folder));
}

}  // namespace morvane
