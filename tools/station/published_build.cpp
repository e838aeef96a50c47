#include "tools/station/published_build.h"

#include <chrono>
#include <system_error>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text.h"
#include "station/protocol.h"
#include "tools/station/build_digests.h"
#include "tools/station/build_scan.h"
#include "tools/station/manifest_document.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

fs::path resolved_folder(const fs::path& dir) {
  const std::string shown = "'" + path_to_utf8(dir) + "'";
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (!fs::exists(status)) throw Error("build folder " + shown + " does not exist");
  if (!fs::is_directory(status)) throw Error("build folder " + shown + " is not a folder");
  const fs::path root = fs::canonical(dir, ec);
  if (ec) throw Error("cannot open build folder " + shown + ": " + ec.message());
  return root;
}

DigestCache load_cache(const fs::path& file, const std::function<void(const std::string&)>& warn) {
  std::string problem;
  DigestCache cache = DigestCache::load(file, &problem);
  if (!problem.empty() && warn) warn(problem + "; digests will be computed afresh");
  return cache;
}

std::int64_t system_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Beside the digest cache, so that it shares its place and its lifetime.
fs::path block_list_folder(const fs::path& cache_file) { return cache_file.string() + ".blocks"; }
fs::path pack_cache_folder(const fs::path& cache_file) { return cache_file.string() + ".packs"; }

}  // namespace

PublishedBuild::PublishedBuild(Options options)
    : root_(resolved_folder(options.dir)),
      launch_exe_(std::move(options.launch_exe)),
      hash_threads_(options.hash_threads),
      signing_(std::move(options.signing)),
      warn_(std::move(options.warn)),
      cache_(load_cache(
          resolve_path(options.cache_file.empty() ? default_cache_file(root_) : options.cache_file), warn_)) {
  private_files_ = {cache_.file(), resolve_path(cache_.temporary_file())};
  if (options.blocks_min_size) {
    const fs::path folder = block_list_folder(cache_.file());
    private_files_.push_back(resolve_path(folder));
    block_store_.emplace(BlockListStore::Options{*options.blocks_min_size, folder, hash_threads_, warn_});
  }
  if (options.packs) {
    PackStore::Options o;
    o.pack_size = options.packs->pack_size;
    o.max_file = options.packs->max_file;
    o.compress = options.packs->compress;
    o.recipe_folder = pack_cache_folder(cache_.file());
    o.pack_folder = options.packs->folder.empty() ? o.recipe_folder : options.packs->folder;
    o.prune_packs = options.packs->folder.empty();
    o.threads = hash_threads_;
    o.warn = warn_;
    private_files_.push_back(resolve_path(o.recipe_folder));
    pack_store_.emplace(std::move(o));
  }
}

PublishedBuild::Publication PublishedBuild::manifest() {
  std::lock_guard<std::mutex> lock(mutex_);
  BuildScan scan = scan_build(root_, private_files_);
  BuildDigests digests = digest_build(scan.files, cache_, hash_threads_, signing_.has_value());

  DigestCache::Entries entries;
  for (const auto& f : digests.files) entries[f.path] = DigestCache::Entry{f.stamp, f.md5, f.sha256};
  if (cache_.replace(std::move(entries))) cache_unsaved_ = true;
  if (cache_unsaved_) {
    try {
      cache_.save();
      cache_unsaved_ = false;
    } catch (const Error& e) {
      if (warn_) warn_(e.message());
    }
  }

  const bool renew = published_ && published_->renew_at &&
                     (signing_->now ? signing_->now() : system_now()) >= *published_->renew_at;
  if (!published_ || published_->version_token != version_token(digests.files) || renew) {
    Publication m;
    if (block_store_) {
      m.block_lists = block_store_->update(scan.files, digests.files);
      std::lock_guard<std::mutex> lists_lock(lists_mutex_);
      block_lists_ = m.block_lists;
    }
    if (pack_store_) {
      m.packs = std::make_shared<const PublishedPacks>(pack_store_->update(scan.files, digests.files));
      std::lock_guard<std::mutex> lists_lock(lists_mutex_);
      packs_ = m.packs;
    }
    m.document =
        manifest_document(digests, launch_exe_, m.block_lists, m.packs.get(), stamp_for_now(&m.renew_at));
    m.version_token = m.document[manifest_key::kVersionToken].get<std::string>();
    m.files = digests.files.size();
    m.reused = digests.reused;
    m.recomputed = digests.recomputed;
    published_ = std::move(m);
  }
  Publication m = *published_;
  m.skipped = std::move(scan.skipped);
  return m;
}

std::optional<SignedStamp> PublishedBuild::stamp_for_now(std::optional<std::int64_t>* renew_at) {
  if (!signing_) return std::nullopt;
  const std::int64_t now = signing_->now ? signing_->now() : system_now();
  SignedStamp stamp;
  stamp.sequence = signing_->next_sequence(now);
  if (signing_->expires_in) {
    stamp.expires = now + *signing_->expires_in;
    *renew_at = now + *signing_->expires_in / 2;
  }
  return stamp;
}

std::shared_ptr<const PublishedBlockList> PublishedBuild::block_list(std::string_view list_path) const {
  if (!list_path.ends_with(kBlockListSuffix)) return nullptr;
  list_path.remove_suffix(kBlockListSuffix.size());
  std::lock_guard<std::mutex> lock(lists_mutex_);
  const auto it = block_lists_.find(std::string(list_path));
  return it == block_lists_.end() ? nullptr : it->second;
}

std::optional<PublishedPack> PublishedBuild::pack(std::string_view pack_path) const {
  std::lock_guard<std::mutex> lock(lists_mutex_);
  if (!packs_) return std::nullopt;
  for (const auto& p : packs_->packs)
    if (p.path == pack_path) return p;
  return std::nullopt;
}

}  // namespace morvane
