#include "base/base64.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesAllButCanonicalText) {
  for (const char* text : {
           "Zg",        // not whole groups
           "Zg=",       // padding cut short
           "Zh==",      // bits the padding drops are not zero
           "Zm9=",      // likewise with one "="
           "Z===",      // too much padding
           "Zg==Zg==",  // padding before the end
           "Zm 9v",     // white space
           "Zm9v\n",    // a line break
           "Zm-v",      // the URL alphabet
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace morvane
