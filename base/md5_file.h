#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_reader.h"
#include "base/stop_flag.h"

namespace morvane {

inline constexpr std::size_t kMd5Piece = 1024 * 1024;

// The MD5 text of a whole file, read from its start in 1 MiB pieces with one
// buffer. Throws Error in the platform's words when the file cannot be opened
// or read, Cancelled when `stop` is raised between pieces. `bytes`, when
// given, receives the number of bytes hashed.
std::string md5_file(const std::filesystem::path& path, const StopFlag* stop = nullptr,
                     std::uint64_t* bytes = nullptr);

// The same for a file opened already, from where it stands.
std::string md5_of(FileReader& file, const StopFlag* stop = nullptr, std::uint64_t* bytes = nullptr);

}  // namespace morvane
