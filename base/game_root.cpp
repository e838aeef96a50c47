#include "base/game_root.h"

namespace morvane {

std::filesystem::path game_root() { return own_executable().parent_path(); }

}  // namespace morvane
