#include "base/md5_file.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/md5.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(Md5File, WholeFileAcrossPieces) {
  TempDir dir;
  std::string big(kMd5Piece * 2 + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::uint64_t bytes = 0;
  EXPECT_EQ(md5_file(dir.write("big.bin", big), nullptr, &bytes), md5_hex(big));
  EXPECT_EQ(bytes, big.size());
  EXPECT_EQ(md5_file(dir.write("piece.bin", big.substr(0, kMd5Piece))), md5_hex(big.substr(0, kMd5Piece)));
  EXPECT_EQ(md5_file(dir.write("empty.bin", "")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5File, MissingFileInThePlatformsWords) {
  TempDir dir;
  const auto missing = dir / "missing.bin";
  try {
    md5_file(missing);
    FAIL();
  } catch (const Error& e) {
    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    EXPECT_EQ(e.message(), system_error(2, path_to_utf8(missing)).message());
  }
}

TEST(Md5File, StopsWhenTheStopFlagIsRaised) {
  TempDir dir;
  StopFlag stop;
  stop.raise();
  EXPECT_THROW(md5_file(dir.write("a.bin", "abc"), &stop), Cancelled);
}

}  // namespace
}  // namespace morvane
