#include "tools/station/deflated.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace morvane {
namespace {

std::string inflated(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  uLongf got = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &got,
                       reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(got);
  return out;
}

std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(random());
  return out;
}

TEST(DeflatedTest, DeflatesOnlyWhatItMakesATenthSmaller) {
  // Half noise, half runs of one byte: deflate saves about half.
  const std::string half = noise(20000) + std::string(20000, 'a');
  // Noise with a little repetition: deflate saves less than a tenth.
  const std::string little = noise(20000) + std::string(1000, 'a');
  const struct {
    const char* name;
    std::string bytes;
    bool deflated;
  } cases[] = {
      {"text", std::string(100000, 'x'), true},
      {"half compressible", half, true},
      {"noise", noise(50000), false},
      {"a little compressible", little, false},
      {"a few bytes", "abc", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto out = deflated_if_worth_it(c.bytes);
    EXPECT_EQ(out.has_value(), c.deflated) << c.name;
    if (!out) continue;
    EXPECT_LE(out->size() * 10, c.bytes.size() * 9) << c.name;
    EXPECT_EQ(inflated(*out, c.bytes.size()), c.bytes) << c.name;
    // A zlib stream, as the format names it: a zlib header (deflate, 32 KiB window).
    EXPECT_EQ(static_cast<unsigned char>((*out)[0]), 0x78) << c.name;
  }
}

}  // namespace
}  // namespace morvane
