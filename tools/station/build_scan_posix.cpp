#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "tools/station/build_scan.h"
#include "tools/station/quoted.h"

namespace morvane {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp stamp_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    throw Error("cannot examine " + quoted(file) + ": " + std::generic_category().message(errno));
  FileStamp stamp;
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
  stamp.mtime = nanoseconds(st.st_mtim);
  stamp.ctime = nanoseconds(st.st_ctim);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace morvane
