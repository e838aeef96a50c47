#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace morvane {

// The most likely game executable below the root, or none: "MyProject.exe"
// at the top when it is there, else every ".exe" file ranked by score
// (top-level files first, then each folder's sub-folders before they are
// entered). A file that resolves to one of `never` (the updater's own files)
// is never chosen, nor one whose name marks an engine helper ("crash",
// "d3dshader", "unrealversionselector", "bootstrap").
std::optional<std::filesystem::path> pick_game_exe(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& never);

// How one candidate ranks: more points first, then the shorter path (in
// characters).
struct ExeScore {
  int points = 0;
  std::size_t path_length = 0;
};
ExeScore score(const std::filesystem::path& candidate, const std::filesystem::path& resolved_root);
bool ranks_before(const ExeScore& a, const ExeScore& b);

}  // namespace morvane
