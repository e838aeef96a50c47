#pragma once

#include <filesystem>

#include "base/error.h"

namespace morvane {

// Renames `from` to `to`, atomically replacing a file of that name where the
// system allows; never copies. Returns 0, or the system's error code.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// What a failed rename tells the player, in the platform's words.
Error rename_error(int code, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvane
