#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/station/build_digests.h"
#include "tools/station/build_scan.h"

namespace morvane {

// The block list of one file of the build, as published.
struct PublishedBlockList {
  std::string path;    // relative, "/"-separated: the file's path followed by kBlockListSuffix
  std::string bytes;   // see write_block_list
  std::string sha256;  // of `bytes`, lowercase hexadecimal
};

// By the path of the file each describes.
using BlockLists = std::map<std::string, std::shared_ptr<const PublishedBlockList>>;

inline constexpr std::string_view kBlockListSuffix = ".blocks";
inline constexpr std::uint64_t kDefaultBlocksMinSize = 16 * 1024 * 1024;

// The lists of a build's large files. A list depends only on the bytes of
// its file, so lists are kept by the file's MD5 and size: in memory, and in
// `folder` between runs (when given), so that an unchanged file is not read
// again.
class BlockListStore {
 public:
  struct Options {
    std::uint64_t min_size = kDefaultBlocksMinSize;
    std::filesystem::path folder;  // empty: none
    unsigned threads = 4;
    // Told about a folder that cannot be written (the lists are still right).
    std::function<void(const std::string&)> warn;
  };

  explicit BlockListStore(Options options);

  // The lists of every file of at least the least size (empty files have
  // none). `scanned` and `digested` are one build's, in the same order; a
  // file read for its list must still have the stamp it was digested with,
  // else BuildChanging. Throws Error naming every file whose list would take
  // a name the build already uses (as a file or a folder), before anything
  // is read. Lists no longer used leave the folder.
  BlockLists update(const std::vector<ScannedFile>& scanned, const std::vector<DigestedFile>& digested);

 private:
  std::optional<std::string> saved_list(const std::string& key, std::uint64_t size) const;
  void make_lists(const std::vector<ScannedFile>& scanned, const std::vector<DigestedFile>& digested,
                  const std::vector<std::size_t>& to_make, std::map<std::string, std::string>& found);
  void save(const std::string& key, const std::string& bytes) const;
  void prune() const;

  Options options_;
  std::map<std::string, std::string> known_;  // bytes of lists, by key (see key_of)
};

}  // namespace morvane
