#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/stop_flag.h"
#include "run/byte_source.h"
#include "station/block_list.h"

namespace morvane {

// Where the bytes of one block of the new file can be had without fetching
// them.
struct BlockOrigin {
  enum class From { missing, old_file, part };
  From from = From::missing;
  std::uint64_t old_offset = 0;  // where they start in the old file (From::old_file)
  bool operator==(const BlockOrigin&) const = default;
};

struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteSpan&) const = default;
};

// Large enough that reading costs next to nothing against the search, small
// enough for several downloads at once.
inline constexpr std::size_t kOldPiece = 2 * 1024 * 1024;

struct BlockPlan {
  std::vector<BlockOrigin> blocks;  // one per block of the list
  // The missing blocks as byte ranges of the new file, in order, each run of
  // adjacent missing blocks as one range.
  std::vector<ByteSpan> missing;
  std::uint64_t from_old = 0;  // bytes of each kind
  std::uint64_t from_part = 0;
  std::uint64_t missing_bytes = 0;
};

// Told of each block kept as it is found, with its bytes (valid during the
// call only): those of the ".part" first, then those of the old file as the
// search comes to them, so that they can be copied and hashed while they are
// still in memory. Each kept block is told once.
using BlockFound = std::function<void(std::size_t block, BlockOrigin::From from, const unsigned char* bytes)>;

// Finds, for every block of the new file that `list` describes, where its
// bytes already are:
// - in `part` (may be null), the ".part" of an interrupted download, at the
//   block's own position, which is where that download wrote it;
// - otherwise anywhere in `old_file` (may be null), at any byte offset, so
//   that data shifted by an insertion or a deletion is found too. A short
//   last block is looked for at any offset as well, unless it is shorter
//   than 64 bytes: then only right after the block before it, and at the
//   old file's end.
// The old file is read once from its start in pieces of `old_piece` bytes
// (at least a block's length), and no further than needed. A window of the
// old file whose weak sum a block has is that block only when its strong
// digest agrees; the search then goes on after the window. Throws what the
// sources and `found` throw, and Cancelled when `stop` is raised.
BlockPlan plan_blocks(const BlockList& list, ByteSource* old_file, ByteSource* part,
                      const StopFlag* stop = nullptr, std::size_t old_piece = kOldPiece,
                      const BlockFound& found = {});

}  // namespace morvane
