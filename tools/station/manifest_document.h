#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/station/block_lists.h"
#include "tools/station/build_digests.h"

namespace morvane {

// An identifier of the build's content: the MD5 of its sorted
// "path, md5, size" lines. Any changed, added or removed file changes it.
std::string version_token(const std::vector<DigestedFile>& files);

// What only a manifest about to be signed holds: its place among the
// maker's builds and, when asked for, its expiry (seconds since the epoch).
struct SignedStamp {
  std::uint64_t sequence = 0;
  std::optional<std::int64_t> expires;
};

// The manifest the updater reads: `ok`, `version_token`, the cache counts,
// `launch_exe` when the maker gives one, and `files` with path, md5, size,
// and `blocks` (path, size, sha256) for a file with a block list. With a
// stamp also `sequence`, `expires` when it has one, and each file's
// `sha256` (the digests must hold them).
nlohmann::ordered_json manifest_document(const BuildDigests& digests, const std::string& launch_exe,
                                         const BlockLists& block_lists = {},
                                         const std::optional<SignedStamp>& stamp = std::nullopt);

}  // namespace morvane
