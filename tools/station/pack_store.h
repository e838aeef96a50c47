#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/station/block_lists.h"
#include "tools/station/build_digests.h"
#include "tools/station/build_scan.h"
#include "tools/station/pack_plan.h"

namespace morvane {

// Packs lie in this folder at the top of what is published, each named by
// the SHA-256 of its bytes followed by kPackSuffix, so that a host or a CDN
// may keep a pack for ever.
inline constexpr std::string_view kPackFolder = "morvane-packs";
inline constexpr std::string_view kPackSuffix = ".pack";

struct PublishedPack {
  std::string path;  // kPackFolder + "/" + sha256 + kPackSuffix
  std::string sha256;
  std::uint64_t size = 0;
  std::filesystem::path file;  // where it lies on this machine
};

// Where a packed file's bytes lie in its pack.
struct PackPlace {
  std::size_t pack = 0;  // index into PublishedPacks::packs
  std::uint64_t offset = 0;
  std::uint64_t stored = 0;  // the file's size, unless deflated
  bool deflated = false;     // a zlib stream that inflates to the file
  bool operator==(const PackPlace&) const = default;
};

struct PublishedPacks {
  std::vector<PublishedPack> packs;         // in the order of the files they hold
  std::map<std::string, PackPlace> places;  // by the path of the file
};

// The packs of a build's small files (see plan_packs). A pack depends only
// on the bytes of its files (their digests and sizes, in order), so what
// each holds is kept by that in `recipe_folder` between runs (when given),
// and an unchanged pack already in `pack_folder` is neither read again nor
// rewritten.
class PackStore {
 public:
  struct Options {
    std::uint64_t pack_size = kDefaultPackSize;
    std::uint64_t max_file = kDefaultBlocksMinSize;  // files of at least this size stay out
    bool compress = false;                           // store a file deflated when that saves a tenth of it
    std::filesystem::path pack_folder;
    std::filesystem::path recipe_folder;  // empty: none
    // Packs no longer used leave `pack_folder`: true where only this store
    // serves them. Static hosting keeps them for players who hold the
    // manifest before.
    bool prune_packs = false;
    unsigned threads = 4;
    // Told about a recipe folder that cannot be written (the packs are still
    // right).
    std::function<void(const std::string&)> warn;
  };

  explicit PackStore(Options options);

  // The packs of the build, each complete in `pack_folder` when this
  // returns. `scanned` and `digested` are one build's, in the same order; a
  // file read into a pack must still have the stamp and the digest it was
  // digested with, else BuildChanging. Throws Error when a pack cannot be
  // written.
  PublishedPacks update(const std::vector<ScannedFile>& scanned, const std::vector<DigestedFile>& digested);

  // What a pack holds: enough to name it in a manifest without reading it.
  struct Recipe {
    struct Member {
      std::uint64_t offset = 0;
      std::uint64_t stored = 0;
      bool deflated = false;
    };
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<Member> members;
  };

 private:
  std::optional<Recipe> usable(const std::string& key, const std::vector<std::size_t>& members,
                               const std::vector<DigestedFile>& digested) const;
  Recipe make_pack(const std::vector<std::size_t>& members, const std::vector<ScannedFile>& scanned,
                   const std::vector<DigestedFile>& digested) const;
  void make_packs(const std::vector<std::vector<std::size_t>>& plan, const std::vector<std::size_t>& to_make,
                  const std::vector<std::string>& keys, const std::vector<ScannedFile>& scanned,
                  const std::vector<DigestedFile>& digested);
  void save(const std::string& key, const Recipe& recipe) const;
  void prune() const;
  std::filesystem::path pack_file(const std::string& sha256) const;

  Options options_;
  std::map<std::string, Recipe> known_;  // by key (see key_of)
};

}  // namespace morvane
