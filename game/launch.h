#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "run/run_host.h"

namespace morvane {

// Chooses the game executable (the launch field, else the manifest's
// launch_exe, else a ranked search of the game root) and starts it, logging
// through the host. Finding nothing is logged, not thrown; a failure to start
// the chosen file throws Error in the platform's words.
void _launch(RunHost& host, const std::filesystem::path& game_root, const std::string& manifest_launch_exe);

// The choice `_launch` makes, with its log lines; none (after logging
// "错误：未找到游戏 exe") when there is nothing to start.
std::optional<std::filesystem::path> choose_game_exe(RunHost& host, const std::filesystem::path& game_root,
                                                     const std::string& manifest_launch_exe);

// The most likely game executable below the root, or none.
std::optional<std::filesystem::path> pick_game_exe(const std::filesystem::path& root);

// How one candidate ranks: more points first, then the shorter path (in
// characters).
struct ExeScore {
  int points = 0;
  std::size_t path_length = 0;
};
ExeScore score(const std::filesystem::path& candidate, const std::filesystem::path& resolved_root);
bool ranks_before(const ExeScore& a, const ExeScore& b);

}  // namespace morvane
