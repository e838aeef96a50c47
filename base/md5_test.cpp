#include "base/md5.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Md5, KnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  Md5 pieces;
  pieces.update("a");
  pieces.update(std::string_view());
  pieces.update("bc");
  EXPECT_EQ(pieces.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace morvane
