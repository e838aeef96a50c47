#include "run/pack_reads.h"

#include <gtest/gtest.h>

#include <set>

#include "base/error.h"
#include "base/md5.h"
#include "run/run_update.h"
#include "station/address.h"
#include "station/manifest.h"
#include "tests/block_station.h"
#include "tests/pack_station.h"
#include "tests/recording_host.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::make_pack;
using testing_support::PackedFile;
using testing_support::patterned;
using testing_support::RangeAnswer;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;
using testing_support::TestPack;

constexpr const char* kPackPath = "morvane-packs/p0.pack";

// A build of packed files on the test station, every file also loose at its
// own path, and a game folder for the run.
class PackRun : public ::testing::Test {
 public:
  std::string served(const std::string& path) const { return file_url("", path); }

  // Publishes the files in one pack answered as `pack_reply` (its body set
  // here when empty), the loose files as they are.
  void publish(const std::vector<PackedFile>& files, Reply pack_reply = Reply(),
               std::optional<std::uint64_t> declared_size = std::nullopt) {
    pack = make_pack(files);
    if (pack_reply.body.empty()) pack_reply.body = pack.bytes;
    station.route(served(kPackPath), pack_reply);
    for (const PackedFile& f : files) station.serve(served(f.path), f.bytes);
    nlohmann::json manifest = {{"ok", true}, {"files", pack.entries}, {"version_token", "v1"}};
    manifest["packs"] = {{{"path", kPackPath}, {"size", declared_size.value_or(pack.bytes.size())}}};
    station.serve_manifest(manifest);
  }

  std::string run() {
    RunOptions o;
    o.station = station.base();
    o.game_root = root.path();
    o.manifest_timeout = 20s;
    o.file_timeout = 20s;
    try {
      run_update(host, o);
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  }

  // The paths fetched alone, and the Range headers of the pack's requests.
  std::set<std::string> loose_requests() const {
    std::set<std::string> paths;
    for (const auto& r : station.requests())
      if (r.path != served(kPackPath) && r.path != "/web/game_client/manifest.json") paths.insert(r.path);
    return paths;
  }
  std::vector<std::string> pack_ranges() const {
    std::vector<std::string> ranges;
    for (const auto& r : station.requests_for(served(kPackPath))) {
      const auto values = r.header_values("Range");
      ranges.push_back(values.empty() ? "(none)" : values[0]);
    }
    return ranges;
  }

  std::vector<std::string> done_lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : host.logs())
      if (line.rfind("[完成] ", 0) == 0) lines.push_back(line);
    return lines;
  }

  ScriptedStation station;
  TempDir root;
  RecordingHost host;
  TestPack pack;
};

std::vector<PackedFile> small_build() {
  return {{"a.txt", patterned(3000, 1)},
          {"dir/b.bin", patterned(5000, 2)},
          {"c.txt", std::string(20000, 'c'), true},
          {"d.bin", patterned(7000, 4)}};
}

TEST_F(PackRun, FreshInstallReadsThePackInOneRequest) {
  const auto files = small_build();
  publish(files, Reply().answering_ranges(RangeAnswer::kHonoured));
  ASSERT_EQ(run(), "");
  for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(root / f.path), f.bytes) << f.path;
  EXPECT_TRUE(loose_requests().empty());
  EXPECT_EQ(pack_ranges(), std::vector<std::string>{"bytes=0-" + std::to_string(pack.bytes.size() - 1)});
  // Per file, as for files fetched alone.
  EXPECT_EQ(done_lines().size(), files.size());
  for (const std::string& line : host.logs()) EXPECT_EQ(line.find("[合包]"), std::string::npos) << line;
}

// Only the files that differ are asked for; neighbours across a small gap
// in one request, across a large one in two.
TEST_F(PackRun, NeededFilesMergeAcrossSmallGapsOnly) {
  struct Case {
    std::size_t between;  // bytes of the file between the two changed ones, already in place
    std::size_t requests;
  };
  for (const Case c : {Case{100 * 1024, 1}, Case{kPackGap, 1}, Case{kPackGap + 1, 2}}) {
    SCOPED_TRACE(c.between);
    const std::vector<PackedFile> files = {{"a.bin", patterned(1000, 1)},
                                           {"mid.bin", patterned(c.between, 2)},
                                           {"b.bin", patterned(1000, 3)},
                                           {"end.bin", patterned(1000, 4)}};
    root.write("mid.bin", files[1].bytes);
    root.write("end.bin", files[3].bytes);
    station.reset();
    publish(files, Reply().answering_ranges(RangeAnswer::kHonoured));
    ASSERT_EQ(run(), "");
    EXPECT_EQ(read_file_bytes(root / "a.bin"), files[0].bytes);
    EXPECT_EQ(read_file_bytes(root / "b.bin"), files[2].bytes);
    EXPECT_TRUE(loose_requests().empty());
    const std::string b_last = std::to_string(2000 + c.between - 1);
    const std::vector<std::string> expected =
        c.requests == 1 ? std::vector<std::string>{"bytes=0-" + b_last}
                        : std::vector<std::string>{
                              "bytes=0-999", "bytes=" + std::to_string(1000 + c.between) + "-" + b_last};
    auto got = pack_ranges();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    std::filesystem::remove(root / "a.bin");
    std::filesystem::remove(root / "b.bin");
  }
}

// However the server answers the pack's range, every file ends right: those
// the answer could not give are fetched alone, and the run succeeds.
TEST_F(PackRun, AnswersOtherThanTheRangeSendFilesToBeFetchedAlone) {
  struct Case {
    const char* name;
    RangeAnswer ranges;
    std::size_t loose;  // files fetched alone
  };
  const Case cases[] = {
      {"200 with the whole pack", RangeAnswer::kIgnored, 3},
      {"wrong Content-Range", RangeAnswer::kWrongRange, 3},
      {"multipart", RangeAnswer::kMultipart, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const auto files = small_build();
    // The request then starts beyond the pack's first byte.
    folder.write("a.txt", files[0].bytes);
    station.reset();
    publish(files, Reply().answering_ranges(c.ranges));
    RecordingHost h;
    RunOptions o;
    o.station = station.base();
    o.game_root = folder.path();
    o.manifest_timeout = o.file_timeout = 20s;
    ASSERT_NO_THROW(run_update(h, o));
    for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(folder / f.path), f.bytes) << f.path;
    EXPECT_EQ(loose_requests().size(), c.loose);
    std::size_t notes = 0;
    for (const std::string& line : h.logs()) notes += line.rfind("[合包] ", 0) == 0;
    EXPECT_EQ(notes, 1u);
  }
}

// A cut answer keeps the files it completed; the rest are fetched alone.
TEST_F(PackRun, CutRangeKeepsItsCompletedFiles) {
  std::vector<PackedFile> files;
  for (int i = 0; i < 10; ++i) files.push_back({"f" + std::to_string(i) + ".bin", patterned(1000, 10 + i)});
  publish(files, Reply().answering_ranges(RangeAnswer::kShortBody));
  ASSERT_EQ(run(), "");
  for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(root / f.path), f.bytes) << f.path;
  // Half of the answer came: the first five files are whole in it.
  std::set<std::string> expected;
  for (int i = 5; i < 10; ++i) expected.insert(served("f" + std::to_string(i) + ".bin"));
  EXPECT_EQ(loose_requests(), expected);
  EXPECT_EQ(done_lines().size(), 10u);
}

// A pack shorter than the manifest says: the range beyond its end is
// answered 416 and its files are fetched alone.
TEST_F(PackRun, RangeNotSatisfiableSendsItsFilesToBeFetchedAlone) {
  const auto files = small_build();
  const TestPack full = make_pack(files);
  const std::string first = full.bytes.substr(0, 8000);  // a.txt and dir/b.bin
  // c.txt and d.bin already in place save the need for them: only the ones
  // missing beyond the pack's served end are asked.
  root.write("a.txt", files[0].bytes);
  root.write("dir/b.bin", files[1].bytes);
  publish(files, Reply(first).answering_ranges(RangeAnswer::kHonoured), full.bytes.size());
  ASSERT_EQ(run(), "");
  for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(root / f.path), f.bytes) << f.path;
  EXPECT_EQ(loose_requests(), (std::set<std::string>{served("c.txt"), served("d.bin")}));
}

// Bytes that do not make their file send that file alone to be fetched; its
// neighbours in the same answer are kept.
TEST_F(PackRun, FileWhoseBytesDoNotMatchIsFetchedAlone) {
  const std::string bomb_of(64 << 20, '\0');
  struct Case {
    const char* name;
    PackedFile bad;
  };
  const Case cases[] = {
      {"other bytes", {"bad.bin", patterned(4000, 9), false, patterned(4000, 8)}},
      {"deflated, other bytes",
       {"bad.bin", std::string(9000, 'x'), true, testing_support::zlib_stream(std::string(9000, 'y'))}},
      {"deflate bomb", {"bad.bin", std::string(9000, '\0'), true, testing_support::zlib_stream(bomb_of)}},
      {"broken stream", {"bad.bin", std::string(9000, 'x'), true, "not a zlib stream"}},
      {"stream ending short",
       {"bad.bin", std::string(9000, 'x'), true, testing_support::zlib_stream(std::string(8999, 'x'))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::vector<PackedFile> files = {
        {"a.bin", patterned(3000, 1)}, c.bad, {"z.bin", patterned(3000, 3), true}};
    station.reset();
    publish(files, Reply().answering_ranges(RangeAnswer::kHonoured));
    RecordingHost h;
    RunOptions o;
    o.station = station.base();
    o.game_root = folder.path();
    o.manifest_timeout = o.file_timeout = 20s;
    ASSERT_NO_THROW(run_update(h, o));
    for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(folder / f.path), f.bytes) << f.path;
    EXPECT_EQ(loose_requests(), std::set<std::string>{served("bad.bin")});
    EXPECT_FALSE(std::filesystem::exists(folder / "bad.bin.part"));
  }
}

// A pack key that cannot be right, and a file that is not on the station
// alone either: the run fails naming that file, as without packs.
TEST_F(PackRun, FailsOnlyWhenTheFileAloneFailsToo) {
  const auto files = small_build();
  publish(files, Reply().answering_ranges(RangeAnswer::kIgnored));
  station.answer_status(served("d.bin"), 404, "Not Found");
  const std::string error = run();
  EXPECT_NE(error.find("d.bin"), std::string::npos) << error;
  EXPECT_NE(error.find("404"), std::string::npos) << error;
}

// A build published without packs or block lists is fetched as it always
// was: a connection for each request, closed after it, and no ranges. The
// pack's requests of a build with packs keep theirs.
TEST_F(PackRun, ConnectionsAreKeptOnlyForPackRequests) {
  std::vector<PackedFile> files;
  for (int i = 0; i < 12; ++i) files.push_back({"f" + std::to_string(i) + ".bin", patterned(2000, 30 + i)});
  nlohmann::json plain = {{"ok", true}, {"version_token", "v1"}, {"files", nlohmann::json::array()}};
  for (const PackedFile& f : files) {
    station.serve(served(f.path), f.bytes);
    plain["files"].push_back({{"path", f.path}, {"md5", md5_hex(f.bytes)}, {"size", f.bytes.size()}});
  }
  station.serve_manifest(plain);
  ASSERT_EQ(run(), "");
  auto requests = station.requests();
  ASSERT_EQ(requests.size(), 13u);
  std::set<long long> connections;
  for (const auto& r : requests) {
    EXPECT_EQ(r.header_values("Connection"), std::vector<std::string>{"close"}) << r.path;
    EXPECT_TRUE(r.header_values("Range").empty()) << r.path;
    EXPECT_EQ(r.on_connection, 0) << r.path;
    connections.insert(r.connection);
  }
  EXPECT_EQ(connections.size(), requests.size());

  TempDir fresh;
  station.reset();
  publish(files, Reply().answering_ranges(RangeAnswer::kHonoured));
  RecordingHost h;
  RunOptions o;
  o.station = station.base();
  o.game_root = fresh.path();
  o.manifest_timeout = o.file_timeout = 20s;
  ASSERT_NO_THROW(run_update(h, o));
  requests = station.requests_for(served(kPackPath));
  ASSERT_EQ(requests.size(), 1u);
  const auto connection = requests[0].header_values("Connection");
  EXPECT_TRUE(connection.empty() || connection == std::vector<std::string>{"Keep-Alive"});
  EXPECT_EQ(station.requests_for("/web/game_client/manifest.json")[0].header_values("Connection"),
            std::vector<std::string>{"close"});
}

// The station's own packs, served by its own server: every file comes from
// them (the deflated ones too) with no file fetched alone.
TEST_F(PackRun, ReadsWhatTheStationPublishes) {
  TempDir build;
  std::vector<PackedFile> files;
  for (int i = 0; i < 40; ++i)
    files.push_back(
        {"Data/f" + std::to_string(i) + ".bin", patterned(1000 + 97 * static_cast<std::size_t>(i), 50 + i)});
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "key" + std::to_string(i % 50) + " = value\n";
  files.push_back({"Config/game.ini", text});
  files.push_back({"empty.txt", ""});
  for (const PackedFile& f : files) build.write(f.path, f.bytes);
  // A cache of the test's own: the default one is the machine user's.
  TempDir cache;
  const std::string base =
      station.start_station_server({"serve", "--dir", testing_support::native_path(build.path()), "--cache",
                                    testing_support::native_path(cache / "digests.json"), "--packs",
                                    "--compress", "--pack-size", "20000"});
  // Packed as the test means: several packs, the text deflated.
  const nlohmann::json manifest = fetch_manifest(base + "/web/game_client/manifest.json", 20s);
  EXPECT_GE(manifest.at("packs").size(), 2u);
  std::size_t packed = 0, deflated = 0;
  for (const auto& entry : manifest.at("files")) {
    packed += entry.contains("pack");
    deflated += entry.contains("pack") && entry.at("pack").size() == 4;
  }
  EXPECT_EQ(packed, files.size() - 1);
  EXPECT_GE(deflated, 1u);
  RunOptions o;
  o.station = base;
  o.game_root = root.path();
  o.manifest_timeout = o.file_timeout = 20s;
  ASSERT_NO_THROW(run_update(host, o));
  for (const PackedFile& f : files) EXPECT_EQ(read_file_bytes(root / f.path), f.bytes) << f.path;
  // Nothing fell back to being fetched alone: each fallback says so.
  for (const std::string& line : host.logs()) EXPECT_EQ(line.find("[合包]"), std::string::npos) << line;
  EXPECT_EQ(done_lines().size(), files.size());
}

}  // namespace
}  // namespace morvane
