#include "run/run_update.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "base/error.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/list_folder.h"
#include "base/make_folders.h"
#include "base/md5.h"
#include "base/resolve.h"
#include "base/sha256.h"
#include "base/text.h"
#include "run/digest_check.h"
#include "run/manifest_trust.h"
#include "station/address.h"
#include "station/manifest_signature.h"
#include "tests/block_station.h"
#include "tests/fake_game.h"
#include "tests/recording_host.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::fake_game;
using testing_support::game_record;
using testing_support::native_path;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;
using testing_support::ToolRun;

// A game build on the test station and an empty game folder for the run.
class Run : public ::testing::Test {
 public:
  // The station's path of a game file, as the updater asks for it.
  std::string served_path(const std::string& path) const { return file_url("", path); }

  nlohmann::json entry(const std::string& path, const std::string& bytes) const {
    return {{"path", path}, {"md5", md5_hex(bytes)}, {"size", bytes.size()}};
  }

  // Serves every file and a manifest listing them, in this order.
  void publish(const std::vector<std::pair<std::string, std::string>>& files,
               nlohmann::json extra = nlohmann::json::object()) {
    std::vector<nlohmann::json> list;
    for (const auto& [path, bytes] : files) {
      station.serve(served_path(path), bytes);
      list.push_back(entry(path, bytes));
    }
    publish_manifest(list, std::move(extra));
  }

  void publish_manifest(const std::vector<nlohmann::json>& files,
                        nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json manifest = {{"ok", true}, {"files", files}, {"version_token", "v1"}};
    manifest.update(extra);
    station.serve_manifest(manifest);
    published = manifest;
  }

  RunOptions options() const {
    RunOptions o;
    o.station = station.base();
    o.game_root = root.path();
    o.manifest_timeout = 20s;
    o.file_timeout = 20s;
    if (free_space_of) o.free_space_of = free_space_of;
    return o;
  }

  // The run's error message; empty when it succeeded.
  std::string run() {
    try {
      run_update(host, options());
      return "";
    } catch (const Error& e) {
      return e.message().empty() ? "(empty message)" : e.message();
    }
  }

  // A stand-in game already in the folder (a Linux download would not be
  // executable) that the run will start.
  std::filesystem::path place_game() {
    const auto exe = root / "MyProject.exe";
    std::filesystem::copy_file(fake_game(), exe, std::filesystem::copy_options::overwrite_existing);
    return exe;
  }

  // Serves a new "big.pak" of 24 blocks with its block list, its ranges held
  // until released, and puts an old copy with every other block changed in
  // the game folder; returns its manifest entry. `pak` receives the new bytes.
  nlohmann::json held_patch_of_big_pak(std::string& pak) {
    const std::size_t b = testing_support::kTestBlockSize;
    pak = testing_support::patterned(24 * b);
    std::string old = pak;
    for (std::size_t i = 0; i < 24; i += 2)
      old.replace(i * b, b, testing_support::patterned(b, 100 + static_cast<unsigned>(i)));
    const std::string list = testing_support::block_list_bytes(pak);
    station.route(served_path("big.pak"),
                  Reply(pak).answering_ranges(testing_support::RangeAnswer::kHonoured).held());
    station.serve(served_path("big.pak.blocks"), list);
    nlohmann::json big = entry("big.pak", pak);
    big["blocks"] = {{"path", "big.pak.blocks"}, {"size", list.size()}, {"sha256", sha256_hex(list)}};
    root.write("big.pak", old);
    return big;
  }

  bool has_part_files() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
      if (e.path().extension() == ".part") return true;
    return false;
  }

  ScriptedStation station;
  TempDir root;
  RecordingHost host;
  nlohmann::json published;  // the manifest last served
  // When set, stands in for the free space of the game folder's volume.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space_of;
};

const std::string kPak(300000, 'p');
const std::string kIni = "[Game]\nLevel=1\n";

TEST_F(Run, BringsAnEmptyFolderUpToDateThenStartsTheGame) {
  const std::string nested = "Content\\Paks\\\xE4\xB8\xAD\xE6\x96\x87 1.pak";
  publish({{nested, kPak}, {"Engine/Config/Game.ini", kIni}, {"empty.txt", ""}, {"Upper.dat", kIni}});
  // A station that writes its digests in capitals: the download check and
  // the next comparison both take them for the same digests.
  std::string& digest = published["files"][3]["md5"].get_ref<std::string&>();
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  station.serve_manifest(published);
  place_game();
  host.launch = "MyProject.exe";

  ASSERT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "Content/Paks/\xE4\xB8\xAD\xE6\x96\x87 1.pak"), kPak);
  EXPECT_EQ(read_file_bytes(root / "Engine/Config/Game.ini"), kIni);
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "empty.txt"));
  EXPECT_FALSE(has_part_files());
  const auto record = game_record(root.path());
  EXPECT_EQ(resolve_path(path_from_utf8(record.at("cwd"))), root.path());
  EXPECT_EQ(record.at("args"), "0");
  const auto logs = host.logs();
  EXPECT_EQ(logs.back(), "=== 更新完成，已启动游戏 ===");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "已一致 0 个；待下载 4 个"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[完成] " + nested), logs.end());

  // The second run finds everything in place and only starts the game.
  std::filesystem::remove(root / "fakegame-record.txt");
  host.clear();
  station.reset();
  ASSERT_EQ(run(), "");
  EXPECT_EQ(host.logs()[host.logs().size() - 3], "已一致 4 个；待下载 0 个");
  EXPECT_EQ(host.logs().back(), "=== 无需更新，已启动 ===");
  EXPECT_EQ(station.requests().size(), 1u);  // the manifest alone
  EXPECT_FALSE(game_record(root.path()).empty());
}

TEST_F(Run, ReportsEveryStepInOrder) {
  publish({{"a.bin", "0123456789"}}, {{"md5_reused", 4}, {"md5_recomputed", 1}, {"launch_exe", "Game.exe"}});
  const std::string url = station.base() + "/web/game_client/manifest.json";
  ASSERT_EQ(run(), "");
  struct Expected {
    bool is_log;
    std::string text;
    double fraction;
  };
  const std::vector<Expected> expected = {
      {true, "=== 开始 ===", 0},
      {true, "读取 manifest.json: " + url, 0},
      {false, "获取 manifest.json…", 0.05},
      {true, "远程版本 v1，共 1 个文件（与本地逐文件对比 MD5）", 0},
      {true, "（服务端）MD5 缓存命中 4，重算 1", 0},
      {false, "本地 MD5 对比（多线程，每文件一个任务）…", 0.12},
      {true, "[需更新] a.bin （新文件）", 0},
      {true, "已一致 0 个；待下载 1 个", 0},
      {false, "多文件并行下载（最多 8 路）…", 0.15},
      {false, "已下载 10/10 字节…", 0.90},
      {true, "[完成] a.bin", 0},
      {false, "启动游戏…", 0.92},
      {true, "未找到: Game.exe，尝试自动查找…", 0},
      {true, "错误：未找到游戏 exe", 0},
      {false, "完成", 1.0},
      {true, "=== 更新完成，未启动游戏 ===", 0},
  };
  const auto events = host.events();
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].is_log, expected[i].is_log) << i;
    EXPECT_EQ(events[i].text, expected[i].text) << i;
    if (!expected[i].is_log) {
      EXPECT_NEAR(events[i].fraction, expected[i].fraction, 1e-9) << i;
    }
  }
}

TEST_F(Run, NothingListedAndNothingToStart) {
  publish_manifest({});
  ASSERT_EQ(run(), "");
  const auto logs = host.logs();
  ASSERT_GE(logs.size(), 4u);
  EXPECT_EQ(logs[2], "远程版本 v1，共 0 个文件（与本地逐文件对比 MD5）");
  EXPECT_EQ(logs[3], "已一致 0 个；待下载 0 个");
  EXPECT_EQ(logs[logs.size() - 2], "错误：未找到游戏 exe");
  EXPECT_EQ(logs.back(), "=== 无需更新，未启动游戏 ===");
}

// A build whose only executables are the engine's helpers has no game to
// start: the run says so and ends as usual.
TEST_F(Run, EngineHelpersAreNotStartedAsTheGame) {
  publish(
      {{"Engine/Binaries/Win64/CrashReportClient.exe", "exe"}, {"UE4PrereqSetup_x64-bootstrap.exe", "exe"}});
  ASSERT_EQ(run(), "");
  const auto logs = host.logs();
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[logs.size() - 2], "错误：未找到游戏 exe");
  EXPECT_EQ(logs.back(), "=== 更新完成，未启动游戏 ===");
}

// The launch field decides, so a station's launch_exe that is not text is
// only reported, never a reason to fail.
TEST_F(Run, LaunchExeThatIsNotTextIsIgnored) {
  publish({{"a.bin", kIni}}, {{"launch_exe", {{"win64", "Game.exe"}}}});
  place_game();
  host.launch = "MyProject.exe";
  ASSERT_EQ(run(), "");
  const auto logs = host.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "manifest.json 中的 launch_exe 不是文本，已忽略：{\"win64\":\"Game.exe\"}"),
            logs.end());
  EXPECT_EQ(logs.back(), "=== 更新完成，已启动游戏 ===");
  EXPECT_FALSE(game_record(root.path()).empty());
}

struct FailureCase {
  const char* name;
  std::function<void(Run&)> script;  // serves the build that makes the run fail
  std::string message_start;         // empty: the platform's words, not checked
  bool any_file_requested;
};

const std::string kOld = "old content";
const std::string kNew = "new content";

const FailureCase kFailures[] = {
    // Failures to fetch the file are headed by the file that failed; the
    // platform's words below are not checked.
    {"dropped_connection",
     [](Run& t) {
       t.station.route(t.served_path("a.bin"), Reply(kNew).declared_length(1000));
       t.publish_manifest({t.entry("a.bin", kNew)});
     },
     "下载失败：a.bin\n", true},
    {"network_error",
     [](Run& t) {
       t.station.redirect(t.served_path("a.bin"), 302, "http://127.0.0.1:1/a.bin");
       t.publish_manifest({t.entry("a.bin", kNew)});
     },
     "下载失败：a.bin\n", true},
    {"wrong_digest",
     [](Run& t) {
       t.station.serve(t.served_path("a.bin"), kNew);
       t.publish_manifest({t.entry("a.bin", "something else")});
     },
     "文件校验失败：a.bin\n", true},
    {"endless_body",
     [](Run& t) {
       t.station.route(t.served_path("a.bin"), Reply(kNew).repeated_endlessly());
       t.publish_manifest({t.entry("a.bin", kNew)});
     },
     // Cut one byte past the listed size.
     digest_mismatch_message("a.bin", md5_hex(kNew + "n"), md5_hex(kNew)), true},
    {"endless_body_of_an_empty_file",
     [](Run& t) {
       t.station.route(t.served_path("a.bin"), Reply(kNew).repeated_endlessly());
       t.publish_manifest({t.entry("a.bin", "")});
     },
     digest_mismatch_message("a.bin", md5_hex("n"), md5_hex("")), true},
    {"status_error",
     [](Run& t) {
       t.station.answer_status(t.served_path("a.bin"), 404, "Not Found", "gone");
       t.publish_manifest({t.entry("a.bin", kNew)});
     },
     "下载失败：a.bin\nHTTP Error 404: Not Found", true},
    {"path_leaving_the_root",
     [](Run& t) {
       t.publish_manifest({t.entry("a.bin", kNew), t.entry("../a.bin", kNew)});
     },
     "manifest.json 中的文件路径非法（必须是游戏目录内的相对路径）：../a.bin", false},
    {"entry_without_md5",
     [](Run& t) {
       t.publish_manifest({t.entry("a.bin", kNew), {{"path", "b.bin"}, {"size", 3}}});
     },
     "manifest.json 中的文件 b.bin 缺少 md5，或 md5 不是文本", false},
};

class RunFailure : public Run, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailure, LeavesTheFolderAsItWasAndStartsNothing) {
  const FailureCase& c = GetParam();
  root.write("a.bin", kOld);
  place_game();
  c.script(*this);
  const std::string message = run();
  ASSERT_NE(message, "");
  if (!c.message_start.empty()) {
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start);
  }
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
  EXPECT_FALSE(has_part_files());
  EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "a.bin.part"));
  EXPECT_FALSE(std::filesystem::exists(root / "fakegame-record.txt"));
  EXPECT_EQ(station.requests_for(served_path("a.bin")).size(), c.any_file_requested ? 1u : 0u);
  EXPECT_EQ(host.logs().back().rfind("[完成]", 0), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that cannot fit on the disk is refused before its first download,
// naming both figures; a run whose sizes are not all numbers cannot tell.
// The letter of the station protocol: a manifest that names no block list
// is fetched file by file, whole, with no Range header anywhere, whatever
// the folder holds (an old copy, a ".part" an earlier run left).
TEST_F(Run, WithoutBlockListsNoRangeIsEverAsked) {
  const std::string pak = testing_support::patterned(40 * 1024);
  station.route(served_path("big.pak"), Reply(pak).answering_ranges(testing_support::RangeAnswer::kHonoured));
  station.serve(served_path("a.ini"), kIni);
  publish_manifest({entry("big.pak", pak), entry("a.ini", kIni)});
  root.write("big.pak", pak.substr(0, 30 * 1024));
  root.write("big.pak.part", pak.substr(0, 20 * 1024));
  ASSERT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "big.pak"), pak);
  EXPECT_EQ(station.requests().size(), 3u);
  for (const auto& request : station.requests())
    EXPECT_TRUE(request.header_values("Range").empty()) << request.path;
  EXPECT_FALSE(has_part_files());
}

// A build that publishes block lists: the changed pak is patched from its
// old copy, and what killed runs left beside listed files goes once the run
// has succeeded; a ".part" of a name the build does not list is not ours.
TEST_F(Run, PatchesByBlockListsAndClearsLeftOverParts) {
  using testing_support::block_list_bytes;
  using testing_support::kTestBlockSize;
  using testing_support::patterned;
  const std::size_t B = kTestBlockSize;
  const std::string pak = patterned(30 * B + 5);
  const std::string list = block_list_bytes(pak);
  station.route(served_path("Paks/big.pak"),
                Reply(pak).answering_ranges(testing_support::RangeAnswer::kHonoured));
  station.serve(served_path("Paks/big.pak.blocks"), list);
  station.serve(served_path("a.ini"), kIni);
  nlohmann::json big = entry("Paks/big.pak", pak);
  big["blocks"] = {{"path", "Paks/big.pak.blocks"}, {"size", list.size()}, {"sha256", sha256_hex(list)}};
  publish_manifest({big, entry("a.ini", kIni)});
  root.write("Paks/big.pak", pak.substr(0, 10 * B) + patterned(2 * B, 5) + pak.substr(12 * B));
  root.write("a.ini", kIni);
  root.write("a.ini.part", "left by a killed run");
  root.write("mine.txt.part", "the player's");

  ASSERT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "Paks/big.pak"), pak);
  std::size_t ranges = 0;
  EXPECT_EQ(testing_support::range_bytes_asked(station, "Paks/big.pak", &ranges), 2 * B);
  EXPECT_EQ(ranges, 1u);
  const auto logs = host.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[增量] Paks/big.pak：复用 28.0 KiB，下载 2.00 KiB"),
            logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[完成] Paks/big.pak"), logs.end());
  EXPECT_FALSE(std::filesystem::exists(root / "Paks/big.pak.part"));
  EXPECT_FALSE(std::filesystem::exists(root / "a.ini.part"));
  EXPECT_EQ(read_file_bytes(root / "mine.txt.part"), "the player's");
}

// A file patched alone has the stage's eight slots to itself: its ranges go
// eight at once, never more.
TEST_F(Run, RangesOfAFileTakeTheSlotsNoOtherFileNeeds) {
  std::string pak;
  publish_manifest({held_patch_of_big_pak(pak)});

  auto result = std::async(std::launch::async, [&] { return run(); });
  EXPECT_TRUE(station.wait_requests(served_path("big.pak"), 8, 20s));
  station.release(served_path("big.pak"));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  EXPECT_EQ(read_file_bytes(root / "big.pak"), pak);
  EXPECT_EQ(station.requests_for(served_path("big.pak")).size(), 12u);
  EXPECT_EQ(station.max_requests_in_progress(), 8);
}

TEST_F(Run, TooLittleRoomIsRefusedBeforeAnyDownload) {
  root.write("a.bin", kOld);
  publish({{"a.bin", kPak}, {"b.bin", kIni}});
  std::filesystem::path asked;
  free_space_of = [&](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
    asked = folder;
    return 1000;
  };
  // 300,000 bytes replace 11, 15 are new, and the old 11 stay until the
  // new copy is complete: 300,015 bytes.
  EXPECT_EQ(run(),
            "磁盘空间不足：本次更新需要 293.0 KB，游戏所在磁盘仅剩 1000 字节。\n请清理磁盘空间后重试。");
  EXPECT_EQ(asked, root.path());
  EXPECT_EQ(host.logs().back(), "已一致 0 个；待下载 2 个");
  EXPECT_EQ(station.requests().size(), 1u);  // the manifest alone
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
  EXPECT_FALSE(has_part_files());

  nlohmann::json text_size = entry("b.bin", kIni);
  text_size["size"] = std::to_string(kIni.size());
  publish_manifest({entry("a.bin", kPak), text_size});
  free_space_of = [](const std::filesystem::path&) -> std::optional<std::uint64_t> { return 0; };
  EXPECT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kPak);
}

// Two downloads at once: the failing one is reported only after the other
// has finished and been put in place, whichever comes first in the list.
TEST_F(Run, FailureWaitsForRunningDownloads) {
  station.route(served_path("slow.bin"), Reply(kPak).held());
  // Held too until both are running: the list is in the order the
  // comparisons finished, and a failure before the other download started
  // rightly keeps it from starting.
  station.route(served_path("bad.bin"), Reply().with_status(500, "Internal Server Error").held());
  publish_manifest({entry("slow.bin", kPak), entry("bad.bin", kNew)});
  auto result = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(station.wait_requests(served_path("bad.bin"), 1));
  ASSERT_TRUE(station.wait_requests(served_path("slow.bin"), 1));
  station.release(served_path("bad.bin"));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  station.release(served_path("slow.bin"));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), "下载失败：bad.bin\nHTTP Error 500: Internal Server Error");
  EXPECT_EQ(read_file_bytes(root / "slow.bin"), kPak);
  EXPECT_EQ(host.logs().back(), "[完成] slow.bin");
}

TEST_F(Run, NeverMoreThanEightDownloadsAtOnce) {
  std::vector<nlohmann::json> files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    station.route(served_path(name), Reply(kIni + name).held());
    files.push_back(entry(name, kIni + name));
  }
  publish_manifest(files);
  station.reset();
  auto result = std::async(std::launch::async, [&] { return run(); });
  const auto started = [&] {
    std::size_t n = 0;
    for (const auto& r : station.requests()) n += r.path != "/web/game_client/manifest.json";
    return n;
  };
  // The manifest, then eight files held by the station.
  EXPECT_TRUE(station.wait_requests(9, 20s));
  EXPECT_EQ(started(), 8u);
  for (int i = 0; i < 12; ++i) station.release(served_path("f" + std::to_string(i) + ".bin"));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  EXPECT_EQ(started(), 12u);
  EXPECT_EQ(station.max_requests_in_progress(), 8);
}

// A patch begun during the comparison holds slots of the same eight: the
// other files wait for them.
TEST_F(Run, PatchBegunDuringTheComparisonCountsAmongTheEight) {
  std::string pak;
  std::vector<nlohmann::json> files{held_patch_of_big_pak(pak)};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    station.route(served_path(name), Reply(kIni + name).held());
    files.push_back(entry(name, kIni + name));
  }
  publish_manifest(files);

  auto result = std::async(std::launch::async, [&] { return run(); });
  // The manifest, the list, then eight held: ranges and files.
  EXPECT_TRUE(station.wait_requests(10, 20s));
  station.release(served_path("big.pak"));
  for (int i = 0; i < 12; ++i) station.release(served_path("f" + std::to_string(i) + ".bin"));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  EXPECT_EQ(read_file_bytes(root / "big.pak"), pak);
  EXPECT_EQ(read_file_bytes(root / "f11.bin"), kIni + "f11.bin");
  EXPECT_EQ(station.max_requests_in_progress(), 8);
}

TEST_F(Run, StopDuringADownloadPutsNothingInPlaceAndStartsNothing) {
  station.route(served_path("a.bin"), Reply(kPak).stalled_after(1000));
  publish_manifest({entry("a.bin", kPak)});
  place_game();
  StopFlag stop;
  RunOptions o = options();
  o.stop = &stop;
  auto result = std::async(std::launch::async, [&] {
    try {
      run_update(host, o);
      return std::string("finished");
    } catch (const Cancelled&) {
      return std::string("cancelled");
    } catch (const Error& e) {
      return e.message();
    }
  });
  ASSERT_TRUE(station.wait_requests(served_path("a.bin"), 1));
  stop.raise();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(root / "a.bin"));
  EXPECT_FALSE(has_part_files());
  EXPECT_FALSE(std::filesystem::exists(root / "fakegame-record.txt"));
}

// Whether a ".part" file lies anywhere below `folder`, by the program's own
// file functions, which take paths of any length.
bool part_file_below(const std::filesystem::path& folder) {
  for (const auto& entry : list_folder(folder)) {
    if (entry.extension() == ".part") return true;
    if (is_folder_quietly(entry) && part_file_below(entry)) return true;
  }
  return false;
}

// A game deep in a player's folders: its root has 240 characters and a file
// 258, so the file's ".part" (263) crosses the 260 at which Windows' plain
// paths stop, and the file's folder (251) the 248 at which plain folder
// creation stops. Neither name reaches the player in another form than the
// plain one.
TEST_F(Run, GameFolderDeepInThePlayersFolders) {
  std::filesystem::path game = root.path();
  ASSERT_LT(game.native().size(), 180u);
  while (game.native().size() < 240) {
    const std::size_t room = 240 - game.native().size() - 1;
    game /= std::string(room > 60 ? 50 : room, 'd');
  }
  const auto folder = game / "Content" / "P1";
  const std::string name = std::string(258 - folder.native().size() - 1 - 4, 'a') + ".pak";
  const auto dest = folder / name;
  ASSERT_EQ(dest.native().size(), 258u);
  make_folders(game);
  std::filesystem::copy_file(fake_game(), game / "MyProject.exe");
  publish({{"Content/P1/" + name, kPak}, {"Game.ini", kIni}});
  host.launch = "MyProject.exe";
  RunOptions o = options();
  o.game_root = game;
  const auto message_of = [&] {
    try {
      run_update(host, o);
      return std::string();
    } catch (const Error& e) {
      return e.message();
    }
  };

  ASSERT_EQ(message_of(), "");
  EXPECT_EQ(read_whole_file(dest), kPak);
  EXPECT_EQ(read_whole_file(game / "Game.ini"), kIni);
  EXPECT_FALSE(part_file_below(root.path()));
  const auto logs = host.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[完成] Content/P1/" + name), logs.end());
  EXPECT_EQ(logs.back(), "=== 更新完成，已启动游戏 ===");
  EXPECT_EQ(resolve_path(path_from_utf8(game_record(game).at("cwd"))), resolve_path(game));

  // Failures name the deep paths plainly: a folder where a file goes, a
  // folder where its ".part" goes, and a file where a folder goes.
  make_folders(folder / "in-the-way.pak");
  publish({{"Content/P1/in-the-way.pak", kPak}});
  const std::string rename_failure = message_of();
  // The paths as the run forms them from the manifest's: the platform's own
  // separator throughout, whichever the manifest used.
  const auto formed = [&](const std::string& relative) {
    return path_to_utf8((game / path_from_utf8(relative)).make_preferred());
  };
  EXPECT_TRUE(rename_failure.ends_with(": '" + formed("Content/P1/in-the-way.pak.part") + "' -> '" +
                                       formed("Content/P1/in-the-way.pak") + "'"))
      << rename_failure;
  make_folders(folder / "held.pak.part");
  publish({{"Content/P1/held.pak", kPak}});
  const std::string part_failure = message_of();
  EXPECT_TRUE(part_failure.ends_with(": '" + formed("Content/P1/held.pak.part") + "'")) << part_failure;
  publish({{"Content/P1/" + name + "/x.pak", kPak}});
  const std::string folder_failure = message_of();
  EXPECT_TRUE(folder_failure.ends_with(": '" + formed("Content/P1/" + name) + "'")) << folder_failure;
  EXPECT_FALSE(part_file_below(root.path()));
  for (const auto& line : host.logs()) EXPECT_EQ(line.find("\\\\?\\"), std::string::npos) << line;
}

// A maker's key pair and build, made, served and signed by the real station
// tool, for an updater that trusts only that key.
class SignedRun : public Run {
 public:
  struct Published {
    std::string manifest;
    std::string signature;
  };

  void SetUp() override {
    make_key("keys");
    maker.write("build/a.bin", kNew);
    maker.write("build/Engine/Game.ini", kIni);
    root.write("a.bin", kOld);
    place_game();
    host.launch = "MyProject.exe";
  }

  std::string native(const std::string& relative) const { return native_path(maker / relative); }

  void make_key(const std::string& folder) {
    const ToolRun r = station.run_station_tool({"keygen", "--out", native(folder)});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto key = p256_public_key_from_pem(read_file_bytes(maker / (folder + "/manifest-signing.pub")));
    ASSERT_TRUE(key);
    if (!trusted) trusted = *key;
  }

  // `morvane-station manifest --sign-key --out`, as for a static host. A
  // fresh digest cache each time, so that the same build gives the same
  // bytes.
  Published publish_statically(const std::string& key_folder = "keys", std::vector<std::string> extra = {},
                               std::string cache = "") {
    const std::string out = "static/" + std::to_string(++published_count) + "/manifest.json";
    std::filesystem::create_directories((maker / out).parent_path());
    if (cache.empty()) cache = out + ".cache";
    std::vector<std::string> args = {"manifest",
                                     "--dir",
                                     native("build"),
                                     "--cache",
                                     native(cache),
                                     "--sign-key",
                                     native(key_folder + "/manifest-signing.key"),
                                     "--out",
                                     native(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun r = station.run_station_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    return {read_file_bytes(maker / out), read_file_bytes(maker / (out + ".sig"))};
  }

  // The build's files, and this manifest with this signature (none: 404).
  void serve_static(const std::string& manifest, const std::optional<std::string>& signature) {
    station.serve(served_path("a.bin"), read_file_bytes(maker / "build/a.bin"));
    station.serve(served_path("Engine/Game.ini"), kIni);
    station.serve(kManifestPath, manifest);
    if (signature)
      station.serve(kSignaturePath, *signature);
    else
      station.answer_status(kSignaturePath, 404, "Not Found");
  }

  std::string run_signed() {
    RunOptions o = options();
    o.manifest_key = trusted;
    try {
      run_update(host, o);
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  }

  bool log_mentions_signatures() const {
    const auto logs = host.logs();
    return std::any_of(logs.begin(), logs.end(),
                       [](const std::string& line) { return line.find("签名") != std::string::npos; });
  }

  static constexpr const char* kManifestPath = "/web/game_client/manifest.json";
  static constexpr const char* kSignaturePath = "/web/game_client/manifest.json.sig";
  TempDir maker;
  std::optional<P256PublicKey> trusted;
  int published_count = 0;
};

TEST_F(SignedRun, AcceptsTheBuildTheStationSigns) {
  const std::string base =
      station.start_station_server({"serve", "--dir", native("build"), "--cache", native("serve-cache.json"),
                                    "--sign-key", native("keys/manifest-signing.key")});
  RunOptions o = options();
  o.station = base;
  o.manifest_key = trusted;
  ASSERT_NO_THROW(run_update(host, o));
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
  EXPECT_EQ(read_file_bytes(root / "Engine/Game.ini"), kIni);
  EXPECT_EQ(host.logs().back(), "=== 更新完成，已启动游戏 ===");
  EXPECT_FALSE(log_mentions_signatures());
  EXPECT_FALSE(game_record(root.path()).empty());
}

// Static files, the signature moved elsewhere by the host: asked for with
// the manifest's headers and redirect rules, each once. Both ask caches on
// the way to ask the host again; the files, named by their digests in the
// signed manifest, may come from a cache.
TEST_F(SignedRun, AcceptsSignedStaticFiles) {
  const Published published = publish_statically();
  serve_static(published.manifest, std::nullopt);
  station.redirect(kSignaturePath, 302, "/signatures/manifest.json.sig");
  station.serve("/signatures/manifest.json.sig", published.signature);

  ASSERT_EQ(run_signed(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
  EXPECT_EQ(host.logs().back(), "=== 更新完成，已启动游戏 ===");
  EXPECT_FALSE(log_mentions_signatures());
  EXPECT_FALSE(game_record(root.path()).empty());
  const auto manifest_requests = station.requests_for(kManifestPath);
  const auto signature_requests = station.requests_for(kSignaturePath);
  ASSERT_EQ(manifest_requests.size(), 1u);
  ASSERT_EQ(signature_requests.size(), 1u);
  EXPECT_EQ(station.requests_for("/signatures/manifest.json.sig").size(), 1u);
  for (const char* header : {"Accept", "User-Agent", "Cache-Control", "Pragma"})
    EXPECT_EQ(signature_requests[0].header_values(header), manifest_requests[0].header_values(header));
  EXPECT_EQ(manifest_requests[0].header_values("Cache-Control"), std::vector<std::string>{"no-cache"});
  EXPECT_EQ(manifest_requests[0].header_values("Pragma"), std::vector<std::string>{"no-cache"});
  const auto file_requests = station.requests_for(served_path("a.bin"));
  ASSERT_EQ(file_requests.size(), 1u);
  EXPECT_TRUE(file_requests[0].header_values("Cache-Control").empty());
  EXPECT_TRUE(file_requests[0].header_values("Pragma").empty());
}

// A build published between the manifest's request and the signature's:
// the pair does not match, the next one does.
TEST_F(SignedRun, BuildPublishedBetweenTheTwoRequestsIsNoAlarm) {
  const Published old_build = publish_statically();
  maker.write("build/a.bin", "newer content");
  const Published new_build = publish_statically();
  serve_static(new_build.manifest, new_build.signature);
  station.route_sequence(kManifestPath, {Reply(old_build.manifest), Reply(new_build.manifest)});

  ASSERT_EQ(run_signed(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), "newer content");
  EXPECT_EQ(station.requests_for(kManifestPath).size(), 2u);
  EXPECT_EQ(station.requests_for(kSignaturePath).size(), 2u);
  EXPECT_FALSE(log_mentions_signatures());
  EXPECT_FALSE(game_record(root.path()).empty());
}

TEST_F(SignedRun, RefusesWhatItsPublisherDidNotSignAndTouchesNothing) {
  // The same sequence from both keys, so that they sign the same bytes.
  maker.write("keys/manifest-signing.key.sequence", "4999999999\n");
  const Published published = publish_statically();
  std::string one_byte_changed = published.manifest;
  const std::size_t digit = one_byte_changed.find(md5_hex(kNew));
  ASSERT_NE(digit, std::string::npos);
  one_byte_changed[digit] = one_byte_changed[digit] == '0' ? '1' : '0';
  make_key("other-keys");
  maker.write("other-keys/manifest-signing.key.sequence", "4999999999\n");
  const Published other_key = publish_statically("other-keys");
  ASSERT_EQ(other_key.manifest, published.manifest);
  maker.write("build/a.bin", "newer content");
  const Published newer = publish_statically();

  const struct {
    const char* what;
    std::string manifest;
    std::optional<std::string> signature;
    std::string problem;
  } cases[] = {
      {"one byte of the manifest changed", one_byte_changed, published.signature, "与 manifest.json 不符"},
      {"signed with another key", published.manifest, other_key.signature, "与 manifest.json 不符"},
      {"no signature", published.manifest, std::nullopt, "不存在（HTTP 404）"},
      {"an empty signature", published.manifest, "", "格式不对"},
      {"a garbage signature", published.manifest, "<html>login</html>\n", "格式不对"},
      {"the signature of an older manifest", newer.manifest, published.signature, "与 manifest.json 不符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    station.reset();
    host.clear();
    serve_static(c.manifest, c.signature);
    EXPECT_EQ(run_signed(),
              "manifest.json 不是本游戏发布者签名的，已拒绝使用，没有更改任何文件。\n签名: " +
                  station.url(kSignaturePath) + "（" + c.problem +
                  "）\n可能是网络被劫持（公共 Wi-Fi、路由器、DNS），或管理站发布时没有用本游戏的密钥签名；"
                  "请换个网络再试，或联系游戏发布者。");
    // Fetched twice, in case a build was being published; nothing else.
    EXPECT_EQ(station.requests_for(kManifestPath).size(), 2u);
    EXPECT_EQ(station.requests_for(kSignaturePath).size(), 2u);
    EXPECT_EQ(station.requests().size(), 4u);
    EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
    EXPECT_FALSE(std::filesystem::exists(root / "Engine"));
    EXPECT_FALSE(std::filesystem::exists(root / "fakegame-record.txt"));
    EXPECT_EQ(host.logs().back(), "读取 manifest.json: " + station.url(kManifestPath));
  }
}

// The record beside the updater of the highest sequence it accepted: a
// lower one is refused, anything that is not a record means nothing was
// accepted yet, and a higher one is recorded.
TEST_F(SignedRun, RefusesABuildOlderThanTheOneAcceptedAndRecordsNewerOnes) {
  const Published published = publish_statically();
  const std::uint64_t sequence = nlohmann::json::parse(published.manifest)["sequence"];
  const std::string record = "{\"sequence\": " + std::to_string(sequence) + "}\n";
  const std::string newer_record = "{\"sequence\": " + std::to_string(sequence + 1) + "}\n";
  const struct {
    const char* what;
    std::optional<std::string> state;  // none: no file
    bool refused;
    std::string state_after;
  } cases[] = {
      {"nothing recorded", std::nullopt, false, record},
      {"an empty record", "", false, record},
      {"a garbled record", "{\"seq", false, record},
      {"an older build recorded", "{\"sequence\": " + std::to_string(sequence - 1) + "}", false, record},
      {"this build recorded", record, false, record},
      {"a newer build recorded", newer_record, true, newer_record},
  };
  const auto state_file = root / "morvane_trust.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    station.reset();
    host.clear();
    serve_static(published.manifest, published.signature);
    root.write("a.bin", kOld);
    std::filesystem::remove(state_file);
    if (c.state) root.write("morvane_trust.json", *c.state);
    const std::string error = run_signed();
    if (c.refused) {
      EXPECT_EQ(
          error,
          "管理站提供的版本比本机已安装的版本旧，已拒绝使用，没有更改任何文件。\n管理站提供的版本序号: " +
              std::to_string(sequence) + "；本机已安装的版本序号: " + std::to_string(sequence + 1) +
              "\n可能是网络被劫持（公共 Wi-Fi、路由器、DNS），有人重新提供了旧版本的 manifest.json "
              "及其签名；请换个网络再试，或联系游戏发布者。");
      EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
      EXPECT_EQ(station.requests().size(), 2u);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
    }
    EXPECT_EQ(read_file_bytes(state_file), c.state_after);
    EXPECT_FALSE(std::filesystem::exists(root / "morvane_trust.json.part"));
  }
}

// The protection is lost, not the update.
TEST_F(SignedRun, RecordThatCannotBeWrittenIsToldAndTheRunGoesOn) {
  const Published published = publish_statically();
  const std::uint64_t sequence = nlohmann::json::parse(published.manifest)["sequence"];
  serve_static(published.manifest, published.signature);
  root.write("morvane_trust.json/in-the-way", "");
  ASSERT_EQ(run_signed(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
  const auto logs = host.logs();
  const std::string told = "无法记录本次接受的版本序号 " + std::to_string(sequence) + "，更新照常进行：";
  EXPECT_TRUE(
      std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.starts_with(told); }));
  EXPECT_EQ(host.logs().back(), "=== 更新完成，已启动游戏 ===");
}

TEST_F(SignedRun, RefusesAnExpiredManifestNamingBothTimes) {
  const Published published = publish_statically("keys", {"--expires-in", "1h"});
  const std::int64_t expires = nlohmann::json::parse(published.manifest)["expires"];
  serve_static(published.manifest, published.signature);
  RunOptions o = options();
  o.manifest_key = trusted;
  o.clock = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(expires + 7200)); };
  try {
    run_update(host, o);
    FAIL() << "an expired manifest was used";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().substr(0, e.message().find('\n', e.message().find('\n') + 1)),
              "manifest.json 已过期，已拒绝使用，没有更改任何文件。\n过期时间: " + utc_text(expires) +
                  "；本机当前时间: " + utc_text(expires + 7200));
    EXPECT_NE(e.message().find("请先校正电脑的时钟"), std::string::npos);
  }
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
  EXPECT_FALSE(std::filesystem::exists(root / "morvane_trust.json"));

  // Before its expiry, on the player's real clock.
  o.clock = std::chrono::system_clock::now;
  ASSERT_NO_THROW(run_update(host, o));
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
}

// A file swapped for a twin of the same MD5: here a signed manifest that
// names another SHA-256 for the bytes served (the station's digest cache
// made to hold it).
TEST_F(SignedRun, FileWhoseSha256DiffersIsRefusedLikeAnMd5Mismatch) {
  const std::string wrong = sha256_hex("a twin crafted to share the MD5");
  publish_statically("keys", {}, "tampered.cache");
  nlohmann::json cache = nlohmann::json::parse(read_file_bytes(maker / "tampered.cache"));
  ASSERT_EQ(cache["files"]["a.bin"]["sha256"], sha256_hex(kNew));
  cache["files"]["a.bin"]["sha256"] = wrong;
  maker.write("tampered.cache", cache.dump());
  const Published published = publish_statically("keys", {}, "tampered.cache");
  ASSERT_NE(published.manifest.find(wrong), std::string::npos);
  serve_static(published.manifest, published.signature);

  EXPECT_EQ(run_signed(),
            digest_mismatch_message("a.bin", DigestMismatch{"SHA-256", sha256_hex(kNew), wrong}));
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kOld);
  EXPECT_FALSE(has_part_files());
  EXPECT_FALSE(std::filesystem::exists(root / "fakegame-record.txt"));
  // An updater without a public key checks the MD5 alone, as it always did.
  ASSERT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
}

TEST_F(SignedRun, WithoutAKeySignaturesAreNeverAsked) {
  const Published published = publish_statically();
  serve_static(published.manifest, "<html>login</html>\n");
  ASSERT_EQ(run(), "");
  EXPECT_EQ(read_file_bytes(root / "a.bin"), kNew);
  EXPECT_TRUE(station.requests_for(kSignaturePath).empty());
  EXPECT_FALSE(game_record(root.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(root / "morvane_trust.json"));
}

}  // namespace
}  // namespace morvane
