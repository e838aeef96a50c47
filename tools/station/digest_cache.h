#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tools/station/build_scan.h"

namespace morvane {

// Digests of the build's files from earlier scans, kept in a JSON file
// outside the build folder so that a restart does not rehash an unchanged
// build. An entry counts only while the file's stamp (size, modification
// and change times, inode) is the one it was hashed with.
class DigestCache {
 public:
  struct Entry {
    FileStamp stamp;
    std::string md5;
    std::string sha256;  // empty when it was not asked for (only signed builds name it)
    bool operator==(const Entry&) const = default;
  };
  using Entries = std::map<std::string, Entry>;  // by relative path

  // Reads the file; a missing or unreadable one starts an empty cache (its
  // digests are then computed afresh), and `problem` says why when it was
  // there but unusable.
  static DigestCache load(const std::filesystem::path& file, std::string* problem = nullptr);

  // The entry of the file while its stamp holds; nothing otherwise.
  const Entry* find(const std::string& path, const FileStamp& stamp) const;

  const Entries& entries() const { return entries_; }
  // Takes the digests of the current scan; true when they differ from the
  // ones held.
  bool replace(Entries entries);

  // Writes the file whole through a temporary file and a rename. Throws
  // Error naming the file.
  void save() const;

  const std::filesystem::path& file() const { return file_; }
  // The temporary file `save` writes first, never part of the build.
  std::filesystem::path temporary_file() const;

 private:
  explicit DigestCache(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
  Entries entries_;
};

// Where the cache of a build folder lives when the maker does not say:
// $XDG_CACHE_HOME, ~/.cache or %LOCALAPPDATA% under "morvane-station", named
// after the folder and a digest of its full path; beside the folder when
// none of these is known.
std::filesystem::path default_cache_file(const std::filesystem::path& root);

}  // namespace morvane
