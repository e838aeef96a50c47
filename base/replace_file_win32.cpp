#include <windows.h>

#include "base/long_path_win32.h"
#include "base/replace_file.h"
#include "base/sys_error.h"

namespace morvane {

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : last_system_error();
}

}  // namespace morvane
