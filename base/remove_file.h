#pragma once

#include <filesystem>

namespace morvane {

// Deletes the file (or empty folder) at `path`, for clean-up whose failure
// changes nothing: a failure, a missing file included, is ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace morvane
