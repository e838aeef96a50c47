#pragma once

#include <string>

#include "run/download_item.h"
#include "run/patch_file.h"
#include "run/run_host.h"

namespace morvane {

// Brings one file of the need list up to date: by its block list when the
// entry names one and the station can serve its blocks, whole otherwise.
// Throws what stopped it.
void fetch_item(RunHost& host, const std::string& station, const DownloadItem& item,
                const PatchOptions& options);

// The same, whole whatever the entry names.
void fetch_whole(const std::string& station, const DownloadItem& item, const PatchOptions& options);

}  // namespace morvane
