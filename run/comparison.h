#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stop_flag.h"
#include "run/download_item.h"
#include "run/run_host.h"

namespace morvane {

// Size of the comparison pool, fixed when the program starts: the logical
// processors the system reports, at least 4 and at most 16.
extern const int kHashWorkers;
int hash_workers_for(unsigned reported_processors);

// What one comparison found.
struct CheckResult {
  std::string path;       // as the manifest gives it
  std::string md5;        // expected
  std::string local_md5;  // empty when there is no local file
  nlohmann::json size;    // as the manifest gives it; 0 when absent
};

// The local file a relative game path names: the game root joined with the
// path ("/" and "\" both separators), resolved. Throws Error naming the path
// when it would not lie strictly below the root.
std::filesystem::path local_location(const std::filesystem::path& resolved_root, const std::string& path);

// Compares one manifest entry with its local file. `resolved_root` is the
// fully resolved game root.
CheckResult check_one(const nlohmann::json& entry, const std::filesystem::path& resolved_root,
                      const StopFlag* stop = nullptr);

struct Comparison {
  std::vector<DownloadItem> need;  // in the order the comparisons finished
  std::size_t consistent = 0;
};

// Compares every entry on a pool of kHashWorkers threads and logs each file
// that needs an update. The first failed comparison ends it (after every
// submitted comparison has finished) by throwing that comparison's error.
Comparison compare_files(RunHost& host, const std::vector<nlohmann::json>& files,
                         const std::filesystem::path& game_root, const StopFlag* stop = nullptr,
                         int workers = kHashWorkers);

}  // namespace morvane
