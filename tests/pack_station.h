#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::testing_support {

// A file of a build for a test pack.
struct PackedFile {
  std::string path;
  std::string bytes;
  bool deflate = false;     // stored as a zlib stream (level 6)
  std::string stored = "";  // when not empty: these bytes in the pack instead
};

// A pack as the station writes it: the files' stored bytes back to back, in
// the order given, and their manifest entries naming pack `index`.
struct TestPack {
  std::string bytes;
  std::vector<nlohmann::json> entries;
};
TestPack make_pack(const std::vector<PackedFile>& files, std::size_t index = 0);

// `bytes` as a zlib stream at level 6.
std::string zlib_stream(std::string_view bytes);

}  // namespace morvane::testing_support
