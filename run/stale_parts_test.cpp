/*
 * Checks both steps of the cleanup on real temporary folders: the scan for names and the removal
 * that follows it. Locations come from the same check_entry call for each manifest entry, so the
 * paths judged have the form the comparison gives them.
 */
#include "run/stale_parts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/resolve.h"
#include "run/comparison.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// The locations the comparison finds for these entries; an entry it would
// refuse has none.
std::vector<std::filesystem::path::string_type> locations(const std::vector<nlohmann::json>& files,
                                                          const std::filesystem::path& game_root) {
  // One locator serves all entries and must outlive the loop.
  LocalLocator locator(resolve_path(game_root));
  std::vector<std::filesystem::path::string_type> listed;
  for (const auto& entry : files) {
    try {
      listed.push_back(check_entry(entry, locator).location);
    } catch (const Error&) {
      // A run would have failed on it: nothing of it to clean.
    }
  }
  return listed;
}

TEST(RemoveStaleParts, OnlyThePartsOfListedFiles) {
  TempDir dir;
  for (const char* name : {"a.pak", "a.pak.part", "Paks/b.pak.part", "c.pak.part", "c.pak.part.part",
                           "unlisted.bin.part", "d.pak"})
    dir.write(name, "x");
  // "d.pak" is listed, so by name this would go; being a folder is what keeps it.
  std::filesystem::create_directories(dir / "d.pak.part");
  const std::vector<nlohmann::json> files = {
      {{"path", "a.pak"}, {"md5", "m"}},
      {{"path", "Paks\\b.pak"}, {"md5", "m"}},
      {{"path", "c.pak"}, {"md5", "m"}},
      {{"path", "c.pak.part"}, {"md5", "m"}},  // a game file of that name
      {{"path", "d.pak"}, {"md5", "m"}},
      {{"path", "../outside.pak"}, {"md5", "m"}},  // refused, never looked for
  };
  const auto listed = locations(files, dir.path());
  // "Paks" is named by itself because the scan of the game folder does not go down into it.
  const auto found = find_parts({dir.path().native(), (dir / "Paks").native()});
  EXPECT_EQ(found.size(), 6u) << "every name ending in .part, the folder too";
  remove_stale_parts(listed, found);
  // "c.pak.part" stays because it is listed, and for the same reason "c.pak.part.part" goes:
  // without its last suffix it is a listed name. "unlisted.bin.part" has no listed file beside it.
  const struct {
    const char* name;
    bool kept;
  } expected[] = {
      {"a.pak", true},      {"a.pak.part", false},      {"Paks/b.pak.part", false},
      {"c.pak.part", true}, {"c.pak.part.part", false}, {"unlisted.bin.part", true},
      {"d.pak.part", true},
  };
  for (const auto& e : expected) EXPECT_EQ(std::filesystem::exists(dir / e.name), e.kept) << e.name;
}

TEST(FindParts, StopsBetweenFolders) {
  TempDir dir;
  dir.write("a/x.part", "x");
  // The upper-case suffix must be found as well.
  dir.write("b/y.PART", "x");
  EXPECT_EQ(find_parts({(dir / "a").native(), (dir / "b").native()}).size(), 2u);
  StopFlag stop;
  // Raised before the call, the flag is seen ahead of the first folder, so not even that one is
  // listed.
  stop.raise();
  EXPECT_TRUE(find_parts({(dir / "a").native(), (dir / "b").native()}, &stop).empty());
}

}  // namespace
}  // namespace morvane
