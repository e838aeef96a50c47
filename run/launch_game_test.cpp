#include "run/launch_game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/error.h"
#include "base/game_root.h"
#include "base/resolve.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "tests/fake_game.h"
#include "tests/recording_host.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::fake_game;
using testing_support::game_record;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::TempDir;

std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root) {
  return replace_all(path_to_utf8(std::filesystem::relative(path, root)), "\\", "/");
}

// A game root inside a folder of its own, so that paths can lead out of it.
class Launch : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& relative, std::string_view bytes = "exe") {
    return outer.write("game/" + relative, bytes);
  }
  std::optional<std::string> choice(const std::string& field, const std::string& manifest = "") {
    host.launch = field;
    const auto chosen = choose_game_exe(host, root, manifest);
    if (!chosen) return std::nullopt;
    return relative_text(*chosen, root);
  }

  TempDir outer;
  std::filesystem::path root = (std::filesystem::create_directories(outer / "game"), outer / "game");
  RecordingHost host;
};

TEST_F(Launch, ConfiguredPathManifestPathAndTheirFailures) {
  file("MyProject.exe");
  file("Binaries/Game.exe");
  file("Zeta.exe");
  outer.write("Other/Game.exe", "exe");
  std::filesystem::create_directories(root / "Folder.exe");
  struct Case {
    std::string field;
    std::string manifest;
    std::string chosen;
    std::vector<std::string> logs;
  };
  const std::string illegal = "启动路径非法，已忽略配置";
  const Case cases[] = {
      {"Zeta.exe", "Binaries/Game.exe", "Zeta.exe", {}},
      {"", "Binaries/Game.exe", "Binaries/Game.exe", {}},
      {" \xE3\x80\x80", " Binaries\\Game.exe\t", "Binaries/Game.exe", {}},
      {"Binaries\\..\\Zeta.exe", "", "Zeta.exe", {}},
      {path_to_utf8(root / "Zeta.exe"), "", "Zeta.exe", {}},
      {"../Other/Game.exe", "Zeta.exe", "MyProject.exe", {illegal}},
      {path_to_utf8(outer / "Other" / "Game.exe"), "", "MyProject.exe", {illegal}},
      {"", "../Other/Game.exe", "MyProject.exe", {illegal}},
      {"\\\\host\\share\\Game.exe", "", "MyProject.exe", {illegal}},
      {"", "//host/share/Game.exe", "MyProject.exe", {illegal}},
      {"Missing.exe", "Zeta.exe", "MyProject.exe", {"未找到: Missing.exe，尝试自动查找…"}},
      {"Folder.exe", "", "MyProject.exe", {"未找到: Folder.exe，尝试自动查找…"}},
      {".", "", "MyProject.exe", {"未找到: game，尝试自动查找…"}},
      {"", "", "MyProject.exe", {}},
  };
  for (const auto& c : cases) {
    host.clear();
    EXPECT_EQ(choice(c.field, c.manifest).value_or("(none)"), c.chosen) << c.field << " | " << c.manifest;
    EXPECT_EQ(host.logs(), c.logs) << c.field << " | " << c.manifest;
  }
}

TEST_F(Launch, NothingToStart) {
  file("readme.txt");
  EXPECT_EQ(choice("Missing.exe"), std::nullopt);
  EXPECT_EQ(host.logs(),
            (std::vector<std::string>{"未找到: Missing.exe，尝试自动查找…", "错误：未找到游戏 exe"}));
}

// The search skips whatever is this very program, here the test program
// reached through a link in the game folder.
TEST_F(Launch, SearchNeverChoosesTheRunningProgram) {
  std::error_code ec;
  std::filesystem::create_symlink(own_executable(), root / "MorvaneUpdater.exe", ec);
  if (ec) GTEST_SKIP() << "links need privileges here";
  file("Engine/Game.exe");
  file("Engine/CrashReportClient.exe");
  EXPECT_EQ(choice("").value_or("(none)"), "Engine/Game.exe");
  // The crash reporter beside it is no more the game than the updater is.
  std::filesystem::remove(root / "Engine" / "Game.exe");
  EXPECT_EQ(choice(""), std::nullopt);
  EXPECT_EQ(host.logs().back(), "错误：未找到游戏 exe");
}

TEST_F(Launch, StartsTheGameInItsOwnFolderWithoutArguments) {
  struct Case {
    std::string field;
    std::string manifest;
    std::string file;
  };
  const Case cases[] = {
      {"MyProject.exe", "", "MyProject.exe"},
      {"", "Binaries/Game.exe", "Binaries/Game.exe"},
      {"游戏\\启动 器.exe", "", "游戏/启动 器.exe"},
  };
  for (const auto& c : cases) {
    const auto exe = root / path_from_utf8(c.file);
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(fake_game(), exe, std::filesystem::copy_options::overwrite_existing);
    host.clear();
    host.launch = c.field;
    launch_game(host, root, c.manifest);
    EXPECT_EQ(host.logs(), std::vector<std::string>{"启动: " + path_to_utf8(exe.filename())});
    auto record = game_record(exe.parent_path());
    ASSERT_FALSE(record.empty()) << c.file;
    EXPECT_EQ(resolve_path(path_from_utf8(record["cwd"])), resolve_path(exe.parent_path()));
    EXPECT_EQ(record["args"], "0");
#ifdef _WIN32
    EXPECT_EQ(record["raw"], "\"" + path_to_utf8(resolve_path(exe)) + "\"");
#else
    EXPECT_NE(record["ppid"], std::to_string(getpid()));
#endif
    std::filesystem::remove(exe.parent_path() / "fakegame-record.txt");
  }
}

TEST_F(Launch, FileThatCannotBeStartedFailsInThePlatformsWords) {
  const auto exe = file("MyProject.exe", "not a program");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  host.launch = "MyProject.exe";
#ifdef _WIN32
  const int code = 193;  // ERROR_BAD_EXE_FORMAT
#else
  const int code = 8;  // ENOEXEC
#endif
  try {
    launch_game(host, root, "");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), system_error(code, path_to_utf8(resolve_path(exe))).message());
  }
  EXPECT_EQ(host.logs(), std::vector<std::string>{"启动: MyProject.exe"});
}

}  // namespace
}  // namespace morvane
