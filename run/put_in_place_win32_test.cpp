#include <windows.h>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/game_root.h"
#include "base/make_folders.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "run/put_in_place.h"
#include "tests/error_of.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::error_of;
using testing_support::read_file_bytes;
using testing_support::TempDir;

// A copy of the helper program runs from `dir`/Updater.exe and puts
// Updater.exe.part in place of its own file.
class SelfReplacement : public ::testing::Test {
 protected:
  void SetUp() override { place_in(dir.path()); }

  void place_in(const std::filesystem::path& folder) {
    const auto helper = own_executable().parent_path() / "selfreplace" / "morvane_selfreplace.exe";
    ASSERT_TRUE(std::filesystem::exists(helper)) << path_to_utf8(helper);
    old_bytes = read_file_bytes(helper);
    exe = folder / "Updater.exe";
    result = folder / "result.txt";
    make_folders(folder);
    std::filesystem::copy_file(helper, exe);
    overwrite_file(folder / "Updater.exe.part", "NEW VERSION");
  }

  // Runs the copy and returns its exit code; -1 when it did not end in time.
  int run(const std::wstring& extra = L"") {
    std::wstring command =
        L"\"" + exe.wstring() + L"\" \"" + exe.wstring() + L"\" \"" + result.wstring() + L"\"" + extra;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
      return -2;
    CloseHandle(info.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
      GetExitCodeProcess(info.hProcess, &code);
    else
      TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
  }

  TempDir dir;
  std::filesystem::path exe;
  std::filesystem::path result;
  std::string old_bytes;
};

TEST_F(SelfReplacement, RunningExecutableIsMovedAsideAndReplaced) {
  ASSERT_EQ(run(), 0) << read_file_bytes(result);
  EXPECT_EQ(read_file_bytes(result), "ok");
  EXPECT_EQ(read_file_bytes(exe), "NEW VERSION");
  EXPECT_EQ(read_file_bytes(dir / "Updater.exe.nodrel_prev"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.exe.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.new.exe"));
}

TEST_F(SelfReplacement, EndingTheProgramMidwayWaitsForTheSecondRename) {
  ASSERT_EQ(run(L" --end-midway"), 7);
  EXPECT_EQ(read_file_bytes(exe), "NEW VERSION");
  EXPECT_EQ(read_file_bytes(dir / "Updater.exe.nodrel_prev"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.exe.part"));
}

// Once the scanner lets go, the running image's own refusal is what is left:
// the old one is moved aside at once instead of being waited for.
TEST_F(SelfReplacement, AfterAScannerLetsGoTheOldOneIsMovedAside) {
  ASSERT_EQ(run(L" --held-first"), 0) << read_file_bytes(result);
  // Held, then the running image's refusal, then the move after the old one
  // went aside.
  EXPECT_EQ(read_file_bytes(result), "ok 32 5 0");
  EXPECT_EQ(read_file_bytes(exe), "NEW VERSION");
  EXPECT_EQ(read_file_bytes(dir / "Updater.exe.nodrel_prev"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.exe.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.new.exe"));
}

TEST_F(SelfReplacement, LeftOverPreviousVersionIsDeletedFirst) {
  dir.write("Updater.exe.nodrel_prev", "from an earlier update");
  ASSERT_EQ(run(), 0) << read_file_bytes(result);
  EXPECT_EQ(read_file_bytes(exe), "NEW VERSION");
  EXPECT_EQ(read_file_bytes(dir / "Updater.exe.nodrel_prev"), old_bytes);
}

// The names beside it cross the 260 characters at which plain paths stop.
TEST_F(SelfReplacement, InAFolderPastTheOldLengthLimit) {
  std::filesystem::path folder = dir.path();
  while (folder.native().size() < 243) {
    const std::size_t room = 243 - folder.native().size() - 1;
    folder /= std::string(room > 60 ? 50 : room, 'd');
  }
  place_in(folder);
  ASSERT_EQ(exe.native().size(), 255u);
  ASSERT_EQ(run(), 0) << read_whole_file(result);
  EXPECT_EQ(read_whole_file(exe), "NEW VERSION");
  EXPECT_EQ(read_whole_file(folder / "Updater.exe.nodrel_prev"), old_bytes);
  EXPECT_EQ(file_kind(folder / "Updater.exe.part"), FileKind::kMissing);
}

TEST_F(SelfReplacement, WhenTheOldOneCannotBeMovedAsideTheNewOneIsLeftBesideIt) {
  // A folder that cannot be deleted holds the previous-version name, and an
  // old fallback file is in the way.
  dir.write("Updater.exe.nodrel_prev/keep.txt", "keep");
  dir.write("Updater.new.exe", "stale fallback");
  ASSERT_EQ(run(), 1);
  const auto fallback = std::filesystem::path(dir / "Updater.new.exe").make_preferred();
  EXPECT_EQ(read_file_bytes(result),
            "无法覆盖正在运行的启动器（WinError 5 拒绝访问）。\n新版本已写入：" + path_to_utf8(fallback) +
                "\n请关闭本程序后，删除或改名当前的 Updater.exe，再将 Updater.new.exe 改名为 Updater.exe。");
  EXPECT_EQ(read_file_bytes(exe), old_bytes);
  EXPECT_EQ(read_file_bytes(fallback), "NEW VERSION");
  EXPECT_FALSE(std::filesystem::exists(dir / "Updater.exe.part"));
  EXPECT_EQ(read_file_bytes(dir / "Updater.exe.nodrel_prev" / "keep.txt"), "keep");
}

TEST(PutInPlaceWindows, DestinationHeldOpenByAnotherProgram) {
  TempDir dir;
  const auto dest = dir.write("Paks/Game.pak", "OLD");
  const auto part = dir.write("Paks/Game.pak.part", "NEW");
  // As the running game or a scanner holds it: no delete sharing.
  HANDLE held = CreateFileW(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string message = error_of([&] { put_in_place(part, dest); });
  CloseHandle(held);
  const std::string shown = path_to_utf8(std::filesystem::path(dest).make_preferred());
  EXPECT_EQ(message.substr(0, message.rfind('\n')),
            "无法替换文件：" + shown +
                "\n它正被其他程序占用（游戏可能仍在运行，或杀毒、备份软件正在读取它）。\n"
                "请关闭游戏后再次点击按钮。");
  EXPECT_EQ(read_file_bytes(dest), "OLD");

  // Released: the next attempt puts it in place.
  put_in_place(part, dest);
  EXPECT_EQ(read_file_bytes(dest), "NEW");
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace morvane
