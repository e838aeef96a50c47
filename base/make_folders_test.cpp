#include "base/make_folders.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(MakeFolders, CreatesParentsAndAcceptsExistingOnes) {
  TempDir dir;
  make_folders(dir / "a" / "b" / "c");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  make_folders(dir / "a" / "b" / "c");
  make_folders(dir / "a" / "b" / "d");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "d"));
}

TEST(MakeFolders, FileInTheWayFails) {
  TempDir dir;
  dir.write("a/file", "x");
  EXPECT_THROW(make_folders(dir / "a" / "file" / "sub"), Error);
  EXPECT_THROW(make_folders(dir / "a" / "file"), Error);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a" / "file"));
}

}  // namespace
}  // namespace morvane
