#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/stop_flag.h"
#include "run/download_item.h"
#include "run/run_host.h"
#include "run/spare_slots.h"

namespace morvane {

// Size of the download pool.
inline constexpr int kDownloadWorkers = 8;

// The sum of the items' declared sizes; throws the entry's size error at
// the item where the sum would no longer fit.
std::uint64_t download_total(const std::vector<DownloadItem>& items);

// Downloads one item to its location; throws what stopped it.
using DownloadOne = std::function<void(const DownloadItem& item)>;

// Downloads every item on a pool of kDownloadWorkers threads, reporting progress by
// declared sizes as each completes. Items that name the same file run one
// after the other, in list order, never at once. The first failure in
// list order ends the stage: items not started yet never start, running ones
// finish, then that item's error is thrown. `spare`, when given, is kept
// told of the tasks waiting and running, so that downloads may take its
// spare slots for further requests. The first `begun` items were begun
// before the stage, each holding a slot of `spare` taken for it; the stage
// gives it back when the item ends. Each list of `together` (indexes into
// `need`, of items that write no file another item writes) runs one after
// the other in its order, on one slot: the files of one request.
void download_all(RunHost& host, const std::vector<DownloadItem>& need, const DownloadOne& download,
                  const StopFlag* stop = nullptr, SpareSlots* spare = nullptr, std::size_t begun = 0,
                  const std::vector<std::vector<std::size_t>>& together = {});

}  // namespace morvane
