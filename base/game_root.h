#pragma once

#include <filesystem>

namespace morvane {

// The running executable's own file, fully resolved.
std::filesystem::path own_executable();

// The folder that holds the running executable, fully resolved: every local
// game path is relative to it.
std::filesystem::path game_root();

}  // namespace morvane
