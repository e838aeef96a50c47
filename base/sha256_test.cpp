#include "base/sha256.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace morvane {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
    const auto raw = sha256(c.input);
    EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())), c.hex);
  }
}

TEST(Sha256, PiecesAcrossBlockBoundaries) {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  Sha256 pieces;
  // Pieces of 1, 63, 64, 65 ... bytes, so that each lands across a 64-byte
  // block in another way; an empty piece among them.
  std::size_t at = 0;
  for (std::size_t length : {1, 63, 0, 64, 65, 127, 200}) {
    pieces.update(std::string_view(bytes).substr(at, length));
    at += length;
  }
  pieces.update(std::string_view(bytes).substr(at));
  EXPECT_EQ(pieces.hex_digest(), "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363");
}

}  // namespace
}  // namespace morvane
