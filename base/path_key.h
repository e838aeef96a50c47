#pragma once

#include <filesystem>

namespace morvane {

// A key that two paths share when the file system takes their texts as the
// same name: letter case folded on Windows (with the system's own table, as
// NTFS does), the text as it is elsewhere.
std::filesystem::path::string_type path_key(const std::filesystem::path& path);

}  // namespace morvane
