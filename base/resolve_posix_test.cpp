#include <gtest/gtest.h>

#include <filesystem>

#include "base/resolve.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// A ".." after a name that does not exist leads back to where that name
// would be once it is made a folder, and from there links count again.
TEST(ResolvePathPosix, StepsBackOverMissingNamesAndFollowsLinksBeyond) {
  TempDir top;
  const auto root = top / "game";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(top / "outside");
  std::filesystem::create_directory_symlink("../outside", root / "out");
  std::filesystem::create_directory_symlink("sub", root / "in");
  struct Case {
    const char* path;
    std::filesystem::path resolved;
  };
  const Case cases[] = {
      {"missing/../out/x", top / "outside/x"},
      {"missing/../out/../y", top / "y"},
      {"a/b/../../out/new/x", top / "outside/new/x"},
      {"missing/../in/x", root / "sub/x"},
      {"missing/../x", root / "x"},
      {"sub/../out/x", top / "outside/x"},
      {"out/../x", top / "x"},
      {"missing/more/..", root / "missing/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(root / c.path), c.resolved) << c.path;
}

}  // namespace
}  // namespace morvane
