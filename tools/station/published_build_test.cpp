#include "tools/station/published_build.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/md5.h"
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

class PublishedBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/a.txt", "alpha");
    tmp_.write("game/Content/Paks/中文 1.pak", std::string(3000, 'p'));
    tmp_.write("game/MyProject.exe", "MZ...");
  }

  PublishedBuild open(std::string launch_exe = "",
                      std::optional<PublishedBuild::Options::Signing> signing = std::nullopt) {
    PublishedBuild::Options options;
    options.signing = std::move(signing);
    options.dir = tmp_ / "game";
    options.cache_file = cache_;
    options.launch_exe = std::move(launch_exe);
    options.warn = [this](const std::string& w) { warnings_.push_back(w); };
    return PublishedBuild(std::move(options));
  }

  // Rewrites a file with new bytes of the same size and a later time.
  void change(std::string_view relative, std::string_view bytes) {
    const auto file = tmp_.write(relative, bytes);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  }

  TempDir tmp_;
  fs::path cache_ = tmp_ / "cache/digests.json";
  std::vector<std::string> warnings_;
};

std::vector<std::string> paths_of(const PublishedBuild::Publication& m) {
  std::vector<std::string> out;
  for (const auto& f : m.document["files"]) out.push_back(f["path"].get<std::string>());
  return out;
}

TEST_F(PublishedBuildTest, CacheSurvivesRestartAndRehashesOnlyWhatChanged) {
  std::string first_token;
  {
    auto build = open();
    const auto m = build.manifest();
    EXPECT_EQ(m.reused, 0u);
    EXPECT_EQ(m.recomputed, 3u);
    first_token = m.version_token;
    // The same build is the same document, counts included: players who
    // ask in turn get the bytes that one signature signs.
    const auto again = build.manifest();
    EXPECT_EQ(again.document.dump(), m.document.dump());
    EXPECT_EQ(again.reused, 0u);
    EXPECT_EQ(again.recomputed, 3u);
  }
  ASSERT_TRUE(fs::exists(cache_));

  auto restarted = open();
  const auto m = restarted.manifest();
  EXPECT_EQ(m.reused, 3u);
  EXPECT_EQ(m.recomputed, 0u);
  EXPECT_EQ(m.version_token, first_token);

  change("game/a.txt", "ALPHA");
  const auto changed = restarted.manifest();
  EXPECT_EQ(changed.reused, 2u);
  EXPECT_EQ(changed.recomputed, 1u);
  EXPECT_NE(changed.version_token, first_token);
  EXPECT_EQ(changed.document["files"][2]["path"], "a.txt");
  EXPECT_EQ(changed.document["files"][2]["md5"], md5_hex("ALPHA"));
  EXPECT_TRUE(warnings_.empty());
}

// A signed build's document is made once per build, and afresh, with a new
// sequence, once half of its time to expiry has gone; each file's SHA-256
// comes from the cache while its stamp holds, and a cache of an unsigned
// build (no SHA-256 kept) is hashed again.
TEST_F(PublishedBuildTest, SignedDocumentsAreStampedAndRenewedBeforeTheyExpire) {
  open().manifest();  // a cache without SHA-256
  std::int64_t now = 1000;
  std::uint64_t sequences = 0;
  PublishedBuild::Options::Signing signing;
  signing.next_sequence = [&](std::int64_t at) { return static_cast<std::uint64_t>(at) * 10 + ++sequences; };
  signing.expires_in = 100;
  signing.now = [&] { return now; };
  auto build = open("", signing);

  const auto first = build.manifest();
  EXPECT_EQ(first.recomputed, 3u);
  EXPECT_EQ(first.document["sequence"], 10001u);
  EXPECT_EQ(first.document["expires"], 1100);
  EXPECT_EQ(first.document["files"][2]["path"], "a.txt");
  EXPECT_EQ(first.document["files"][2]["sha256"], sha256_hex("alpha"));
  now = 1049;
  EXPECT_EQ(build.manifest().document.dump(), first.document.dump());
  now = 1050;
  const auto renewed = build.manifest();
  EXPECT_EQ(renewed.document["sequence"], 10502u);
  EXPECT_EQ(renewed.document["expires"], 1150);
  EXPECT_EQ(renewed.version_token, first.version_token);

  auto restarted = open("", signing);
  const auto again = restarted.manifest();
  EXPECT_EQ(again.recomputed, 0u);
  EXPECT_EQ(again.document["files"][2]["sha256"], sha256_hex("alpha"));
}

// Copy tools that keep times (rsync -a, cp -p, archives with fixed dates)
// change a file's bytes without changing its size or modification time:
// in place (same inode, new change time) or by a new file renamed over it.
TEST_F(PublishedBuildTest, NewBytesUnderKeptSizeAndTimeAreHashedAgain) {
  const struct {
    const char* how;
    bool replace;
  } cases[] = {{"rewritten in place", false}, {"replaced by a renamed copy", true}};
  for (const auto& c : cases) {
    const auto file = tmp_.write("game/a.txt", "alpha");
    auto build = open();
    EXPECT_EQ(build.manifest().document["files"][2]["md5"], md5_hex("alpha")) << c.how;
    const auto kept_time = fs::last_write_time(file);
    const FileStamp before = stamp_file(file);
    // The change time has the clock's coarse resolution: write until the
    // stamp tells the new file from the old.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      const auto written = tmp_.write(c.replace ? "copy.tmp" : "game/a.txt", "ALPHA");
      fs::last_write_time(written, kept_time);
      if (c.replace) fs::rename(written, file);
    } while (stamp_file(file) == before && std::chrono::steady_clock::now() < give_up);
    ASSERT_EQ(fs::file_size(file), 5u);
    ASSERT_EQ(fs::last_write_time(file), kept_time);

    const auto m = build.manifest();
    EXPECT_EQ(m.recomputed, 1u) << c.how;
    EXPECT_EQ(m.document["files"][2]["md5"], md5_hex("ALPHA")) << c.how;
  }
}

// A cache written before change times and inodes were kept has neither: its
// digests are computed again, quietly, and it is rewritten with them.
TEST_F(PublishedBuildTest, CacheWithoutChangeTimeAndInodeIsNotReused) {
  const auto file = tmp_ / "game/a.txt";
  const auto mtime = fs::last_write_time(file).time_since_epoch().count();
  tmp_.write("cache/digests.json", R"({"format": "morvane-station digest cache 1", "files": {"a.txt": )"
                                   R"({"size": 5, "mtime": )" +
                                       std::to_string(mtime) + R"(, "md5": ")" + md5_hex("stale") +
                                       R"("}}})");
  {
    auto build = open();
    const auto m = build.manifest();
    EXPECT_EQ(m.reused, 0u);
    EXPECT_EQ(m.recomputed, 3u);
    EXPECT_EQ(m.document["files"][2]["md5"], md5_hex("alpha"));
  }
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(open().manifest().reused, 3u);
}

TEST_F(PublishedBuildTest, VersionTokenFollowsContentOnly) {
  auto build = open();
  const auto first = build.manifest();
  const std::string token = first.version_token;

  // Touched but the same bytes: hashed again, same build, same document.
  change("game/a.txt", "alpha");
  const auto touched = build.manifest();
  EXPECT_EQ(touched.version_token, token);
  EXPECT_EQ(touched.document.dump(), first.document.dump());

  tmp_.write("game/new.dat", "");
  const auto added = build.manifest();
  EXPECT_NE(added.version_token, token);
  EXPECT_EQ(added.files, 4u);

  // Back to the first content: a build of its own again, with the counts of
  // the scan that found it.
  fs::remove(tmp_ / "game/new.dat");
  const auto back = build.manifest();
  EXPECT_EQ(back.version_token, token);
  EXPECT_EQ(back.reused, 3u);
  EXPECT_EQ(back.recomputed, 0u);
}

TEST_F(PublishedBuildTest, ManifestListsEveryFileWithPathDigestAndSize) {
  auto build = open("MyProject.exe");
  const auto doc = build.manifest().document;
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["launch_exe"], "MyProject.exe");
  ASSERT_EQ(doc["files"].size(), 3u);
  const auto& pak = doc["files"][0];
  EXPECT_EQ(pak["path"], "Content/Paks/中文 1.pak");
  EXPECT_EQ(pak["md5"], md5_hex(std::string(3000, 'p')));
  EXPECT_EQ(pak["size"], 3000);
  EXPECT_EQ(doc["files"][1]["path"], "MyProject.exe");
  EXPECT_FALSE(open().manifest().document.contains("launch_exe"));
}

TEST_F(PublishedBuildTest, CacheKeptInsideTheFolderIsNotPublished) {
  cache_ = tmp_ / "game/.station-cache.json";
  auto build = open();
  build.manifest();
  ASSERT_TRUE(fs::exists(cache_));
  const auto m = open().manifest();
  EXPECT_EQ(paths_of(m), (std::vector<std::string>{"Content/Paks/中文 1.pak", "MyProject.exe", "a.txt"}));
  EXPECT_EQ(m.reused, 3u);
}

TEST_F(PublishedBuildTest, UnusableCacheIsRecomputedWithAWarning) {
  tmp_.write("cache/digests.json", "{ not json");
  auto build = open();
  const auto m = build.manifest();
  EXPECT_EQ(m.recomputed, 3u);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "digest cache '" + path_to_utf8(cache_) +
                              "' is not usable (not JSON); digests will be computed afresh");
  EXPECT_EQ(open().manifest().reused, 3u);  // rewritten whole
}

TEST_F(PublishedBuildTest, LinksArePublishedOnlyWhenTheyStayInside) {
  tmp_.write("outside.txt", "secret");
  fs::create_symlink(tmp_ / "outside.txt", tmp_ / "game/out.txt");
  fs::create_symlink(tmp_ / "game/a.txt", tmp_ / "game/alias.txt");
  const auto m = open().manifest();
  EXPECT_EQ(paths_of(m),
            (std::vector<std::string>{"Content/Paks/中文 1.pak", "MyProject.exe", "a.txt", "alias.txt"}));
  EXPECT_EQ(m.skipped, std::vector<std::string>{"out.txt"});
}

TEST_F(PublishedBuildTest, RefusesWhatItCannotPublish) {
  EXPECT_THROW(
      {
        try {
          PublishedBuild::Options options;
          options.dir = tmp_ / "missing";
          PublishedBuild build(std::move(options));
        } catch (const Error& e) {
          EXPECT_EQ(e.message(), "build folder '" + path_to_utf8(tmp_ / "missing") + "' does not exist");
          throw;
        }
      },
      Error);

  tmp_.write("game/manifest.json", "{}");
  auto build = open();
  try {
    build.manifest();
    ADD_FAILURE() << "a top-level manifest.json was published";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "the build folder holds a file named manifest.json, whose address the manifest itself takes; "
              "move or rename it: '" +
                  path_to_utf8(tmp_ / "game/manifest.json") + "'");
  }
}

// Every name a Windows game folder cannot hold is listed, each once, with
// the files that differ only in letter case named together; good names are
// not.
TEST_F(PublishedBuildTest, ListsEveryNameAWindowsPlayerCannotStore) {
  for (const char* name : {"AUX/readme.txt", "Logs/COM\xC2\xB9.log", "README.txt", "Readme.txt",
                           "Saved./x.sav", "a<b.txt", "a\\b.txt", "bad\xFF.txt", "name ", "pak.part",
                           "tab\tname.txt", "Updater.exe.nodrel_prev", "data", "Data/x.bin"})
    tmp_.write(std::string("game/") + name, "x");
  auto build = open();
  try {
    build.manifest();
    ADD_FAILURE() << "names Windows cannot hold were published";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "cannot publish the build folder '" + path_to_utf8(tmp_ / "game") +
                  "': a Windows game folder cannot hold these names, or the updater would "
                  "misread them; rename them:\n"
                  "  'AUX/readme.txt': 'AUX' is a device name on Windows\n"
                  "  'Logs/COM\xC2\xB9.log': 'COM\xC2\xB9.log' is a device name on Windows\n"
                  "  'README.txt', 'Readme.txt': the same name when letter case is ignored, as on "
                  "Windows\n"
                  "  'Saved./x.sav': 'Saved.' ends in '.', which Windows drops\n"
                  "  'Updater.exe.nodrel_prev': ends in '.nodrel_prev', which the updater keeps "
                  "for its own files\n"
                  "  'a<b.txt': holds '<', which Windows does not allow in a name\n"
                  "  'a\\b.txt': holds '\\', which the updater takes for a folder separator\n"
                  "  'bad\xEF\xBF\xBD.txt': not valid UTF-8\n"
                  "  'data': the same name as the folder 'Data' when letter case is ignored, as "
                  "on Windows\n"
                  "  'name ': 'name ' ends in a space, which Windows drops\n"
                  "  'pak.part': ends in '.part', which the updater keeps for its own files\n"
                  "  'tab\xEF\xBF\xBDname.txt': holds the control character U+0009, which "
                  "Windows does not allow in a name");
  }
}

// A file that turned into a folder after the scan cannot be read: the error
// of that one file ends the whole digest, whichever thread met it.
TEST(DigestBuildTest, UnreadableFileEndsItWithThePlatformsReason) {
  TempDir tmp;
  std::vector<ScannedFile> files;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const auto file = tmp.write("game/" + name, std::string(1000 + i, 'x'));
    files.push_back(ScannedFile{name, file, stamp_file(file)});
  }
  const auto folder = tmp / "game/gone.pak";
  fs::create_directories(folder);
  files.insert(files.begin() + 10, ScannedFile{"gone.pak", folder, FileStamp{}});
  const auto cache = DigestCache::load(tmp / "cache.json");
  try {
    digest_build(files, cache, 4);
    ADD_FAILURE() << "a folder was hashed";
  } catch (const BuildChanging& e) {
    ADD_FAILURE() << e.message();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "cannot read '" + path_to_utf8(folder) + "': [Errno 21] Is a directory");
  }
}

}  // namespace
}  // namespace morvane
