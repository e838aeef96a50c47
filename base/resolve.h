#pragma once

#include <filesystem>

namespace morvane {

// True where the file system ignores letter case in names (Windows).
bool paths_ignore_case();

// Absolute, with links followed and ".." applied, as far as the path exists;
// a missing tail is appended as written (normalized). Throws Error when the
// existing part cannot be resolved for another reason than its absence.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Whether `path` lies below `root` (or equals it when `allow_equal`), both
// already resolved; components compared ignoring case where names do.
bool path_is_within(const std::filesystem::path& path,
                    const std::filesystem::path& root, bool allow_equal);

}  // namespace morvane
