#include "base/sha256.h"

#include <gtest/gtest.h>

#include <random>

#include "base/sha256_ni.h"
#include "base/text.h"

namespace morvane {
namespace {

using Engine = Sha256::Engine;

std::string hex_of(const Sha256::Digest& d) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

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
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
       "tnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Engine engine : {Engine::kFastest, Engine::kPlatform}) {
    for (const auto& c : cases) {
      Sha256 sha(engine);
      sha.update(c.input);
      EXPECT_EQ(sha.hex_digest(), c.hex) << c.input.size() << " bytes, engine " << static_cast<int>(engine);
    }
  }
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(hex_of(sha256(c.input)), c.hex);
  }
}

TEST(Sha256, PiecesAcrossBlockBoundaries) {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (const Engine engine : {Engine::kFastest, Engine::kPlatform}) {
    Sha256 pieces(engine);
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
}

// The processor's instructions against the platform's digest, on random
// bytes of every length around the padding's edges and in random pieces.
TEST(Sha256, InstructionsAgreeWithPlatform) {
  if (!sha256_ni_available()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 random(22);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  auto both = [&](std::string_view data, auto feed) {
    Sha256 fast(Engine::kFastest);
    Sha256 platform(Engine::kPlatform);
    feed(fast, data);
    feed(platform, data);
    return std::pair{fast.hex_digest(), platform.hex_digest()};
  };
  const auto whole = [](Sha256& sha, std::string_view data) { sha.update(data); };
  for (std::size_t length = 0; length <= 200; ++length) {
    const auto [fast, platform] = both(std::string_view(bytes).substr(0, length), whole);
    ASSERT_EQ(fast, platform) << length << " bytes";
  }
  for (int round = 0; round < 20; ++round) {
    const std::size_t length = random() % bytes.size();
    const auto pieces = [&random](Sha256& sha, std::string_view data) {
      std::mt19937 cut(random());
      while (!data.empty()) {
        const std::size_t n = std::min<std::size_t>(data.size(), cut() % 300);
        sha.update(data.substr(0, n));
        data.remove_prefix(n);
      }
    };
    const auto [fast, platform] = both(std::string_view(bytes).substr(0, length), pieces);
    ASSERT_EQ(fast, platform) << length << " bytes in pieces";
  }
}

}  // namespace
}  // namespace morvane
