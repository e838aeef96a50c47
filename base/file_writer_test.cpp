#include "base/file_writer.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::read_file_bytes;
using testing_support::TempDir;

TEST(FileWriter, CreatesOrTruncatesAndWritesPieces) {
  TempDir dir;
  const auto path = dir.write("a.part", "left over from an abandoned run");
  {
    FileWriter file(path);
    file.write("abc", 3);
    file.write("", 0);
    file.write("def", 3);
    file.finish();
  }
  EXPECT_EQ(read_file_bytes(path), "abcdef");
  {
    FileWriter file(path);
    file.write("gh", 2);
    file.finish(FileWriter::Flush::kNone);
  }
  EXPECT_EQ(read_file_bytes(path), "gh");
  {
    FileWriter file(dir / "b.part");
    file.write("x", 1);
  }  // given up without finish: closed all the same
  EXPECT_EQ(read_file_bytes(dir / "b.part"), "x");
}

TEST(FileWriter, FolderMissingInThePlatformsWords) {
  TempDir dir;
  const auto path = dir / "no" / "a.part";
  try {
    FileWriter file(path);
    FAIL();
  } catch (const Error& e) {
    // ENOENT, and ERROR_PATH_NOT_FOUND on Windows.
    const int code = e.message().rfind("[WinError", 0) == 0 ? 3 : 2;
    EXPECT_EQ(e.message(), system_error(code, path_to_utf8(path)).message());
  }
}

}  // namespace
}  // namespace morvane
