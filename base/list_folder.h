#pragma once

#include <filesystem>
#include <vector>

namespace morvane {

// The entries of one folder (`folder` joined with each name, "." and ".."
// left out) in the order the system lists them; none when it cannot be
// listed.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

}  // namespace morvane
