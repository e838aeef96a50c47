#include "base/game_root.h"
#include "base/resolve.h"

namespace morvane {

std::filesystem::path own_executable() {
  return resolve_path(std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace morvane
