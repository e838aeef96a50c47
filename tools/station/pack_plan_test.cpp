/*
 * Runs plan_packs on handwritten lists, where the exact outcome can be worked out, and on seeded
 * random ones, where bounds and differences are checked. A plan is lists of indexes, so two plans
 * compare pack by pack while an index means the same file in both; the last test shifts indexes
 * back after an insertion to keep that so.
 */
#include "tools/station/pack_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Plan = std::vector<std::vector<std::size_t>>;

std::vector<PackCandidate> random_files(std::size_t count, std::uint64_t least, std::uint64_t most,
                                        unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::uint64_t> size(least, most);
  std::vector<PackCandidate> files;
  for (std::size_t i = 0; i < count; ++i)
    files.push_back({"Data/f" + std::to_string(100000 + i), size(random)});
  return files;
}

// The packs of `b` that are not packs of `a`.
std::size_t packs_not_in(const Plan& a, const Plan& b) {
  std::size_t n = 0;
  // Packs match as whole index lists, so a pack that gains or loses one file counts once.
  for (const auto& pack : b) n += std::find(a.begin(), a.end(), pack) == a.end();
  return n;
}

TEST(PlanPacksTest, PacksEachSmallFileOnceInOrder) {
  const std::vector<PackCandidate> files = {
      {"a", 0}, {"b", 10}, {"c", 99},  {"d", 100}, {"e", 1},  // max_file 100: d stays out
      {"f", 0}, {"g", 50}, {"h", 400}, {"i", 30},
  };
  // The packed sizes add up to 190, below a quarter of 1000, so they share one pack; joining the
  // packs keeps the check free of where cuts fall.
  const Plan plan = plan_packs(files, 1000, 100);
  std::vector<std::size_t> packed;
  for (const auto& pack : plan) packed.insert(packed.end(), pack.begin(), pack.end());
  EXPECT_EQ(packed, (std::vector<std::size_t>{1, 2, 4, 6, 8}));
}

TEST(PlanPacksTest, AFileOfAPacksSizeHasAPackOfItsOwn) {
  const std::vector<PackCandidate> files = {{"a", 10}, {"b", 20}, {"big", 1000}, {"c", 30}, {"huge", 5000}};
  // 10 + 20 is below 250, a quarter of the pack size, so no path can cut there; `big` and `huge`
  // close what came before them.
  const Plan plan = plan_packs(files, 1000, 10000);
  EXPECT_EQ(plan, (Plan{{0, 1}, {2}, {3}, {4}}));
}

TEST(PlanPacksTest, PacksComeToAboutThePackSizeWithinTheirBounds) {
  const std::uint64_t pack_size = 256 * 1024;
  const auto files = random_files(20000, 4 * 1024, 64 * 1024, 1);
  const Plan plan = plan_packs(files, pack_size, 1 << 20);
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < plan.size(); ++p) {
    std::uint64_t size = 0;
    for (const std::size_t i : plan[p]) size += files[i].size;
    total += size;
    EXPECT_LE(size, 2 * pack_size) << p;
    // The last pack ends with the list, whatever it holds, so it has no lower bound.
    if (p + 1 < plan.size()) {
      EXPECT_GE(size, pack_size / 4) << p;
    }
  }
  const double average = static_cast<double>(total) / static_cast<double>(plan.size());
  EXPECT_GT(average, 0.75 * pack_size);
  EXPECT_LT(average, 1.25 * pack_size);
}

// One file changed: only the packs next to it change, not every one after
// it.
TEST(PlanPacksTest, AChangedFileMovesOnlyTheCutsNextToIt) {
  const std::uint64_t pack_size = 256 * 1024;
  const auto files = random_files(5000, 4 * 1024, 64 * 1024, 2);
  const Plan before = plan_packs(files, pack_size, 1 << 20);
  ASSERT_GT(before.size(), 100u);
  for (const std::size_t changed : {0u, 1u, 777u, 2500u, 4998u, 4999u}) {
    for (const std::uint64_t size : {files[changed].size, std::uint64_t{4096}, std::uint64_t{65536}}) {
      auto edited = files;
      edited[changed].size = size;
      const Plan after = plan_packs(edited, pack_size, 1 << 20);
      EXPECT_LE(packs_not_in(before, after), size == files[changed].size ? 0u : 2u)
          << "file " << changed << " of " << size << " bytes";
    }
    // Added: the pack it falls in, which it may split in two (the second
    // then maybe reaching into the next), and no others.
    auto added = files;
    added.insert(added.begin() + static_cast<std::ptrdiff_t>(changed), {"Data/new", 30000});
    std::vector<std::vector<std::size_t>> shifted;
    for (auto pack : plan_packs(added, pack_size, 1 << 20)) {
      // The old file at `changed` is now one further on: with 777, both the new file and the old
      // 777 come out as 777, so a pack with both differs from every pack of `before`.
      for (auto& i : pack) i = i > changed ? i - 1 : i;
      shifted.push_back(pack);
    }
    EXPECT_LE(packs_not_in(before, shifted), 3u) << "file added at " << changed;
  }
}

}  // namespace
}  // namespace morvane
