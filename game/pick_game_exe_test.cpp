#include "game/pick_game_exe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root) {
  return replace_all(path_to_utf8(std::filesystem::relative(path, root)), "\\", "/");
}

TEST(PickGameExe, RankedSearch) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;
  };
  const Case cases[] = {
      {{"MyProject.exe", "MyProject-Shipping.exe", "a/MyProject.exe"}, "MyProject.exe"},
      {{"myproject.EXE", "Game-Shipping.exe"}, "myproject.EXE"},
      {{"MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe", "Engine/CrashReportClient.exe"},
       "MyProject/Binaries/Win64/MyProject-Win64-Shipping.exe"},
      {{"abc/Game.exe", "a/Game.exe", "abcd/Game.exe"}, "a/Game.exe"},
      // Neither the updater and its side files nor the engine's helpers are
      // ever the game, however they score; a file of the same name elsewhere
      // is not the updater.
      {{"MorvaneUpdater.exe", "UE4PrereqSetup_x64-bootstrap.exe", "d3dshadercache.exe", "crash.exe",
        "UnrealVersionSelector.exe"},
       "(none)"},
      {{"MorvaneUpdater.exe", "MorvaneUpdater.new.exe", "MorvaneUpdater.exe.nodrel_prev"}, "(none)"},
      {{"MorvaneUpdater.new.exe", "CrashReportClient.exe"}, "(none)"},
      {{"Engine/Binaries/Win64/CRASHREPORTCLIENT.EXE", "Engine/Binaries/ThirdParty/D3DShaderCacheTool.exe",
        "MyProject-Win64-Shipping-CrashHandler.exe", "UnRealVersionSelector-Win64-Shipping.exe"},
       "(none)"},
      {{"CrashReportClient.exe", "Prereq-Bootstrap.exe", "deep/down/below/Game.exe"},
       "deep/down/below/Game.exe"},
      {{"MorvaneUpdater.exe", "Tools/MorvaneUpdater.exe"}, "Tools/MorvaneUpdater.exe"},
      {{"MyProject-Launcher.exe", "Binaries/Game-Shipping.exe", "sub/MyProjectGame.exe"},
       "MyProject-Launcher.exe"},
      {{"sub/MyProject.exe", "Game-Shipping.exe"}, "Game-Shipping.exe"},
      {{"deep/er/Game-Shipping.exe", "Game.exe"}, "deep/er/Game-Shipping.exe"},
      {{"readme.txt", "exe", "game.exe.bak"}, "(none)"},
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const auto& f : c.files) root.write(f, "x");
    const std::vector<std::filesystem::path> updater = {root / "MorvaneUpdater.exe",
                                                        root / "MorvaneUpdater.exe.nodrel_prev",
                                                        root / "MorvaneUpdater.new.exe"};
    const auto chosen = pick_game_exe(root.path(), updater);
    EXPECT_EQ(chosen ? relative_text(*chosen, root.path()) : "(none)", c.chosen) << c.files[0];
  }
}

TEST(PickGameExe, FoldersAndLinksToFoldersAreNotCandidates) {
  TempDir root, outside;
  std::filesystem::create_directories(root / "Folder.exe");
  outside.write("Game-Shipping.exe", "x");
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside.path(), root / "link", ec);
  root.write("Game.exe", "x");
  EXPECT_EQ(pick_game_exe(root.path(), {}), root / "Game.exe");
}

TEST(Score, PointsAndLength) {
  TempDir root;
  const auto r = root.path();
  struct Case {
    std::filesystem::path candidate;
    int points;
  };
  const Case cases[] = {
      {r / "MyProject-Win64-Shipping.exe", 500},
      {r / "sub" / "MyProject-Win64-Shipping.exe", 100},
      {r / "MYPROJECT.exe", 400},
      {r / "CrashReportClient-Shipping.exe", -400},
      {r / "crash-bootstrap.exe", -500},
      {r / "Game.exe", 0},
  };
  for (const auto& c : cases) {
    const ExeScore s = score(c.candidate, r);
    EXPECT_EQ(s.points, c.points) << path_to_utf8(c.candidate);
    EXPECT_EQ(s.path_length, count_code_points(path_to_utf8(c.candidate)));
  }
  // Characters, not bytes: each of the two Chinese characters is three bytes.
  EXPECT_EQ(path_to_utf8(r / path_from_utf8("游戏.exe")).size() -
                score(r / path_from_utf8("游戏.exe"), r).path_length,
            4u);
  EXPECT_TRUE(ranks_before({100, 50}, {0, 10}));
  EXPECT_TRUE(ranks_before({0, 10}, {0, 11}));
  EXPECT_FALSE(ranks_before({0, 10}, {0, 10}));
}

}  // namespace
}  // namespace morvane
