#include <windows.h>

#include "game/start_process_win32.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/make_folders.h"
#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// Past MAX_PATH the system takes neither the program's plain name nor, two
// characters earlier, its folder as the current one; a short name that fits
// stands in. (Wine starts no program whose long name is that long, in any
// form, so the forms are checked here rather than by starting one.)
TEST(ProcessStart, FormsCreateProcessTakesAtAnyDepth) {
  TempDir dir;
  struct Case {
    std::size_t folder_length;  // the program's own path is 9 longer
    bool plain_program;
    bool plain_folder;
  };
  const Case cases[] = {{250, true, true}, {258, false, true}, {259, false, false}, {300, false, false}};
  for (const auto& c : cases) {
    const std::string letter(1, static_cast<char>('a' + c.folder_length % 26));
    std::filesystem::path folder = dir.path();
    while (folder.native().size() < c.folder_length) {
      const std::size_t room = c.folder_length - folder.native().size() - 1;
      folder /= letter + std::string(room > 60 ? 49 : room - 1, 'x');
    }
    make_folders(folder);
    const auto exe = folder / "Game.exe";
    const std::string content = "exe " + std::to_string(c.folder_length);
    overwrite_file(exe, content);
    ASSERT_EQ(exe.native().size(), c.folder_length + 9);

    const ProcessStart start = process_start(exe);
    EXPECT_EQ(start.command_line, L"\"" + exe.native() + L"\"") << c.folder_length;
    if (c.plain_program) {
      EXPECT_EQ(start.application, exe.native()) << c.folder_length;
    } else {
      EXPECT_LT(start.application.size(), std::size_t{MAX_PATH}) << c.folder_length;
      EXPECT_NE(start.application.rfind(L"\\\\?\\", 0), 0u) << c.folder_length;
      EXPECT_EQ(read_whole_file(start.application), content) << c.folder_length;
    }
    if (c.plain_folder) {
      EXPECT_EQ(start.folder, folder.native()) << c.folder_length;
    } else {
      EXPECT_LE(start.folder.size(), std::size_t{MAX_PATH - 2}) << c.folder_length;
      EXPECT_NE(start.folder.rfind(L"\\\\?\\", 0), 0u) << c.folder_length;
      EXPECT_EQ(read_whole_file(std::filesystem::path(start.folder) / "Game.exe"), content)
          << c.folder_length;
    }
  }
}

}  // namespace
}  // namespace morvane
