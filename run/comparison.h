#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/stop_flag.h"
#include "run/download_item.h"
#include "run/run_host.h"

namespace morvane {

// Size of the comparison pool: the logical processors the system reports,
// at least 4 and at most 16, asked once in the process's life.
int hash_workers();
int hash_workers_for(unsigned reported_processors);

// What one comparison found.
struct CheckResult {
  ManifestEntry entry;
  std::string local_md5;  // empty when there is no local file
};

// The local files that relative game paths name: the game root joined with
// the path ("/" and "\" both separators), its folder resolved. A name that
// is a link stays the link (a download replaces the link, as it replaces a
// file), once it is known to lead strictly below the root too. Each folder
// is resolved once.
class LocalLocator {
 public:
  // `resolved_root`: the fully resolved game root. `links_checked`: whether
  // a name that is a link is checked here to lead strictly below the root;
  // when not, whoever reads the file first checks it with
  // refuse_link_leading_out (a look at every name, which the comparison
  // makes on its pool, beside the file's hashing).
  explicit LocalLocator(std::filesystem::path resolved_root, bool links_checked = true);
  // Throws Error naming the path when it would not lie strictly below the
  // root. `absent`, when given, is set when the file's folder is known not
  // to be there (asked once per folder, and only by those who ask): then no
  // file is either, which spares a look at each of its names.
  std::filesystem::path locate(const std::string& path, bool* absent = nullptr);

 private:
  struct Folder {
    std::filesystem::path path;  // resolved
    bool inside = false;         // the root or below it
    std::optional<bool> absent;  // once asked
  };
  // A folder given relative to the root ("/" separated, "" for the root),
  // resolved once; none when it cannot be resolved.
  Folder* resolved_folder(const std::string& relative);
  // The folder as its parent's resolved path joined with its name, when
  // that is what resolving it would give; false when it must be resolved
  // whole.
  bool resolve_below_parent(const std::string& relative, Folder& folder);
  bool folder_absent(Folder& folder);

  std::filesystem::path root_;
  bool links_checked_;
  std::unordered_map<std::string, Folder> folders_;
};

// Throws the refusal that locate throws, naming `path`, when `location` (as
// a locator with links left unchecked found it) is a link that does not lead
// strictly below the resolved root.
void refuse_link_leading_out(const std::filesystem::path& location,
                             const std::filesystem::path& resolved_root, const std::string& path);

// The same for one path.
std::filesystem::path local_location(const std::filesystem::path& resolved_root, const std::string& path);

// Reads one manifest entry and finds its local file, without reading it.
// Throws Error naming what is wrong: the entry (read_manifest_entry), or a
// path that does not lead strictly below the locator's root.
// `absent` as for locate.
DownloadItem check_entry(const nlohmann::json& entry, LocalLocator& locator, bool* absent = nullptr);

// The MD5 text of the file at a checked location; empty when no file is
// there (missing, or a folder). Throws Error in the platform's words when
// it cannot be told or read, Cancelled when `stop` is raised.
std::string local_digest(const std::filesystem::path& location, const StopFlag* stop);
using LocalDigest = std::function<std::string(const std::filesystem::path& location, const StopFlag* stop)>;

// Compares one manifest entry with its local file.
CheckResult check_one(const nlohmann::json& entry, const std::filesystem::path& resolved_root,
                      const StopFlag* stop = nullptr);

struct Comparison {
  std::vector<DownloadItem> need;  // in the order the comparisons finished
  std::size_t consistent = 0;
  // The locations of the files found current, in manifest order: with the
  // need list's, what the end of the run still needs of the list.
  std::vector<std::filesystem::path::string_type> listed;
  // The ".part" files in the listed files' folders (find_parts), looked for
  // while the files were hashed: for the end of the run to judge.
  std::vector<std::filesystem::path> parts;
};

// Checks every entry (the first bad one in manifest order throws, before any
// file is read), then compares them on a pool of `workers` threads, largest
// declared size first, and logs each file that needs an update in the order
// the comparisons finish. A name that is a link leading out of the game root
// is refused by its own comparison, before that file is read. The first
// failed comparison ends it: comparisons not started never start, running
// ones are told to stop and waited for, and that comparison's error is
// thrown.
// `files` is taken, each entry freed once it is read: pass the run's list
// as an rvalue, so that a build of many files is not held twice.
// `found`, when given, is told of each file that needs an update as it is
// logged, on the calling thread.
using FoundNeed = std::function<void(const DownloadItem& item)>;
Comparison compare_files(RunHost& host, std::vector<nlohmann::json> files,
                         const std::filesystem::path& game_root, const StopFlag* stop = nullptr,
                         int workers = hash_workers(), const LocalDigest& digest = local_digest,
                         const FoundNeed& found = {});

}  // namespace morvane
