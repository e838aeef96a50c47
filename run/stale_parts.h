#pragma once

#include <filesystem>
#include <thread>
#include <vector>

#include "base/stop_flag.h"

namespace morvane {

using LocationText = std::filesystem::path::string_type;

// Every name ending in ".part" (letter case aside) in these folders: what
// remove_stale_parts will judge. Each folder is listed once: a build of many
// files would cost a look for every file's ".part". Stops between folders
// once `stop` is raised.
std::vector<std::filesystem::path> find_parts(const std::vector<LocationText>& folders,
                                              const StopFlag* stop = nullptr);

// find_parts on a thread of its own, from its making until finish(); at
// once, when no thread is to be had. Looking for leftovers is no reason for
// a run to fail: what it cannot list, it leaves.
class PartSearch {
 public:
  explicit PartSearch(std::vector<LocationText> folders);
  // Unfinished, it is of no use any more: it stops between folders.
  ~PartSearch();
  PartSearch(const PartSearch&) = delete;
  PartSearch& operator=(const PartSearch&) = delete;

  // Waits for the search to end; what it found.
  std::vector<std::filesystem::path> finish();

 private:
  void search();

  const std::vector<LocationText> folders_;
  std::vector<std::filesystem::path> parts_;
  StopFlag quit_;
  std::thread thread_;
};

// For the end of a successful run, when every listed file is current: of
// the ".part" files `found`, removes each "{name}.part" beside a listed
// file's location (as the comparison found it), which a killed run left and
// no later run can use. A ".part" that is itself listed stays, as does every
// other file of the game folder: an unlisted one may be the player's.
void remove_stale_parts(const std::vector<LocationText>& listed,
                        const std::vector<std::filesystem::path>& found);

}  // namespace morvane
