#pragma once

#include <filesystem>
#include <string>

namespace morvane::testing_support {

// One update run from `station` into `game_root`; its error goes to
// standard error. Returns the exit status: 0 when the run completed, 1 when
// it failed.
int press(const std::string& station, const std::filesystem::path& game_root);

}  // namespace morvane::testing_support
