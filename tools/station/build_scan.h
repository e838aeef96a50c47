#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// What tells a changed file from an unchanged one without reading it. Size
// and modification time alone do not: copy tools that keep times (rsync -a,
// cp -p, archives with fixed dates) change bytes under both. The change time
// is set by the system on every write or rename and the inode number by the
// file system on every new file; no copy tool can set either.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
  std::int64_t ctime = 0;  // nanoseconds since 1970
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// Links followed. Throws Error naming the file when it cannot be examined.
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
