#include <windows.h>

#include "base/free_space.h"
#include "base/long_path_win32.h"

namespace morvane {

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  // A share is named by its root with a trailing separator; a folder with
  // one is taken as the folder.
  std::wstring name = long_path(folder);
  if (!name.empty() && name.back() != L'\\') name += L'\\';
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace morvane
