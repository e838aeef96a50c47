#include "run/download_stage.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>

#include "base/error.h"
#include "base/json_text.h"
#include "base/path_key.h"
#include "base/resolve.h"
#include "base/text.h"
#include "base/thread_pool.h"

namespace morvane {
namespace {

Error bad_size(const std::string& path, const nlohmann::json& size) {
  return Error("manifest.json 中文件 " + path + " 的 size 不是有效的字节数：" + json_excerpt(size));
}

Error bad_size(const DownloadItem& item) { return bad_size(item.path, item.size); }

// Digits only, after an optional sign; false when it is not a whole number or
// does not fit.
bool parse_whole(std::string_view text, bool* negative, std::uint64_t* value) {
  *negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    *negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// Two items whose destinations are the same file get the same key: links
// followed where the path exists, letter case ignored where names ignore it.
std::filesystem::path::string_type destination_key(const std::filesystem::path& destination) {
  std::filesystem::path p;
  try {
    p = resolve_path(destination);
  } catch (const Error&) {
    p = destination.lexically_normal();
  }
  return path_key(p);
}

}  // namespace

std::uint64_t item_size(const DownloadItem& item) { return declared_size(item.path, item.size); }

std::uint64_t declared_size(const std::string& path, const nlohmann::json& s) {
  switch (s.type()) {
    case nlohmann::json::value_t::null:
      return 0;
    case nlohmann::json::value_t::number_unsigned:
      return s.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: {
      const auto v = s.get<std::int64_t>();
      if (v < 0) throw bad_size(path, s);
      return static_cast<std::uint64_t>(v);
    }
    case nlohmann::json::value_t::number_float: {
      const double whole = std::trunc(s.get<double>());
      // -0.5 counts its whole part, 0. 2^64 is exact as a double; anything
      // at or above it does not fit.
      if (!(whole >= 0) || whole >= 18446744073709551616.0) throw bad_size(path, s);
      return static_cast<std::uint64_t>(whole);
    }
    case nlohmann::json::value_t::string: {
      bool negative = false;
      std::uint64_t v = 0;
      if (!parse_whole(trim_ws(s.get<std::string>()), &negative, &v) || (negative && v != 0))
        throw bad_size(path, s);
      return v;
    }
    default:
      throw bad_size(path, s);
  }
}

std::optional<std::uint64_t> body_limit(const DownloadItem& item) {
  const std::uint64_t size = item_size(item);
  if (!item.size.is_number() || size == 0 || size == std::numeric_limits<std::uint64_t>::max())
    return std::nullopt;
  return size + 1;
}

std::uint64_t download_total(const std::vector<DownloadItem>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items) {
    const std::uint64_t size = item_size(item);
    if (size > std::numeric_limits<std::uint64_t>::max() - total) throw bad_size(item);
    total += size;
  }
  return total;
}

std::filesystem::path destination_of(const std::filesystem::path& game_root, const DownloadItem& item) {
  return game_root / path_from_utf8(replace_all(item.path, "\\", "/"));
}

void download_all(RunHost& host, const std::vector<DownloadItem>& need,
                  const std::filesystem::path& game_root, const DownloadOne& download, const StopFlag* stop) {
  const std::uint64_t total = download_total(need);
  std::vector<std::uint64_t> sizes;
  std::vector<std::filesystem::path> destinations;
  for (const auto& item : need) {
    sizes.push_back(item_size(item));
    destinations.push_back(destination_of(game_root, item));
  }

  // Items writing the same file share one job that takes them in list order,
  // so their ".part" files never meet.
  std::vector<std::vector<std::size_t>> chains;
  std::map<std::filesystem::path::string_type, std::size_t> chain_of;
  for (std::size_t i = 0; i < need.size(); ++i) {
    const auto [it, fresh] = chain_of.emplace(destination_key(destinations[i]), chains.size());
    if (fresh) chains.emplace_back();
    chains[it->second].push_back(i);
  }

  host.set_progress(0.15, "多文件并行下载（最多 " + std::to_string(kDownloadWorkers) + " 路）…");

  std::mutex progress;
  std::uint64_t done = 0;
  const auto one = [&](std::size_t i) {
    download(need[i], destinations[i]);
    {
      std::lock_guard<std::mutex> lock(progress);
      done += sizes[i];
      if (total > 0)
        host.set_progress(0.12 + 0.78 * static_cast<double>(done) / static_cast<double>(total),
                          "已下载 " + std::to_string(done) + "/" + std::to_string(total) + " 字节…");
    }
    host.log("[完成] " + need[i].path);
  };

  std::vector<std::promise<void>> results(need.size());
  std::vector<std::future<void>> waits;
  for (auto& r : results) waits.push_back(r.get_future());
  std::atomic<bool> halted{false};

  ThreadPool pool(kDownloadWorkers, stop);
  for (const auto& chain : chains) {
    pool.submit(
        [&] {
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
        },
        [&] {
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
