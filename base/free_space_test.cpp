#include "base/free_space.h"

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

TEST(FreeSpace, OfAFolderAndNoneWhereThereIsNoFolder) {
  TempDir dir;
  const auto free = free_space(dir.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(free_space(dir / "missing" / "deeper"), std::nullopt);
}

}  // namespace
}  // namespace morvane
