#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

inline constexpr std::uint64_t kDefaultPackSize = 64 * 1024 * 1024;

struct PackCandidate {
  std::string path;
  std::uint64_t size = 0;
};

// Which files go into which pack: the files of more than 0 and less than
// `max_file` bytes, in the order given (the manifest's), cut into runs of
// about `pack_size` bytes; each run is a list of indexes into `files`.
//
// Whether a pack ends after a file depends on that file's path and size
// alone, not on the files before it, so that a changed file renames its own
// pack and not every pack after it: a file of the same size changes no cut,
// and a file whose size changes moves at most the cuts next to it. Two bounds
// break the rule, rarely: no cut within the first quarter of `pack_size`, and
// a cut wherever a pack would pass twice `pack_size`. A file of at least
// `pack_size` bytes has a pack of its own.
std::vector<std::vector<std::size_t>> plan_packs(const std::vector<PackCandidate>& files,
                                                 std::uint64_t pack_size, std::uint64_t max_file);

}  // namespace morvane
