/*
 * Cuts a byte stream into fixed-size blocks, records a weak and a strong digest of each, and turns
 * the list into its binary form and back. The builder carries the open block's running digests
 * from call to call, so the sizes of the pieces do not affect the result; finish comes last, to
 * close a short block. Reading checks the header fields before relying on them.
 */
#include "station/block_list.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace morvane {
namespace {

constexpr std::string_view kMagic = "MVBLOCKS";
constexpr std::uint32_t kVersion = 1;

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Goes from the highest byte down. The unsigned cast keeps a byte of 0x80 or more from setting the
// bits above it. The caller must make sure that at + count lies inside `bytes`.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

[[noreturn]] void refuse(const std::string& why) { throw Error("块列表无效：" + why); }

std::uint64_t blocks_for(std::uint64_t file_size, std::uint32_t block_size) {
  // Adding 1 for a remainder, rather than block_size - 1 before dividing, cannot overflow near
  // 2^64. 2500 bytes in blocks of 1024 give 2 + 1 = 3.
  return file_size / block_size + (file_size % block_size != 0);
}

}  // namespace

std::array<unsigned char, 16> strong_digest(const unsigned char* data, std::size_t size) {
  Sha256 sha;
  sha.update(data, size);
  const auto full = sha.digest();
  std::array<unsigned char, 16> out;
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

BlockDigest block_digest(const unsigned char* data, std::size_t size) {
  return BlockDigest{rolling_sum(data, size), strong_digest(data, size)};
}

BlockListBuilder::BlockListBuilder(std::uint32_t block_size) {
  if (block_size < kMinBlockSize || block_size > kMaxBlockSize)
    throw Error("block size " + std::to_string(block_size) + " out of bounds");
  list_.block_size = block_size;
}

void BlockListBuilder::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (!sha_) sha_.emplace();
    // Never reaches past the open block: with 1000 of 1024 bytes filled, a piece of 100 gives 24
    // to this block and 76 to the next. A full block is closed at once, so there is room for at
    // least one byte here.
    const std::size_t take = std::min<std::size_t>(size, list_.block_size - filled_);
    weak_.append(bytes, take);
    sha_->update(bytes, take);
    filled_ += static_cast<std::uint32_t>(take);
    list_.file_size += take;
    bytes += take;
    size -= take;
    if (filled_ == list_.block_size) end_block();
  }
}

void BlockListBuilder::end_block() {
  BlockDigest block;
  block.weak = weak_.value();
  const auto full = sha_->digest();
  std::copy_n(full.begin(), block.strong.size(), block.strong.begin());
  list_.blocks.push_back(block);
  filled_ = 0;
  weak_ = RollingSum();
  sha_.reset();
}

BlockList BlockListBuilder::finish() {
  // An empty file, or one that ended on a block edge, has nothing open and gets no extra block.
  // The list is moved out, so the builder is spent afterwards.
  if (filled_ > 0) end_block();
  return std::move(list_);
}

std::string write_block_list(const BlockList& list) {
  std::string out;
  out.reserve(kBlockListHeader + kBlockListEntry * list.blocks.size());
  out += kMagic;
  put_le(out, kVersion, 4);
  put_le(out, list.block_size, 4);
  put_le(out, list.file_size, 8);
  put_le(out, list.blocks.size(), 8);
  for (const auto& block : list.blocks) {
    put_le(out, block.weak, 8);
    out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
  }
  return out;
}

BlockList read_block_list(std::string_view bytes) {
  if (bytes.size() < kBlockListHeader) refuse("长度 " + std::to_string(bytes.size()) + " 字节，不足文件头");
  if (bytes.substr(0, kMagic.size()) != kMagic) refuse("文件头标记不符");
  if (const auto version = get_le(bytes, 8, 4); version != kVersion)
    refuse("不支持的格式版本 " + std::to_string(version));
  BlockList list;
  list.block_size = static_cast<std::uint32_t>(get_le(bytes, 12, 4));
  // Must come before blocks_for, which divides by the block size.
  if (list.block_size < kMinBlockSize || list.block_size > kMaxBlockSize)
    refuse("块大小 " + std::to_string(list.block_size) + " 超出范围");
  list.file_size = get_le(bytes, 16, 8);
  const std::uint64_t count = get_le(bytes, 24, 8);
  if (count != blocks_for(list.file_size, list.block_size))
    refuse("块数 " + std::to_string(count) + " 与文件大小 " + std::to_string(list.file_size) + " 不符");
  const std::size_t body = bytes.size() - kBlockListHeader;
  // Together these demand an exact fit, so cut, missing and surplus bytes are all refused. They
  // stand before the resize so that a huge count in a short input takes no memory.
  if (count > body / kBlockListEntry || body != count * kBlockListEntry)
    refuse("长度 " + std::to_string(bytes.size()) + " 字节与块数 " + std::to_string(count) + " 不符");
  list.blocks.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    const std::size_t at = kBlockListHeader + i * kBlockListEntry;
    list.blocks[i].weak = get_le(bytes, at, 8);
    std::memcpy(list.blocks[i].strong.data(), bytes.data() + at + 8, list.blocks[i].strong.size());
  }
  return list;
}

}  // namespace morvane
