/*
 * Pins the exact text that normalizing and URL building give, with tables of input and expected
 * output. The manifest test also passes a normalized station on to the URL builder. Nothing is
 * requested from a station.
 */
#include "station/address.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

struct NormalizeCase {
  const char* typed;
  const char* base;
};

TEST(NormalizeStation, Cases) {
  const NormalizeCase cases[] = {
      {"127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"  HTTPS://127.0.0.1:9000/  ", "http://127.0.0.1:9000"},
      {"https://host/x/", "http://host/x"},
      {"http://127.0.0.1:9000/Web/Game_Client//web/game_client///", "http://127.0.0.1:9000"},
      {"http://h/web/game_client/manifest.json", "http://h/web/game_client/manifest.json"},
      {"HTTP://Example:9000", "HTTP://Example:9000"},
      {"ftp://127.0.0.1", "http://ftp://127.0.0.1"},
      {"http://", "http:"},
      {"/", "http:"},
      {"/web/game_client", "http:"},
      {"", ""},
      {" \t\r\n ", ""},
      {"\xE3\x80\x80\xE3\x80\x80", ""},                       // U+3000 only
      {"\xC2\xA0h:9000\xE2\x80\x83", "http://h:9000"},        // U+00A0, U+2003
      {"\xE2\x80\xA8h\xE2\x80\xAF\xE1\x9A\x80", "http://h"},  // U+2028, U+202F, U+1680
      {"\xC2\x85h\xE2\x81\x9F", "http://h"},                  // U+0085, U+205F
      {"\xE2\x80\x8Bh", "http://\xE2\x80\x8Bh"},              // U+200B is not white space
      {"h/web/game_clientx", "http://h/web/game_clientx"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_station(c.typed), c.base) << c.typed;
}

TEST(ManifestUrl, AppendsClientFolder) {
  EXPECT_EQ(manifest_url("http://127.0.0.1:9000"), "http://127.0.0.1:9000/web/game_client/manifest.json");
  EXPECT_EQ(manifest_url("http://h//"), "http://h/web/game_client/manifest.json");
  // A path that goes on past the client folder does not end in the suffix, so normalizing keeps it
  // and the folder is appended a second time.
  EXPECT_EQ(manifest_url(normalize_station("http://h/web/game_client/manifest.json")),
            "http://h/web/game_client/manifest.json/web/game_client/manifest.json");
}

struct FileUrlCase {
  const char* base;
  const char* path;
  const char* url;
};

TEST(FileUrl, Cases) {
  // Separators at either end of the path are dropped, while the empty segment inside "a//b" stays.
  // Encoding works on UTF-8 bytes, so one Chinese character becomes three escapes.
  const FileUrlCase cases[] = {
      {"http://127.0.0.1:9000/", "Content\\Paks\\\xE4\xB8\xAD\xE6\x96\x87 1.pak",
       "http://127.0.0.1:9000/web/game_client/Content/Paks/%E4%B8%AD%E6%96%87%201.pak"},
      {"http://h", "/a//b c/", "http://h/web/game_client/a//b%20c"},
      {"http://h", "a+b&c=d#e%f?.txt", "http://h/web/game_client/a%2Bb%26c%3Dd%23e%25f%3F.txt"},
      {"http://h", "~x_y.z-", "http://h/web/game_client/~x_y.z-"},
      {"http://h", "\\\\x\\/", "http://h/web/game_client/x"},
      {"http://h", "", "http://h/web/game_client/"},
      {"http://h", "A/b.exe", "http://h/web/game_client/A/b.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.base, c.path), c.url) << c.path;
}

}  // namespace
}  // namespace morvane
