#include "run/comparison.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/json_text.h"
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

Error path_refused(const std::string& path) {
  return Error("manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + path);
}

}  // namespace

std::filesystem::path local_location(const std::filesystem::path& resolved_root, const std::string& path) {
  // A NUL would cut the name short at the system's door, so what was checked
  // would not be what is opened.
  if (path.find('\0') != std::string::npos || unsafe_path_here(path)) throw path_refused(path);
  const auto joined = resolved_root / path_from_utf8(replace_all(path, "\\", "/"));
  const auto resolved = resolve_path(joined);
  if (!path_is_within(resolved, resolved_root, false)) throw path_refused(path);
  return resolved;
}

CheckResult check_one(const nlohmann::json& entry, const std::filesystem::path& resolved_root,
                      const StopFlag* stop) {
  const auto text_of = [&](const char* key) -> const nlohmann::json* {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? &*it : nullptr;
  };
  const nlohmann::json* path = text_of("path");
  if (!path) throw Error("manifest.json 中有一项缺少 path，或 path 不是文本：" + json_excerpt(entry));
  const nlohmann::json* md5 = text_of("md5");
  if (!md5) throw Error("manifest.json 中的文件 " + path->get<std::string>() + " 缺少 md5，或 md5 不是文本");

  CheckResult result;
  result.path = path->get<std::string>();
  result.md5 = md5->get<std::string>();
  const auto size = entry.find("size");
  result.size = size != entry.end() ? *size : nlohmann::json(0);

  const auto location = local_location(resolved_root, result.path);
  if (file_kind(location) == FileKind::kFile) result.local_md5 = md5_file(location, stop);
  return result;
}

Comparison compare_files(RunHost& host, const std::vector<nlohmann::json>& files,
                         const std::filesystem::path& game_root, const StopFlag* stop, int workers) {
  const auto root = resolve_path(game_root);

  struct Finished {
    CheckResult result;
    std::exception_ptr error;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Finished> finished;
  const auto hand_back = [&](Finished f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished.push_back(std::move(f));
    }
    arrived.notify_one();
  };

  // Declared after what its jobs use, so it is gone before they are.
  ThreadPool pool(static_cast<std::size_t>(workers), stop);
  for (const auto& entry : files) {
    pool.submit(
        [&] {
          Finished f;
          try {
            f.result = check_one(entry, root, stop);
          } catch (...) {
            f.error = std::current_exception();
          }
          hand_back(std::move(f));
        },
        [&] {
          hand_back(Finished{{}, std::make_exception_ptr(Cancelled())});
        });
  }

  Comparison out;
  for (std::size_t n = 0; n < files.size(); ++n) {
    Finished f;
    {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait(lock, [&] { return !finished.empty(); });
      f = std::move(finished.front());
      finished.pop_front();
    }
    if (f.error) {
      pool.wait();
      std::rethrow_exception(f.error);
    }
    CheckResult& r = f.result;
    if (r.local_md5.empty()) {
      host.log("[需更新] " + r.path + " （新文件）");
    } else if (!equal_ci(r.local_md5, r.md5)) {
      host.log("[需更新] " + r.path);
    } else {
      ++out.consistent;
      continue;
    }
    out.need.push_back(DownloadItem{std::move(r.path), std::move(r.size), std::move(r.md5)});
  }
  return out;
}

}  // namespace morvane
