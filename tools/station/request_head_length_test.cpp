#include "tools/station/request_head_length.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(RequestHeadLengthTest, EndsWhereTheLibraryStopsReading) {
  const struct {
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", 0},
      {"GET / HTTP/1.1", 0},
      {"\r\n\r\n", 4},                                  // an empty request line, then the end
      {"GET / HTTP/1.1\nHost: a\n\nX: b\r\n\r\n", 32},  // lines without "\r" do not end it
      {"GET / HTTP/1.1\r\nA: \r\r\n\r\n", 24},
  };
  for (const auto& c : cases) {
    HeadScan whole;
    EXPECT_EQ(request_head_length(c.bytes, whole), c.length) << c.bytes;
    // Byte by byte, as a slow client sends it: the same end, found once.
    HeadScan scan;
    std::size_t found = 0;
    for (std::size_t n = 1; n <= c.bytes.size() && found == 0; ++n)
      found = request_head_length(std::string_view(c.bytes).substr(0, n), scan);
    EXPECT_EQ(found, c.length) << c.bytes;
  }
}

}  // namespace
}  // namespace morvane
