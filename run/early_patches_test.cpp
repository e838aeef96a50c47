#include "run/early_patches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "base/error.h"
#include "run/spare_slots.h"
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
using testing_support::RangeAnswer;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;

constexpr std::size_t B = kTestBlockSize;

class EarlyPatch : public ::testing::Test {
 protected:
  EarlyPatch() { dir.write("big.pak", old_bytes); }

  // Publishes the new "big.pak" with its list, its ranges answered as
  // `reply` says; the item the comparison would find for it.
  DownloadItem publish(Reply reply) {
    const std::string list = block_list_bytes(new_bytes);
    station.route(file_url("", "big.pak"), reply);
    station.serve(file_url("", "big.pak.blocks"), list);
    return block_item(dir.path(), "big.pak", new_bytes, list);
  }
  Reply ranges() const { return Reply(new_bytes).answering_ranges(RangeAnswer::kHonoured); }
  PatchOptions options() { return PatchOptions{20s, nullptr, nullptr, &spare}; }

  const std::string new_bytes = patterned(12 * B);
  const std::string old_bytes = new_bytes.substr(0, 5 * B) + patterned(2 * B, 5) + new_bytes.substr(7 * B);
  ScriptedStation station;
  TempDir dir;
  RecordingHost host;
  SpareSlots spare{8};
};

// The patch fetches while the comparison still runs, but the file is
// replaced, and the patch's lines logged, only when the stage comes to it.
TEST_F(EarlyPatch, FetchesAtOnceAndReplacesWhenTheStageComesToIt) {
  const DownloadItem item = publish(ranges().held());
  EarlyPatches early(station.base(), options(), std::nullopt);
  early.offer(item);
  ASSERT_TRUE(station.wait_requests(file_url("", "big.pak"), 1, 10s));
  station.release(file_url("", "big.pak"));
  std::vector<DownloadItem> need{item};
  EXPECT_EQ(early.put_first(need), 1u);
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), old_bytes);
  EXPECT_TRUE(host.logs().empty());

  EXPECT_EQ(early.finish(host, item), PatchOutcome::kPatched);
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), new_bytes);
  EXPECT_EQ(host.logs(), std::vector<std::string>{"[增量] big.pak：复用 10.0 KiB，下载 2.00 KiB"});
  EXPECT_EQ(early.finish(host, item), std::nullopt) << "a later entry of the same file";
}

// What cannot begin early is left to the stage, untouched.
TEST_F(EarlyPatch, WhatIsNotBegun) {
  const DownloadItem item = publish(ranges());
  DownloadItem without_list = item;
  without_list.entry.blocks.reset();
  struct Case {
    const char* name;
    std::optional<std::uint64_t> free;
    int slots_taken;
    std::vector<DownloadItem> offered;  // the last one is asked about
  };
  const Case cases[] = {
      {"no block list", std::nullopt, 0, {without_list}},
      {"a file's later entry", std::nullopt, 0, {without_list, item}},
      {"no slot spare", std::nullopt, 8, {item}},
      {"too little room", new_bytes.size() - 1, 0, {item}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.reset();
    SpareSlots slots(8);
    for (int i = 0; i < c.slots_taken; ++i) ASSERT_TRUE(slots.try_take());
    {
      EarlyPatches early(station.base(), PatchOptions{20s, nullptr, nullptr, &slots}, c.free);
      for (const auto& offered : c.offered) early.offer(offered);
      std::vector<DownloadItem> need = c.offered;
      EXPECT_EQ(early.put_first(need), 0u);
      EXPECT_EQ(early.finish(host, c.offered.back()), std::nullopt);
    }
    EXPECT_TRUE(station.requests().empty());
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), old_bytes);
  }
}

// The items begun go first, each file's first entry alone; the rest keep
// their order.
TEST_F(EarlyPatch, BegunItemsGoFirst) {
  const DownloadItem item = publish(ranges());
  DownloadItem other = item;
  other.entry.blocks.reset();
  other.entry.path = "a.bin";
  other.location = (dir / "a.bin").native();
  DownloadItem later = other;
  later.entry.path = "c.bin";
  later.location = (dir / "c.bin").native();
  EarlyPatches early(station.base(), options(), std::nullopt);
  early.offer(other);
  early.offer(item);
  early.offer(later);
  std::vector<DownloadItem> need{other, item, later, item};
  ASSERT_EQ(early.put_first(need), 1u);
  std::vector<std::string> order;
  for (const auto& n : need) order.push_back(n.entry.path);
  EXPECT_EQ(order, (std::vector<std::string>{"big.pak", "a.bin", "c.bin", "big.pak"}));
  EXPECT_EQ(early.finish(host, need[0]), PatchOutcome::kPatched);
}

// A run that ends before the stage (a comparison failed, the window
// closed) stops the patches still fetching; the old file stays and what
// arrived stays in the ".part" for the next run.
TEST_F(EarlyPatch, EndingTheRunStopsWhatStillRuns) {
  const DownloadItem item = publish(ranges().held());
  auto ended = std::async(std::launch::async, [&] {
    EarlyPatches early(station.base(), options(), std::nullopt);
    early.offer(item);
    EXPECT_TRUE(station.wait_requests(file_url("", "big.pak"), 1, 10s));
  });
  const bool done = ended.wait_for(10s) == std::future_status::ready;
  station.release(file_url("", "big.pak"));
  ASSERT_TRUE(done);
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), old_bytes);
  EXPECT_TRUE(std::filesystem::exists(dir / "big.pak.part"));
}

// What an early patch met is told when the stage comes to the file, as if
// it had been patched then.
TEST_F(EarlyPatch, FailuresAreToldAtTheStage) {
  {
    const DownloadItem item = publish(Reply().with_status(500, "Internal Server Error"));
    EarlyPatches early(station.base(), options(), std::nullopt);
    early.offer(item);
    try {
      early.finish(host, item);
      ADD_FAILURE() << "a failed range was not told";
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind("下载失败：big.pak\n", 0), 0u) << e.message();
    }
    EXPECT_EQ(read_file_bytes(dir / "big.pak"), old_bytes);
  }
  station.reset();
  host.clear();
  DownloadItem item = publish(ranges());
  station.answer_status(file_url("", "big.pak.blocks"), 404, "Not Found");
  EarlyPatches early(station.base(), options(), std::nullopt);
  early.offer(item);
  ASSERT_TRUE(station.wait_requests(file_url("", "big.pak.blocks"), 1, 10s));
  EXPECT_TRUE(host.logs().empty());
  EXPECT_EQ(early.finish(host, item), PatchOutcome::kWholeFile);
  ASSERT_EQ(host.logs().size(), 1u);
  EXPECT_EQ(host.logs()[0].rfind("[增量] big.pak：块列表 big.pak.blocks 无法获取", 0), 0u) << host.logs()[0];
  EXPECT_EQ(read_file_bytes(dir / "big.pak"), old_bytes);
}

}  // namespace
}  // namespace morvane
