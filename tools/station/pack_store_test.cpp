/*
 * Runs PackStore on small builds written to a temporary folder and reads the packs back from disk.
 * A test writes files under `game`, takes a scan with digests of them, hands that to `update` and
 * checks the packs' names, bytes or inodes. The scan is a snapshot, so changing the folder after
 * it shows whether a file is read again and whether a change is noticed. File contents come from
 * fixed seeds, which makes a pack's name the same each time.
 */
#include "tools/station/pack_store.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/text.h"
#include "tests/temp_dir.h"
#include "tools/station/build_digests.h"
#include "tools/station/build_scan.h"
#include "tools/station/digest_cache.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The same seed gives the same bytes, so a test can put a file back as it was; another seed
// changes the bytes and keeps the size. Bytes this random do not deflate, so they stay as is even
// with `compress`.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(random());
  return out;
}

std::string inflated(std::string_view stream, std::size_t size) {
  std::string out(size + 1, '\0');  // room for one byte too many, to see it
  // zlib reads the room from `got` and puts the inflated length there, so a stream one byte too
  // long comes out longer than expected and fails the comparison.
  uLongf got = static_cast<uLongf>(out.size());
  const int status =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size()));
  EXPECT_EQ(status, Z_OK);
  out.resize(got);
  return out;
}

class PackStoreTest : public ::testing::Test {
 protected:
  struct Build {
    BuildScan scan;
    BuildDigests digests;
  };

  // To be called again after a change to `game`, as a Build keeps the old stamps and digests.
  Build scan() const {
    Build b;
    b.scan = scan_build(fs::canonical(tmp_ / "game"), {});
    b.digests = digest_build(b.scan.files, DigestCache::load(tmp_ / "no-cache.json"), 2);
    return b;
  }

  PackStore::Options options(std::uint64_t pack_size, std::uint64_t max_file, bool compress = false) const {
    PackStore::Options o;
    o.pack_size = pack_size;
    o.max_file = max_file;
    o.compress = compress;
    // Named as in the published paths, so that `out` joined with a pack's path is its file.
    o.pack_folder = tmp_ / "out" / std::string(kPackFolder);
    o.recipe_folder = tmp_ / "recipes";
    o.threads = 2;
    o.warn = [](const std::string& w) { ADD_FAILURE() << w; };
    return o;
  }

  // Every packed file read back from its pack, and every file that should
  // be packed packed: its bytes, or their inflation.
  void expect_packs_hold_the_files(const PublishedPacks& packs, const Build& b,
                                   std::uint64_t max_file) const {
    std::vector<std::string> pack_bytes;
    for (const auto& p : packs.packs) {
      pack_bytes.push_back(read_whole_file(p.file));
      EXPECT_EQ(p.file, tmp_ / "out" / path_from_utf8(p.path));
      EXPECT_EQ(p.path, std::string(kPackFolder) + "/" + p.sha256 + ".pack");
      EXPECT_EQ(p.sha256, sha256_hex(pack_bytes.back()));
      EXPECT_EQ(p.size, pack_bytes.back().size());
    }
    std::size_t last_pack = 0;
    std::uint64_t next_offset = 0;
    for (const auto& f : b.scan.files) {
      const std::string bytes = read_whole_file(f.file);
      const auto it = packs.places.find(f.path);
      const bool packable = !bytes.empty() && bytes.size() < max_file;
      ASSERT_EQ(it != packs.places.end(), packable) << f.path;
      if (!packable) continue;
      const PackPlace& place = it->second;
      ASSERT_LT(place.pack, pack_bytes.size()) << f.path;
      // In path order, each where the one before ends.
      if (place.pack != last_pack) {
        EXPECT_EQ(place.pack, last_pack + 1) << f.path;
        // The pack just left must end with its last member, without a byte over.
        EXPECT_EQ(next_offset, pack_bytes[last_pack].size()) << f.path;
        last_pack = place.pack;
        next_offset = 0;
      }
      EXPECT_EQ(place.offset, next_offset) << f.path;
      next_offset = place.offset + place.stored;
      ASSERT_LE(place.offset + place.stored, pack_bytes[place.pack].size()) << f.path;
      const std::string_view stored =
          std::string_view(pack_bytes[place.pack]).substr(place.offset, place.stored);
      if (place.deflated) {
        // Deflated means a tenth saved: 1000 bytes may take 900 at most.
        EXPECT_LE(place.stored * 10, bytes.size() * 9) << f.path;
        EXPECT_EQ(inflated(stored, bytes.size()), bytes) << f.path;
      } else {
        EXPECT_EQ(place.stored, bytes.size()) << f.path;
        EXPECT_EQ(stored, bytes) << f.path;
      }
    }
    if (!pack_bytes.empty()) {
      // No later file checks the end of the last pack, so it is done here.
      EXPECT_EQ(next_offset, pack_bytes.back().size());
    }
  }

  // Rewrites a file with the same number of other bytes.
  void change(std::string_view relative, std::string_view bytes) const {
    const auto file = tmp_.write(relative, bytes);
    // Moves the time on, so that the change shows even when both writes fall within one tick of
    // the file system's clock.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  }

  // Takes in everything in the folder, so a temporary file left behind shows in the count.
  std::set<std::string> pack_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "out" / std::string(kPackFolder)))
      names.insert(path_to_utf8(e.path().filename()));
    return names;
  }

  TempDir tmp_;
};

TEST_F(PackStoreTest, EveryPackedFileReadsBackFromItsPack) {
  // Pack size 4096, files up to 9999 bytes: files at and around the sizes
  // that matter, one larger than a pack, empty ones and ones too large.
  const std::uint64_t max_file = 10000;
  const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 9999, 10000, 20000, 0, 7};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // The zero keeps names in the order of `sizes`: `06.bin` has sizes[6], 4096 bytes.
    const std::string name = "game/" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    tmp_.write(name + ".bin", noise(sizes[i], static_cast<unsigned>(i)));
    tmp_.write(name + ".txt", std::string(sizes[i], static_cast<char>('a' + i)));
  }
  for (int i = 0; i < 60; ++i)
    tmp_.write("game/many/" + std::to_string(1000 + i), noise(300 + 37 * i, 100 + i));
  const Build b = scan();
  // Both rounds use the same folders, but the way of storing is part of the key, so the second
  // finds no recipe of the first.
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "deflated" : "as is");
    PackStore store(options(4096, max_file, compress));
    const PublishedPacks packs = store.update(b.scan.files, b.digests.files);
    EXPECT_GT(packs.packs.size(), 3u);
    expect_packs_hold_the_files(packs, b, max_file);
    std::size_t deflated = 0;
    // Seven `.txt` files shrink, those from 1023 to 9999 bytes. The ones of 1 and 7 bytes stay as
    // is, as zlib's header and checksum alone take 6 bytes.
    for (const auto& [path, place] : packs.places) deflated += place.deflated;
    // The runs of one letter packed, when deflating; never the noise.
    EXPECT_EQ(deflated, compress ? 7u : 0u);
    // A file of a pack's size or more has a pack to itself.
    for (const char* big : {"06.bin", "07.bin", "08.bin"}) {
      const PackPlace& place = packs.places.at(big);
      EXPECT_EQ(place.offset, 0u) << big;
      EXPECT_EQ(place.stored, packs.packs[place.pack].size) << big;
    }
  }
}

TEST_F(PackStoreTest, AnUnchangedPackIsNeitherReadNorWrittenAgain) {
  for (int i = 0; i < 40; ++i) tmp_.write("game/f" + std::to_string(100 + i), noise(500 + 91 * i, i));
  const Build b = scan();
  const PublishedPacks first = PackStore(options(4096, 10000)).update(b.scan.files, b.digests.files);
  // A pack written anew would be another file with another inode, even under the same name and
  // with the same bytes.
  std::vector<std::uint64_t> inodes;
  for (const auto& p : first.packs) inodes.push_back(stamp_file(p.file).inode);

  // A new store (another run) knows the packs by their recipes; the files
  // are not read (one removed meanwhile would be noticed).
  fs::remove(tmp_ / "game/f100");
  // The old scan still lists f100; reading it would throw BuildChanging.
  const PublishedPacks again = PackStore(options(4096, 10000)).update(b.scan.files, b.digests.files);
  ASSERT_EQ(again.packs.size(), first.packs.size());
  for (std::size_t p = 0; p < first.packs.size(); ++p) {
    EXPECT_EQ(again.packs[p].path, first.packs[p].path);
    EXPECT_EQ(stamp_file(again.packs[p].file).inode, inodes[p]);
  }
  EXPECT_EQ(again.places, first.places);

  // Without recipes the packs are made again, and one already there with
  // the same name is left as it is.
  tmp_.write("game/f100", noise(500, 0));
  fs::remove_all(tmp_ / "recipes");
  // f100 has its old bytes but is a new file with a new stamp, so the old scan would be refused.
  // Its digest is the same, and so are the keys.
  const Build b2 = scan();
  const PublishedPacks made = PackStore(options(4096, 10000)).update(b2.scan.files, b2.digests.files);
  ASSERT_EQ(made.packs.size(), first.packs.size());
  for (std::size_t p = 0; p < first.packs.size(); ++p) {
    EXPECT_EQ(made.packs[p].path, first.packs[p].path);
    EXPECT_EQ(stamp_file(made.packs[p].file).inode, inodes[p]);
  }
  // No temporary file is left.
  EXPECT_EQ(pack_names().size(), first.packs.size());
}

TEST_F(PackStoreTest, OneChangedFileRenamesItsOwnPackOnly) {
  for (int i = 0; i < 300; ++i)
    tmp_.write("game/d/f" + std::to_string(1000 + i), noise(100 + (i * 7919) % 3000, i));
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "deflated" : "as is");
    // Undoes the change of the round before; seed 150 gives the loop's bytes, 2950 of them.
    tmp_.write("game/d/f1150", noise(100 + (150 * 7919) % 3000, 150));
    auto o = options(16 * 1024, 100000, compress);
    o.prune_packs = true;
    PackStore store(o);
    const Build before = scan();
    const PublishedPacks a = store.update(before.scan.files, before.digests.files);
    ASSERT_GT(a.packs.size(), 10u);
    // The first update has already pruned the packs of the round before, so these names belong to
    // `a` alone.
    const std::set<std::string> names_before = pack_names();

    // Other bytes but the same size: no cut moves, and packs can be compared by index.
    change("game/d/f1150", noise(100 + (150 * 7919) % 3000, 9999));
    const Build after = scan();
    const PublishedPacks b = store.update(after.scan.files, after.digests.files);
    expect_packs_hold_the_files(b, after, 100000);
    ASSERT_EQ(b.packs.size(), a.packs.size());
    std::size_t renamed = 0;
    for (std::size_t p = 0; p < a.packs.size(); ++p) renamed += a.packs[p].path != b.packs[p].path;
    EXPECT_EQ(renamed, 1u);
    EXPECT_NE(a.packs[a.places.at("d/f1150").pack].path, b.packs[b.places.at("d/f1150").pack].path);
    // The old pack left the folder, which only this store serves from.
    std::set<std::string> names_after = pack_names();
    EXPECT_EQ(names_after.size(), names_before.size());
    std::size_t kept = 0;
    for (const auto& n : names_after) kept += names_before.count(n);
    EXPECT_EQ(kept, names_before.size() - 1);
  }
}

TEST_F(PackStoreTest, AFileChangedAfterItsDigestStopsThePacking) {
  for (int i = 0; i < 20; ++i) tmp_.write("game/f" + std::to_string(100 + i), noise(700, i));
  const Build b = scan();
  change("game/f110", noise(700, 12345));
  PackStore store(options(4096, 10000));
  // `b` holds the stamp and digest from before the change. The size is the same, so those two are
  // what give it away.
  EXPECT_THROW(store.update(b.scan.files, b.digests.files), BuildChanging);
}

}  // namespace
}  // namespace morvane
