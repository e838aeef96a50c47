#include "base/random_access_file.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::read_file_bytes;
using testing_support::TempDir;

// What an interrupted patch left stays where it is; only the bytes written
// change, the file grows past its end, and a resize cuts it.
TEST(RandomAccessFile, WritesInPlaceKeepingTheRest) {
  TempDir dir;
  const auto path = dir.write("a.part", "0123456789");
  {
    RandomAccessFile file(path, RandomAccessFile::Mode::kReadWriteKeep);
    file.write_at(2, "ab", 2);
    file.write_at(12, "cd", 2);
    char buffer[8] = {};
    EXPECT_EQ(file.read_at(11, buffer, sizeof buffer), 3u);  // short only at the end
    EXPECT_EQ(std::string(buffer, 3), std::string("\0cd", 3));
    file.finish();
  }
  EXPECT_EQ(read_file_bytes(path), std::string("01ab456789\0\0cd", 14));
  {
    RandomAccessFile file(path, RandomAccessFile::Mode::kReadWriteKeep);
    file.resize(5);
    file.finish();
  }
  EXPECT_EQ(read_file_bytes(path), "01ab4");
  {
    RandomAccessFile file(dir / "new.part", RandomAccessFile::Mode::kReadWriteKeep);
    file.write_at(1, "x", 1);
  }  // given up without finish: closed all the same
  EXPECT_EQ(read_file_bytes(dir / "new.part"), std::string("\0x", 2));
}

TEST(RandomAccessFile, MissingFileInThePlatformsWords) {
  TempDir dir;
  const auto missing = dir / "a.pak";
  const auto in_missing_folder = dir / "no" / "a.part";
  // ENOENT; ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND on Windows.
  const auto expect_error = [](const std::filesystem::path& path, RandomAccessFile::Mode mode, int win_code) {
    try {
      RandomAccessFile file(path, mode);
      ADD_FAILURE() << "opened " << path_to_utf8(path);
    } catch (const Error& e) {
      const int code = e.message().rfind("[WinError", 0) == 0 ? win_code : 2;
      EXPECT_EQ(e.message(), system_error(code, path_to_utf8(path)).message());
    }
  };
  expect_error(missing, RandomAccessFile::Mode::kRead, 2);
  expect_error(in_missing_folder, RandomAccessFile::Mode::kReadWriteKeep, 3);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace morvane
