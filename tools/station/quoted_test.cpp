#include "tools/station/quoted.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Quoted, ShowsANameThatIsNotUtf8AsValidText) {
  EXPECT_EQ(quoted(std::filesystem::path("game/中文 1.pak")), "'game/中文 1.pak'");
  EXPECT_EQ(quoted(std::filesystem::path("game/a\xFF.txt")), "'game/a\xEF\xBF\xBD.txt'");
}

}  // namespace
}  // namespace morvane
