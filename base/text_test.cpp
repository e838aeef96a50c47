#include "base/text.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string decoded;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"abc", "abc"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      // Examples of the Unicode standard's table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xE4\xB8", R},  // cut at the end
      {"\xFF", R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.decoded);
  }
}

TEST(Text, CodePoints) {
  EXPECT_EQ(count_code_points("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(first_code_points("a\xE4\xB8\xAD\xF0\x9F\x98\x80", 2), "a\xE4\xB8\xAD");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

TEST(Text, TrimKeepsInnerSpaceAndBrokenEdges) {
  EXPECT_EQ(trim_ws("\xE3\x80\x80 a b \xC2\xA0"), "a b");
  EXPECT_EQ(trim_ws(" \xFF "), "\xFF");
  EXPECT_EQ(trim_ws("\xC2"), "\xC2");
}

TEST(Text, PathRoundTripKeepsUnicode) {
  const std::string name = "\xE4\xB8\xAD\xE6\x96\x87 1.pak";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

}  // namespace
}  // namespace morvane
