#include "run/download_stage.h"

#include <atomic>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>

#include "base/error.h"
#include "base/path_key.h"
#include "base/thread_pool.h"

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

void download_all(RunHost& host, const std::vector<DownloadItem>& need, const DownloadOne& download,
                  const StopFlag* stop, SpareSlots* spare) {
  const std::uint64_t total = download_total(need);

  // Items writing the same file share one job that takes them in list order,
  // so their ".part" files never meet. Locations have their folders
  // resolved; letter case is ignored where names ignore it.
  std::vector<std::vector<std::size_t>> chains;
  std::map<std::filesystem::path::string_type, std::size_t> chain_of;
  for (std::size_t i = 0; i < need.size(); ++i) {
    const auto [it, fresh] = chain_of.emplace(path_key(need[i].location), chains.size());
    if (fresh) chains.emplace_back();
    chains[it->second].push_back(i);
  }

  host.set_progress(0.15, "多文件并行下载（最多 " + std::to_string(kDownloadWorkers) + " 路）…");

  std::mutex progress;
  std::uint64_t done = 0;
  const auto one = [&](std::size_t i) {
    download(need[i]);
    {
      std::lock_guard<std::mutex> lock(progress);
      done += need[i].entry.bytes;
      if (total > 0)
        host.set_progress(0.12 + 0.78 * static_cast<double>(done) / static_cast<double>(total),
                          "已下载 " + std::to_string(done) + "/" + std::to_string(total) + " 字节…");
    }
    host.log("[完成] " + need[i].entry.path);
  };

  std::vector<std::promise<void>> results(need.size());
  std::vector<std::future<void>> waits;
  for (auto& r : results) waits.push_back(r.get_future());
  std::atomic<bool> halted{false};

  if (spare) spare->queued(chains.size());
  ThreadPool pool(kDownloadWorkers, stop);
  for (const auto& chain : chains) {
    pool.submit(
        [&] {
          if (spare) spare->started();
          for (const std::size_t i : chain) {
            if (halted.load() || (stop && stop->raised())) {
              results[i].set_exception(std::make_exception_ptr(Cancelled()));
              continue;
            }
            try {
              one(i);
              results[i].set_value();
            } catch (...) {
              results[i].set_exception(std::current_exception());
            }
          }
          if (spare) spare->ended();
        },
        [&] {
          if (spare) spare->dropped();
          for (const std::size_t i : chain) results[i].set_exception(std::make_exception_ptr(Cancelled()));
        });
  }

  for (auto& w : waits) {
    try {
      w.get();
    } catch (...) {
      halted = true;
      pool.cancel();
      pool.wait();
      throw;
    }
  }
}

}  // namespace morvane
