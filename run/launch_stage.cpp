#include "run/launch_stage.h"

#include "run/launch_game.h"

namespace morvane {

void launch_stage(RunHost& host, const std::filesystem::path& game_root,
                  const std::string& manifest_launch_exe, double start, const FinalLines& final_lines,
                  const StopFlag* stop) {
  // A closed window never starts the game.
  if (stop) stop->throw_if_raised();
  host.set_progress(start, "启动游戏…");
  const bool started = launch_game(host, game_root, manifest_launch_exe);
  host.set_progress(1.0, "完成");
  host.log(started ? final_lines.started : final_lines.nothing_started);
}

}  // namespace morvane
