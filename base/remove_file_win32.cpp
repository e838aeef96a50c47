#include <windows.h>

#include "base/long_path_win32.h"
#include "base/remove_file.h"

namespace morvane {

void remove_quietly(const std::filesystem::path& path) {
  const std::wstring target = long_path(path);
  if (!DeleteFileW(target.c_str())) RemoveDirectoryW(target.c_str());
}

}  // namespace morvane
