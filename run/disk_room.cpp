/*
 * Estimates the peak disk space a need list takes and refuses the run when less is free.
 * check_room gets the figure from room_needed and, if it is too large, throws with the text of
 * no_room_message, whose sizes go through readable_size. Sums stop at the largest 64-bit value
 * instead of wrapping, so an enormous total cannot pass for a small one.
 */
#include "run/disk_room.h"

#include <algorithm>
#include <limits>

#include "base/error.h"

namespace morvane {
namespace {

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::optional<std::uint64_t> room_needed(const std::vector<DownloadItem>& need, std::size_t in_flight,
                                         const SizeOf& size_of) {
  std::uint64_t growth = 0;
  // While a file downloads, its old copy and its ".part" are both on disk;
  // the part of the ".part" beyond the old copy's size is already growth.
  std::vector<std::uint64_t> overlap;
  for (const auto& item : need) {
    if (!item.entry.size.is_number()) return std::nullopt;
    const std::uint64_t fresh = item.entry.bytes;
    const std::uint64_t old = size_of(item.location);
    growth = add_capped(growth, fresh > old ? fresh - old : 0);
    overlap.push_back(std::min(fresh, old));
  }
  // With files of 50 over 10, 5 over 100 and 60 over 60, and two in flight, growth is 40, the
  // overlaps are 10, 5 and 60, and the result is 40 + 60 + 10 = 110.
  const std::size_t n = std::min(in_flight, overlap.size());
  std::partial_sort(overlap.begin(), overlap.begin() + static_cast<std::ptrdiff_t>(n), overlap.end(),
                    std::greater<>());
  for (std::size_t i = 0; i < n; ++i) growth = add_capped(growth, overlap[i]);
  return growth;
}

std::string readable_size(std::uint64_t bytes, bool round_up) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  std::uint64_t unit = 1024;
  std::size_t u = 0;
  while (u + 1 < std::size(units) && bytes / unit >= 1024) {
    unit *= 1024;
    ++u;
  }
  std::uint64_t whole = bytes / unit;
  // The rest is below the unit, at most 2^60, so ten times it still fits.
  const std::uint64_t rest10 = bytes % unit * 10;
  std::uint64_t tenths = rest10 / unit;
  if (round_up && rest10 % unit != 0) ++tenths;
  // Rounding up can carry: 1048575 bytes is 1023 KB and 9.99 tenths, which becomes 1024.0 KB and
  // then 1.0 MB.
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  if (whole == 1024 && u + 1 < std::size(units)) {
    whole = 1;
    ++u;
  }
  return std::to_string(whole) + "." + std::to_string(tenths) + " " + units[u];
}

std::string no_room_message(std::uint64_t need, std::uint64_t free) {
  // The need rounds up and the free space down, so the two never read as equal.
  return "磁盘空间不足：本次更新需要 " + readable_size(need, true) + "，游戏所在磁盘仅剩 " +
         readable_size(free, false) + "。\n请清理磁盘空间后重试。";
}

void check_room(const std::vector<DownloadItem>& need, std::optional<std::uint64_t> free,
                std::size_t in_flight, const SizeOf& size_of) {
  if (!free) return;
  const std::optional<std::uint64_t> room = room_needed(need, in_flight, size_of);
  if (room && *room > *free) throw Error(no_room_message(*room, *free));
}

}  // namespace morvane
