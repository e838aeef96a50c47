#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace morvane {

// One file the run must download, as its manifest entry gives it.
struct DownloadItem {
  std::string path;     // relative game path, separators as written
  nlohmann::json size;  // the entry's `size` as written; 0 when the key is absent
  std::string md5;      // expected MD5 text
};

}  // namespace morvane
