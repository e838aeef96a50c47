#include "tests/pack_station.h"

#include <zlib.h>

#include "base/md5.h"

namespace morvane::testing_support {

std::string zlib_stream(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 6);
  out.resize(size);
  return out;
}

TestPack make_pack(const std::vector<PackedFile>& files, std::size_t index) {
  TestPack pack;
  for (const PackedFile& f : files) {
    const std::string stored = !f.stored.empty() ? f.stored : f.deflate ? zlib_stream(f.bytes) : f.bytes;
    nlohmann::json entry = {{"path", f.path}, {"md5", md5_hex(f.bytes)}, {"size", f.bytes.size()}};
    if (f.deflate)
      entry["pack"] = {index, pack.bytes.size(), stored.size(), "zlib"};
    else
      entry["pack"] = {index, pack.bytes.size()};
    pack.entries.push_back(entry);
    pack.bytes += stored;
  }
  return pack;
}

}  // namespace morvane::testing_support
