#include "run/download_stage.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "base/error.h"
#include "base/first_failure.h"
#include "base/path_key.h"

namespace morvane {

std::uint64_t download_total(const std::vector<DownloadItem>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items) {
    if (item.entry.bytes > std::numeric_limits<std::uint64_t>::max() - total)
      throw size_refused(item.entry.path, item.entry.size);
    total += item.entry.bytes;
  }
  return total;
}

namespace {

// Tells the spare slots, when there are any, of one item running for as
// long as it lives.
class RunningItem {
 public:
  // `holding`: the item holds its slot already.
  RunningItem(SpareSlots* spare, bool holding) : spare_(spare) {
    if (spare_ && !holding) spare_->started();
  }
  ~RunningItem() {
    if (spare_) spare_->ended();
  }
  RunningItem(const RunningItem&) = delete;
  RunningItem& operator=(const RunningItem&) = delete;

 private:
  SpareSlots* spare_;
};

// Items writing the same file share one job that takes them in list order,
// so their ".part" files never meet. Locations have their folders resolved;
// letter case is ignored where names ignore it. The items of `together`
// are jobs of their own, each starting in the place of its first item.
std::vector<std::vector<std::size_t>> same_file_chains(
    const std::vector<DownloadItem>& need, const std::vector<std::vector<std::size_t>>& together) {
  std::vector<std::vector<std::size_t>> chains;
  std::vector<const std::vector<std::size_t>*> job_at(need.size(), nullptr);
  for (const auto& job : together)
    for (const std::size_t i : job) job_at[i] = &job;
  std::map<std::filesystem::path::string_type, std::size_t> chain_of;
  for (std::size_t i = 0; i < need.size(); ++i) {
    if (job_at[i]) {
      if (job_at[i]->front() == i) chains.push_back(*job_at[i]);
      continue;
    }
    const auto [it, fresh] = chain_of.emplace(path_key(need[i].location), chains.size());
    if (fresh) chains.emplace_back();
    chains[it->second].push_back(i);
  }
  return chains;
}

}  // namespace

void download_all(RunHost& host, const std::vector<DownloadItem>& need, const DownloadOne& download,
                  const StopFlag* stop, SpareSlots* spare, std::size_t begun,
                  const std::vector<std::vector<std::size_t>>& together) {
  const std::uint64_t total = download_total(need);

  const std::vector<std::vector<std::size_t>> chains = same_file_chains(need, together);
  host.set_progress(0.15, "多文件并行下载（最多 " + std::to_string(kDownloadWorkers) + " 路）…");

  std::mutex progress;
  std::uint64_t done = 0;
  // The spare slots count items, not chains: while an item of a chain waits
  // for the one before it, nothing is spare, which only errs on the safe side.
  if (spare) spare->queued(need.size() - std::min(begun, need.size()));
  const auto one = [&](std::size_t i) {
    {
      const RunningItem running(spare, i < begun);
      download(need[i]);
    }
    {
      std::lock_guard<std::mutex> lock(progress);
      done += need[i].entry.bytes;
      if (total > 0)
        host.set_progress(0.12 + 0.78 * static_cast<double>(done) / static_cast<double>(total),
                          "已下载 " + std::to_string(done) + "/" + std::to_string(total) + " 字节…");
    }
    host.log("[完成] " + need[i].entry.path);
  };

  // The failure reported is the first in list order, once every item before
  // it is done: the pool keeps starting queued items until then, and running
  // downloads finish before it is thrown.
  run_to_first_failure(
      kDownloadWorkers, chains, FailureOrder::kListed, [&](std::size_t i, const StopFlag&) { one(i); }, {},
      stop);
}

}  // namespace morvane
