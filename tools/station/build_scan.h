#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// What tells a changed file from an unchanged one without reading it.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime = 0;  // the file system's own ticks; compared, never shown
  bool operator==(const FileStamp&) const = default;
};

// Throws Error naming the file when it cannot be examined.
FileStamp stamp_file(const std::filesystem::path& file);

struct ScannedFile {
  std::string path;  // relative to the build folder, "/"-separated UTF-8
  std::filesystem::path file;
  FileStamp stamp;
};

struct BuildScan {
  std::vector<ScannedFile> files;  // sorted by path
  // Entries that are not published (links leading out of the folder, links
  // to folders, special files), as relative paths (bytes that are not UTF-8
  // shown as U+FFFD), for the maker to see.
  std::vector<std::string> skipped;
};

// Every regular file below `root` (already resolved), except the `excluded`
// ones (resolved paths). A link is published under its own name when it
// leads to a regular file inside the folder. Throws Error on an unreadable
// folder, and naming every one of them, on names the updater could not place
// on a Windows game folder (see name_problems).
BuildScan scan_build(const std::filesystem::path& root, const std::vector<std::filesystem::path>& excluded);

}  // namespace morvane
