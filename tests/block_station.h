#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "run/download_item.h"
#include "tests/scripted_station.h"

namespace morvane::testing_support {

// Block lists at 1 KiB blocks, so that files of a few blocks show what
// megabyte blocks would.
inline constexpr std::uint32_t kTestBlockSize = 1024;

// Bytes of every value, different in every block, so that a block lost or
// shifted anywhere shows.
std::string patterned(std::size_t size, unsigned seed = 1);

// The list of `bytes` as the station publishes it.
std::string block_list_bytes(const std::string& bytes);

// A download item for `path` below `root` with the digest and size of
// `bytes` and, when `list` is not empty, a block list pinned to it,
// published at "{path}.blocks".
DownloadItem block_item(const std::filesystem::path& root, const std::string& path, const std::string& bytes,
                        const std::string& list);

// The byte counts of the Range headers of the requests for `path`, summed;
// `count` is set to their number.
std::uint64_t range_bytes_asked(const ScriptedStation& station, const std::string& path, std::size_t* count);

}  // namespace morvane::testing_support
