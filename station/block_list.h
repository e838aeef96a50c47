#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rolling_sum.h"
#include "base/sha256.h"

namespace morvane {

// What a block list tells of each block of a file: enough to find the same
// bytes anywhere in another file (the weak sum, rolled byte by byte) and to
// be sure they are the same (the strong digest, the first 16 bytes of the
// block's SHA-256).
struct BlockDigest {
  std::uint64_t weak = 0;
  std::array<unsigned char, 16> strong{};
  bool operator==(const BlockDigest&) const = default;
};

inline constexpr std::uint32_t kDefaultBlockSize = 1024 * 1024;
// Below this a list grows large against its file; above it a reader holds
// too much at once.
inline constexpr std::uint32_t kMinBlockSize = 1024;
inline constexpr std::uint32_t kMaxBlockSize = 16 * 1024 * 1024;

// A file cut into blocks of `block_size` bytes, the last one shorter when
// the size is not a multiple of it.
struct BlockList {
  std::uint32_t block_size = kDefaultBlockSize;
  std::uint64_t file_size = 0;
  std::vector<BlockDigest> blocks;

  std::uint64_t offset(std::size_t block) const { return std::uint64_t{block_size} * block; }
  std::uint32_t length(std::size_t block) const {
    const std::uint64_t left = file_size - offset(block);
    return left < block_size ? static_cast<std::uint32_t>(left) : block_size;
  }
  bool operator==(const BlockList&) const = default;
};

// The digests of one block's bytes.
BlockDigest block_digest(const unsigned char* data, std::size_t size);
std::array<unsigned char, 16> strong_digest(const unsigned char* data, std::size_t size);

// The list of a file fed to it piece by piece, in any sizes.
class BlockListBuilder {
 public:
  explicit BlockListBuilder(std::uint32_t block_size = kDefaultBlockSize);

  void update(const void* data, std::size_t size);
  BlockList finish();

 private:
  void end_block();

  BlockList list_;
  std::uint32_t filled_ = 0;  // bytes of the current block so far
  RollingSum weak_;
  std::optional<Sha256> sha_;  // of the current block
};

// The list as published: a 32-byte header, then 24 bytes per block, all
// numbers little-endian.
//   0  8  magic "MVBLOCKS"
//   8  4  format version, 1
//  12  4  block size in bytes, kMinBlockSize to kMaxBlockSize
//  16  8  file size in bytes
//  24  8  number of blocks: the file size divided by the block size, rounded up
//  32     per block: the weak sum (8 bytes), then the strong digest (16 bytes)
std::string write_block_list(const BlockList& list);

inline constexpr std::size_t kBlockListHeader = 32;
inline constexpr std::size_t kBlockListEntry = 24;

// Reads what write_block_list wrote, and nothing else: throws Error saying
// why for a wrong magic or version, a block size out of bounds, a block count
// that does not fit the file size, or a length that does not fit the count.
BlockList read_block_list(std::string_view bytes);

}  // namespace morvane
