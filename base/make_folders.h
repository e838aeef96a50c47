#pragma once

#include <filesystem>

namespace morvane {

// Creates the folder and any missing parents; existing folders are fine, also
// when another thread creates one meanwhile. Throws Error in the platform's
// words (for example when part of the path is a file).
void make_folders(const std::filesystem::path& folder);

}  // namespace morvane
