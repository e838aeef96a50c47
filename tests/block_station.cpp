#include "tests/block_station.h"

#include <charconv>

#include "base/md5.h"
#include "base/sha256.h"
#include "station/address.h"
#include "station/block_list.h"

namespace morvane::testing_support {

std::string patterned(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string block_list_bytes(const std::string& bytes) {
  BlockListBuilder builder(kTestBlockSize);
  builder.update(bytes.data(), bytes.size());
  return write_block_list(builder.finish());
}

DownloadItem block_item(const std::filesystem::path& root, const std::string& path, const std::string& bytes,
                        const std::string& list) {
  nlohmann::json entry = {{"path", path}, {"md5", md5_hex(bytes)}, {"size", bytes.size()}};
  if (!list.empty())
    entry["blocks"] = {{"path", path + ".blocks"}, {"size", list.size()}, {"sha256", sha256_hex(list)}};
  return {read_manifest_entry(entry), root / path};
}

std::uint64_t range_bytes_asked(const ScriptedStation& station, const std::string& path, std::size_t* count) {
  std::uint64_t total = 0;
  *count = 0;
  for (const auto& request : station.requests_for(file_url("", path))) {
    for (const auto& range : request.header_values("Range")) {
      std::uint64_t first = 0, last = 0;
      const char* end = range.data() + range.size();
      const auto a = std::from_chars(range.data() + 6, end, first);
      if (range.starts_with("bytes=") && a.ec == std::errc() && a.ptr != end && *a.ptr == '-' &&
          std::from_chars(a.ptr + 1, end, last).ec == std::errc())
        total += last - first + 1;
      ++*count;
    }
  }
  return total;
}

}  // namespace morvane::testing_support
