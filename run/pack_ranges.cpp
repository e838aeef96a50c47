#include "run/pack_ranges.h"

#include <algorithm>
#include <tuple>

namespace morvane {

std::vector<PackRange> plan_pack_ranges(std::vector<ItemSlice> slices, std::uint64_t gap,
                                        std::uint64_t span) {
  std::sort(slices.begin(), slices.end(), [](const ItemSlice& a, const ItemSlice& b) {
    return std::tie(a.slice.pack, a.slice.offset, a.slice.stored, a.item) <
           std::tie(b.slice.pack, b.slice.offset, b.slice.stored, b.item);
  });
  std::vector<PackRange> ranges;
  for (const ItemSlice& s : slices) {
    const std::uint64_t last = s.slice.offset + s.slice.stored - 1;
    if (!ranges.empty()) {
      PackRange& r = ranges.back();
      const std::uint64_t end = r.bytes.last + 1;
      if (r.pack == s.slice.pack && s.slice.offset >= end && s.slice.offset - end <= gap &&
          last - r.bytes.first < span) {
        r.bytes.last = last;
        r.files.push_back(s);
        continue;
      }
    }
    ranges.push_back({s.slice.pack, {s.slice.offset, last}, {s}});
  }
  return ranges;
}

}  // namespace morvane
