/*
 * Clears leftover temporary downloads in two steps: a cheap scan by name suffix, which can run on
 * its own thread, then a judgement of the names found by path key against the listed files. The
 * search thread hands its result over in parts_, which has no lock: the join in finish() must come
 * before it is read. The destructor raises quit_ before joining, so an unfinished search ends at
 * the next folder.
 */
#include "run/stale_parts.h"

#include <set>
#include <system_error>
#include <utility>

#include "base/list_folder.h"
#include "base/path_key.h"
#include "base/remove_file.h"
#include "station/protocol.h"

namespace morvane {
namespace {

// Letter case aside in the ASCII letters alone: wider than the file system's
// own rule where that is exact, and the judgement by keys comes after.
bool ends_in_part(const LocationText& name) {
  const std::string_view suffix = kPartSuffix;
  if (name.size() < suffix.size()) return false;
  const std::size_t from = name.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // The name's character type may be wide, so the suffix is cast to it for the comparison.
    auto c = name[from + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c != static_cast<decltype(c)>(suffix[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::filesystem::path> find_parts(const std::vector<LocationText>& folders,
                                              const StopFlag* stop) {
  std::vector<std::filesystem::path> parts;
  for (const auto& folder : folders) {
    if (stop && stop->raised()) break;
    for (auto& found : list_folder(folder))
      if (ends_in_part(found.filename().native())) parts.push_back(std::move(found));
  }
  return parts;
}

PartSearch::PartSearch(std::vector<LocationText> folders) : folders_(std::move(folders)) {
  try {
    thread_ = std::thread([this] { search(); });
  } catch (const std::system_error&) {
    // Without a thread the search is done before the constructor returns, and finish() finds
    // nothing to join.
    search();
  }
}

PartSearch::~PartSearch() {
  quit_.raise();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::filesystem::path> PartSearch::finish() {
  if (thread_.joinable()) thread_.join();
  // The list is moved out: a second call would return an empty one.
  return std::move(parts_);
}

void PartSearch::search() {
  // An exception leaving a thread's function would end the whole process.
  try {
    parts_ = find_parts(folders_, &quit_);
  } catch (...) {
    parts_.clear();
  }
}

void remove_stale_parts(const std::vector<LocationText>& listed,
                        const std::vector<std::filesystem::path>& found) {
  // Mostly there is nothing to judge: no key is made then.
  if (found.empty()) return;
  std::set<LocationText> keys;
  for (const auto& location : listed) keys.insert(path_key(location));
  const LocationText suffix = path_key(std::filesystem::path(kPartSuffix));
  std::error_code ignored;
  for (const auto& part : found) {
    const LocationText key = path_key(part);
    if (!key.ends_with(suffix) || keys.contains(key)) continue;
    // With "c.pak" listed, "c.pak.part" loses its suffix, matches and goes. A folder of such a
    // name stays.
    if (keys.contains(key.substr(0, key.size() - suffix.size())) &&
        std::filesystem::is_regular_file(part, ignored))
      remove_quietly(part);
  }
}

}  // namespace morvane
