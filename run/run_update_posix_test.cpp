#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/error.h"
#include "base/free_space.h"
#include "base/md5.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "run/disk_room.h"
#include "run/run_update.h"
#include "station/address.h"
#include "tests/recording_host.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::ScriptedStation;
using testing_support::TempDir;

// A file system of `size` mounted at `folder` for the life of this object.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& folder, const char* size) : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (error_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Why the mount failed; empty when it is in place.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  std::string error_;
};

TEST(RunOnAFullDisk, IsRefusedOrFailsNamingTheFileThenSucceedsOnceThereIsRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
  TempDir dir;
  const auto root = dir.path() / "game";
  const SmallFileSystem disk(root, "1m");
  if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();

  // The new file does not fit beside the old one and the player's saves;
  // without the saves it does.
  const std::string fresh(700 << 10, 'n');
  {
    std::ofstream(root / "Game.pak", std::ios::binary) << "old";
    std::ofstream(root / "saves.bin", std::ios::binary) << std::string(512 << 10, 's');
  }
  ScriptedStation station;
  station.serve(file_url("", "Game.pak"), fresh);
  station.serve_manifest(
      {{"ok", true}, {"files", {{{"path", "Game.pak"}, {"md5", md5_hex(fresh)}, {"size", fresh.size()}}}}});
  RunOptions options;
  options.station = station.base();
  options.game_root = root;
  options.manifest_timeout = 20s;
  options.file_timeout = 20s;
  RecordingHost host;
  const auto run = [&] {
    try {
      run_update(host, options);
      return std::string();
    } catch (const Error& e) {
      return e.message();
    }
  };

  // Told before anything is downloaded: the new file whole (the old one
  // stays beside it until the rename).
  const auto free = free_space(root);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(run(), no_room_message(fresh.size(), *free));
  EXPECT_EQ(station.requests_for(file_url("", "Game.pak")).size(), 0u);

  // Another program takes the room while the file downloads.
  options.free_space_of = [](const std::filesystem::path&) -> std::optional<std::uint64_t> {
    return 1 << 30;
  };
  EXPECT_EQ(run(),
            "下载失败：Game.pak\n" + system_error(ENOSPC, path_to_utf8(root / "Game.pak.part")).message());
  EXPECT_EQ(read_file_bytes(root / "Game.pak"), "old");
  EXPECT_FALSE(std::filesystem::exists(root / "Game.pak.part"));

  std::filesystem::remove(root / "saves.bin");
  options.free_space_of = free_space;
  EXPECT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "Game.pak"), fresh);
  EXPECT_FALSE(std::filesystem::exists(root / "Game.pak.part"));
}

}  // namespace
}  // namespace morvane
