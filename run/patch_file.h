#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/stop_flag.h"
#include "net/http_session.h"
#include "run/download_file.h"
#include "run/download_item.h"
#include "run/run_host.h"
#include "run/spare_slots.h"

namespace morvane {

struct PatchOptions {
  std::chrono::milliseconds timeout = kFileTimeout;
  const StopFlag* stop = nullptr;
  HttpSession* session = nullptr;  // the run's, when given
  // The download stage's; its spare slots carry further ranges of the file
  // at the same time.
  SpareSlots* spare = nullptr;
  // The build is signed by its maker: a file is checked against its entry's
  // SHA-256 too, when it names one (expected_digests).
  bool signed_build = false;
};

enum class PatchOutcome { kPatched, kWholeFile };

// Brings the file of `item`, whose entry names a block list, up to date by
// fetching only the blocks it does not already have: in the old file at any
// offset, or in "{name}.part" at their own position. The new file is put
// together in "{name}.part" (fetched bytes go there as they arrive, so an
// interrupted run leaves them for the next), checked against the entry's
// digests (DigestCheck) and put in place; the old file is untouched until then. Logs
// "[增量] {path}：复用 {kept}，下载 {fetched}".
//
// Returns kWholeFile, having logged one line saying why, when the file must
// be fetched whole the ordinary way: the list is missing, too large, does
// not match its digest or the entry's size, the server does not answer
// ranges or answers them with other bytes, or the file put together does not
// match a digest. The updater's own executable is always fetched whole.
//
// Throws "下载失败：{path}" and the reason when a range cannot be fetched or
// the ".part" written (the ".part" stays, for the next run to reuse);
// Cancelled when `stop` is raised; what put_in_place throws.
PatchOutcome patch_file(RunHost& host, const std::string& station, const DownloadItem& item,
                        const PatchOptions& options = {});

// patch_file in two steps, so that the work on the network and the disk can
// start before the file may be replaced.
struct PreparedPatch {
  PatchOutcome outcome = PatchOutcome::kWholeFile;
  std::uint64_t kept = 0;     // bytes found in the old file or the ".part"
  std::uint64_t fetched = 0;  // bytes fetched
};
// Everything up to the new file checked in its ".part": kWholeFile, its
// line logged, when the file must be fetched whole. Throws as patch_file.
PreparedPatch prepare_patch(RunHost& host, const std::string& station, const DownloadItem& item,
                            const PatchOptions& options = {});
// Puts a prepared file in place and logs what it kept and fetched.
void finish_patch(RunHost& host, const DownloadItem& item, const PreparedPatch& prepared,
                  const StopFlag* stop);

}  // namespace morvane
