#include <sys/statvfs.h>

#include "base/free_space.h"

namespace morvane {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace morvane
