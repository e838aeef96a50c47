#include "base/byte_units.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ReadableBytes, ThreeDigitsInTheLargestUnitBelow1024) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {10 * 1024 - 3, "10.0 KiB"},
      {1048575, "1.00 MiB"},
      {30ull << 20, "30.0 MiB"},
      {(4ull << 30) - 1, "4.00 GiB"},
      {999ull << 20, "999 MiB"},
      {1000ull << 20, "0.98 GiB"},
      {~0ull, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace morvane
