#include "run/early_patches.h"

#include <exception>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_key.h"
#include "run/put_in_place.h"

namespace morvane {
namespace {

// The lines a patch logs, held until the stage comes to its file.
class HeldLog : public RunHost {
 public:
  void log(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  void set_progress(double, const std::string&) override {}
  std::string launch_text() override { return {}; }

  void replay(RunHost& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) host.log(line);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace

struct EarlyPatches::Patch {
  explicit Patch(DownloadItem item) : item(std::move(item)) {}
  DownloadItem item;
  HeldLog lines;
  PreparedPatch prepared;
  std::exception_ptr error;
  std::thread thread;
};

EarlyPatches::EarlyPatches(std::string station, const PatchOptions& options,
                           std::optional<std::uint64_t> free_space)
    : station_(std::move(station)), options_(options), free_space_(free_space) {
  if (options.stop) run_stop_ = options.stop->on_raise([this] { halt_.raise(); });
  options_.stop = &halt_;
}

EarlyPatches::~EarlyPatches() {
  halt_.raise();
  for (auto& [key, patch] : patches_)
    if (patch->thread.joinable()) patch->thread.join();
}

void EarlyPatches::offer(const DownloadItem& item) {
  const std::filesystem::path location = item.location;
  auto key = path_key(location);
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a file's first entry may begin: the stage takes them in the order
  // they were found. A hash of each key is what is kept of a build's every
  // file: two names that share one only lose the early start.
  if (!offered_.insert(std::hash<std::filesystem::path::string_type>{}(key)).second) return;
  if (!item.entry.blocks || !options_.spare || halt_.raised()) return;
  if (free_space_ && (item.entry.bytes > *free_space_ || committed_ > *free_space_ - item.entry.bytes))
    return;
  if (is_own_executable(location) || !options_.spare->try_take()) return;
  auto patch = std::make_unique<Patch>(item);
  try {
    patch->thread = std::thread([this, p = patch.get()] { run(*p); });
  } catch (const std::system_error&) {
    // No thread to be had: the stage patches it as any other.
    options_.spare->give_back();
    return;
  }
  committed_ += item.entry.bytes;
  patches_.emplace(std::move(key), std::move(patch));
}

void EarlyPatches::run(Patch& patch) {
  try {
    patch.prepared = prepare_patch(patch.lines, station_, patch.item, options_);
  } catch (...) {
    patch.error = std::current_exception();
  }
}

std::size_t EarlyPatches::put_first(std::vector<DownloadItem>& need) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Mostly none was begun: a build without lists is not gone over again.
  if (patches_.empty()) return 0;
  std::set<std::filesystem::path::string_type> placed;
  std::vector<char> first(need.size(), 0);
  for (std::size_t i = 0; i < need.size(); ++i) {
    auto key = path_key(std::filesystem::path(need[i].location));
    first[i] = patches_.count(key) && placed.insert(std::move(key)).second;
  }
  std::vector<DownloadItem> ordered;
  ordered.reserve(need.size());
  for (const char pass : {1, 0})
    for (std::size_t i = 0; i < need.size(); ++i)
      if (first[i] == pass) ordered.push_back(std::move(need[i]));
  need = std::move(ordered);
  return placed.size();
}

std::optional<PatchOutcome> EarlyPatches::finish(RunHost& host, const DownloadItem& item) {
  Patch* patch = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = patches_.find(path_key(std::filesystem::path(item.location)));
    // The file's later entries come after it in the stage, as they came
    // after it in the list.
    if (it == patches_.end() || !it->second->thread.joinable()) return std::nullopt;
    patch = it->second.get();
  }
  patch->thread.join();
  patch->lines.replay(host);
  if (patch->error) std::rethrow_exception(patch->error);
  if (patch->prepared.outcome == PatchOutcome::kPatched)
    finish_patch(host, patch->item, patch->prepared, options_.stop);
  return patch->prepared.outcome;
}

}  // namespace morvane
