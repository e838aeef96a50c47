/*
 * Drives ZlibInflate with whole, halved, oversized and damaged streams, cut into pieces of several
 * sizes. The tests go through one helper, which feeds the pieces in order, gathers what the sink
 * receives and folds any error into the returned string. On every run, failing ones included, that
 * helper also checks that the inflater's own count matches the bytes handed on and that these stay
 * within the limit.
 */
#include "base/zlib_inflate.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "tests/error_of.h"
#include "tests/pack_station.h"

namespace morvane {
namespace {

using testing_support::error_of;
using testing_support::zlib_stream;

// Feeds `stream` in pieces of `piece` bytes; the bytes inflated, or the
// error's message after "!".
std::string inflate_all(const std::string& stream, std::uint64_t limit, std::size_t piece,
                        bool* ended = nullptr) {
  ZlibInflate inflater(limit);
  std::string out;
  const std::string error = error_of([&] {
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      inflater.feed(stream.data() + at, std::min(piece, stream.size() - at),
                    [&](const char* data, std::size_t n) { out.append(data, n); });
    }
  });
  // Read after error_of returns, so it is filled in even when a feed threw.
  if (ended) *ended = inflater.ended();
  EXPECT_EQ(inflater.inflated(), out.size());
  EXPECT_LE(out.size(), limit);
  return error == "(no error)" ? out : "!" + error;
}

TEST(ZlibInflate, InflatesInAnyPieces) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  const std::string stream = zlib_stream(text);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    bool ended = false;
    EXPECT_TRUE(inflate_all(stream, text.size(), piece, &ended) == text) << piece;
    EXPECT_TRUE(ended);
  }
  bool ended = true;
  // Half a stream raises no error: the text so far comes out, and only ended() tells that the rest
  // is lacking.
  EXPECT_EQ(inflate_all(stream.substr(0, stream.size() / 2), text.size(), 4096, &ended).substr(0, 5),
            "line ");
  EXPECT_FALSE(ended);
}

// A stream that inflates past its bound stops there: however large it
// would grow, no more than the bound is ever handed on.
TEST(ZlibInflate, StopsAtItsBound) {
  const std::string zeros(64 << 20, '\0');
  const std::string bomb = zlib_stream(zeros);
  ASSERT_LT(bomb.size(), 100000u);
  // The last limit is one byte short of the full size; the exact size passes below.
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{(64 << 20) - 1}}) {
    const std::string out = inflate_all(bomb, limit, 4096);
    EXPECT_EQ(out, "!压缩数据无效（解压后超过文件大小）") << limit;
  }
  EXPECT_EQ(inflate_all(bomb, 64 << 20, 4096).size(), zeros.size());
}

TEST(ZlibInflate, BrokenStreamsFail) {
  const std::string stream = zlib_stream("hello hello hello");
  std::string corrupt = stream;
  corrupt[corrupt.size() - 1] ^= 0x55;  // the Adler-32
  EXPECT_EQ(inflate_all(corrupt, 100, 4).substr(0, 1), "!");
  EXPECT_EQ(inflate_all("not zlib at all", 100, 4).substr(0, 1), "!");
  // Pieces of 1000 put the extra byte in the same feed as the stream's end; pieces of 1 give it a
  // feed of its own.
  EXPECT_EQ(inflate_all(stream + "x", 100, 1000), "!压缩数据无效（数据流结束后还有字节）");
  EXPECT_EQ(inflate_all(stream + "x", 100, 1), "!压缩数据无效（数据流结束后还有字节）");
}

}  // namespace
}  // namespace morvane
