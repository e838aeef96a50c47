#include "base/remove_file.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(RemoveQuietly, FilesAndEmptyFoldersGoTheRestStays) {
  TempDir dir;
  const auto file = dir.write("a.part", "x");
  std::filesystem::create_directories(dir / "empty");
  dir.write("full/keep.txt", "keep");

  remove_quietly(file);
  remove_quietly(dir / "empty");
  remove_quietly(dir / "full");
  remove_quietly(dir / "missing");

  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty"));
  EXPECT_TRUE(std::filesystem::exists(dir / "full" / "keep.txt"));
}

}  // namespace
}  // namespace morvane
