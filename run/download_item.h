#pragma once

#include <filesystem>

#include "station/manifest_entry.h"

namespace morvane {

// A manifest entry with the local file it names, checked to lie strictly
// below the game root: what the comparison reads and, when it differs, what
// the download writes.
struct DownloadItem {
  ManifestEntry entry;
  // The location as plain text: a run lists every file of the build at
  // once, and a path object keeps each of its components as a path of its
  // own, several times the text's size. A path is made where one is used.
  std::filesystem::path::string_type location;
};

}  // namespace morvane
