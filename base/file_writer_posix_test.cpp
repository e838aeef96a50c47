#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"
#include "base/file_writer.h"
#include "base/sys_error.h"

namespace morvane {
namespace {

TEST(FileWriterPosix, FullDiskInThePlatformsWords) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileWriter file("/dev/full");
  try {
    file.write("abc", 3);
    file.finish();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), system_error(ENOSPC, "/dev/full").message());
  }
}

}  // namespace
}  // namespace morvane
