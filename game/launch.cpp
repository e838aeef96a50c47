#include "game/launch.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/resolve.h"
#include "base/text.h"
#include "game/start_process.h"

namespace morvane {
namespace {

bool is_file(const std::filesystem::path& path) {
  try {
    return file_kind(path) == FileKind::kFile;
  } catch (const Error&) {
    return false;
  }
}

std::string lower_name(const std::filesystem::path& path) {
  return to_lower_ascii(path_to_utf8(path.filename()));
}

// Entries of one folder in listing order; a folder that cannot be listed has
// none.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
  }
  return out;
}

bool is_exe_name(const std::filesystem::path& path) {
  return ends_with_ci(path_to_utf8(path.filename()), ".exe");
}

void add_executables(const std::vector<std::filesystem::path>& entries,
                     std::vector<std::filesystem::path>* out) {
  for (const auto& e : entries)
    if (is_exe_name(e) && is_file(e)) out->push_back(e);
}

std::vector<std::filesystem::path> subfolders(const std::vector<std::filesystem::path>& entries) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : entries) {
    std::error_code ec;
    if (std::filesystem::is_directory(e, ec) && !is_link(e)) out.push_back(e);
  }
  return out;
}

// Each folder's sub-folders have their executables gathered before any of
// them is entered.
void gather_below(const std::filesystem::path& folder, std::vector<std::filesystem::path>* out) {
  const auto subs = subfolders(list_folder(folder));
  for (const auto& s : subs) add_executables(list_folder(s), out);
  for (const auto& s : subs) gather_below(s, out);
}

std::string clean_launch_text(const std::string& text) { return replace_all(trim_ws(text), "\\", "/"); }

}  // namespace

ExeScore score(const std::filesystem::path& candidate, const std::filesystem::path& resolved_root) {
  const std::string name = lower_name(candidate);
  const auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  ExeScore s;
  if (has("myproject")) {
    try {
      const auto folder = resolve_path(candidate).parent_path();
      if (path_is_within(folder, resolved_root, true) && path_is_within(resolved_root, folder, true))
        s.points += 400;
    } catch (const Error&) {
    }
  }
  if (has("shipping")) s.points += 100;
  if (has("crash") || has("d3dshader") || has("unrealversionselector") || has("bootstrap")) s.points -= 500;
  s.path_length = count_code_points(path_to_utf8(candidate));
  return s;
}

bool ranks_before(const ExeScore& a, const ExeScore& b) {
  if (a.points != b.points) return a.points > b.points;
  return a.path_length < b.path_length;
}

std::optional<std::filesystem::path> pick_game_exe(const std::filesystem::path& root) {
  const auto top = list_folder(root);
  for (const auto& e : top)
    if (is_exe_name(e) && is_file(e) && lower_name(e) == "myproject.exe") {
      try {
        return resolve_path(e);
      } catch (const Error&) {
        return e;
      }
    }

  std::vector<std::filesystem::path> found;
  add_executables(top, &found);
  gather_below(root, &found);
  if (found.empty()) return std::nullopt;

  std::filesystem::path resolved_root = root;
  try {
    resolved_root = resolve_path(root);
  } catch (const Error&) {
  }
  std::vector<std::pair<ExeScore, std::size_t>> ranked;
  for (std::size_t i = 0; i < found.size(); ++i) ranked.emplace_back(score(found[i], resolved_root), i);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return ranks_before(a.first, b.first); });
  return found[ranked.front().second];
}

std::optional<std::filesystem::path> choose_game_exe(RunHost& host, const std::filesystem::path& game_root,
                                                     const std::string& manifest_launch_exe) {
  std::string text = clean_launch_text(host.launch_text());
  if (text.empty()) text = clean_launch_text(manifest_launch_exe);

  std::optional<std::filesystem::path> chosen;
  if (!text.empty()) {
    const auto joined = game_root / path_from_utf8(text);
    std::filesystem::path location = joined;
    bool inside = false;
    try {
      location = resolve_path(joined);
      inside = path_is_within(location, resolve_path(game_root), true);
    } catch (const Error&) {
      // Cannot be resolved, so cannot be shown to lie inside the root.
    }
    if (!inside) {
      host._log("启动路径非法，已忽略配置");
    } else if (is_file(location)) {
      chosen = location;
    } else {
      host._log("未找到: " + path_to_utf8(location.filename()) + "，尝试自动查找…");
    }
  }
  if (!chosen) chosen = pick_game_exe(game_root);
  if (!chosen || !is_file(*chosen)) {
    host._log("错误：未找到游戏 exe");
    return std::nullopt;
  }
  return chosen;
}

void _launch(RunHost& host, const std::filesystem::path& game_root, const std::string& manifest_launch_exe) {
  const auto chosen = choose_game_exe(host, game_root, manifest_launch_exe);
  if (!chosen) return;
  host._log("启动: " + path_to_utf8(chosen->filename()));
  start_process(*chosen);
}

}  // namespace morvane
