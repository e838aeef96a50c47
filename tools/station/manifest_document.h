#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/station/block_lists.h"
#include "tools/station/build_digests.h"

namespace morvane {

// An identifier of the build's content: the MD5 of its sorted
// "path, md5, size" lines. Any changed, added or removed file changes it.
std::string version_token(const std::vector<DigestedFile>& files);

// The manifest the updater reads: `ok`, `version_token`, the cache counts,
// `launch_exe` when the maker gives one, and `files` with path, md5, size,
// and `blocks` (path, size, sha256) for a file with a block list.
nlohmann::ordered_json manifest_document(const BuildDigests& digests, const std::string& launch_exe,
                                         const BlockLists& block_lists = {});

}  // namespace morvane
