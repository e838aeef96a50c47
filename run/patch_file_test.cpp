/*
 * Runs patch_file against a scripted station and a temporary folder, and judges it from outside:
 * by the bytes left on disk, the ranges the station was asked for, the lines logged and the error
 * thrown. A test usually writes the old big.pak, publishes the new content with its block list,
 * then patches with the item that publishing returned. The station must have its routes before the
 * patch starts, and a scripted sequence is set after publish so that it takes over the file's
 * address while the list stays served. The cases cover reuse of old blocks, resuming, digest
 * mismatches, and stopping by failure or on request.
 */
#include "run/patch_file.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/error.h"
#include "base/sha256.h"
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

// Holds one station, folder and host per test. The item from publish carries the list's reference,
// so patch is only meaningful with an item whose content is still routed.
class PatchFile : public ::testing::Test {
 protected:
  // Publishes `bytes` as "big.pak" with its list; the item the run would
  // have for it.
  DownloadItem publish(const std::string& bytes) {
    const std::string list = block_list_bytes(bytes);
    // Ranges have to be honoured here: fetch_span takes an answer carrying the whole file as a
    // reason to give up on blocks, and the outcome would be kWholeFile.
    station.route(file_url("", "big.pak"), Reply(bytes).answering_ranges(RangeAnswer::kHonoured));
    station.serve(file_url("", "big.pak.blocks"), list);
    return block_item(dir.path(), "big.pak", bytes, list);
  }

  PatchOutcome patch(const DownloadItem& item) {
    // Without spare slots the missing spans are fetched one after another, so the requests reach
    // the station in the order of the file.
    return patch_file(host, station.base(), item, PatchOptions{20s, nullptr, nullptr});
  }

  std::filesystem::path part() const { return dir / "big.pak.part"; }

  ScriptedStation station;
  TempDir dir;
  RecordingHost host;
};

// XOR with a nonzero value changes the byte whatever it was, so every listed offset really
// differs. The string is taken by value and the caller's copy stays as it was.
std::string changed_at(std::string s, std::initializer_list<std::size_t> offsets) {
  for (const std::size_t at : offsets) s[at] = static_cast<char>(s[at] ^ 0x5A);
  return s;
}

// Whatever the old file holds, the new one ends right, and only the blocks
// not found in it anywhere are fetched.
TEST_F(PatchFile, FetchesOnlyWhatTheOldFileLacks) {
  const std::string base = patterned(20 * B + 300);
  const std::string other = patterned(6 * B, 7);
  struct Case {
    const char* name;
    std::string old_file;
    std::string new_file;
    std::uint64_t most_fetched;
  };
  // The limits count whole blocks. In the insertion case the old file lacks 500 bytes inside block
  // 10, so that block is fetched and later ones are found 500 bytes earlier. In the deletion case
  // only block 7 straddles the cut. The four changed bytes fall in blocks 0, 9 and 15, hence 3 *
  // B. In the last case the old file starts one block late and ends one early, so blocks 0 and 9
  // are missing.
  const Case cases[] = {
      {"insertion", base.substr(0, 10 * B + 17) + base.substr(10 * B + 17 + 500), base, 2 * B},
      {"deletion", base, base.substr(0, 7 * B + 5) + base.substr(8 * B + 5), B},
      {"changed blocks", base, changed_at(base, {3, 9 * B + 1, 9 * B + 2, 15 * B}), 3 * B},
      {"truncated tail", base.substr(0, 12 * B), base, 8 * B + 300},
      {"appended tail", base.substr(0, 12 * B), base.substr(0, 12 * B) + other, 6 * B},
      {"identical", base, base, 0},
      {"empty old file", "", base, base.size()},
      {"smaller than a block", base, base.substr(B + 3, 700), 700},
      {"exact multiple of the block size", base.substr(B, 8 * B), base.substr(0, 10 * B), 2 * B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.reset();
    host.clear();
    dir.write("big.pak", c.old_file);
    ASSERT_EQ(patch(publish(c.new_file)), PatchOutcome::kPatched);
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), c.new_file);
    // put_in_place renames the ".part" onto the file, so nothing may be left beside it.
    EXPECT_FALSE(std::filesystem::exists(part()));
    std::size_t requests = 0;
    // An upper limit, not an exact count. This call also fills `requests`, which the next check
    // compares with all requests for the file.
    EXPECT_LE(range_bytes_asked(station, "big.pak", &requests), c.most_fetched);
    EXPECT_EQ(requests, station.requests_for(file_url("", "big.pak")).size()) << "every request a range";
    ASSERT_EQ(host.logs().size(), 1u);
    EXPECT_EQ(host.logs()[0].rfind("[增量] big.pak：复用 ", 0), 0u) << host.logs()[0];
  }
}

TEST_F(PatchFile, AdjacentMissingBlocksAreOneRequest) {
  const std::string fresh = patterned(10 * B);
  // Blocks 0, 1 and 7 to 9 match; 2 to 6 are foreign and form one span. The end of an HTTP range
  // is inclusive, hence 7 * B - 1.
  dir.write("big.pak", fresh.substr(0, 2 * B) + patterned(5 * B, 3) + fresh.substr(7 * B));
  ASSERT_EQ(patch(publish(fresh)), PatchOutcome::kPatched);
  const auto requests = station.requests_for(file_url("", "big.pak"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_values("Range"),
            std::vector<std::string>{"bytes=" + std::to_string(2 * B) + "-" + std::to_string(7 * B - 1)});
  EXPECT_EQ(host.logs(), std::vector<std::string>{"[增量] big.pak：复用 5.00 KiB，下载 5.00 KiB"});
}

// With no old file all four blocks are fetched, the last being a single byte. The folder has to be
// made before the ".part" is opened in it.
TEST_F(PatchFile, MissingFolderAndFileAreCreated) {
  const std::string fresh = patterned(3 * B + 1);
  const std::string list = block_list_bytes(fresh);
  station.route(file_url("", "Paks/new.pak"), Reply(fresh).answering_ranges(RangeAnswer::kHonoured));
  station.serve(file_url("", "Paks/new.pak.blocks"), list);
  ASSERT_EQ(patch(block_item(dir.path(), "Paks/new.pak", fresh, list)), PatchOutcome::kPatched);
  EXPECT_EQ(read_file_bytes(dir / "Paks/new.pak"), fresh);
}

// A connection lost in the middle of a range keeps the old file and what
// arrived: the next press fetches only the rest.
TEST_F(PatchFile, InterruptedPatchIsResumedFromItsPart) {
  const std::string fresh = patterned(40 * B);
  const std::string old = patterned(40 * B, 9);
  dir.write("big.pak", old);
  const DownloadItem item = publish(fresh);
  // The first run gets the short body, the second the full range.
  station.route_sequence(file_url("", "big.pak"), {Reply(fresh).answering_ranges(RangeAnswer::kShortBody),
                                                   Reply(fresh).answering_ranges(RangeAnswer::kHonoured)});
  try {
    patch(item);
    ADD_FAILURE() << "a short body patched the file";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("下载失败：big.pak\n", 0), 0u) << e.message();
  }
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), old);
  ASSERT_TRUE(std::filesystem::exists(part()));

  station.reset();
  // Nothing is published again: this run relies on the list and the second scripted answer still
  // being served.
  ASSERT_EQ(patch(item), PatchOutcome::kPatched);
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
  std::size_t requests = 0;
  const std::uint64_t fetched = range_bytes_asked(station, "big.pak", &requests);
  EXPECT_GT(fetched, 0u);
  // At most 24 of the 40 blocks may be asked for again, so at least 16 must come from the ".part",
  // as the old file shares none.
  EXPECT_LE(fetched, fresh.size() * 6 / 10);
}

// A signed build's file put together from blocks is checked against the
// SHA-256 of its entry too; one that differs is fetched whole instead,
// where the same check refuses it for good.
TEST_F(PatchFile, AssembledFileIsCheckedAgainstASignedBuildsSha256) {
  const std::string fresh = patterned(6 * B + 9);
  const std::string old = changed_at(fresh, {2 * B + 1});
  const std::string wrong = sha256_hex("a twin of the same MD5");
  const struct {
    const char* what;
    std::optional<std::string> sha256;
    bool signed_build;
    PatchOutcome outcome;
  } cases[] = {
      {"the right SHA-256", sha256_hex(fresh), true, PatchOutcome::kPatched},
      {"another SHA-256", wrong, true, PatchOutcome::kWholeFile},
      {"another SHA-256, unsigned build", wrong, false, PatchOutcome::kPatched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    station.reset();
    host.clear();
    dir.write("big.pak", old);
    DownloadItem item = publish(fresh);
    // Set after publish, so the list and the other digests still fit the content and only the
    // SHA-256 can decide.
    item.entry.sha256 = c.sha256;
    ASSERT_EQ(
        patch_file(host, station.base(), item, PatchOptions{20s, nullptr, nullptr, nullptr, c.signed_build}),
        c.outcome);
    // Gone either way: renamed into place on success, removed by prepare_patch on a mismatch.
    EXPECT_FALSE(std::filesystem::exists(part()));
    if (c.outcome == PatchOutcome::kPatched) {
      EXPECT_EQ(read_file_bytes(dir / "big.pak"), fresh);
    } else {
      EXPECT_EQ(read_file_bytes(dir / "big.pak"), old);
      EXPECT_EQ(host.logs(),
                std::vector<std::string>{"[增量] big.pak：拼合后的 SHA-256 为 " + sha256_hex(fresh) +
                                         "，与 manifest.json 不符，改为整文件下载"});
    }
  }
}

// Two ranges of one file at once: when one fails, the other stops at once
// instead of running to its end, and the failure is the first one's.
TEST_F(PatchFile, OneFailedRangeStopsTheFilesOtherRanges) {
  const std::string fresh = patterned(30 * B);
  // Blocks 2 and 25 are not adjacent, which gives two spans and so two requests.
  dir.write("big.pak", changed_at(fresh, {2 * B, 25 * B}));
  const DownloadItem item = publish(fresh);
  // Whichever range asks first is never answered; the other gets a 503.
  station.route_sequence(file_url("", "big.pak"),
                         {Reply(fresh).answering_ranges(RangeAnswer::kHonoured).held(),
                          Reply("busy").with_status(503, "Service Unavailable")});
  SpareSlots spare(8);
  std::packaged_task<std::string()> patching([&] {
    try {
      // The timeout is far longer than the 20 s wait below, so an end within that wait cannot come
      // from the held request timing out.
      patch_file(host, station.base(), item, PatchOptions{600s, nullptr, nullptr, &spare});
      return std::string("(patched)");
    } catch (const Error& e) {
      return e.message();
    }
  });
  auto outcome = patching.get_future();
  std::thread thread(std::move(patching));
  const bool ended = outcome.wait_for(20s) == std::future_status::ready;
  // Lets the held range go, so that the patch ends either way.
  station.release(file_url("", "big.pak"));
  thread.join();
  EXPECT_TRUE(ended) << "the other range ran on";
  const std::string error = outcome.get();
  EXPECT_EQ(error.rfind("下载失败：big.pak\n", 0), 0u) << error;
  // SpanFetcher stores the first error before it raises the halt flag, so the held range's
  // cancellation cannot replace the 503.
  EXPECT_NE(error.find("503"), std::string::npos) << error;
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), changed_at(fresh, {2 * B, 25 * B}));
}

TEST_F(PatchFile, StopLeavesTheOldFile) {
  const std::string fresh = patterned(8 * B);
  dir.write("big.pak", "old");
  const DownloadItem item = publish(fresh);
  StopFlag stop;
  // Raised before the patch begins, so the run ends while fetching the list, before a ".part" is
  // opened. Cancelled must come through without the "下载失败" wrapping that other errors get.
  stop.raise();
  EXPECT_THROW(patch_file(host, station.base(), item, PatchOptions{20s, &stop, nullptr}), Cancelled);
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), "old");
}

}  // namespace
}  // namespace morvane
