#include "run/comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/error.h"
#include "base/md5.h"
#include "base/path_rules.h"
#include "base/text.h"
#include "tests/error_of.h"
#include "tests/gate.h"
#include "tests/recording_host.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using nlohmann::json;
using testing_support::Counter;
using testing_support::error_of;
using testing_support::Gate;
using testing_support::RecordingHost;
using testing_support::TempDir;

TEST(HashWorkers, ClampedBetweenFourAndSixteen) {
  EXPECT_EQ(hash_workers_for(0), 4);
  EXPECT_EQ(hash_workers_for(1), 4);
  EXPECT_EQ(hash_workers_for(6), 6);
  EXPECT_EQ(hash_workers_for(64), 16);
  EXPECT_GE(hash_workers(), 4);
  EXPECT_LE(hash_workers(), 16);
}

class CheckOne : public ::testing::Test {
 protected:
  TempDir root;
};

TEST_F(CheckOne, PathsThatDoNotLeadStrictlyBelowTheRootAreRefused) {
  root.write("sub/file.txt", "x");
  const bool windows_rules = unsafe_path_here("CON");
  struct Case {
    std::string path;
    bool refused;
  };
  const Case cases[] = {
      {"", true},
      {".", true},
      {"./", true},
      {"..", true},
      {"../x.txt", true},
      {"sub/../../x.txt", true},
      {"sub\\..\\..\\x.txt", true},
      {"missing/../../x.txt", true},
      {"sub/..", true},
      {"/etc/passwd", true},
      {"\\x.txt", true},
      {"//host/share/a.pak", true},
      {"\\\\host\\share\\a.pak", true},
      {std::string("a\0/../../x", 10), true},
      {"sub/file.txt", false},
      {"sub\\file.txt", false},
      {"sub/../file.txt", false},
      {"./sub//file.txt", false},
      {"new/deeper/file.txt", false},
      {"CON", windows_rules},
      {"sub/aux.txt", windows_rules},
      {"C:/x.txt", windows_rules},
      {"sub/file.txt:stream", windows_rules},
      {"sub/file.txt.", windows_rules},
  };
  for (const auto& c : cases) {
    const json entry{{"path", c.path}, {"md5", "0"}};
    const std::string expected =
        c.refused ? "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + c.path : "(no error)";
    EXPECT_EQ(error_of([&] { check_one(entry, root.path()); }), expected) << c.path;
  }
}

TEST_F(CheckOne, LinkLeadingOutOfTheRootIsRefused) {
  TempDir outside;
  outside.write("secret.txt", "s");
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside.path(), root / "link", ec);
  if (ec) return;  // links need privileges on Windows
  // Also behind a step back over a folder that does not exist (yet).
  for (const std::string path : {"link/secret.txt", "missing/../link/secret.txt"}) {
    EXPECT_EQ(error_of([&] {
                check_one(json{{"path", path}, {"md5", "0"}}, root.path());
              }),
              "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + path);
  }
}

// The location is what a download replaces: a name that is a link stays the
// link, so that the download replaces the link as it would a file, never the
// file it leads to; the folders on the way are resolved.
TEST_F(CheckOne, LocationOfALinkIsTheLinkItself) {
  TempDir outside;
  root.write("sub/a.txt", "a");
  std::error_code ec;
  std::filesystem::create_symlink(root / "sub" / "a.txt", root / "sub" / "in.txt", ec);
  if (ec) GTEST_SKIP() << "links need privileges here";
  std::filesystem::create_directory_symlink(root / "sub", root / "same");
  std::filesystem::create_directory_symlink(outside.path(), root / "away");
  std::filesystem::create_symlink(root / "sub" / "a.txt", outside / "back.txt");
  EXPECT_EQ(local_location(root.path(), "sub/in.txt"), root / "sub/in.txt");
  EXPECT_EQ(local_location(root.path(), "same/in.txt"), root / "sub/in.txt");
  EXPECT_EQ(local_location(root.path(), "same\\a.txt"), root / "sub/a.txt");
  // Leading back inside does not make a file of a folder outside one of
  // the game's.
  EXPECT_EQ(error_of([&] { local_location(root.path(), "away/back.txt"); }),
            "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：away/back.txt");
}

// A folder is found through the folder above it: below a link the way stays
// the link's target, and a link deeper down is judged by where it leads.
TEST_F(CheckOne, FoldersBelowALinkAndLinksBelowAFolder) {
  TempDir outside;
  outside.write("secret.txt", "s");
  root.write("sub/deeper/a.txt", "a");
  std::error_code ec;
  std::filesystem::create_directory_symlink(root / "sub", root / "same", ec);
  if (ec) GTEST_SKIP() << "links need privileges here";
  std::filesystem::create_directory_symlink(outside.path(), root / "sub" / "deeper" / "out");
  std::filesystem::create_directory_symlink(root / "sub", root / "sub" / "deeper" / "up");
  EXPECT_EQ(local_location(root.path(), "same/deeper/a.txt"), root / "sub/deeper/a.txt");
  EXPECT_EQ(local_location(root.path(), "same/deeper/up/deeper/new/b.txt"), root / "sub/deeper/new/b.txt");
  for (const std::string path : {"sub/deeper/out/secret.txt", "same/deeper/out/secret.txt"}) {
    EXPECT_EQ(error_of([&] { local_location(root.path(), path); }),
              "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + path);
  }
}

TEST_F(CheckOne, LocalDigestSizeAndKinds) {
  root.write("a.txt", "hello");
  std::filesystem::create_directories(root / "folder");
  struct Case {
    json entry;
    std::string local_md5;
    json size;
  };
  const Case cases[] = {
      {json{{"path", "a.txt"}, {"md5", "m"}, {"size", 5}}, md5_hex("hello"), 5},
      {json{{"path", "a.txt"}, {"md5", "m"}}, md5_hex("hello"), nullptr},
      {json{{"path", "folder"}, {"md5", "m"}, {"size", "12"}}, "", "12"},
      {json{{"path", "missing.txt"}, {"md5", "m"}, {"size", nullptr}}, "", nullptr},
      {json{{"path", "a.txt/inside"}, {"md5", "m"}}, "", nullptr},
      {json{{"path", "no/such/folder.txt"}, {"md5", "m"}, {"size", 1.5}}, "", 1.5},
  };
  for (const auto& c : cases) {
    const CheckResult r = check_one(c.entry, root.path());
    EXPECT_EQ(r.entry.path, c.entry["path"]);
    EXPECT_EQ(r.entry.md5, "m");
    EXPECT_EQ(r.local_md5, c.local_md5) << r.entry.path;
    EXPECT_EQ(r.entry.size, c.size) << r.entry.path;
  }
}

// The comparison's own digest, noting the name of every file it reads.
class ReadLog {
 public:
  LocalDigest digest() {
    return [this](const std::filesystem::path& location, const StopFlag* stop) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(location.filename().string());
      }
      return local_digest(location, stop);
    };
  }
  // In name order.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> sorted = names_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class CompareFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("same.txt", "same");
    root.write("changed.txt", "old");
    root.write("upper.txt", "upper");
    std::filesystem::create_directories(root / "folder");
    files = {
        {{"path", "same.txt"}, {"md5", md5_hex("same")}, {"size", 4}},
        {{"path", "changed.txt"}, {"md5", md5_hex("new")}, {"size", 3}},
        {{"path", "new.txt"}, {"md5", md5_hex("n")}},
        {{"path", "folder"}, {"md5", md5_hex("f")}, {"size", "9"}},
        {{"path", "upper.txt"}, {"md5", to_upper(md5_hex("upper"))}, {"size", 5}},
    };
  }
  static std::string to_upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  TempDir root;
  RecordingHost host;
  std::vector<json> files;
};

TEST_F(CompareFiles, ClassifiesEachFileInTheOrderResultsArrive) {
  // One worker: results arrive in the order the comparisons were submitted,
  // the largest declared size first (same 4, changed 3, new 0, folder "9",
  // upper 5).
  const Comparison c = compare_files(host, files, root.path(), nullptr, 1);
  // An uppercase digest names the same bytes as the local lowercase one.
  EXPECT_EQ(c.consistent, 2u);
  EXPECT_EQ(host.logs(), (std::vector<std::string>{"[需更新] folder （新文件）", "[需更新] changed.txt",
                                                   "[需更新] new.txt （新文件）"}));
  ASSERT_EQ(c.need.size(), 3u);
  EXPECT_EQ(c.need[0].entry.size, "9");
  EXPECT_EQ(c.need[0].location, root / "folder");
  EXPECT_EQ(c.need[1].entry.path, "changed.txt");
  EXPECT_EQ(c.need[1].entry.md5, md5_hex("new"));
  EXPECT_EQ(c.need[1].entry.size, 3);
  EXPECT_EQ(c.need[1].location, root / "changed.txt");
  EXPECT_TRUE(c.need[2].entry.size.is_null());
  // The current files' locations in manifest order; with the need list's,
  // the end of the run cleans beside each of them.
  EXPECT_EQ(c.listed, (std::vector<std::filesystem::path::string_type>{(root / "same.txt").native(),
                                                                       (root / "upper.txt").native()}));
}

// Largest first and one worker: the need list comes in size order however
// the manifest lists the files, each item whole and at its own location.
TEST(CompareFilesOrder, TheNeedListIsInTheOrderTheComparisonsFinished) {
  TempDir root;
  RecordingHost host;
  std::vector<json> files;
  std::vector<std::string> expected;
  // Sizes scattered over the list; every third file is current.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const std::string bytes(static_cast<std::size_t>((i * 17) % 40 + 1), 'x');
    if (i % 3 == 0) root.write(name, bytes);
    files.push_back({{"path", name}, {"md5", md5_hex(bytes)}, {"size", bytes.size()}});
  }
  std::vector<std::pair<std::size_t, std::string>> by_size;
  for (int i = 0; i < 40; ++i)
    if (i % 3 != 0) by_size.emplace_back(files[i]["size"].get<std::size_t>(), files[i]["path"]);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [size, path] : by_size) expected.push_back(path);

  const Comparison c = compare_files(host, files, root.path(), nullptr, 1);
  EXPECT_EQ(c.consistent, 14u);
  std::vector<std::string> paths;
  for (const auto& item : c.need) {
    paths.push_back(item.entry.path);
    EXPECT_EQ(item.location, (root / item.entry.path).native());
    EXPECT_EQ(item.entry.bytes, item.entry.size.get<std::uint64_t>()) << item.entry.path;
  }
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(c.listed.size(), 14u);
}

TEST_F(CompareFiles, InParallelTheNeedListFollowsTheLogLines) {
  const Comparison c = compare_files(host, files, root.path());
  EXPECT_EQ(c.consistent, 2u);
  const auto logs = host.logs();
  ASSERT_EQ(logs.size(), c.need.size());
  for (std::size_t i = 0; i < logs.size(); ++i)
    EXPECT_EQ(logs[i].rfind("[需更新] " + c.need[i].entry.path, 0), 0u);
  std::vector<std::string> paths;
  for (const auto& item : c.need) paths.push_back(item.entry.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"changed.txt", "folder", "new.txt"}));
}

// A file whose entry names a block list is known to need its patch when
// its size is not the entry's, without being read; every other file is
// judged by its MD5, a declared size that is wrong included. Each file that
// needs an update is told to `found` as it is logged.
TEST_F(CompareFiles, SizeDecidesAloneForFilesWithBlockLists) {
  root.write("longer.pak", "old bytes!!!");
  root.write("same-size.pak", "0123456789");
  root.write("sloppy.bin", "sloppy");
  root.write("text-size.pak", "text size");
  const json blocks = {{"path", "x.blocks"}, {"size", 40}, {"sha256", std::string(64, 'a')}};
  const std::vector<json> list = {
      {{"path", "longer.pak"}, {"md5", md5_hex("new")}, {"size", 3}, {"blocks", blocks}},
      {{"path", "same-size.pak"}, {"md5", md5_hex("0123456789")}, {"size", 10}, {"blocks", blocks}},
      {{"path", "sloppy.bin"}, {"md5", md5_hex("sloppy")}, {"size", 99}},
      {{"path", "text-size.pak"}, {"md5", md5_hex("text size")}, {"size", "3"}, {"blocks", blocks}},
  };
  ReadLog read;
  std::vector<std::string> found;
  const Comparison c = compare_files(host, list, root.path(), nullptr, 2, read.digest(),
                                     [&](const DownloadItem& item) { found.push_back(item.entry.path); });
  EXPECT_EQ(c.consistent, 3u);
  EXPECT_EQ(host.logs(), std::vector<std::string>{"[需更新] longer.pak"});
  EXPECT_EQ(found, std::vector<std::string>{"longer.pak"});
  EXPECT_EQ(read.names(), (std::vector<std::string>{"same-size.pak", "sloppy.bin", "text-size.pak"}));
}

// A file whose folder is not there is new without a look at its name: a
// build installed afresh has none of its folders yet.
TEST_F(CompareFiles, FilesOfFoldersNotThereAreNewUnread) {
  root.write("sub/there.bin", "there");
  root.write("file.bin", "f");
  const std::vector<json> list = {
      {{"path", "no/such/new.bin"}, {"md5", md5_hex("n")}},
      {{"path", "no/such/other.bin"}, {"md5", md5_hex("o")}},
      {{"path", "file.bin/inside"}, {"md5", md5_hex("i")}},
      {{"path", "sub/there.bin"}, {"md5", md5_hex("there")}},
      {{"path", "sub/gone.bin"}, {"md5", md5_hex("g")}},
  };
  ReadLog read;
  const Comparison c = compare_files(host, list, root.path(), nullptr, 2, read.digest());
  EXPECT_EQ(c.consistent, 1u);
  std::vector<std::string> lines = host.logs();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[需更新] file.bin/inside （新文件）", "[需更新] no/such/new.bin （新文件）",
                       "[需更新] no/such/other.bin （新文件）", "[需更新] sub/gone.bin （新文件）"}));
  EXPECT_EQ(read.names(), (std::vector<std::string>{"gone.bin", "there.bin"}));
}

TEST_F(CompareFiles, NoFilesNoLines) {
  const Comparison c = compare_files(host, {}, root.path());
  EXPECT_EQ(c.consistent, 0u);
  EXPECT_TRUE(c.need.empty());
  EXPECT_TRUE(host.events().empty());
}

TEST_F(CompareFiles, BadEntryFailsBeforeAnyFileIsRead) {
  struct Case {
    std::vector<json> bad;  // appended after the good entries
    std::string message;
  };
  const Case cases[] = {
      {{json{{"path", "bad.txt"}}}, "manifest.json 中的文件 bad.txt 缺少 md5，或 md5 不是文本"},
      {{json{{"md5", "0"}}}, "manifest.json 中有一项缺少 path，或 path 不是文本：{\"md5\":\"0\"}"},
      {{json{{"path", "../escape.txt"}, {"md5", "0"}}},
       "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：../escape.txt"},
      {{json{{"path", "big.bin"}, {"md5", "0"}, {"size", "很多"}}},
       "manifest.json 中文件 big.bin 的 size 不是有效的字节数：\"很多\""},
      // The first bad entry in manifest order, whatever would be found first.
      {{json{{"path", "a.bin"}, {"md5", "0"}, {"size", -1}}, json{{"path", "b.bin"}}},
       "manifest.json 中文件 a.bin 的 size 不是有效的字节数：-1"},
  };
  for (const auto& c : cases) {
    std::vector<json> list = files;
    list.insert(list.end(), c.bad.begin(), c.bad.end());
    host.clear();
    Counter read;
    const auto digest = [&](const std::filesystem::path& location, const StopFlag* stop) {
      read.add();
      return local_digest(location, stop);
    };
    for (const int workers : {1, 4}) {
      EXPECT_EQ(error_of([&] { compare_files(host, list, root.path(), nullptr, workers, digest); }),
                c.message);
    }
    EXPECT_EQ(read.value(), 0) << c.message;
    EXPECT_TRUE(host.events().empty()) << c.message;
  }
}

// Once a comparison has failed, the others are of no use: those not started
// never start, and the stage returns only after the running ones stopped.
TEST_F(CompareFiles, FailedComparisonStopsTheOthers) {
  const int workers = 2;
  std::vector<json> list;
  for (int i = 0; i < 12; ++i) list.push_back(json{{"path", "f" + std::to_string(i)}, {"md5", "0"}});
  Counter started, running;
  const auto digest = [&](const std::filesystem::path& location, const StopFlag* stop) -> std::string {
    if (location.filename() == "f0") throw Error("读取失败");
    started.add();
    running.add();
    Gate stopped;
    const auto registration = stop->on_raise([&] { stopped.open(); });
    const bool told = stopped.wait();
    running.add(-1);
    EXPECT_TRUE(told);
    return "";
  };
  EXPECT_EQ(error_of([&] { compare_files(host, list, root.path(), nullptr, workers, digest); }), "读取失败");
  EXPECT_LE(started.value(), workers);
  EXPECT_EQ(running.value(), 0);
  EXPECT_TRUE(host.events().empty());
}

TEST_F(CompareFiles, RefusedPathFailsTheStage) {
  files.push_back(json{{"path", "../escape.txt"}, {"md5", "0"}});
  EXPECT_EQ(error_of([&] { compare_files(host, files, root.path()); }),
            "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：../escape.txt");
}

// Folders are resolved once per run, yet each file is judged on its own: a
// link among plain files of a folder already seen still counts.
TEST_F(CompareFiles, LinksAreJudgedFileByFileInAFolderAlreadySeen) {
  TempDir outside;
  outside.write("secret.txt", "a");
  root.write("sub/a.txt", "a");
  std::error_code ec;
  std::filesystem::create_symlink(outside / "secret.txt", root / "sub" / "out.txt", ec);
  if (ec) GTEST_SKIP() << "links need privileges here";
  std::filesystem::create_symlink(root / "sub" / "a.txt", root / "sub" / "in.txt");
  std::filesystem::create_directory_symlink(root / "sub", root / "same");
  std::filesystem::create_directory_symlink(outside.path(), root / "away");
  const auto entry = [](const char* path) { return json{{"path", path}, {"md5", md5_hex("a")}}; };
  struct Case {
    std::vector<json> entries;
    std::string error;
  };
  const Case cases[] = {
      {{entry("sub/a.txt"), entry("sub/in.txt"), entry("same/a.txt"), entry("same/in.txt")}, ""},
      {{entry("sub/a.txt"), entry("sub/in.txt"), entry("sub/out.txt")}, "sub/out.txt"},
      {{entry("same/a.txt"), entry("same/out.txt")}, "same/out.txt"},
      {{entry("sub/a.txt"), entry("sub/../away/secret.txt")}, "sub/../away/secret.txt"},
  };
  // A link leading out is refused before its file is read.
  ReadLog read;
  for (const auto& c : cases) {
    host.clear();
    Comparison result;
    const std::string error =
        error_of([&] { result = compare_files(host, c.entries, root.path(), nullptr, 2, read.digest()); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(result.consistent, c.entries.size());
    } else {
      EXPECT_EQ(error, "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：" + c.error);
    }
  }
  const std::vector<std::string> names = read.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "out.txt"), 0);
}

TEST_F(CompareFiles, RaisedStopFlagStartsNothing) {
  StopFlag stop;
  stop.raise();
  EXPECT_THROW(compare_files(host, files, root.path(), &stop), Cancelled);
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace morvane
