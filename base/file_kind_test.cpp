#include "base/file_kind.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(FileSizeQuietly, PlainFilesHaveTheirSizeEverythingElseNone) {
  TempDir dir;
  dir.write("five.bin", "12345");
  dir.write("empty.bin", "");
  std::filesystem::create_directories(dir / "folder");
  std::error_code ec;
  std::filesystem::create_symlink(dir / "five.bin", dir / "link.bin", ec);
  const bool have_link = !ec;
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"five.bin", 5}, {"empty.bin", 0}, {"folder", 0}, {"missing.bin", 0}, {"five.bin/below", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(file_size_quietly(dir / c.name), c.size) << c.name;
  if (have_link) {
    EXPECT_EQ(file_size_quietly(dir / "link.bin"), 5u);
  }
}

}  // namespace
}  // namespace morvane
