#include <windows.h>

#include "base/path_key.h"

namespace morvane {

std::filesystem::path::string_type path_key(const std::filesystem::path& path) {
  std::wstring key = path.native();
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace morvane
