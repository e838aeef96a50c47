/*
 * Checks the block list's exact published bytes, the builder's independence from how its input is
 * cut, and the reader's refusals. Lists are built from fixed text or seeded random bytes, then
 * compared with digests computed block by block and with their own copy after writing and reading.
 * Malformed input is put together by hand, since the builder makes no such lists.
 */
#include "station/block_list.h"

#include <gtest/gtest.h>

#include <random>

#include "base/error.h"
#include "base/text.h"

namespace morvane {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

BlockList list_of(std::string_view bytes, std::uint32_t block_size = kMinBlockSize) {
  BlockListBuilder builder(block_size);
  builder.update(bytes.data(), bytes.size());
  return builder.finish();
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Published lists outlive builds of this program: their bytes must not move.
TEST(BlockList, WritesTheDocumentedBytes) {
  // In the weak sum, a is 97 + 98 + 99 = 294 and b weights the same bytes 3, 2 and 1: 291 + 196 +
  // 99 = 586. a fills the low four bytes, so it is written first.
  EXPECT_EQ(to_hex(write_block_list(list_of("abc"))),
            "4d56424c4f434b53"                  // MVBLOCKS
            "01000000"                          // version 1
            "00040000"                          // block size 1024
            "0300000000000000"                  // file size 3
            "0100000000000000"                  // 1 block
            "260100004a020000"                  // weak sum: a = 294, b = 586
            "ba7816bf8f01cfea414140de5dae2223"  // SHA-256 of "abc", first 16 bytes
  );
}

TEST(BlockList, EachBlocksDigestsWhateverThePiecesFed) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t blocks;
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"smaller than a block", 100, 1},
      {"exact multiple", 3 * 1024, 3},
      {"short last block", 3 * 1024 + 1, 4},
  };
  for (const auto& c : cases) {
    const std::string bytes = random_bytes(c.size, 5);
    const BlockList whole = list_of(bytes);
    // Fatal on purpose: the loop below takes offsets and lengths from this list, and a wrong block
    // count would make them meaningless.
    ASSERT_EQ(whole.blocks.size(), c.blocks) << c.name;
    EXPECT_EQ(whole.file_size, c.size) << c.name;
    for (std::size_t i = 0; i < whole.blocks.size(); ++i)
      EXPECT_EQ(whole.blocks[i], block_digest(bytes_of(bytes) + whole.offset(i), whole.length(i)))
          << c.name << ": block " << i;
    // Pieces that end inside blocks, on their edges and across several.
    BlockListBuilder pieces(kMinBlockSize);
    std::size_t at = 0;
    // Lengths run 1, 4, 13, 40, 121, 364, 1093 and so on. For 3073 bytes the seventh piece crosses
    // the edge at 1024 and stops at 1636; the last one, 1437 bytes, closes two blocks and leaves
    // one byte for the fourth. The empty case makes no update call at all.
    for (std::size_t length = 1; at < bytes.size(); length = length * 3 + 1) {
      const std::size_t n = std::min(length, bytes.size() - at);
      pieces.update(bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces.finish(), whole) << c.name;
    EXPECT_EQ(read_block_list(write_block_list(whole)), whole) << c.name;
  }
}

// A list's header with these fields and `entries` entries of zeros.
std::string list_bytes(std::uint32_t version, std::uint32_t block_size, std::uint64_t file_size,
                       std::uint64_t count, std::size_t entries) {
  // Written without write_block_list, so the fields can contradict each other and the number of
  // entries can differ from `count`.
  std::string out = "MVBLOCKS";
  const auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(version, 4);
  put(block_size, 4);
  put(file_size, 8);
  put(count, 8);
  return out + std::string(entries * kBlockListEntry, '\0');
}

TEST(BlockList, ReaderRefusesWhatDoesNotAddUp) {
  // The valid starting point that the cases below depart from: 2500 bytes in blocks of 1024 need 3
  // entries. If this were refused, the refusals below would prove nothing.
  const std::string good = list_bytes(1, 1024, 2500, 3, 3);
  ASSERT_NO_THROW(read_block_list(good));
  struct Case {
    const char* name;
    // A std::string rather than a C string, because the headers hold zero bytes that would end the
    // text early.
    std::string bytes;
  };
  // Where the block count is wrong, the number of entries follows it, so the length agrees and
  // just the count check can refuse. In the last case 2^64 - 1 bytes round up to 2^54 blocks,
  // which passes that check and leaves the refusal to the length.
  const Case cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, kBlockListHeader - 1)},
      {"other magic", "MVBLOCKZ" + good.substr(8)},
      {"version 2", list_bytes(2, 1024, 2500, 3, 3)},
      {"block size 0", list_bytes(1, 0, 2500, 3, 3)},
      {"block size below the least", list_bytes(1, kMinBlockSize - 1, 2500, 3, 3)},
      {"block size above the most", list_bytes(1, kMaxBlockSize + 1, 2500, 3, 3)},
      {"a block too few for the size", list_bytes(1, 1024, 2500, 2, 2)},
      {"a block too many for the size", list_bytes(1, 1024, 2500, 4, 4)},
      {"an entry cut short", good.substr(0, good.size() - 1)},
      {"a byte after the last entry", good + "x"},
      {"entries missing", list_bytes(1, 1024, 2500, 3, 2)},
      // A count that fits its size but not the bytes: refused before any
      // memory is taken for it.
      {"a size of 2^63 bytes", list_bytes(1, 1024, std::uint64_t{1} << 63, std::uint64_t{1} << 53, 3)},
      {"the largest size", list_bytes(1, 1024, ~std::uint64_t{0}, std::uint64_t{1} << 54, 3)},
  };
  for (const auto& c : cases) {
    try {
      read_block_list(c.bytes);
      // Reached when nothing was thrown. It does not end the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().starts_with("块列表无效：")) << c.name << ": " << e.message();
      // The prefix alone is not enough: a reason must follow it.
      EXPECT_GT(e.message().size(), std::string("块列表无效：").size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace morvane
