/*
 * Checks how plan_pack_ranges groups slices of packs into byte ranges. The table test builds its
 * slices with at(), plans them under small explicit limits and compares the text shown() makes of
 * the result. The second test leaves the limits at their defaults and checks the number and size
 * of the ranges.
 */
#include "run/pack_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

// "pack:first-last[items]" for each request.
std::string shown(const std::vector<PackRange>& ranges) {
  std::string out;
  for (const PackRange& r : ranges) {
    out += std::to_string(r.pack) + ":" + std::to_string(r.bytes.first) + "-" + std::to_string(r.bytes.last) +
           "[";
    // Comparing addresses finds the last file, which takes no comma; this needs f to be a
    // reference, as a copy would have another address.
    for (const ItemSlice& f : r.files) out += std::to_string(f.item) + (&f == &r.files.back() ? "" : ",");
    // The space follows the last range too, so expected texts end in one.
    out += "] ";
  }
  return out;
}

ItemSlice at(std::size_t item, std::size_t pack, std::uint64_t offset, std::uint64_t stored) {
  return {item, {pack, offset, stored, false}};
}

TEST(PlanPackRanges, MergesNeighboursAcrossSmallGapsOnly) {
  struct Case {
    const char* name;
    std::vector<ItemSlice> slices;
    std::string ranges;
  };
  // Gap 10, span 100.
  const Case cases[] = {
      {"back to back", {at(0, 0, 0, 5), at(1, 0, 5, 5), at(2, 0, 10, 5)}, "0:0-14[0,1,2] "},
      {"listed in any order", {at(2, 0, 10, 5), at(0, 0, 0, 5), at(1, 0, 5, 5)}, "0:0-14[0,1,2] "},
      {"gap of exactly the most", {at(0, 0, 0, 5), at(1, 0, 15, 5)}, "0:0-19[0,1] "},
      {"gap one byte too large", {at(0, 0, 0, 5), at(1, 0, 16, 5)}, "0:0-4[0] 0:16-20[1] "},
      {"span of exactly the most", {at(0, 0, 0, 50), at(1, 0, 50, 50)}, "0:0-99[0,1] "},
      {"span one byte too large", {at(0, 0, 0, 50), at(1, 0, 50, 51)}, "0:0-49[0] 0:50-100[1] "},
      {"a file larger than the span",
       {at(0, 0, 0, 5), at(1, 0, 5, 500), at(2, 0, 505, 5)},
       "0:0-4[0] 0:5-504[1] 0:505-509[2] "},
      {"other packs", {at(0, 1, 0, 5), at(1, 0, 5, 5), at(2, 1, 5, 5)}, "0:5-9[1] 1:0-9[0,2] "},
      {"overlapping slices", {at(0, 0, 0, 10), at(1, 0, 5, 10), at(2, 0, 15, 1)}, "0:0-9[0] 0:5-15[1,2] "},
      {"the same slice twice", {at(0, 0, 0, 10), at(1, 0, 0, 10)}, "0:0-9[0] 0:0-9[1] "},
      {"none", {}, ""},
  };
  // The gap counts the unwanted bytes between slices: after 0-4, a slice at 15 leaves 10 and
  // merges, one at 16 leaves 11 and splits.
  for (const Case& c : cases) EXPECT_EQ(shown(plan_pack_ranges(c.slices, 10, 100)), c.ranges) << c.name;
}

// A fresh install of a pack of small files takes a few large requests.
TEST(PlanPackRanges, FreshInstallReadsAPackInSpans) {
  std::vector<ItemSlice> slices;
  // 2048 adjoining files of 32 KiB make 64 MiB, so 16 full ranges hold 128 files, or 4 MiB, each.
  for (std::size_t i = 0; i < 2048; ++i) slices.push_back(at(i, 0, i * 32768, 32768));
  const auto ranges = plan_pack_ranges(slices);
  ASSERT_EQ(ranges.size(), 16u);
  for (const PackRange& r : ranges) EXPECT_EQ(r.bytes.size(), kPackSpan);
}

}  // namespace
}  // namespace morvane
