#include "run/launch_game.h"

#include "base/error.h"
#include "base/file_kind.h"
#include "base/resolve.h"
#include "base/text.h"
#include "game/pick_game_exe.h"
#include "game/start_process.h"
#include "run/put_in_place.h"

namespace morvane {
namespace {

std::string clean_launch_text(const std::string& text) { return replace_all(trim_ws(text), "\\", "/"); }

}  // namespace

std::optional<std::filesystem::path> choose_game_exe(RunHost& host, const std::filesystem::path& game_root,
                                                     const std::string& manifest_launch_exe) {
  std::string text = clean_launch_text(host.launch_text());
  if (text.empty()) text = clean_launch_text(manifest_launch_exe);

  std::optional<std::filesystem::path> chosen;
  if (!text.empty()) {
    const auto joined = game_root / path_from_utf8(text);
    std::filesystem::path location = joined;
    bool inside = false;
    // A network path ("//host/share/...") is never inside the root, and
    // resolving it would open a connection to that host (handing it the
    // player's Windows credentials).
    const bool network = text.rfind("//", 0) == 0;
    try {
      if (!network) {
        location = resolve_path(joined);
        inside = path_is_within(location, resolve_path(game_root), true);
      }
    } catch (const Error&) {
      // Cannot be resolved, so cannot be shown to lie inside the root.
    }
    if (!inside) {
      host.log("启动路径非法，已忽略配置");
    } else if (is_regular_file_quietly(location)) {
      chosen = location;
    } else {
      host.log("未找到: " + path_to_utf8(location.filename()) + "，尝试自动查找…");
    }
  }
  if (!chosen) chosen = pick_game_exe(game_root, own_files());
  if (!chosen || !is_regular_file_quietly(*chosen)) {
    host.log("错误：未找到游戏 exe");
    return std::nullopt;
  }
  return chosen;
}

bool launch_game(RunHost& host, const std::filesystem::path& game_root,
                 const std::string& manifest_launch_exe) {
  const auto chosen = choose_game_exe(host, game_root, manifest_launch_exe);
  if (!chosen) return false;
  host.log("启动: " + path_to_utf8(chosen->filename()));
  start_process(*chosen);
  return true;
}

}  // namespace morvane
