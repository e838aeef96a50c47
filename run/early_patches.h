#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/stop_flag.h"
#include "run/download_item.h"
#include "run/patch_file.h"
#include "run/run_host.h"

namespace morvane {

// Patches begun while the comparison still runs. The comparison takes the
// largest files first, and those are the ones with block lists: without
// this, their searches and ranges would wait for the last small file to be
// hashed, while the link sat idle.
//
// A patch begun early goes as far as its new file checked in its ".part";
// the file is put in place, and its lines logged, only when the download
// stage comes to it, so the player sees the run as it always was and
// nothing is replaced before the stage begins.
class EarlyPatches {
 public:
  // `options.spare` bounds the requests: an early patch takes one of its
  // slots for its own and may take spare ones, as in the stage. Its own slot
  // stays taken until the stage ends its item (download_all's `begun`).
  // `free_space`, when known, bounds the ".part" files begun early.
  EarlyPatches(std::string station, const PatchOptions& options, std::optional<std::uint64_t> free_space);
  // Stops the patches still running and waits for them; what they wrote
  // stays in their ".part" for the next run.
  ~EarlyPatches();
  EarlyPatches(const EarlyPatches&) = delete;
  EarlyPatches& operator=(const EarlyPatches&) = delete;

  // Begins the patch of an item that needs an update, when it can begin now:
  // its entry names a block list, it is not the updater itself, no other
  // entry found before it names the same file, a slot is spare and its
  // ".part" fits in the room left.
  void offer(const DownloadItem& item);

  // Moves the items begun early to the front of the need list, keeping the
  // order of both parts, and returns how many they are. (Of entries naming
  // one file, the first in the list is the one begun: it was found first.)
  std::size_t put_first(std::vector<DownloadItem>& need) const;

  // For an item begun early: waits for its patch, logs its lines, and puts
  // the file in place (kPatched), or tells that it must be fetched whole
  // (kWholeFile, its line logged). None for any other item, and for the
  // file's later entries. Throws what stopped the patch.
  std::optional<PatchOutcome> finish(RunHost& host, const DownloadItem& item);

 private:
  struct Patch;
  void run(Patch& patch);

  const std::string station_;
  PatchOptions options_;
  const std::optional<std::uint64_t> free_space_;
  StopFlag halt_;  // raised with the run's stop, and when the run ends
  StopFlag::Registration run_stop_;
  std::uint64_t committed_ = 0;  // declared bytes of the patches begun
  mutable std::mutex mutex_;
  std::unordered_set<std::size_t> offered_;  // hashes of the keys of the files offered
  std::map<std::filesystem::path::string_type, std::unique_ptr<Patch>> patches_;
};

}  // namespace morvane
