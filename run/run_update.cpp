#include "run/run_update.h"

#include <optional>

#include "base/file_kind.h"
#include "base/game_root.h"
#include "run/comparison.h"
#include "run/disk_room.h"
#include "run/download_stage.h"
#include "run/early_patches.h"
#include "run/fetch_item.h"
#include "run/launch_stage.h"
#include "run/manifest_trust.h"
#include "run/pack_reads.h"
#include "run/stale_parts.h"
#include "run/trust_state.h"
#include "station/address.h"
#include "station/manifest.h"

namespace morvane {
namespace {

constexpr const char* kEmptyStation =
    "请填写 nodrel 管理站根地址（admin_port，默认 9000；本机示例 http://127.0.0.1:9000）；勿填 "
    "8000。不要带 /web/game_client，程序会自动拼接";

// For a signed manifest: refuses a build older than the one accepted before
// or one past its expiry, and otherwise records a higher sequence. A record
// that cannot be written costs the protection, not the run.
void check_signed_build(RunHost& host, const Manifest& manifest, const std::filesystem::path& root,
                        const RunOptions& options) {
  const BuildStamp stamp = read_build_stamp(manifest);
  const std::filesystem::path state = trust_state_path(root);
  const std::optional<std::uint64_t> accepted = read_accepted_sequence(state);
  check_build_stamp(stamp, accepted, options.clock ? options.clock() : std::chrono::system_clock::now());
  if (!stamp.sequence || (accepted && *stamp.sequence <= *accepted)) return;
  try {
    record_accepted_sequence(state, *stamp.sequence);
  } catch (const Error& e) {
    host.log("无法记录本次接受的版本序号 " + std::to_string(*stamp.sequence) + "，更新照常进行：" +
             e.message());
  }
}

}  // namespace

void run_update(RunHost& host, const RunOptions& options) {
  const std::string station = normalize_station(options.station);
  if (station.empty()) throw Error(kEmptyStation);
  const std::filesystem::path root = options.game_root.empty() ? game_root() : options.game_root;

  host.log("=== 开始 ===");
  // The manifest and every file of the run go to one station: its proxy is
  // decided once.
  HttpSession session;
  const std::string url = manifest_url(station);
  host.log("读取 manifest.json: " + url);
  host.set_progress(0.05, "获取 manifest.json…");
  Manifest manifest = read_manifest(
      options.manifest_key ? fetch_signed_manifest(url, *options.manifest_key, options.manifest_timeout,
                                                   options.stop, &session)
                           : fetch_manifest(url, options.manifest_timeout, options.stop, &session));
  const bool signed_build = options.manifest_key.has_value();
  if (signed_build) check_signed_build(host, manifest, root, options);
  host.log("远程版本 " + manifest.version_token + "，共 " + std::to_string(manifest.files.size()) +
           " 个文件（与本地逐文件对比 MD5）");
  if (manifest.md5_reused)
    host.log("（服务端）MD5 缓存命中 " + *manifest.md5_reused + "，重算 " + manifest.md5_recomputed);
  if (!manifest.ignored_launch_exe.empty())
    host.log("manifest.json 中的 launch_exe 不是文本，已忽略：" + manifest.ignored_launch_exe);

  host.set_progress(0.12, "本地 MD5 对比（多线程，每文件一个任务）…");
  // Told once, before any file is begun: the room check below counts the
  // files patched during the comparison as still to come.
  const std::optional<std::uint64_t> free =
      options.free_space_of ? options.free_space_of(root) : std::nullopt;
  // A file's ranges go in its own download slot and in the slots that no
  // other file can use any more, so the stage never has more than its eight
  // requests open; patches begun during the comparison hold slots of the
  // same pool.
  SpareSlots spare(kDownloadWorkers);
  const PatchOptions patch_options{options.file_timeout, options.stop, &session, &spare, signed_build};
  EarlyPatches early(station, patch_options, free);
  // Without a block list in the build no patch can begin early, and a build
  // of many files is spared a look at each of them.
  FoundNeed offer;
  if (names_block_lists(manifest.files)) offer = [&](const DownloadItem& item) { early.offer(item); };
  // The list is the comparison's to free as it goes: from here on the run
  // needs only the locations the comparison found.
  Comparison comparison =
      compare_files(host, std::move(manifest.files), root, options.stop, hash_workers(), local_digest, offer);
  host.log("已一致 " + std::to_string(comparison.consistent) + " 个；待下载 " +
           std::to_string(comparison.need.size()) + " 个");

  if (comparison.need.empty()) {
    remove_stale_parts(comparison.listed, comparison.parts);
    launch_stage(host, root, manifest.launch_exe, 0.9, kNothingToDo, options.stop);
    return;
  }
  // Better now than after gigabytes: the disk fills up only once the files
  // before it are in place.
  check_room(comparison.need, free, kDownloadWorkers, file_size_quietly);
  // The stage's pool threads take the files begun first: each holds its
  // slot already, and is one of the stage's running tasks.
  const std::size_t begun = early.put_first(comparison.need);
  // The files read from packs go last, a request's files one after the
  // other: the large files alone, which take longest, start first.
  PackReads packs(host, station, std::move(manifest.packs), patch_options);
  const std::vector<std::vector<std::size_t>> requests = packs.arrange(comparison.need, begun);
  download_all(
      host, comparison.need,
      [&](const DownloadItem& item) {
        if (packs.fetch(item)) return;
        const std::optional<PatchOutcome> patched = early.finish(host, item);
        if (!patched)
          fetch_item(host, station, item, patch_options);
        else if (*patched == PatchOutcome::kWholeFile)
          fetch_whole(station, item, patch_options);
      },
      options.stop, &spare, begun, requests);
  for (auto& item : comparison.need) comparison.listed.push_back(std::move(item.location));
  remove_stale_parts(comparison.listed, comparison.parts);
  launch_stage(host, root, manifest.launch_exe, 0.92, kUpdated, options.stop);
}

}  // namespace morvane
