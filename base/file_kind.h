#pragma once

#include <cstdint>
#include <filesystem>

namespace morvane {

enum class FileKind { kMissing, kFile, kFolder, kOther };

// What lies at `path`, links followed. A location that does not exist, or
// whose name the file system rejects, is kMissing; any other failure to tell
// throws Error in the platform's words.
FileKind file_kind(const std::filesystem::path& path);

// Whether a plain file lies at `path` (links followed); false also when it
// cannot be told.
bool is_regular_file_quietly(const std::filesystem::path& path);

// Likewise for a folder.
bool is_folder_quietly(const std::filesystem::path& path);

// The size of the plain file at `path` (links followed); 0 when there is
// none or it cannot be told.
std::uint64_t file_size_quietly(const std::filesystem::path& path);

// Whether `path` itself is a link (a symbolic link, or any reparse point on
// Windows), without following it. False when it cannot be told.
bool is_link(const std::filesystem::path& path);

}  // namespace morvane
