#include "run/fetch_item.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "station/address.h"
#include "tests/block_station.h"
#include "tests/recording_host.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::block_item;
using testing_support::block_list_bytes;
using testing_support::kTestBlockSize;
using testing_support::patterned;
using testing_support::range_bytes_asked;
using testing_support::RangeAnswer;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;

constexpr std::size_t B = kTestBlockSize;

enum class End {
  kPatched,    // by blocks
  kWholeFile,  // fetched whole after one line saying why
  kFailed,     // the run fails naming the file; the old file and the .part stay
};

struct Fault {
  const char* name;
  Reply file;                 // how the file's address answers
  std::optional<Reply> list;  // how the list's address answers; none: the list as published
  End end;
};

// However the station answers, the file ends right or the run fails naming
// it, and the old file is never touched before the new one is whole. Only an
// answer showing that the station cannot serve the list or the range sends
// the file to a whole download; a failing link keeps what an earlier run left
// in the .part.
TEST(FetchItem, StationFaultsEndRightOrFailNamingTheFile) {
  const std::string fresh = patterned(12 * B + 100);
  const std::string old = fresh.substr(0, 5 * B) + patterned(3 * B, 4) + fresh.substr(8 * B);
  const std::string list = block_list_bytes(fresh);
  const std::string other_list = block_list_bytes(fresh + "x");
  const auto file = [&](RangeAnswer how) { return Reply(fresh).answering_ranges(how); };
  const Fault faults[] = {
      {"ranges honoured", file(RangeAnswer::kHonoured), std::nullopt, End::kPatched},
      {"ranges ignored (200)", file(RangeAnswer::kIgnored), std::nullopt, End::kWholeFile},
      {"wrong Content-Range", file(RangeAnswer::kWrongRange), std::nullopt, End::kWholeFile},
      {"multipart", file(RangeAnswer::kMultipart), std::nullopt, End::kWholeFile},
      {"short body", file(RangeAnswer::kShortBody), std::nullopt, End::kFailed},
      {"range: connection closed unanswered", Reply(fresh).closed_before_headers(), std::nullopt,
       End::kFailed},
      {"range 503", Reply("busy").with_status(503, "Service Unavailable"), std::nullopt, End::kFailed},
      {"list: connection closed unanswered", file(RangeAnswer::kHonoured),
       Reply(list).closed_before_headers(), End::kFailed},
      {"list cut short", file(RangeAnswer::kHonoured), Reply(list).declared_length(list.size() + 100),
       End::kFailed},
      {"list 503", file(RangeAnswer::kHonoured), Reply("busy").with_status(503, "Service Unavailable"),
       End::kFailed},
      {"list 404", file(RangeAnswer::kHonoured), Reply("").with_status(404, "Not Found"), End::kWholeFile},
      {"list digest mismatch", file(RangeAnswer::kHonoured), Reply(other_list.substr(0, list.size())),
       End::kWholeFile},
      {"list longer than declared", file(RangeAnswer::kHonoured), Reply(list + "x"), End::kWholeFile},
      {"list endless", file(RangeAnswer::kHonoured), Reply(list).repeated_endlessly(), End::kWholeFile},
      {"file 404", Reply("").with_status(404, "Not Found"), std::nullopt, End::kFailed},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ScriptedStation station;
    TempDir dir;
    RecordingHost host;
    dir.write("big.pak", old);
    // What an interrupted run left: the new file's first blocks.
    const std::string kept = fresh.substr(0, 2 * B);
    dir.write("big.pak.part", kept);
    station.route(file_url("", "big.pak"), f.file);
    station.route(file_url("", "big.pak.blocks"), f.list.value_or(Reply(list)));
    std::string error;
    try {
      fetch_item(host, station.base(), block_item(dir.path(), "big.pak", fresh, list), PatchOptions{20s});
    } catch (const Error& e) {
      error = e.message();
    }
    const auto logs = host.logs();
    switch (f.end) {
      case End::kPatched:
        EXPECT_EQ(error, "");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0], "[增量] big.pak：复用 9.10 KiB，下载 3.00 KiB");
        break;
      case End::kWholeFile:
        EXPECT_EQ(error, "");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("[增量] big.pak：", 0), 0u) << logs[0];
        EXPECT_NE(logs[0].find("，改为整文件下载"), std::string::npos) << logs[0];
        break;
      case End::kFailed:
        EXPECT_EQ(error.rfind("下载失败：big.pak\n", 0), 0u) << error;
        EXPECT_EQ(read_file_bytes(dir / "big.pak"), old);
        EXPECT_EQ(read_file_bytes(dir / "big.pak.part").substr(0, kept.size()), kept);
        EXPECT_TRUE(logs.empty()) << logs[0];
        continue;
    }
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
    EXPECT_FALSE(std::filesystem::exists(dir / "big.pak.part"));
  }
}

// However `size` is written, the list must be for a file of that size: one
// that is not is refused before a range is asked for, so that a patch never
// writes more than the entry declares.
TEST(FetchItem, ListForAnotherSizeIsRefusedHoweverTheSizeIsWritten) {
  const std::string fresh = patterned(6 * B);
  const std::string longer_list = block_list_bytes(fresh + std::string(B, 'x'));
  for (const nlohmann::json& size :
       {nlohmann::json(fresh.size()), nlohmann::json(std::to_string(fresh.size()))}) {
    SCOPED_TRACE(size.dump());
    ScriptedStation station;
    TempDir dir;
    RecordingHost host;
    dir.write("big.pak", "old");
    station.route(file_url("", "big.pak"), Reply(fresh).answering_ranges(RangeAnswer::kHonoured));
    station.serve(file_url("", "big.pak.blocks"), longer_list);
    DownloadItem item = block_item(dir.path(), "big.pak", fresh, longer_list);
    item.entry.size = size;
    fetch_item(host, station.base(), item, PatchOptions{20s});
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
    ASSERT_EQ(host.logs().size(), 1u);
    EXPECT_NE(host.logs()[0].find("所列文件大小与 manifest.json 不符"), std::string::npos) << host.logs()[0];
    for (const auto& request : station.requests_for(file_url("", "big.pak")))
      EXPECT_TRUE(request.header_values("Range").empty());
  }
}

// Where the manifest names no list, a file is fetched exactly as before.
TEST(FetchItem, WithoutAListNoRangeIsAsked) {
  ScriptedStation station;
  TempDir dir;
  RecordingHost host;
  const std::string fresh = patterned(5 * B);
  dir.write("big.pak", fresh.substr(0, 4 * B));
  dir.write("big.pak.part", fresh.substr(0, 3 * B));
  station.route(file_url("", "big.pak"), Reply(fresh).answering_ranges(RangeAnswer::kHonoured));
  fetch_item(host, station.base(), block_item(dir.path(), "big.pak", fresh, ""), PatchOptions{20s});
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
  const auto requests = station.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header_values("Range").empty());
  EXPECT_TRUE(host.logs().empty());
}

}  // namespace
}  // namespace morvane
