#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "run/run_host.h"

namespace morvane {

// Chooses the game executable (the launch field, read now, else the
// manifest's launch_exe, else a ranked search of the game root) and starts
// it, logging through the host. Finding nothing is logged, not thrown, and
// returns false; a failure to start the chosen file throws Error in the
// platform's words.
bool launch_game(RunHost& host, const std::filesystem::path& game_root,
                 const std::string& manifest_launch_exe);

// The choice `launch_game` makes, with its log lines; none (after logging
// "错误：未找到游戏 exe") when there is nothing to start.
std::optional<std::filesystem::path> choose_game_exe(RunHost& host, const std::filesystem::path& game_root,
                                                     const std::string& manifest_launch_exe);

}  // namespace morvane
