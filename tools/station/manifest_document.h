#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/station/block_lists.h"
#include "tools/station/build_digests.h"
#include "tools/station/pack_store.h"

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
// `launch_exe` when the maker gives one, `packs` (path, size) when `packs`
// is given, and `files` with path, md5, size, `blocks` (path, size, sha256)
// for a file with a block list and `pack` for a packed file: [pack's index,
// offset] for a file stored as is, [index, offset, stored size, "zlib"] for
// one stored deflated. With a stamp also `sequence`, `expires` when it has
// one, and each file's `sha256` (the digests must hold them).
nlohmann::ordered_json manifest_document(const BuildDigests& digests, const std::string& launch_exe,
                                         const BlockLists& block_lists = {},
                                         const PublishedPacks* packs = nullptr,
                                         const std::optional<SignedStamp>& stamp = std::nullopt);

// The manifest as a file for static hosting. With packs, one line per pack
// and per file: the usual indented form would spread each file's `pack`
// over four lines, and make the manifest of many small files a third
// larger. Without, as it always was.
std::string manifest_text(const nlohmann::ordered_json& document);

}  // namespace morvane
