#include "tools/station/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using Kind = RangeAnswer::Kind;

TEST(AnswerRangeTest, HonoursOneRangeAndAnswersEverythingElseWhole) {
  const struct {
    std::string header;
    std::uint64_t total;
    Kind kind;
    std::uint64_t first = 0, last = 0;
  } cases[] = {
      {"", 100, Kind::kWhole},
      {"bytes=0-9", 100, Kind::kPart, 0, 9},
      {"bytes=10-10", 100, Kind::kPart, 10, 10},
      {"bytes=90-99", 100, Kind::kPart, 90, 99},
      {"bytes=90-150", 100, Kind::kPart, 90, 99},  // the end is cut to the body's
      {"bytes=90-99999999999999999999999", 100, Kind::kPart, 90, 99},
      {"bytes=40-", 100, Kind::kPart, 40, 99},
      {"bytes=99-", 100, Kind::kPart, 99, 99},
      {"bytes=-1", 100, Kind::kPart, 99, 99},
      {"bytes=-30", 100, Kind::kPart, 70, 99},
      {"bytes=-100", 100, Kind::kPart, 0, 99},
      {"bytes=-500", 100, Kind::kPart, 0, 99},  // a suffix longer than the body is all of it
      {"Bytes=1-2", 100, Kind::kPart, 1, 2},
      {" bytes=1-2 ", 100, Kind::kPart, 1, 2},
      {"bytes= 1-2 ,", 100, Kind::kPart, 1, 2},  // empty list elements count for nothing
      {"bytes=100-", 100, Kind::kUnsatisfiable},
      {"bytes=100-200", 100, Kind::kUnsatisfiable},
      {"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable},
      {"bytes=-0", 100, Kind::kUnsatisfiable},
      {"bytes=0-", 0, Kind::kUnsatisfiable},
      {"bytes=-5", 0, Kind::kUnsatisfiable},
      // Several ranges: the whole body, even when one of them could not be met.
      {"bytes=0-1,5-6", 100, Kind::kWhole},
      {"bytes=0-1, 500-600", 100, Kind::kWhole},
      {"bytes=-1,-2", 100, Kind::kWhole},
      // Not a valid header: ignored.
      {"bytes=5-2", 100, Kind::kWhole},
      {"bytes=-", 100, Kind::kWhole},
      {"bytes=", 100, Kind::kWhole},
      {"bytes=a-b", 100, Kind::kWhole},
      {"bytes=1-2x", 100, Kind::kWhole},
      {"bytes=+1-2", 100, Kind::kWhole},
      {"bytes=1 - 2", 100, Kind::kWhole},
      {"bytes 1-2", 100, Kind::kWhole},
      {"items=1-2", 100, Kind::kWhole},
      {"bytes=0-1,x", 100, Kind::kWhole},
      {"0-1", 100, Kind::kWhole},
  };
  for (const auto& c : cases) {
    const RangeAnswer a = answer_range(c.header, c.total);
    EXPECT_EQ(a.kind, c.kind) << "'" << c.header << "' of " << c.total;
    if (c.kind == Kind::kPart && a.kind == Kind::kPart) {
      EXPECT_EQ(a.first, c.first) << c.header;
      EXPECT_EQ(a.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace morvane
