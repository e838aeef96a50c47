#pragma once

#include <filesystem>

#include "station/manifest_entry.h"

namespace morvane {

// A manifest entry with the local file it names, checked to lie strictly
// below the game root: what the comparison reads and, when it differs, what
// the download writes.
struct DownloadItem {
  ManifestEntry entry;
  std::filesystem::path location;
};

}  // namespace morvane
