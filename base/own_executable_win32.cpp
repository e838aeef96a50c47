#include <windows.h>

#include <string>

#include "base/game_root.h"
#include "base/resolve.h"
#include "base/sys_error.h"

namespace morvane {

std::filesystem::path own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw system_error(last_system_error(), "GetModuleFileNameW");
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return resolve_path(std::filesystem::path(buffer));
}

}  // namespace morvane
