#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/station/block_lists.h"
#include "tools/station/digest_cache.h"
#include "tools/station/manifest_document.h"
#include "tools/station/pack_store.h"

namespace morvane {

// One build folder as the station publishes it: scanned again for each
// manifest, with the digests of unchanged files taken from the cache file.
class PublishedBuild {
 public:
  struct Options {
    std::filesystem::path dir;
    std::filesystem::path cache_file;  // empty: default_cache_file(dir)
    std::string launch_exe;            // empty: no launch_exe in the manifest
    unsigned hash_threads = 4;
    // Publish the block lists of files of at least this size (none when
    // not set), kept between runs beside the cache file.
    std::optional<std::uint64_t> blocks_min_size;
    // Publish the build's small files in packs as well (none when not set).
    struct Packs {
      std::uint64_t pack_size = kDefaultPackSize;
      std::uint64_t max_file = kDefaultBlocksMinSize;
      bool compress = false;
      // Where the pack files are written, and left for a host to serve
      // (packs no longer used stay there). Empty: beside the cache file,
      // where only this station serves them and those no longer used go.
      std::filesystem::path folder;
    };
    std::optional<Packs> packs;
    // Told about a cache that cannot be read or written (the manifest is
    // still right, only slower to build next time).
    std::function<void(const std::string&)> warn;
    // For manifests that are signed: each file's SHA-256 in its entry, and
    // a SignedStamp whose sequence `next_sequence` gives each time a
    // document is made (signing time `now()`, seconds since the epoch) and,
    // when `expires_in` is set, an expiry that much later. A document is
    // made afresh, with a new sequence, once less than half of that span is
    // left, so that what is served stays good for at least half of it.
    struct Signing {
      std::function<std::uint64_t(std::int64_t now)> next_sequence;
      std::optional<std::int64_t> expires_in;  // seconds
      std::function<std::int64_t()> now;       // the system clock when empty
    };
    std::optional<Signing> signing;
  };

  // The manifest's document as served, and what the scan that made it
  // found.
  struct Publication {
    nlohmann::ordered_json document;
    std::string version_token;
    std::size_t files = 0;
    std::size_t reused = 0;
    std::size_t recomputed = 0;
    std::vector<std::string> skipped;             // see BuildScan::skipped
    BlockLists block_lists;                       // named in the document's entries
    std::shared_ptr<const PublishedPacks> packs;  // named in the document, when published
    std::optional<std::int64_t> renew_at;         // when a signed document is made afresh
  };

  // Throws Error when the folder is missing or is not a folder.
  explicit PublishedBuild(Options options);

  // The current manifest. Throws Error naming what could not be read, and
  // BuildChanging while files are being written. Callable from any thread;
  // one scan runs at a time. As long as the build's content stays the same
  // (the same version token) its document stays the same, byte for byte:
  // the digest counts are those of the scan that produced it, not of the
  // latest one, so that every player gets the bytes one signature signs.
  Publication manifest();

  // The block list published at `list_path` (relative, "/"-separated) by
  // the manifest last built; nothing when there is none.
  std::shared_ptr<const PublishedBlockList> block_list(std::string_view list_path) const;
  // Likewise the pack published at `pack_path`.
  std::optional<PublishedPack> pack(std::string_view pack_path) const;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& cache_file() const { return cache_.file(); }
  // The cache file, its temporary file and the folders of the block lists
  // and packs, resolved: never published, even when the maker puts the cache inside
  // the folder.
  const std::vector<std::filesystem::path>& private_files() const { return private_files_; }

 private:
  // The stamp of a document made now, and when to make it afresh; nothing
  // when not signing.
  std::optional<SignedStamp> stamp_for_now(std::optional<std::int64_t>* renew_at);

  std::filesystem::path root_;
  std::string launch_exe_;
  unsigned hash_threads_;
  std::optional<Options::Signing> signing_;
  std::function<void(const std::string&)> warn_;
  std::vector<std::filesystem::path> private_files_;
  std::mutex mutex_;  // guards cache_ and one scan at a time
  DigestCache cache_;
  bool cache_unsaved_ = false;
  std::optional<Publication> published_;       // the manifest of the build as first scanned
  std::optional<BlockListStore> block_store_;  // guarded by mutex_
  std::optional<PackStore> pack_store_;        // guarded by mutex_
  mutable std::mutex lists_mutex_;
  BlockLists block_lists_;                       // of the manifest last built
  std::shared_ptr<const PublishedPacks> packs_;  // likewise; guarded by lists_mutex_
};

}  // namespace morvane
