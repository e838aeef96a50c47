#pragma once

#include <filesystem>
#include <vector>

namespace morvane {

// For the end of a successful run, when every listed file is current: removes
// each "{name}.part" beside a listed file's location (as the comparison found
// it), which a killed run left and no later run can use. A ".part" that is
// itself listed stays, as does every other file of the game folder: an
// unlisted one may be the player's. Each folder is listed once: a build of
// many files would cost a look for every file's ".part".
void remove_stale_parts(const std::vector<std::filesystem::path::string_type>& listed);

}  // namespace morvane
