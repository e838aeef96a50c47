#include "game/pick_game_exe.h"

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/list_folder.h"
#include "base/resolve.h"
#include "base/text.h"

namespace morvane {
namespace {

std::string lower_name(const std::filesystem::path& path) {
  return to_lower_ascii(path_to_utf8(path.filename()));
}

bool is_exe_name(const std::filesystem::path& path) {
  return ends_with_ci(path_to_utf8(path.filename()), ".exe");
}

// The engine's helpers that ship beside the game (crash reporter, shader
// cache tool, version selector, prerequisite installer).
bool is_engine_helper(const std::string& lower_name) {
  for (const char* word : {"crash", "d3dshader", "unrealversionselector", "bootstrap"})
    if (lower_name.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::filesystem::path> subfolders(const std::vector<std::filesystem::path>& entries) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : entries)
    if (is_folder_quietly(e) && !is_link(e)) out.push_back(e);
  return out;
}

// Resolved where it can be; as given otherwise.
std::filesystem::path resolved_or_given(const std::filesystem::path& path) {
  try {
    return resolve_path(path);
  } catch (const Error&) {
    return path;
  }
}

class Search {
 public:
  explicit Search(const std::vector<std::filesystem::path>& never) {
    for (const auto& p : never) never_.push_back(resolved_or_given(p));
  }

  bool is_candidate(const std::filesystem::path& path) const {
    if (!is_exe_name(path) || !is_regular_file_quietly(path)) return false;
    // Starting one of these instead of the game would only puzzle the
    // player: better to say that no game was found.
    if (is_engine_helper(lower_name(path))) return false;
    // Starting one of these would open a second updater window instead of
    // the game.
    const auto resolved = resolved_or_given(path);
    for (const auto& n : never_)
      if (path_is_within(resolved, n, true) && path_is_within(n, resolved, true)) return false;
    return true;
  }

  void add_executables(const std::vector<std::filesystem::path>& entries,
                       std::vector<std::filesystem::path>* out) const {
    for (const auto& e : entries)
      if (is_candidate(e)) out->push_back(e);
  }

  // Each folder's sub-folders have their executables gathered before any of
  // them is entered.
  void gather_below(const std::filesystem::path& folder, std::vector<std::filesystem::path>* out) const {
    const auto subs = subfolders(list_folder(folder));
    for (const auto& s : subs) add_executables(list_folder(s), out);
    for (const auto& s : subs) gather_below(s, out);
  }

 private:
  std::vector<std::filesystem::path> never_;
};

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
  if (is_engine_helper(name)) s.points -= 500;
  s.path_length = count_code_points(path_to_utf8(candidate));
  return s;
}

bool ranks_before(const ExeScore& a, const ExeScore& b) {
  if (a.points != b.points) return a.points > b.points;
  return a.path_length < b.path_length;
}

std::optional<std::filesystem::path> pick_game_exe(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& never) {
  const Search search(never);
  const auto top = list_folder(root);
  for (const auto& e : top)
    if (lower_name(e) == "myproject.exe" && search.is_candidate(e)) return resolved_or_given(e);

  std::vector<std::filesystem::path> found;
  search.add_executables(top, &found);
  search.gather_below(root, &found);
  if (found.empty()) return std::nullopt;

  const std::filesystem::path resolved_root = resolved_or_given(root);
  std::vector<std::pair<ExeScore, std::size_t>> ranked;
  for (std::size_t i = 0; i < found.size(); ++i) ranked.emplace_back(score(found[i], resolved_root), i);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return ranks_before(a.first, b.first); });
  return found[ranked.front().second];
}

}  // namespace morvane
