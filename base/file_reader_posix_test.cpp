#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/file_reader.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// Only a plain file opens; a named pipe must not hold the comparison up
// waiting for a writer.
TEST(OpenIfPlain, OnlyPlainFilesOpen) {
  TempDir dir;
  dir.write("a.bin", "abc");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto pipe =
      std::async(std::launch::async, [&] { return FileReader::open_if_plain(dir / "pipe") == nullptr; });
  if (pipe.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer lets the blocked open go, so that the test ends.
    const int writer = open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    pipe.wait();
    if (writer >= 0) close(writer);
    FAIL() << "opening the pipe blocked";
  }
  EXPECT_TRUE(pipe.get());
  EXPECT_EQ(FileReader::open_if_plain(dir / "folder"), nullptr);
  EXPECT_EQ(FileReader::open_if_plain(dir / "missing"), nullptr);
  EXPECT_EQ(FileReader::open_if_plain("/dev/null"), nullptr);
  const auto file = FileReader::open_if_plain(dir / "a.bin");
  ASSERT_NE(file, nullptr);
  char buffer[8];
  EXPECT_EQ(file->read(buffer, sizeof buffer), 3u);
}

}  // namespace
}  // namespace morvane
