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

TEST(JsonExcerpt, QuotesTextsAndCutsLongValues) {
  EXPECT_EQ(json_excerpt("a"), "\"a\"");
  EXPECT_EQ(json_excerpt(std::string(300, 'x')), "\"" + std::string(199, 'x') + "…");
}

}  // namespace
}  // namespace morvane
