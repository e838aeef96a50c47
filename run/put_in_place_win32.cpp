#include <windows.h>

#include "base/long_path_win32.h"
#include "run/put_in_place.h"

namespace morvane {

bool running_exe_blocks_rename(int rename_error) { return rename_error == ERROR_ACCESS_DENIED; }

bool rename_blocked_by_other_program(int rename_error, const std::filesystem::path& dest) {
  if (rename_error == ERROR_SHARING_VIOLATION || rename_error == ERROR_LOCK_VIOLATION) return true;
  if (rename_error != ERROR_ACCESS_DENIED) return false;
  // A folder or a read-only file in the way is refused the same way, and
  // waiting does not change that.
  const DWORD attributes = GetFileAttributesW(long_path(dest).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

}  // namespace morvane
