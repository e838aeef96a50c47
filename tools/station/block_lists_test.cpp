#include "tools/station/block_lists.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"
#include "base/text.h"
#include "station/block_list.h"
#include "tests/temp_dir.h"
#include "tools/station/published_build.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_bytes;
using testing_support::TempDir;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string list_bytes_of(std::string_view bytes) {
  BlockListBuilder builder;
  builder.update(bytes.data(), bytes.size());
  return write_block_list(builder.finish());
}

class BlockListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/big.pak", big_);
    tmp_.write("game/Paks/中文.pak", other_);
    tmp_.write("game/small.txt", "small");
    tmp_.write("game/empty.txt", "");
  }

  PublishedBuild open(std::uint64_t min_size = 1000) {
    PublishedBuild::Options options;
    options.dir = tmp_ / "game";
    options.cache_file = tmp_ / "cache/digests.json";
    options.blocks_min_size = min_size;
    options.warn = [this](const std::string& w) { warnings_.push_back(w); };
    return PublishedBuild(std::move(options));
  }

  fs::path saved_folder() const { return tmp_ / "cache/digests.json.blocks"; }

  std::vector<std::string> saved_names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(saved_folder()))
      out.push_back(path_to_utf8(entry.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp_;
  // Several blocks of the default size, the last one short.
  const std::string big_ = random_bytes(2 * kDefaultBlockSize + 1234, 1);
  const std::string other_ = random_bytes(1500, 2);
  std::vector<std::string> warnings_;
};

TEST_F(BlockListsTest, ListsFilesOfTheLeastSizeInTheirEntries) {
  auto build = open();
  const auto m = build.manifest();
  ASSERT_EQ(m.block_lists.size(), 2u);
  std::map<std::string, nlohmann::ordered_json> entries;
  for (const auto& f : m.document["files"]) entries[f["path"].get<std::string>()] = f;
  for (const auto& [path, bytes] : {std::pair{"big.pak", big_}, std::pair{"Paks/中文.pak", other_}}) {
    const auto list = build.block_list(std::string(path) + ".blocks");
    ASSERT_TRUE(list) << path;
    EXPECT_EQ(list->path, std::string(path) + ".blocks");
    EXPECT_EQ(list->bytes, list_bytes_of(bytes)) << path;
    EXPECT_EQ(list->sha256, sha256_hex(list->bytes));
    EXPECT_EQ(entries[path]["blocks"],
              (nlohmann::ordered_json{
                  {"path", list->path}, {"size", list->bytes.size()}, {"sha256", list->sha256}}));
  }
  EXPECT_EQ(read_block_list(build.block_list("big.pak.blocks")->bytes).blocks.size(), 3u);
  for (const char* path : {"small.txt", "empty.txt"}) {
    EXPECT_FALSE(entries[path].contains("blocks")) << path;
    EXPECT_FALSE(build.block_list(std::string(path) + ".blocks")) << path;
  }
  EXPECT_FALSE(build.block_list("big.pak"));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(BlockListsTest, SavedListsAreMadeAgainWhenTornAndLeaveWithTheirFiles) {
  open().manifest();
  const auto names = saved_names();
  ASSERT_EQ(names.size(), 2u);
  // A list cut short on disk (a crash while it was written elsewhere).
  for (const auto& name : names) {
    const std::string bytes = read_file_bytes(saved_folder() / name);
    tmp_.write("cache/digests.json.blocks/" + name, bytes.substr(0, bytes.size() - 1));
  }
  {
    auto build = open();
    build.manifest();
    EXPECT_EQ(build.block_list("big.pak.blocks")->bytes, list_bytes_of(big_));
    EXPECT_EQ(build.block_list("Paks/中文.pak.blocks")->bytes, list_bytes_of(other_));
  }
  for (const auto& name : names) EXPECT_NO_THROW(read_block_list(read_file_bytes(saved_folder() / name)));

  tmp_.write("cache/digests.json.blocks/notes.txt", "the maker's");
  fs::remove(tmp_ / "game/big.pak");
  auto build = open();
  build.manifest();
  EXPECT_FALSE(build.block_list("big.pak.blocks"));
  EXPECT_EQ(saved_names().size(), 2u);  // the other list and notes.txt
  EXPECT_TRUE(fs::exists(saved_folder() / "notes.txt"));
}

TEST_F(BlockListsTest, RefusesListsWhoseNamesTheBuildUses) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"a file", "game/big.pak.blocks"},
      {"a folder", "game/big.pak.blocks/readme.txt"},
      {"a file in other letter case", "game/BIG.PAK.Blocks"},
  };
  for (const auto& c : cases) {
    const fs::path taken = tmp_.write(c.file, "x");
    try {
      open().manifest();
      ADD_FAILURE() << c.name << ": published";
    } catch (const Error& e) {
      EXPECT_NE(e.message().find("'big.pak.blocks' (the list of 'big.pak')"), std::string::npos)
          << c.name << ": " << e.message();
    }
    fs::remove_all(tmp_ / "game/big.pak.blocks");
    fs::remove_all(tmp_ / "game/BIG.PAK.Blocks");
  }
  // A file too small for a list takes no name.
  tmp_.write("game/small.txt.blocks", "x");
  EXPECT_NO_THROW(open().manifest());
}

TEST_F(BlockListsTest, AFileChangedSinceItsDigestHasNoList) {
  const fs::path file = tmp_ / "game/big.pak";
  const FileStamp stamp = stamp_file(file);
  const std::vector<ScannedFile> scanned = {{"big.pak", file, stamp}};
  FileStamp before = stamp;
  before.ctime -= 1;  // digested before the last change
  const std::vector<DigestedFile> digested = {{"big.pak", "0123456789abcdef0123456789abcdef", before, ""}};
  BlockListStore store(BlockListStore::Options{1000, {}, 1, {}});
  EXPECT_THROW(store.update(scanned, digested), BuildChanging);
}

}  // namespace
}  // namespace morvane
