/*
 * Chooses between patching a file by blocks and downloading it whole, the second also serving as
 * the fallback for the first.
 */
#include "run/fetch_item.h"

#include "run/download_file.h"

namespace morvane {

void fetch_item(RunHost& host, const std::string& station, const DownloadItem& item,
                const PatchOptions& options) {
  // An exception from the patch passes straight to the caller; only a returned outcome other than
  // kPatched leads to the whole download.
  if (item.entry.blocks && patch_file(host, station, item, options) == PatchOutcome::kPatched) return;
  fetch_whole(station, item, options);
}

void fetch_whole(const std::string& station, const DownloadItem& item, const PatchOptions& options) {
  download_file(station, item.entry.path, item.location, expected_digests(item.entry, options.signed_build),
                item.entry.body_limit, options.timeout, options.stop, options.session);
}

}  // namespace morvane
