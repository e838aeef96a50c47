/*
 * Drives download_all with fake downloads whose timing the tests control, and reads the results
 * from the events a RecordingHost collects. The fixture runs the stage on its own thread, so a
 * test can hold downloads at a Gate, wait for a log line or a Counter, then let them go and call
 * finish for the outcome. Outcomes come back as text: a marker for success, one for cancellation,
 * or the error's message. Sizes are summed in a separate test that needs no threads.
 */
#include "run/download_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/resolve.h"
#include "run/comparison.h"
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
using Event = RecordingHost::Event;

// An item as the comparison hands it on; unless a test says otherwise, its
// location is its path, so that items of different paths write different
// files.
DownloadItem item(const std::string& path, const json& size = 0, std::filesystem::path location = {}) {
  if (location.empty()) location = path;
  return DownloadItem{read_manifest_entry({{"path", path}, {"md5", "m"}, {"size", size}}), location.native()};
}

TEST(DownloadTotal, SumsAndRefusesOverflow) {
  // A null size adds nothing and a size written as a string counts as its number: 100 + 300 + 0 +
  // 600 = 1000.
  EXPECT_EQ(download_total({item("a", 100), item("b", 300), item("c", nullptr), item("d", "600")}), 1000u);
  EXPECT_EQ(download_total({}), 0u);
  // Two halves of 2^63 make 2^64, one more than 64 bits hold, so the error names b, the item where
  // the sum stops fitting.
  const std::uint64_t half = 1ull << 63;
  EXPECT_EQ(error_of([&] {
              download_total({item("a", half), item("b", half)});
            }),
            "manifest.json 中文件 b 的 size 不是有效的字节数：9223372036854775808");
}

// Waits in the tests below are EXPECTs, not ASSERTs: the stage's thread must
// always be let go and joined.
class DownloadAll : public ::testing::Test {
 protected:
  // Runs the stage on a thread of its own; `finish` waits for it.
  void start(std::vector<DownloadItem> items, DownloadOne download, const StopFlag* stop = nullptr) {
    // The list moves into the fixture because the stage's thread goes on using it after start has
    // returned.
    need = std::move(items);
    runner = std::thread([this, download, stop] {
      try {
        download_all(host, need, download, stop);
      } catch (const Cancelled&) {
        error = "(cancelled)";
      } catch (const Error& e) {
        error = e.message();
      }
    });
  }
  std::string finish() {
    // The runner writes error without a lock, so it may be read only after the join.
    runner.join();
    return error;
  }
  bool logged(const std::string& line) {
    return host.wait_for([&](const std::vector<Event>& events) {
      for (const auto& e : events)
        if (e.is_log && e.text == line) return true;
      return false;
    });
  }

  TempDir root;
  RecordingHost host;
  std::vector<DownloadItem> need;
  std::thread runner;
  std::string error = "(no error)";
};

TEST_F(DownloadAll, ProgressMovesByDeclaredSizesOfCompletedFiles) {
  std::map<std::string, Gate> gates;
  // Every gate is made before the stage starts, so the pool's threads only look up the map and
  // never change it.
  for (const char* p : {"a", "b", "c", "d"}) gates[p];
  start({item("a", 100), item("b", 300), item("c", 0), item("d", 600)},
        [&](const DownloadItem& i) { ASSERT_TRUE(gates.at(i.entry.path).wait()); });

  gates["b"].open();
  EXPECT_TRUE(logged("[完成] b"));
  gates["c"].open();
  EXPECT_TRUE(logged("[完成] c"));
  gates["a"].open();
  gates["d"].open();
  EXPECT_EQ(finish(), "(no error)");

  const auto events = host.events();
  // One opening status, then a report and a log line for each of the four files: 1 + 4 + 4 = 9.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_FALSE(events[0].is_log);
  EXPECT_EQ(events[0].fraction, 0.15);
  EXPECT_EQ(events[0].text, "多文件并行下载（最多 8 路）…");
  EXPECT_FALSE(events[1].is_log);
  // The expected fractions fit 0.12 + 0.78 × the share done: 300/1000 gives 0.354 here, and
  // 1000/1000 gives 0.9 at the end.
  EXPECT_NEAR(events[1].fraction, 0.354, 1e-12);
  EXPECT_EQ(events[1].text, "已下载 300/1000 字节…");
  EXPECT_TRUE(events[2].is_log);
  EXPECT_EQ(events[2].text, "[完成] b");
  // The empty file adds nothing but still reports and logs.
  EXPECT_NEAR(events[3].fraction, 0.354, 1e-12);
  EXPECT_EQ(events[3].text, "已下载 300/1000 字节…");
  EXPECT_EQ(events[4].text, "[完成] c");
  // a and d finish together: their reports come in the order they took the
  // lock, each before its own "[完成]" line, but the two lines may come in
  // either order and after both reports.
  const Event* last = nullptr;
  int done_lines = 0;
  for (const auto& e : events) {
    if (e.is_log)
      ++done_lines;
    else
      last = &e;
  }
  EXPECT_EQ(done_lines, 4);
  ASSERT_NE(last, nullptr);
  EXPECT_NEAR(last->fraction, 0.9, 1e-12);
  EXPECT_EQ(last->text, "已下载 1000/1000 字节…");
}

TEST_F(DownloadAll, WithoutSizesOnlyTheStageStatusIsShown) {
  start({item("a", nullptr), item("b")}, [](const DownloadItem&) {});
  EXPECT_EQ(finish(), "(no error)");
  const auto events = host.events();
  // With a total of zero there is no share to report, which leaves the opening status and two log
  // lines.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "多文件并行下载（最多 8 路）…");
  EXPECT_TRUE(events[1].is_log && events[2].is_log);
}

TEST_F(DownloadAll, AtMostEightAtOnce) {
  Gate gate;
  Counter running, called;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("f" + std::to_string(i) + ".bin", 1));
  start(items, [&](const DownloadItem&) {
    called.add();
    running.add();
    gate.wait();
    running.add(-1);
  });
  // Eight downloads are now held at the gate with four still queued; a ninth started at any time
  // before they leave would lift the peak above 8.
  EXPECT_TRUE(running.wait_for(8));
  gate.open();
  EXPECT_EQ(finish(), "(no error)");
  EXPECT_EQ(running.peak(), 8);
  EXPECT_EQ(called.value(), 12);
}

TEST_F(DownloadAll, FirstFailureInListOrderIsReportedAfterRunningDownloadsFinish) {
  struct Case {
    bool first_fails;
    std::string error;
  };
  // Item two always fails first in time, while one is still held. If one then succeeds, two's
  // error is reported; if one fails as well, its later error wins because it stands earlier in the
  // list.
  for (const Case& c : {Case{false, "二号文件失败"}, Case{true, "一号文件失败"}}) {
    RecordingHost local_host;
    Gate first;
    Counter second_failed;
    std::string error = "(no error)";
    std::thread runner([&] {
      try {
        download_all(local_host, {item("one", 10), item("two", 10), item("three", 10)},
                     [&](const DownloadItem& i) {
                       if (i.entry.path == "one") {
                         first.wait();
                         if (c.first_fails) throw Error("一号文件失败");
                       } else if (i.entry.path == "two") {
                         second_failed.add();
                         throw Error("二号文件失败");
                       }
                     });
      } catch (const Error& e) {
        error = e.message();
      }
    });
    EXPECT_TRUE(second_failed.wait_for(1));
    first.open();
    runner.join();
    EXPECT_EQ(error, c.error);
    const auto logs = local_host.logs();
    // One was already running when two failed, so it still finishes and logs its line unless it
    // fails itself. Nothing is checked about three, which may or may not have started.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "[完成] one"), c.first_fails ? 0 : 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "[完成] two"), 0);
  }
}

TEST_F(DownloadAll, RaisedStopFlagStartsNoQueuedItem) {
  StopFlag stop;
  Gate gate;
  Counter running;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("f" + std::to_string(i) + ".bin", 1));
  start(
      items,
      [&](const DownloadItem&) {
        running.add();
        gate.wait();
      },
      &stop);
  EXPECT_TRUE(running.wait_for(8));
  // The flag must go up before the gate opens, or a freed worker could take one of the four queued
  // items. The counter is never lowered, so it ends as the number of downloads started.
  stop.raise();
  gate.open();
  EXPECT_EQ(finish(), "(cancelled)");
  EXPECT_EQ(running.value(), 8);
}

TEST_F(DownloadAll, ItemsNamingTheSameFileRunOneAfterTheOtherInListOrder) {
  std::filesystem::create_directories(root / "d");
  std::error_code ec;
  std::filesystem::create_directory_symlink(root / "d", root / "link", ec);
  // Creating a symlink can be refused, for example for want of rights on Windows; the spelling
  // through the link is then left out.
  const bool have_link = !ec;

  const std::string e_small = "d/\xC3\xA9.bin", e_capital = "D/\xC3\x89.bin";
  // At most eight items for eight workers, so a free thread is never lacking and only the
  // same-file rule can keep two of them apart.
  std::vector<std::string> paths = {"d/x.bin", "d\\x.bin", "other.bin", "d/./x.bin",
                                    "D/X.bin", e_small,    e_capital};
  if (have_link) paths.push_back("link/x.bin");
  LocalLocator locator(root.path());
  std::vector<DownloadItem> items;
  for (const auto& p : paths) items.push_back(item(p, 1, locator.locate(p)));
  // Which file an item writes, as far as the test tracks it.
  const auto group = [&](const std::string& p) -> std::string {
    // An empty group means the item shares its file with no other. The capital spellings join a
    // group only where paths ignore case; elsewhere they name files of their own.
    if (p == "other.bin") return "";
    if (p == e_small) return "e";
    if (p == e_capital) return paths_ignore_case() ? "e" : "";
    if (p == "D/X.bin" && !paths_ignore_case()) return "";
    return "x";
  };

  Gate first;
  std::mutex mutex;
  std::map<std::string, int> active;
  int overlaps = 0;
  std::map<std::string, std::vector<std::string>> order;
  start(items, [&](const DownloadItem& i) {
    const std::string& p = i.entry.path;
    const std::string g = group(p);
    if (g.empty()) return;
    {
      // The lock is dropped before the wait at the gate. Held through it, it would keep an
      // overlapping item from getting in to be counted.
      std::lock_guard<std::mutex> lock(mutex);
      if (++active[g] > 1) ++overlaps;
      order[g].push_back(p);
    }
    // The first of each group holds until everything else has had its turn.
    if (p == "d/x.bin" || p == e_small) first.wait();
    std::lock_guard<std::mutex> lock(mutex);
    --active[g];
  });
  for (const auto& p : paths)
    if (group(p).empty()) {
      // These items must complete while the groups' first items are still held, which shows that a
      // waiting file does not hold up the others.
      EXPECT_TRUE(logged("[完成] " + p));
    }
  first.open();
  EXPECT_EQ(finish(), "(no error)");
  EXPECT_EQ(overlaps, 0);
  // Built by walking the paths in list order, so the comparison checks both who ran in each group
  // and in what sequence.
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& p : paths)
    if (!group(p).empty()) expected[group(p)].push_back(p);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(host.logs().size(), items.size());
}

}  // namespace
}  // namespace morvane
