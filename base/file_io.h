#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Whole small files (settings). Failures throw Error in the platform's words.
std::string read_whole_file(const std::filesystem::path& path);

// Overwrites the file in place (creating it when missing) with exactly
// `data`, flushed before returning.
void overwrite_file(const std::filesystem::path& path, std::string_view data);

}  // namespace morvane
