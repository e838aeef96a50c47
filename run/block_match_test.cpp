/*
 * Checks plan_blocks on small in-memory files built from seeded random bytes, so that each run
 * sees the same data. Most tests make a block list of the new file, search an old file or a .part
 * for its blocks, and compare the plan as a string of letters. expect_sound goes further and
 * compares the bytes at each claimed place with the new file's. Sources are used up by reading, so
 * each search gets a new one.
 */
#include "run/block_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace morvane {

// GoogleTest finds this by argument-dependent lookup, so it must stand in ByteSpan's own
// namespace, not in the unnamed one below; failures then show "{1024, 2048}" instead of raw bytes.
void PrintTo(const ByteSpan& range, std::ostream* out) {
  *out << "{" << range.offset << ", " << range.length << "}";
}

namespace {

constexpr std::uint32_t kBlock = kMinBlockSize;  // 1 KiB

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

BlockList list_of(std::string_view bytes, std::uint32_t block_size = kBlock) {
  BlockListBuilder builder(block_size);
  builder.update(bytes.data(), bytes.size());
  return builder.finish();
}

// One letter per block: 'o' from the old file, 'p' from the .part, '-' missing.
std::string pattern(const BlockPlan& plan) {
  std::string out;
  for (const auto& b : plan.blocks)
    out += b.from == BlockOrigin::From::old_file ? 'o' : b.from == BlockOrigin::From::part ? 'p' : '-';
  return out;
}

// Every block the plan keeps holds the new file's bytes where it says, and
// the byte counts and ranges add up to the file.
void expect_sound(const BlockList& list, const BlockPlan& plan, std::string_view fresh, std::string_view old,
                  std::string_view part, const std::string& name) {
  // Comes first because the loop below indexes plan.blocks by the list's count. A failed ASSERT
  // leaves only this function; the calling test goes on.
  ASSERT_EQ(plan.blocks.size(), list.blocks.size()) << name;
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < list.blocks.size(); ++i) {
    const auto want = fresh.substr(list.offset(i), list.length(i));
    const auto& origin = plan.blocks[i];
    if (origin.from == BlockOrigin::From::old_file) {
      // The offset is the plan's own claim, whereas a .part block is compared at its position in
      // the new file.
      EXPECT_EQ(old.substr(origin.old_offset, list.length(i)), want) << name << ": block " << i;
    }
    if (origin.from == BlockOrigin::From::part) {
      EXPECT_EQ(part.substr(list.offset(i), list.length(i)), want) << name << ": block " << i;
    }
    if (origin.from == BlockOrigin::From::missing) missing += list.length(i);
  }
  EXPECT_EQ(plan.missing_bytes, missing) << name;
  EXPECT_EQ(plan.from_old + plan.from_part + plan.missing_bytes, fresh.size()) << name;
  std::uint64_t ranged = 0;
  for (std::size_t r = 0; r < plan.missing.size(); ++r) {
    ranged += plan.missing[r].length;
    if (r > 0) {  // merged: a gap between any two
      // Strictly less: two ranges that touch should have been one, and the same check proves the
      // ranges ascending and not overlapping.
      EXPECT_LT(plan.missing[r - 1].offset + plan.missing[r - 1].length, plan.missing[r].offset) << name;
    }
  }
  EXPECT_EQ(ranged, missing) << name;
}

// Hands out at most `most` bytes per read, as a slow disk or a pipe may.
class TrickleSource : public ByteSource {
 public:
  // Keeps a view, so the bytes must outlive the source. `most` must be above 0, since a read of 0
  // bytes means the end.
  TrickleSource(std::string_view bytes, std::size_t most) : inner_(bytes), most_(most) {}
  std::size_t read(void* buffer, std::size_t size) override {
    return inner_.read(buffer, std::min(size, most_));
  }

 private:
  MemorySource inner_;
  std::size_t most_;
};

// With 1024-byte blocks R makes four full ones and a last one of 5000 - 4096 = 904 bytes, long
// enough to be looked for at every offset. X has another seed and serves as data foreign to R.
const std::string R = random_bytes(5000, 1);
const std::string X = random_bytes(2000, 2);

std::string changed_at(std::string bytes, std::initializer_list<std::size_t> at) {
  // XOR with a nonzero value is sure to change the byte; naming an offset twice would restore it.
  // Offsets must lie within the string.
  for (const auto i : at) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  return bytes;
}

TEST(BlockMatch, FindsTheNewFilesBlocksInTheOldFileAndThePart) {
  struct Case {
    const char* name;
    std::string fresh;
    // Unset means a null source is passed; an empty string means a source that ends at once.
    std::optional<std::string> old;
    std::optional<std::string> part;
    const char* expected;
    std::vector<ByteSpan> missing;
  };
  // 4096 bytes, so the last block is a full one and no short tail is searched for.
  const std::string multiple = R.substr(0, 4 * kBlock);
  // In "insertion" the new bytes lie at 2000 to 2099 and touch blocks 1 (1024 to 2047) and 2 (2048
  // to 3071), which gives one missing range of 2048 bytes at 1024. In "same block three times" a
  // single window at old offset 7 must serve all three blocks. A .part of 2500 bytes holds two
  // whole blocks; the third is cut off after 452 bytes and does not count.
  const Case cases[] = {
      {"identical", R, R, {}, "ooooo", {}},
      // 100 bytes inserted at 2000: blocks after it are found shifted.
      {"insertion", R.substr(0, 2000) + X.substr(0, 100) + R.substr(2000), R, {}, "o--oo", {{1024, 2048}}},
      {"deletion", R.substr(0, 1500) + R.substr(1600), R, {}, "o-ooo", {{1024, 1024}}},
      {"changed blocks", changed_at(R, {100, 3000}), R, {}, "-o-oo", {{0, 1024}, {2048, 1024}}},
      {"truncated tail", R.substr(0, 3500), R, {}, "oooo", {}},
      {"appended tail", R.substr(0, 3000) + X, R.substr(0, 3000), {}, "oo---", {{2048, 2952}}},
      {"empty old file", R, "", {}, "-----", {{0, 5000}}},
      {"no old file", R, {}, {}, "-----", {{0, 5000}}},
      {"smaller than one block", R.substr(500, 300), R, {}, "o", {}},
      {"a block's worth at the old file's end", R.substr(R.size() - kBlock), R, {}, "o", {}},
      // The short block lies where a block's window no longer fits.
      {"short block in the old file's last bytes, a block not found",
       X.substr(0, kBlock) + R.substr(4500),
       R,
       {},
       "-o",
       {{0, 1024}}},
      // A last block of a few bytes: right after the block before it, and at
      // the old file's end.
      {"short block after its neighbour", R.substr(100, 2 * kBlock + 10), R, {}, "ooo", {}},
      {"short block at the old file's end", X.substr(0, kBlock) + R.substr(4990), R, {}, "-o", {{0, 1024}}},
      {"exact multiple, shifted by one byte", multiple, "x" + multiple, {}, "oooo", {}},
      {"exact multiple, last block changed",
       multiple,
       changed_at(multiple, {4000}),
       {},
       "ooo-",
       {{3072, 1024}}},
      {"same block three times",
       R.substr(0, kBlock) + R.substr(0, kBlock) + R.substr(0, kBlock),
       X.substr(0, 7) + R.substr(0, kBlock),
       {},
       "ooo",
       {}},
      {"new file empty", "", R, R, "", {}},
      {".part with a valid prefix", R, {}, R.substr(0, 2500), "pp---", {{2048, 2952}}},
      {".part with a valid prefix, old file for the rest", R, R.substr(1000), R.substr(0, 2500), "ppooo", {}},
      {".part of garbage", R, {}, X + X + X, "-----", {{0, 5000}}},
      {".part of zeros, old file changed",
       R,
       changed_at(R, {10}),
       std::string(5000, '\0'),
       "-oooo",
       {{0, 1024}}},
      {".part longer than the file", R.substr(0, 2000), {}, R + X, "pp", {}},
  };
  for (const auto& c : cases) {
    const BlockList list = list_of(c.fresh);
    const std::string old = c.old.value_or("");
    const std::string part = c.part.value_or("");
    MemorySource old_source(old);
    MemorySource part_source(part);
    // What the search tells as it goes: each kept block once, its origin
    // and the new file's bytes.
    std::vector<std::optional<std::pair<BlockOrigin::From, std::string>>> told(list.blocks.size());
    const BlockFound found = [&](std::size_t block, BlockOrigin::From from, const unsigned char* bytes) {
      ASSERT_LT(block, told.size()) << c.name;
      EXPECT_FALSE(told[block]) << c.name << ": block " << block << " told twice";
      // Copied at once, because the pointer leads into a buffer the search reuses after the call.
      told[block].emplace(from, std::string(reinterpret_cast<const char*>(bytes), list.length(block)));
    };
    const BlockPlan plan = plan_blocks(list, c.old ? &old_source : nullptr, c.part ? &part_source : nullptr,
                                       nullptr, kOldPiece, found);
    EXPECT_EQ(pattern(plan), c.expected) << c.name;
    EXPECT_EQ(plan.missing, c.missing) << c.name;
    expect_sound(list, plan, c.fresh, old, part, c.name);
    for (std::size_t i = 0; i < told.size(); ++i) {
      if (plan.blocks[i].from == BlockOrigin::From::missing) {
        EXPECT_FALSE(told[i]) << c.name << ": missing block " << i << " told";
      } else {
        // ASSERT rather than EXPECT, since the next lines dereference the optional.
        ASSERT_TRUE(told[i]) << c.name << ": block " << i << " kept but not told";
        EXPECT_EQ(told[i]->first, plan.blocks[i].from) << c.name << ": block " << i;
        EXPECT_EQ(told[i]->second, c.fresh.substr(list.offset(i), list.length(i)))
            << c.name << ": block " << i;
      }
    }
  }
}

// Every full block found early stops the search short of the old file's end,
// where a last block of a few bytes is still looked for.
TEST(BlockMatch, FindsAShortLastBlockAtTheOldFilesEndAfterEveryOtherBlock) {
  const std::string old = R + X;
  // The last block has 10 bytes, too few to be looked for at every offset. Right after block 1, at
  // 2048, the old file holds other data, so only the look at its end, at 7000 - 10 = 6990, can
  // find it.
  const std::string fresh = R.substr(0, 2 * kBlock) + X.substr(X.size() - 10);
  // With the small piece the buffer holds 2048 bytes and the search must read on to reach the end;
  // with kOldPiece the first fill takes in the whole file.
  for (const std::size_t piece : {std::size_t{kBlock}, kOldPiece}) {
    MemorySource source(old);
    const BlockPlan plan = plan_blocks(list_of(fresh), &source, nullptr, nullptr, piece);
    EXPECT_EQ(pattern(plan), "ooo") << "pieces of " << piece;
    EXPECT_EQ(plan.blocks[2].old_offset, old.size() - 10) << "pieces of " << piece;
  }
}

TEST(BlockMatch, FindsShiftedDataAtItsOffset) {
  const std::string fresh = R.substr(0, 2000) + X.substr(0, 100) + R.substr(2000);
  MemorySource old(R);
  const BlockPlan plan = plan_blocks(list_of(fresh), &old, nullptr);
  ASSERT_EQ(pattern(plan), "o--oo");
  EXPECT_EQ(plan.blocks[0].old_offset, 0u);
  // What follows the insertion lies 100 bytes earlier in the old file: block 3 at 2972, block 4 at
  // 3996.
  EXPECT_EQ(plan.blocks[3].old_offset, 3072u - 100);
  EXPECT_EQ(plan.blocks[4].old_offset, 4096u - 100);
}

// Edits of every kind at random places; whatever the pieces the old file
// comes in, the plan is the same and every block it keeps is right.
TEST(BlockMatch, SamePlanWhateverThePiecesOfTheOldFile) {
  std::mt19937 gen(7);
  std::uint64_t kept = 0;
  std::uint64_t total = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string old = random_bytes(20000 + gen() % 20000, 100 + round);
    std::string fresh = old;
    for (int edit = 0; edit < 4; ++edit) {
      // The size cannot reach 0 here: the old file has at least 20000 bytes and four edits erase
      // at most 12000.
      const std::size_t at = gen() % fresh.size();
      const std::size_t length = 1 + gen() % 3000;
      switch (gen() % 3) {
        case 0:
          fresh.insert(at, random_bytes(length, gen()));
          break;
        case 1:
          fresh.erase(at, length);
          break;
        default:
          // Near the end fewer bytes are replaced than are put in, so the file grows.
          fresh.replace(at, std::min(length, fresh.size() - at), random_bytes(length, gen()));
      }
    }
    const BlockList list = list_of(fresh);
    const std::string name = "round " + std::to_string(round);
    MemorySource whole(old);
    // The default piece exceeds these files, so the reference search has the old file buffered
    // whole.
    const BlockPlan reference = plan_blocks(list, &whole, nullptr);
    expect_sound(list, reference, fresh, old, "", name);
    kept += reference.from_old;
    total += fresh.size();
    // The buffer is a block plus the larger of piece and block: 2048, 2049 and 4089 bytes. Windows
    // thus cross refills at different places.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{kBlock + 1}, std::size_t{3 * kBlock - 7}}) {
      // 777 is less than a block, so one fill takes several reads: 777, 777 and 494 for the first
      // 2048 bytes.
      TrickleSource trickle(old, 777);
      const BlockPlan plan = plan_blocks(list, &trickle, nullptr, nullptr, piece);
      // Equality covers old_offset too, so a block found at another place in the old file also
      // fails.
      EXPECT_EQ(plan.blocks, reference.blocks) << name << ", pieces of " << piece;
    }
  }
  // A plan that kept nothing would pass every check above; this one rules it out.
  EXPECT_GT(kept, total / 2);  // the edits leave most blocks to be found
}

TEST(BlockMatch, StopsReadingTheOldFileOnceEveryBlockIsFound) {
  class Counting : public MemorySource {
   public:
    using MemorySource::MemorySource;
    std::size_t read(void* buffer, std::size_t size) override {
      // The qualified call reaches the base's read; an unqualified one would call itself without
      // end.
      const std::size_t n = MemorySource::read(buffer, size);
      total += n;
      return n;
    }
    std::size_t total = 0;
  };
  const std::string old = R + random_bytes(200000, 3);
  Counting source(old);
  const BlockPlan plan = plan_blocks(list_of(R), &source, nullptr, nullptr, 4 * kBlock);
  EXPECT_EQ(pattern(plan), "ooooo");
  // The buffer is 1024 + 4096 = 5120 bytes. It is filled once, then topped up by 4096 when the
  // search stands at 4096 with just one block's length left: 9216 bytes of 205000.
  EXPECT_LT(source.total, 20000u);
}

TEST(BlockMatch, StopFlagEndsTheSearch) {
  StopFlag stop;
  // Raised before the search, so the first fill throws before it reads anything. The list must
  // have blocks: with none wanted the flag is not looked at.
  stop.raise();
  MemorySource old(R);
  EXPECT_THROW(plan_blocks(list_of(R), &old, nullptr, &stop), Cancelled);
}

}  // namespace
}  // namespace morvane
