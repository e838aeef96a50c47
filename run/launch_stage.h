#pragma once

#include <filesystem>
#include <string>

#include "base/stop_flag.h"
#include "run/run_host.h"

namespace morvane {

// The run's closing lines, for a started game and for none.
struct FinalLines {
  const char* started;
  const char* nothing_started;
};
inline constexpr FinalLines kNothingToDo = {"=== 无需更新，已启动 ===", "=== 无需更新，未启动游戏 ==="};
inline constexpr FinalLines kUpdated = {"=== 更新完成，已启动游戏 ===", "=== 更新完成，未启动游戏 ==="};

// The run's last stage: starts the game (see launch_game) from progress
// `start` on, then reports the run complete with the line that says whether
// a game was started. A raised `stop` throws Cancelled before anything
// starts.
void launch_stage(RunHost& host, const std::filesystem::path& game_root,
                  const std::string& manifest_launch_exe, double start, const FinalLines& final_lines,
                  const StopFlag* stop);

}  // namespace morvane
