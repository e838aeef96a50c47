#include "run/put_in_place.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "base/game_root.h"
#include "base/replace_file.h"
#include "base/resolve.h"
#include "base/text.h"
#include "tests/error_of.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::error_of;
using testing_support::read_file_bytes;
using testing_support::TempDir;

TEST(FallbackName, StemNewSuffix) {
  struct Case {
    const char* name;
    const char* fallback;
  };
  const Case cases[] = {
      {"MorvaneUpdater.exe", "MorvaneUpdater.new.exe"},
      {"pak.tar.gz", "pak.tar.new.gz"},
      {".bashrc", ".bashrc.new"},
      {"name.", "name..new"},
      {"noext", "noext.new"},
      {"..x", "..new.x"},
      {"启动器.EXE", "启动器.new.EXE"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_name(c.name), c.fallback) << c.name;
}

TEST(PutInPlace, ReplacesOrCreatesTheDestination) {
  TempDir dir;
  const auto dest = dir.write("a.pak", "old");
  const auto part = dir.write("a.pak.part", "new");
  put_in_place(part, dest);
  EXPECT_EQ(read_file_bytes(dest), "new");
  EXPECT_FALSE(std::filesystem::exists(part));

  const auto part2 = dir.write("b.pak.part", "fresh");
  put_in_place(part2, dir / "b.pak");
  EXPECT_EQ(read_file_bytes(dir / "b.pak"), "fresh");
}

TEST(PutInPlace, FailedRenameLeavesTheDestinationAndTriesNoFallback) {
  TempDir dir;
  // A folder in the way: refused with access denied on Windows, which is not
  // the running-program case, so it fails like any other rename.
  std::filesystem::create_directories(dir / "folder.pak" / "inside");
  const auto part = dir.write("folder.pak.part", "new");
#ifdef _WIN32
  const int folder_error = 5;
#else
  const int folder_error = EISDIR;
#endif
  EXPECT_EQ(error_of([&] { put_in_place(part, dir / "folder.pak"); }),
            rename_error(folder_error, part, dir / "folder.pak").message());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.pak" / "inside"));
  EXPECT_EQ(read_file_bytes(part), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.new.pak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.pak.nodrel_prev"));

  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  const auto dest = dir.write("kept.pak", "kept");
  EXPECT_EQ(error_of([&] { put_in_place(dir / "missing.part", dest); }),
            rename_error(2, dir / "missing.part", dest).message());
  EXPECT_EQ(read_file_bytes(dest), "kept");
}

TEST(IsOwnExecutable, OwnExecutableOnly) {
  const auto own = own_executable();
  EXPECT_TRUE(is_own_executable(own));
  // Reached another way: through its folder and a ".." step.
  EXPECT_TRUE(is_own_executable(own.parent_path() / ".." / own.parent_path().filename() / own.filename()));
  if (paths_ignore_case()) {
    std::string upper = path_to_utf8(own);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_own_executable(path_from_utf8(upper)));
  }
  TempDir dir;
  EXPECT_FALSE(is_own_executable(dir.write(path_to_utf8(own.filename()), "x")));
  EXPECT_FALSE(is_own_executable(dir / "missing.exe"));
  EXPECT_FALSE(is_own_executable(own.parent_path()));
}

}  // namespace
}  // namespace morvane
