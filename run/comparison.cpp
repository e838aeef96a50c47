#include "run/comparison.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/first_failure.h"
#include "base/md5_file.h"
#include "base/path_rules.h"
#include "base/resolve.h"
#include "base/text.h"
#include "base/thread_priority.h"
#include "run/stale_parts.h"

namespace morvane {

int hash_workers_for(unsigned reported_processors) {
  const unsigned n = reported_processors == 0 ? 4 : reported_processors;
  return static_cast<int>(std::clamp(n, 4u, 16u));
}

int hash_workers() {
  static const int workers = hash_workers_for(std::thread::hardware_concurrency());
  return workers;
}

namespace {

Error path_refused(const std::string& path) {
  return Error("manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + path);
}

// A "/" separated path as its folder ("" for none) and its last name.
struct FolderAndName {
  std::string folder;
  std::string_view name;
};
FolderAndName split_last(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {std::string(), text};
  return {text.substr(0, slash), std::string_view(text).substr(slash + 1)};
}

}  // namespace

LocalLocator::LocalLocator(std::filesystem::path resolved_root, bool links_checked)
    : root_(std::move(resolved_root)), links_checked_(links_checked) {}

void refuse_link_leading_out(const std::filesystem::path& location,
                             const std::filesystem::path& resolved_root, const std::string& path) {
  if (is_link(location) && !path_is_within(resolve_path(location), resolved_root, false))
    throw path_refused(path);
}

std::filesystem::path LocalLocator::locate(const std::string& path, bool* absent) {
  if (absent) *absent = false;
  // A NUL would cut the name short at the system's door, so what was checked
  // would not be what is opened.
  if (path.find('\0') != std::string::npos || unsafe_path_here(path)) throw path_refused(path);
  const std::string text = replace_all(path, "\\", "/");
  // A leading separator replaces the game root when joined; "//host/share"
  // would even open a connection to that host (handing it the player's
  // Windows credentials) before being refused as outside.
  if (!text.empty() && text[0] == '/') throw path_refused(path);
  const auto [folder_text, name] = split_last(text);
  // A plain name is found through its folder, resolved once for all its
  // files.
  if (!text.empty() && !name.empty() && name != "." && name != "..") {
    if (Folder* folder = resolved_folder(folder_text)) {
      if (!folder->inside) throw path_refused(path);
      std::filesystem::path location = folder->path / path_from_utf8(name);
      if (absent && folder_absent(*folder)) {
        *absent = true;
        return location;
      }
      // The files of one folder are not all alike: any of them can be a link
      // that leads elsewhere.
      if (links_checked_) refuse_link_leading_out(location, root_, path);
      return location;
    }
  }
  // Resolved whole; a folder that cannot be resolved fails here in the words
  // it always did, naming the whole path.
  const auto location = resolve_path(root_ / path_from_utf8(text));
  if (!path_is_within(location, root_, false)) throw path_refused(path);
  return location;
}

bool LocalLocator::folder_absent(Folder& folder) {
  if (!folder.absent) {
    // Only what is surely not a folder counts: one that cannot be told
    // (access denied on the way) is left for each file's own look to report.
    try {
      folder.absent = file_kind(folder.path) != FileKind::kFolder;
    } catch (const Error&) {
      folder.absent = false;
    }
  }
  return *folder.absent;
}

LocalLocator::Folder* LocalLocator::resolved_folder(const std::string& relative) {
  auto it = folders_.find(relative);
  if (it == folders_.end()) {
    Folder folder;
    if (!resolve_below_parent(relative, folder)) {
      try {
        folder.path = resolve_path(root_ / path_from_utf8(relative));
      } catch (const Error&) {
        return nullptr;
      }
      // Its files lie strictly below the root when it is the root or below it.
      folder.inside = path_is_within(folder.path, root_, true);
    }
    it = folders_.emplace(relative, std::move(folder)).first;
  }
  return &it->second;
}

namespace {

// A name that a folder's path takes as it is written: not "." or "..", no
// stream (":"), nothing that Windows trims from a name's end, and no "~",
// which can be another name's short alias.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(":~") == std::string_view::npos &&
         name.back() != '.' && name.back() != ' ';
}

}  // namespace

// Resolving a folder asks the system for its final path, which under Wine
// costs a dozen calls to its server; a build of many folders asks it once per
// folder. A folder that is no link, or that is not there, below a folder
// already resolved inside the root resolves to that folder's path joined
// with its name: only a link (a reparse point on Windows) leads elsewhere.
bool LocalLocator::resolve_below_parent(const std::string& relative, Folder& folder) {
  const auto [parent_text, name] = split_last(relative);
  if (!plain_name(name)) return false;
  Folder* parent = resolved_folder(parent_text);
  if (!parent || !parent->inside) return false;
  std::filesystem::path path = parent->path / path_from_utf8(name);
  FileKind kind;
  try {
    kind = file_kind(path);
  } catch (const Error&) {
    return false;
  }
  // A link that leads nowhere is missing too, and is resolved whole as well.
  if ((kind != FileKind::kFolder && kind != FileKind::kMissing) || is_link(path)) return false;
  folder.path = std::move(path);
  folder.inside = true;
  folder.absent = kind == FileKind::kMissing;
  return true;
}

std::filesystem::path local_location(const std::filesystem::path& resolved_root, const std::string& path) {
  return LocalLocator(resolved_root).locate(path);
}

DownloadItem check_entry(const nlohmann::json& entry, LocalLocator& locator, bool* absent) {
  DownloadItem item{read_manifest_entry(entry), {}};
  item.location = locator.locate(item.entry.path, absent).native();
  return item;
}

std::string local_digest(const std::filesystem::path& location, const StopFlag* stop) {
  const auto file = FileReader::open_if_plain(location);
  return file ? md5_of(*file, stop) : std::string();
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

namespace {

// The entries checked in manifest order, so that a bad entry is reported
// before any file is read, and always the first one in manifest order.
// `absent` tells for each whether its folder is known not to be there.
std::vector<DownloadItem> checked_entries(std::vector<nlohmann::json> files,
                                          const std::filesystem::path& root, const StopFlag* stop,
                                          std::vector<char>& absent) {
  // Whether a name is a link is a look at every name, which costs as much
  // as opening the file under Wine: each comparison makes it on the pool.
  LocalLocator locator(root, false);
  std::vector<DownloadItem> entries;
  entries.reserve(files.size());
  absent.reserve(files.size());
  for (auto& entry : files) {
    if (stop) stop->throw_if_raised();
    bool none = false;
    entries.push_back(check_entry(entry, locator, &none));
    absent.push_back(none);
    // What it held is what the next items take: the list and the items are
    // never both whole.
    entry = nullptr;
  }
  return entries;
}

// One job per entry, the largest first, so that no big file is left to be
// hashed alone at the end while the other threads have nothing to do.
std::vector<std::vector<std::size_t>> largest_first(const std::vector<DownloadItem>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].entry.bytes > entries[b].entry.bytes;
  });
  std::vector<std::vector<std::size_t>> jobs;
  jobs.reserve(order.size());
  for (const std::size_t i : order) jobs.push_back({i});
  return jobs;
}

// A file whose entry names a block list and whose size is not the entry's
// needs its patch, whatever its MD5: not reading it all first lets the patch
// begin at once. (The list pins the size: a patch refuses a list whose file
// size is not the entry's.) Other entries are judged by their MD5 alone, as
// a declared size has never been checked against the file.
bool differs_in_size(const DownloadItem& item) {
  if (!item.entry.blocks || !item.entry.size.is_number_integer()) return false;
  const std::filesystem::path location = item.location;
  return is_regular_file_quietly(location) && file_size_quietly(location) != item.entry.bytes;
}

// The folders of the entries' locations, each once.
std::vector<std::filesystem::path::string_type> folders_of(const std::vector<DownloadItem>& entries) {
  std::set<std::filesystem::path::string_type> folders;
  for (const auto& item : entries)
    folders.insert(std::filesystem::path(item.location).parent_path().native());
  return {folders.begin(), folders.end()};
}

// Moves items[order[k]] to place k for each k and drops the items no
// `order` names: the need list is the checked list reordered where it lies,
// not a second list of a build's every file beside it.
void keep_in_order(std::vector<DownloadItem>& items, const std::vector<std::size_t>& order) {
  std::vector<std::size_t> place(items.size());  // of each item, by its first place
  std::vector<std::size_t> held(items.size());   // the first place of the item at each place
  std::iota(place.begin(), place.end(), std::size_t{0});
  std::iota(held.begin(), held.end(), std::size_t{0});
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t from = place[order[k]];
    if (from == k) continue;
    std::swap(items[k], items[from]);
    place[held[k]] = from;
    held[from] = held[k];
    place[order[k]] = k;
    held[k] = order[k];
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(order.size()), items.end());
}

// Not an MD5: compares unequal to every entry's.
constexpr const char* kOtherSize = "size";

}  // namespace

Comparison compare_files(RunHost& host, std::vector<nlohmann::json> files,
                         const std::filesystem::path& game_root, const StopFlag* stop, int workers,
                         const LocalDigest& digest, const FoundNeed& found) {
  const std::filesystem::path root = resolve_path(game_root);
  // A build installed afresh has none of its folders yet: under Wine a look
  // for a name that is not there costs as much as opening a file.
  std::vector<char> absent;
  std::vector<DownloadItem> entries = checked_entries(std::move(files), root, stop, absent);
  std::vector<std::string> local_md5(entries.size());
  Comparison out;
  out.listed.resize(entries.size());
  std::vector<std::size_t> need_order;
  // Looking for leftover ".part" files lists every folder once, which costs
  // as much as a look at every file under Wine: it is done beside the
  // hashing, which mostly waits on the system.
  PartSearch part_search(folders_of(entries));
  // Once a comparison failed the others are of no use: they stop between
  // pieces.
  run_to_first_failure(
      static_cast<std::size_t>(workers), largest_first(entries), FailureOrder::kFinishing,
      [&](std::size_t i, const StopFlag& abandoned) {
        // The stage's own pool threads, which end with it, give way to the
        // patches begun meanwhile (ranges on the wire sooner are worth more
        // than hashes sooner) and to the window. On an idle machine it
        // changes nothing.
        static thread_local const bool lowered = (lower_thread_priority(), true);
        (void)lowered;
        if (absent[i]) return;
        refuse_link_leading_out(entries[i].location, root, entries[i].entry.path);
        local_md5[i] = differs_in_size(entries[i]) ? kOtherSize : digest(entries[i].location, &abandoned);
      },
      [&](std::size_t i) {
        DownloadItem& item = entries[i];
        if (local_md5[i].empty()) {
          host.log("[需更新] " + item.entry.path + " （新文件）");
        } else if (!equal_ci(local_md5[i], item.entry.md5)) {
          host.log("[需更新] " + item.entry.path);
        } else {
          ++out.consistent;
          out.listed[i] = std::move(item.location);
          return;
        }
        if (found) found(item);
        need_order.push_back(i);
      },
      stop);
  out.parts = part_search.finish();
  // The current files' places go; the need list's locations are listed
  // files' too, and the run adds them once it is done with them.
  std::erase(out.listed, std::filesystem::path::string_type());
  keep_in_order(entries, need_order);
  out.need = std::move(entries);
  return out;
}

}  // namespace morvane
