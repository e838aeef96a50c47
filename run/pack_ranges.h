#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/range_get.h"
#include "station/manifest_entry.h"

namespace morvane {

// The most bytes between two needed files of a pack that one request reads
// and drops instead of asking twice. A request costs its slot a round trip,
// which on a player's line (100 Mbit/s, 30 ms) is worth about 375 KB; bytes
// read for nothing cost the whole line, and 256 KiB stays below that trip.
// A fresh install reads its packs with no gaps at all; a patch reads
// neighbouring changed files in one request.
inline constexpr std::uint64_t kPackGap = 256 * 1024;
// The most bytes one request spans, unless one file alone is larger: packs
// of 64 MiB are read in pieces that keep all eight slots busy until the
// last, and a request that fails sends no more than these files to be
// fetched alone.
inline constexpr std::uint64_t kPackSpan = 4 * 1024 * 1024;

// A needed file's slice, `item` telling which file it is.
struct ItemSlice {
  std::size_t item = 0;
  PackSlice slice;
};

// One request of a pack: its bytes and the files in them, in pack order.
struct PackRange {
  std::size_t pack = 0;
  ByteRange bytes;
  std::vector<ItemSlice> files;
};

// Groups the slices into requests, in the order of packs and offsets: a
// slice joins the request before it when it is in the same pack, starts no
// earlier than that request's end and no more than `gap` bytes after it,
// and the request then spans no more than `span` bytes. (Slices that
// overlap go to separate requests: a request is read forward only.)
std::vector<PackRange> plan_pack_ranges(std::vector<ItemSlice> slices, std::uint64_t gap = kPackGap,
                                        std::uint64_t span = kPackSpan);

}  // namespace morvane
