/*
 * Tests, with a real Windows file handle, that a file another handle locks makes check_one fail
 * with the system's own sharing violation text.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "run/comparison.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(CheckOneWindows, FileHeldExclusivelyFailsInThePlatformsWords) {
  TempDir root;
  const auto path = root.write("locked.pak", "data");
  // Share mode 0 refuses every later open until h is closed, even from this same process.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  try {
    check_one(nlohmann::json{{"path", "locked.pak"}, {"md5", "0"}}, root.path());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), system_error(ERROR_SHARING_VIOLATION, path_to_utf8(path)).message());
  }
  CloseHandle(h);
}

}  // namespace
}  // namespace morvane
