#pragma once

#include <filesystem>
#include <string>

namespace morvane {

// A path as the tool's messages show it: in single quotes, always valid
// UTF-8 (a name that is not shows U+FFFD where its bad bytes were).
std::string quoted(const std::filesystem::path& path);

}  // namespace morvane
