/*
 * Pins the text form of a signature with a fixed 64-byte pattern: formatting gives one exact line,
 * and parsing takes it back with white space around it but refuses other lengths and breaks
 * inside.
 */
#include "station/manifest_signature.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Bytes 0, 4, 8, ... 252 as r and s.
P256Signature counting() {
  P256Signature s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i * 4);
  return s;
}
const std::string kCountingText =
    "AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/A==";

TEST(ManifestSignature, IsBase64OfRThenSOnOneLine) {
  EXPECT_EQ(format_manifest_signature(counting()), kCountingText + "\n");
  for (const std::string& text :
       {kCountingText, kCountingText + "\n", kCountingText + "\r\n", " \t" + kCountingText + "\n\n"})
    EXPECT_EQ(parse_manifest_signature(text), counting()) << text;
}

TEST(ManifestSignature, RefusesWhatHoldsNoSignature) {
  // The full text has 88 characters. Its first 84 decode to 63 bytes, and four more make 66. The
  // 128 hexadecimal characters are valid base64 too, but decode to 96 bytes, so the length check
  // must refuse them.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"white space", "\n"},
      {"a character short", kCountingText.substr(1)},
      {"63 bytes", kCountingText.substr(0, 84)},
      {"66 bytes", kCountingText.substr(0, 84) + "AAAA"},
      {"two of them", kCountingText + "\n" + kCountingText + "\n"},
      {"a line break inside", kCountingText.substr(0, 44) + "\n" + kCountingText.substr(44)},
      {"hexadecimal", std::string(128, 'a')},
      {"an HTML page", "<html><body>login</body></html>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest_signature(c.text), std::nullopt) << c.what;
}

}  // namespace
}  // namespace morvane
