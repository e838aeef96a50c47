#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/stop_flag.h"
#include "run/download_item.h"
#include "run/run_host.h"

namespace morvane {

// Size of the download pool.
inline constexpr int kDownloadWorkers = 8;

// The bytes an item's declared size counts for: absent, null or 0 is 0; a
// fractional number counts its whole part; a text spelling a whole number
// counts as that number. Anything else (other text, a negative number, true
// or false, an array or an object) throws Error naming the item.
std::uint64_t item_size(const DownloadItem& item);
// The same for a manifest entry's path and `size` as written.
std::uint64_t declared_size(const std::string& path, const nlohmann::json& size);

// The most bytes of an item's body a download reads: one more than its size
// when the manifest gives the size as a number greater than 0, so that a
// longer body (an endless one too) fails the digest check instead of filling
// the disk; no bound for a size given otherwise. Throws as item_size does.
std::optional<std::uint64_t> body_limit(const DownloadItem& item);

// The sum of the items' sizes; throws as item_size does.
std::uint64_t download_total(const std::vector<DownloadItem>& items);

// Where an item goes: the game root joined with its path, "/" and "\" both
// separators.
std::filesystem::path destination_of(const std::filesystem::path& game_root, const DownloadItem& item);

// Downloads one item to its destination; throws what stopped it.
using DownloadOne = std::function<void(const DownloadItem& item, const std::filesystem::path& destination)>;

// Downloads every item on a pool of kDownloadWorkers threads, reporting progress by
// declared sizes as each completes. Items that name the same destination run
// one after the other, in list order, never at once. The first failure in
// list order ends the stage: items not started yet never start, running ones
// finish, then that item's error is thrown.
void download_all(RunHost& host, const std::vector<DownloadItem>& need,
                  const std::filesystem::path& game_root, const DownloadOne& download,
                  const StopFlag* stop = nullptr);

}  // namespace morvane
