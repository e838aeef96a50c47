#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane {

// For the end of a successful run, when every listed file is current: removes
// each "{name}.part" beside a listed file, which a killed run left and no
// later run can use. A ".part" that is itself listed stays, as does every
// other file of the game folder: an unlisted one may be the player's.
void remove_stale_parts(const std::vector<nlohmann::json>& files, const std::filesystem::path& game_root);

// The same for the listed files' locations, as the comparison found them.
// Each of their folders is listed once: a build of many files would cost a
// look for every file's ".part".
void remove_stale_parts(const std::vector<std::filesystem::path::string_type>& listed);

}  // namespace morvane
