#include "base/list_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(ListFolder, EveryEntryOnceJoinedWithTheFolder) {
  TempDir dir;
  dir.write("a.exe", "x");
  dir.write("\xE4\xB8\xAD\xE6\x96\x87.txt", "x");
  dir.write("sub/inner.exe", "x");
  std::vector<std::filesystem::path> got = list_folder(dir.path());
  std::sort(got.begin(), got.end());
  std::vector<std::filesystem::path> expected = {dir / "a.exe", dir / "\xE4\xB8\xAD\xE6\x96\x87.txt",
                                                 dir / "sub"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(ListFolder, NothingWhereNoFolderCanBeListed) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_TRUE(list_folder(dir / "missing").empty());
  EXPECT_TRUE(list_folder(dir / "file").empty());
  EXPECT_TRUE(list_folder("").empty());
}

}  // namespace
}  // namespace morvane
