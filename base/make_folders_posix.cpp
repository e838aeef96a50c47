#include <sys/stat.h>

#include <cerrno>

#include "base/make_folders.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void make_folders(const std::filesystem::path& folder) {
  if (folder.empty() || is_folder(folder)) return;
  if (::mkdir(folder.c_str(), 0755) == 0) return;
  int error = last_system_error();
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    make_folders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0755) == 0) return;
    error = last_system_error();
  }
  if (error == EEXIST && is_folder(folder)) return;
  throw system_error(error, path_to_utf8(folder));
}

}  // namespace morvane
