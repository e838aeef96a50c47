#include "tools/station/manifest_document.h"

#include <algorithm>

#include "base/md5.h"

namespace morvane {

std::string version_token(const std::vector<DigestedFile>& files) {
  std::vector<const DigestedFile*> sorted;
  for (const auto& f : files) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->path < b->path; });
  Md5 md5;
  for (const auto* f : sorted) {
    // NUL cannot occur in a path, so the lines cannot be confused.
    md5.update(f->path);
    md5.update(std::string_view("\0", 1));
    md5.update(f->md5 + " " + std::to_string(f->stamp.size) + "\n");
  }
  return md5.hex_digest();
}

nlohmann::ordered_json manifest_document(const BuildDigests& digests, const std::string& launch_exe,
                                         const BlockLists& block_lists) {
  nlohmann::ordered_json doc;
  doc["ok"] = true;
  doc["version_token"] = version_token(digests.files);
  doc["md5_reused"] = digests.reused;
  doc["md5_recomputed"] = digests.recomputed;
  if (!launch_exe.empty()) doc["launch_exe"] = launch_exe;
  auto& files = doc["files"] = nlohmann::ordered_json::array();
  for (const auto& f : digests.files) {
    nlohmann::ordered_json entry = {{"path", f.path}, {"md5", f.md5}, {"size", f.stamp.size}};
    if (const auto it = block_lists.find(f.path); it != block_lists.end())
      entry["blocks"] = {
          {"path", it->second->path}, {"size", it->second->bytes.size()}, {"sha256", it->second->sha256}};
    files.push_back(std::move(entry));
  }
  return doc;
}

}  // namespace morvane
