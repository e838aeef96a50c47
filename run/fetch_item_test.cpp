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
  kFailed,     // the run fails naming the file; the old file stays
};

struct Fault {
  const char* name;
  Reply file;                 // how the file's address answers
  std::optional<Reply> list;  // how the list's address answers; none: the list as published
  End end;
};

// However the station answers, the file ends right or the run fails naming
// it, and the old file is never touched before the new one is whole.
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
        EXPECT_NE(error.find("big.pak"), std::string::npos) << error;
        EXPECT_EQ(read_file_bytes(dir / "big.pak"), old);
        continue;
    }
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
    EXPECT_FALSE(std::filesystem::exists(dir / "big.pak.part"));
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
