#include "tools/station/served_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace morvane {
namespace {

using Segments = std::vector<std::string>;

TEST(DecodeGamePathTest, DecodesEachSegmentOnItsOwn) {
  const struct {
    const char* target;
    Segments expected;
  } cases[] = {
      {"/web/game_client/a.txt", {"a.txt"}},
      {"/web/game_client/Content/Paks/%E4%B8%AD%E6%96%87%201.pak", {"Content", "Paks", "中文 1.pak"}},
      {"/web/game_client/a%2Bb%26c%3Dd%23e%25f%3F.txt", {"a+b&c=d#e%f?.txt"}},
      {"/web/game_client/~x_y.z-", {"~x_y.z-"}},
      {"/web/game_client/a.txt?v=2", {"a.txt"}},
      {"/web/game_client/%2e%2e.txt", {"...txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_game_path(c.target), c.expected) << c.target;
}

TEST(DecodeGamePathTest, RefusesTargetsThatCouldLeaveTheFolder) {
  const char* cases[] = {
      "/web/game_client/..",       "/web/game_client/%2e%2e",
      "/web/game_client/%2E%2E/x", "/web/game_client/a/../../x",
      "/web/game_client/./a",      "/web/game_client//etc/passwd",
      "/web/game_client/%2Fetc",   "/web/game_client/..%5Cx",
      "/web/game_client/a%00.txt", "/web/game_client/C%3A",
      "/web/game_client/a/",       "/web/game_client/",
      "/web/game_client/%zz",      "/web/game_client/a%2",
      "/web/game_client/%FF",      "/etc/passwd",
      "/web/game_clientx/a",       "web/game_client/a",
  };
  for (const char* target : cases) EXPECT_EQ(decode_game_path(target), std::nullopt) << target;
}

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string read_all(const OpenFile& file) {
  std::string out(file.size() + 1, '\0');
  std::size_t got = 0;
  while (const std::size_t n = file.read_at(got, out.data() + got, out.size() - got)) got += n;
  out.resize(got);
  return out;
}

// What the open sees is what lies there at that moment: these stand for a
// link, a folder link or a FIFO swapped in after the path was checked.
class OpenInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/Paks/a.pak", "pak bytes");
    fs::create_symlink(tmp_ / "game/Paks/a.pak", tmp_ / "game/Paks/link.pak");
    fs::create_symlink(tmp_ / "game/Paks", tmp_ / "game/Linked");
    fs::create_directories(tmp_ / "game/Folder");
    root_ = tmp_ / "game";
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(OpenInsideTest, OpensARegularFileAndTakesItsSizeFromIt) {
  const auto file = open_inside(root_, "Paks/a.pak");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 9u);
  EXPECT_EQ(read_all(*file), "pak bytes");
  EXPECT_EQ(file->read_at(4, nullptr, 0), 0u);

  // Still the file that was opened, whatever the path names later.
  fs::rename(tmp_ / "game/Paks/a.pak", tmp_ / "moved.pak");
  tmp_.write("game/Paks/a.pak", "other, longer bytes");
  EXPECT_EQ(file->size(), 9u);
  EXPECT_EQ(read_all(*file), "pak bytes");
}

TEST_F(OpenInsideTest, FollowsNoLinkAndOpensNothingButARegularFile) {
  for (const char* relative : {"Paks/link.pak", "Linked/a.pak", "Folder", "Paks/missing.pak", "Paks/a.pak/x"})
    EXPECT_FALSE(open_inside(root_, relative)) << relative;
}

TEST_F(OpenInsideTest, DoesNotWaitForAWriterOfAFifo) {
  ASSERT_EQ(::mkfifo((root_ / "Paks/fifo.pak").c_str(), 0600), 0);
  // Should the open wait for a writer, one turns up after a while, so that
  // the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (done_changed.wait_for(lock, std::chrono::seconds(3), [&] { return done; })) return;
    const int fd = ::open((root_ / "Paks/fifo.pak").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto file = open_inside(root_, "Paks/fifo.pak");
  const auto waited = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  writer.join();
  EXPECT_FALSE(file);
  EXPECT_LT(waited, std::chrono::seconds(3));
}

// Links that stay inside are served as their target; nothing else is.
TEST_F(OpenInsideTest, OpenServedFileKeepsTheRuleForLinks) {
  tmp_.write("secret.txt", "not for players");
  fs::create_symlink(tmp_ / "secret.txt", root_ / "out.txt");
  tmp_.write("game/cache.json", "{}");
  const std::vector<fs::path> hidden = {root_ / "cache.json"};

  const auto through_link = open_served_file(root_, {"Paks", "link.pak"}, hidden);
  ASSERT_TRUE(through_link);
  EXPECT_EQ(read_all(*through_link), "pak bytes");
  const auto through_folder_link = open_served_file(root_, {"Linked", "a.pak"}, hidden);
  ASSERT_TRUE(through_folder_link);
  EXPECT_EQ(read_all(*through_folder_link), "pak bytes");

  EXPECT_FALSE(open_served_file(root_, {"out.txt"}, hidden));
  EXPECT_FALSE(open_served_file(root_, {"cache.json"}, hidden));
  EXPECT_FALSE(open_served_file(root_, {"Folder"}, hidden));
}

}  // namespace
}  // namespace morvane
