#include "base/json_text.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using json = nlohmann::json;

TEST(JsonText, Forms) {
  EXPECT_EQ(json_text("v1.2 中文"), "v1.2 中文");
  EXPECT_EQ(json_text(12), "12");
  EXPECT_EQ(json_text(-3), "-3");
  EXPECT_EQ(json_text(18446744073709551615ull), "18446744073709551615");
  EXPECT_EQ(json_text(1.5), "1.5");
  EXPECT_EQ(json_text(nullptr), "null");
  EXPECT_EQ(json_text(true), "true");
  EXPECT_EQ(json_text(json::array({1, "a"})), "[1,\"a\"]");
  EXPECT_EQ(json_text({{"k", "中"}}), "{\"k\":\"中\"}");
}

TEST(JsonNesting, CountsBracketsOutsideStrings) {
  struct Case {
    const char* text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"1", 0},       {"[]", 1},           {"{\"a\":[{},[]]}", 3}, {"[[1],[2]]", 2},
      {"\"[[{\"", 0}, {"[\"\\\"[[\"]", 1}, {"[\"\\\\\",[[]]]", 3},
  };
  for (const auto& c : cases) {
    if (c.depth > 0) {
      EXPECT_TRUE(json_nests_deeper_than(c.text, c.depth - 1)) << c.text;
    }
    EXPECT_FALSE(json_nests_deeper_than(c.text, c.depth)) << c.text;
  }
}

TEST(JsonExcerpt, QuotesTextsAndCutsLongValues) {
  EXPECT_EQ(json_excerpt("a"), "\"a\"");
  EXPECT_EQ(json_excerpt(std::string(300, 'x')), "\"" + std::string(199, 'x') + "…");
}

}  // namespace
}  // namespace morvane
