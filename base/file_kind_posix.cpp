#include <sys/stat.h>

#include <cerrno>

#include "base/file_kind.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {

FileKind file_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int error = last_system_error();
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return FileKind::kMissing;
    throw system_error(error, path_to_utf8(path));
  }
  if (S_ISREG(st.st_mode)) return FileKind::kFile;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  return FileKind::kOther;
}

std::uint64_t file_size_quietly(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_link(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace morvane
