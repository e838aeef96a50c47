#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/stop_flag.h"

namespace morvane {

inline constexpr std::size_t MD5_PIECE = 1024 * 1024;

// The MD5 text of a whole file, read from its start in 1 MiB pieces with one
// buffer. Throws Error in the platform's words when the file cannot be opened
// or read, Cancelled when `stop` is raised between pieces.
std::string md5_file(const std::filesystem::path& path, const StopFlag* stop = nullptr);

}  // namespace morvane
