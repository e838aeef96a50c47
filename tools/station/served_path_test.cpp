#include "tools/station/served_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Segments = std::vector<std::string>;

TEST(DecodeGamePathTest, DecodesEachSegmentOnItsOwn) {
  const struct {
    const char* target;
    Segments expected;
  } cases[] = {
      {"/web/game_client/a.txt", {"a.txt"}},
      {"/web/game_client/Content/Paks/%E4%B8%AD%E6%96%87%201.pak", {"Content", "Paks", "中文 1.pak"}},
      {"/web/game_client/a%2Bb%26c%3Dd%23e%25f%3F.txt", {"a+b&c=d#e%f?.txt"}},
      {"/web/game_client/~x_y.z-", {"~x_y.z-"}},
      {"/web/game_client/a.txt?v=2", {"a.txt"}},
      {"/web/game_client/%2e%2e.txt", {"...txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_game_path(c.target), c.expected) << c.target;
}

TEST(DecodeGamePathTest, RefusesTargetsThatCouldLeaveTheFolder) {
  const char* cases[] = {
      "/web/game_client/..",       "/web/game_client/%2e%2e",
      "/web/game_client/%2E%2E/x", "/web/game_client/a/../../x",
      "/web/game_client/./a",      "/web/game_client//etc/passwd",
      "/web/game_client/%2Fetc",   "/web/game_client/..%5Cx",
      "/web/game_client/a%00.txt", "/web/game_client/C%3A",
      "/web/game_client/a/",       "/web/game_client/",
      "/web/game_client/%zz",      "/web/game_client/a%2",
      "/web/game_client/%FF",      "/etc/passwd",
      "/web/game_clientx/a",       "web/game_client/a",
  };
  for (const char* target : cases) EXPECT_EQ(decode_game_path(target), std::nullopt) << target;
}

}  // namespace
}  // namespace morvane
