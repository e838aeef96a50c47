/*
 * Checks the space estimate, its wording and the refusal against small need lists, with no file
 * touched. Need builds the download items from declared sizes and answers the size lookup from its
 * own map, so the old files exist only as numbers.
 */
#include "run/disk_room.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/error_of.h"

namespace morvane {
namespace {

using nlohmann::json;
using testing_support::error_of;

// Files of the need list: the declared size, and the size of the file each
// replaces (0: none).
struct File {
  // Kept as JSON so that a case can give null, text or a fraction, which read_manifest_entry then
  // interprets.
  json size;
  std::uint64_t old = 0;
};

struct Need {
  std::vector<DownloadItem> items;
  std::map<std::filesystem::path, std::uint64_t> old;

  explicit Need(const std::vector<File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = "f" + std::to_string(i);
      items.push_back(
          DownloadItem{read_manifest_entry({{"path", path}, {"md5", "m"}, {"size", files[i].size}}),
                       std::filesystem::path(path).native()});
      old[path] = files[i].old;
    }
  }
  SizeOf size_of() const {
    // The lambda points into this Need, so it must not outlive it; at() throws for a location that
    // was never listed.
    return [this](const std::filesystem::path& location) { return old.at(location); };
  }
};

TEST(RoomNeeded, GrowthAndTheLargestPartsBesideTheFilesTheyReplace) {
  struct Case {
    const char* name;
    std::vector<File> files;
    std::size_t in_flight;
    std::optional<std::uint64_t> room;
  };
  const Case cases[] = {
      {"nothing", {}, 8, 0},
      {"new files", {{100}, {300}, {0}}, 8, 400},
      // The new copy is written whole while the old one is still there.
      {"a smaller file", {{100, 500}}, 8, 100},
      {"a larger file", {{500, 100}}, 8, 500},
      {"the same size", {{200, 200}}, 8, 200},
      // Only so many are in flight at once: the largest overlaps count.
      {"more than in flight", {{10, 10}, {40, 40}, {30, 30}, {20, 20}}, 2, 70},
      {"growth of all, overlap of the largest", {{50, 10}, {5, 100}, {60, 60}}, 2, 40 + 60 + 10},
      {"a fractional size counts its whole part", {{1.5}, {2}}, 8, 3},
      {"no size", {{100}, {nullptr}}, 8, std::nullopt},
      {"a size as text", {{100}, {"300"}}, 8, std::nullopt},
      {"sizes that do not fit", {{json(18446744073709551615u)}, {1}}, 8, 18446744073709551615u},
  };
  for (const auto& c : cases) {
    const Need need(c.files);
    EXPECT_EQ(room_needed(need.items, c.in_flight, need.size_of()), c.room) << c.name;
  }
}

TEST(ReadableSize, UnitsOf1024RoundedToATenth) {
  struct Case {
    std::uint64_t bytes;
    std::string up, down;
  };
  // 3435973836 lies just below 3.2 GB, so the two roundings differ; the largest 64-bit value
  // checks that rounding up ends at 16.0 EB, in the last unit of the list.
  const Case cases[] = {
      {0, "0 字节", "0 字节"},
      {1023, "1023 字节", "1023 字节"},
      {1024, "1.0 KB", "1.0 KB"},
      {1025, "1.1 KB", "1.0 KB"},
      {1536, "1.5 KB", "1.5 KB"},
      {1048575, "1.0 MB", "1023.9 KB"},
      {3435973836, "3.2 GB", "3.1 GB"},
      {5ull << 40, "5.0 TB", "5.0 TB"},
      {18446744073709551615u, "16.0 EB", "15.9 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readable_size(c.bytes, true), c.up) << c.bytes;
    EXPECT_EQ(readable_size(c.bytes, false), c.down) << c.bytes;
  }
}

TEST(CheckRoom, RefusesOnlyWhatCannotFit) {
  const Need need({{1536}, {1024, 512}});
  // 1,536 + 512 of growth and the 512 the second's ".part" takes beside its
  // old copy.
  const std::uint64_t room = 2560;
  // Room exactly equal to the need is enough; one byte less, 2559, is refused and reads 2.4 KB,
  // because the 511 bytes beyond 2 KB are 4.99 tenths.
  EXPECT_EQ(error_of([&] { check_room(need.items, room, 8, need.size_of()); }), "(no error)");
  EXPECT_EQ(error_of([&] { check_room(need.items, std::nullopt, 8, need.size_of()); }), "(no error)");
  EXPECT_EQ(error_of([&] { check_room(need.items, room - 1, 8, need.size_of()); }),
            "磁盘空间不足：本次更新需要 2.5 KB，游戏所在磁盘仅剩 2.4 KB。\n请清理磁盘空间后重试。");
  // One entry without a size leaves the total unknown, so even zero free bytes raise no error.
  const Need unknown({{1536}, {nullptr, 512}});
  EXPECT_EQ(error_of([&] { check_room(unknown.items, 0, 8, unknown.size_of()); }), "(no error)");
}

}  // namespace
}  // namespace morvane
