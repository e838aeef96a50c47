#include "tools/station/manifest_document.h"

#include <algorithm>

#include "base/md5.h"
#include "station/protocol.h"

namespace morvane {
namespace {

nlohmann::ordered_json packs_list(const PublishedPacks& packs) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : packs.packs)
    list.push_back({{manifest_key::kPacksPath, p.path}, {manifest_key::kPacksSize, p.size}});
  return list;
}

nlohmann::ordered_json pack_key(const PackPlace& place) {
  if (!place.deflated) return {place.pack, place.offset};
  return {place.pack, place.offset, place.stored, manifest_key::kPackZlib};
}

}  // namespace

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
                                         const BlockLists& block_lists, const PublishedPacks* packs,
                                         const std::optional<SignedStamp>& stamp) {
  nlohmann::ordered_json doc;
  namespace key = manifest_key;
  doc[key::kOk] = true;
  doc[key::kVersionToken] = version_token(digests.files);
  if (stamp) {
    doc[key::kSequence] = stamp->sequence;
    if (stamp->expires) doc[key::kExpires] = *stamp->expires;
  }
  doc[key::kMd5Reused] = digests.reused;
  doc[key::kMd5Recomputed] = digests.recomputed;
  if (!launch_exe.empty()) doc[key::kLaunchExe] = launch_exe;
  if (packs) doc[manifest_key::kPacks] = packs_list(*packs);
  auto& files = doc[key::kFiles] = nlohmann::ordered_json::array();
  for (const auto& f : digests.files) {
    nlohmann::ordered_json entry = {{key::kPath, f.path}, {key::kMd5, f.md5}, {key::kSize, f.stamp.size}};
    if (stamp) entry[key::kSha256] = f.sha256;
    if (const auto it = block_lists.find(f.path); it != block_lists.end())
      entry[key::kBlocks] = {{key::kBlocksPath, it->second->path},
                             {key::kBlocksSize, it->second->bytes.size()},
                             {key::kBlocksSha256, it->second->sha256}};
    if (packs) {
      if (const auto it = packs->places.find(f.path); it != packs->places.end())
        entry[manifest_key::kPack] = pack_key(it->second);
    }
    files.push_back(std::move(entry));
  }
  return doc;
}

std::string manifest_text(const nlohmann::ordered_json& document) {
  if (!document.contains(manifest_key::kPacks)) return document.dump(2) + "\n";
  std::string out = "{";
  const char* comma = "\n";
  for (const auto& [key, value] : document.items()) {
    out += comma + std::string("  ") + nlohmann::ordered_json(key).dump() + ": ";
    comma = ",\n";
    if (!value.is_array() || value.empty()) {
      out += value.dump();
      continue;
    }
    out += "[";
    const char* between = "\n";
    for (const auto& element : value) {
      out += between + std::string("    ") + element.dump();
      between = ",\n";
    }
    out += "\n  ]";
  }
  return out + "\n}\n";
}

}  // namespace morvane
