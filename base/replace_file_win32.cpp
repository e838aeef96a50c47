#include <windows.h>

#include "base/replace_file.h"
#include "base/sys_error.h"

namespace morvane {

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_system_error();
}

}  // namespace morvane
