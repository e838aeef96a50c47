#include "run/comparison.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/md5_file.h"
#include "base/path_rules.h"
#include "base/resolve.h"
#include "base/text.h"
#include "base/thread_pool.h"

namespace morvane {

int hash_workers_for(unsigned reported_processors) {
  const unsigned n = reported_processors == 0 ? 4 : reported_processors;
  return static_cast<int>(std::clamp(n, 4u, 16u));
}

extern const int kHashWorkers = hash_workers_for(std::thread::hardware_concurrency());

namespace {

// Results handed back to the run thread at once, and the longest a result
// waits to be taken (so that the log keeps moving).
constexpr std::size_t kResultBatch = 64;
constexpr std::chrono::milliseconds kLongestHold{20};

Error path_refused(const std::string& path) {
  return Error("manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + path);
}

}  // namespace

LocalLocator::LocalLocator(std::filesystem::path resolved_root) : root_(std::move(resolved_root)) {}

std::filesystem::path LocalLocator::locate(const std::string& path) {
  // A NUL would cut the name short at the system's door, so what was checked
  // would not be what is opened.
  if (path.find('\0') != std::string::npos || unsafe_path_here(path)) throw path_refused(path);
  const std::string text = replace_all(path, "\\", "/");
  // A leading separator replaces the game root when joined; "//host/share"
  // would even open a connection to that host (handing it the player's
  // Windows credentials) before being refused as outside.
  if (!text.empty() && text[0] == '/') throw path_refused(path);
  const std::size_t slash = text.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
  // A plain name is found through its folder, resolved once for all its
  // files.
  if (!text.empty() && !name.empty() && name != "." && name != "..") {
    if (const Folder* folder =
            resolved_folder(slash == std::string::npos ? std::string() : text.substr(0, slash))) {
      if (!folder->inside) throw path_refused(path);
      std::filesystem::path location = folder->path / path_from_utf8(name);
      // The files of one folder are not all alike: any of them can be a link
      // that leads elsewhere.
      if (is_link(location) && !path_is_within(resolve_path(location), root_, false))
        throw path_refused(path);
      return location;
    }
  }
  // Resolved whole; a folder that cannot be resolved fails here in the words
  // it always did, naming the whole path.
  const auto location = resolve_path(root_ / path_from_utf8(text));
  if (!path_is_within(location, root_, false)) throw path_refused(path);
  return location;
}

const LocalLocator::Folder* LocalLocator::resolved_folder(const std::string& relative) {
  auto it = folders_.find(relative);
  if (it == folders_.end()) {
    Folder folder;
    try {
      folder.path = resolve_path(root_ / path_from_utf8(relative));
    } catch (const Error&) {
      return nullptr;
    }
    // Its files lie strictly below the root when it is the root or below it.
    folder.inside = path_is_within(folder.path, root_, true);
    it = folders_.emplace(relative, std::move(folder)).first;
  }
  return &it->second;
}

std::filesystem::path local_location(const std::filesystem::path& resolved_root, const std::string& path) {
  return LocalLocator(resolved_root).locate(path);
}

DownloadItem check_entry(const nlohmann::json& entry, LocalLocator& locator) {
  DownloadItem item{read_manifest_entry(entry), {}};
  item.location = locator.locate(item.entry.path);
  return item;
}

std::string local_digest(const std::filesystem::path& location, const StopFlag* stop) {
  return file_kind(location) == FileKind::kFile ? md5_file(location, stop) : std::string();
}

CheckResult check_one(const nlohmann::json& entry, const std::filesystem::path& resolved_root,
                      const StopFlag* stop) {
  LocalLocator locator(resolved_root);
  DownloadItem item = check_entry(entry, locator);
  CheckResult result;
  result.local_md5 = local_digest(item.location, stop);
  result.entry = std::move(item.entry);
  return result;
}

Comparison compare_files(RunHost& host, const std::vector<nlohmann::json>& files,
                         const std::filesystem::path& game_root, const StopFlag* stop, int workers,
                         const LocalDigest& digest) {
  const auto root = resolve_path(game_root);

  // A bad entry is reported before any file is read, and always the first
  // one in manifest order.
  LocalLocator locator(root);
  std::vector<DownloadItem> entries;
  entries.reserve(files.size());
  for (const auto& entry : files) {
    if (stop) stop->throw_if_raised();
    entries.push_back(check_entry(entry, locator));
  }
  // The largest first, so that no big file is left to be hashed alone at the
  // end while the other threads have nothing to do.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].entry.bytes > entries[b].entry.bytes;
  });

  // Raised when the run stops or a comparison failed: the stage's results
  // are then of no use, so running comparisons stop between pieces.
  StopFlag abandoned;
  const StopFlag::Registration follow_run =
      stop ? stop->on_raise([&abandoned] { abandoned.raise(); }) : StopFlag::Registration();

  struct Finished {
    std::size_t index = 0;
    std::string local_md5;
    std::exception_ptr error;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Finished> finished;
  std::size_t handed_back = 0;
  // Waking the run thread for every small file costs more than classifying
  // it: it is woken for a full batch, a failure or the last result, and
  // otherwise looks by itself now and then.
  const auto hand_back = [&](Finished f) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++handed_back;
      wake = f.error || finished.size() + 1 >= kResultBatch || handed_back == entries.size();
      finished.push_back(std::move(f));
    }
    if (wake) arrived.notify_one();
  };

  // Declared after what its jobs use, so it is gone before they are.
  ThreadPool pool(static_cast<std::size_t>(workers), &abandoned);
  for (const std::size_t i : order) {
    pool.submit(
        [&, i] {
          Finished f;
          f.index = i;
          try {
            f.local_md5 = digest(entries[i].location, &abandoned);
          } catch (...) {
            f.error = std::current_exception();
          }
          hand_back(std::move(f));
        },
        [&, i] {
          hand_back(Finished{i, {}, std::make_exception_ptr(Cancelled())});
        });
  }

  Comparison out;
  std::deque<Finished> batch;
  for (std::size_t handled = 0; handled < entries.size();) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (finished.empty()) arrived.wait_for(lock, kLongestHold);
      batch.swap(finished);
    }
    for (Finished& f : batch) {
      ++handled;
      if (f.error) {
        pool.cancel();
        abandoned.raise();
        pool.wait();
        std::rethrow_exception(f.error);
      }
      DownloadItem& item = entries[f.index];
      if (f.local_md5.empty()) {
        host.log("[需更新] " + item.entry.path + " （新文件）");
      } else if (!equal_ci(f.local_md5, item.entry.md5)) {
        host.log("[需更新] " + item.entry.path);
      } else {
        ++out.consistent;
        continue;
      }
      out.need.push_back(std::move(item));
    }
    batch.clear();
  }
  return out;
}

}  // namespace morvane
