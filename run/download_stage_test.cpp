#include "run/download_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/resolve.h"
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

DownloadItem item(std::string path, json size = 0) {
  return DownloadItem{std::move(path), std::move(size), "m"};
}

TEST(ItemSize, CountsWholeBytes) {
  struct Case {
    json size;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {nullptr, 0},
      {0, 0},
      {600, 600},
      {json(18446744073709551615u), 18446744073709551615u},
      {1.9, 1},
      {-0.5, 0},
      {1e3, 1000},
      {"1000", 1000},
      {" 42\t", 42},
      {"+7", 7},
      {"007", 7},
      {"-0", 0},
      {"\xE3\x80\x80"
       "5",
       5},
  };
  for (const auto& c : cases) EXPECT_EQ(item_size(item("a.bin", c.size)), c.bytes) << c.size.dump();
}

TEST(ItemSize, AnythingElseFailsNamingTheItem) {
  const json bad[] = {"abc",
                      "1.5",
                      "",
                      "-3",
                      "1e3",
                      "18446744073709551616",
                      -1,
                      -3.7,
                      1e30,
                      true,
                      json::array({1}),
                      json::object({{"n", 1}})};
  for (const auto& size : bad)
    EXPECT_EQ(error_of([&] { item_size(item("dir/a.bin", size)); }),
              "manifest.json 中文件 dir/a.bin 的 size 不是有效的字节数：" + size.dump());
}

TEST(DownloadTotal, SumsAndRefusesOverflow) {
  EXPECT_EQ(download_total({item("a", 100), item("b", 300), item("c", nullptr), item("d", "600")}), 1000u);
  EXPECT_EQ(download_total({}), 0u);
  const std::uint64_t half = 1ull << 63;
  EXPECT_EQ(error_of([&] {
              download_total({item("a", half), item("b", half)});
            }),
            "manifest.json 中文件 b 的 size 不是有效的字节数：9223372036854775808");
}

TEST(DestinationOf, BothSeparators) {
  TempDir root;
  EXPECT_EQ(destination_of(root.path(), item("a\\b/c.bin")).lexically_normal(),
            (root.path() / "a" / "b" / "c.bin").lexically_normal());
}

// Waits in the tests below are EXPECTs, not ASSERTs: the stage's thread must
// always be let go and joined.
class DownloadAll : public ::testing::Test {
 protected:
  // Runs the stage on a thread of its own; `finish` waits for it.
  void start(std::vector<DownloadItem> items, DownloadOne download, const StopFlag* stop = nullptr) {
    need = std::move(items);
    runner = std::thread([this, download, stop] {
      try {
        download_all(host, need, root.path(), download, stop);
      } catch (const Cancelled&) {
        error = "(cancelled)";
      } catch (const Error& e) {
        error = e.message();
      }
    });
  }
  std::string finish() {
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
  for (const char* p : {"a", "b", "c", "d"}) gates[p];
  start({item("a", 100), item("b", 300), item("c", 0), item("d", 600)},
        [&](const DownloadItem& i, const std::filesystem::path&) { ASSERT_TRUE(gates.at(i.path).wait()); });

  gates["b"].open();
  EXPECT_TRUE(logged("[完成] b"));
  gates["c"].open();
  EXPECT_TRUE(logged("[完成] c"));
  gates["a"].open();
  gates["d"].open();
  EXPECT_EQ(finish(), "(no error)");

  const auto events = host.events();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_FALSE(events[0].is_log);
  EXPECT_EQ(events[0].fraction, 0.15);
  EXPECT_EQ(events[0].text, "多文件并行下载（最多 8 路）…");
  EXPECT_FALSE(events[1].is_log);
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
  start({item("a", nullptr), item("b")}, [](const DownloadItem&, const std::filesystem::path&) {});
  EXPECT_EQ(finish(), "(no error)");
  const auto events = host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "多文件并行下载（最多 8 路）…");
  EXPECT_TRUE(events[1].is_log && events[2].is_log);
}

TEST_F(DownloadAll, AtMostEightAtOnce) {
  Gate gate;
  Counter running, called;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i) items.push_back(item("f" + std::to_string(i) + ".bin", 1));
  start(items, [&](const DownloadItem&, const std::filesystem::path&) {
    called.add();
    running.add();
    gate.wait();
    running.add(-1);
  });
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
  for (const Case& c : {Case{false, "二号文件失败"}, Case{true, "一号文件失败"}}) {
    RecordingHost local_host;
    Gate first;
    Counter second_failed;
    std::string error = "(no error)";
    std::thread runner([&] {
      try {
        download_all(local_host, {item("one", 10), item("two", 10), item("three", 10)}, root.path(),
                     [&](const DownloadItem& i, const std::filesystem::path&) {
                       if (i.path == "one") {
                         first.wait();
                         if (c.first_fails) throw Error("一号文件失败");
                       } else if (i.path == "two") {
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
      [&](const DownloadItem&, const std::filesystem::path&) {
        running.add();
        gate.wait();
      },
      &stop);
  EXPECT_TRUE(running.wait_for(8));
  stop.raise();
  gate.open();
  EXPECT_EQ(finish(), "(cancelled)");
  EXPECT_EQ(running.value(), 8);
}

TEST_F(DownloadAll, ItemsNamingTheSameFileRunOneAfterTheOtherInListOrder) {
  std::filesystem::create_directories(root / "d");
  std::error_code ec;
  std::filesystem::create_directory_symlink(root / "d", root / "link", ec);
  const bool have_link = !ec;

  const std::string e_small = "d/\xC3\xA9.bin", e_capital = "D/\xC3\x89.bin";
  std::vector<DownloadItem> items = {item("d/x.bin", 1),   item("d\\x.bin", 2), item("other.bin", 3),
                                     item("d/./x.bin", 4), item("D/X.bin", 5),  item(e_small, 6),
                                     item(e_capital, 7)};
  if (have_link) items.push_back(item("link/x.bin", 8));
  // Which file an item writes, as far as the test tracks it.
  const auto group = [&](const std::string& p) -> std::string {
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
  start(items, [&](const DownloadItem& i, const std::filesystem::path& destination) {
    EXPECT_EQ(destination, destination_of(root.path(), i));
    const std::string g = group(i.path);
    if (g.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (++active[g] > 1) ++overlaps;
      order[g].push_back(i.path);
    }
    // The first of each group holds until everything else has had its turn.
    if (i.path == "d/x.bin" || i.path == e_small) first.wait();
    std::lock_guard<std::mutex> lock(mutex);
    --active[g];
  });
  for (const auto& i : items)
    if (group(i.path).empty()) {
      EXPECT_TRUE(logged("[完成] " + i.path));
    }
  first.open();
  EXPECT_EQ(finish(), "(no error)");
  EXPECT_EQ(overlaps, 0);
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& i : items)
    if (!group(i.path).empty()) expected[group(i.path)].push_back(i.path);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(host.logs().size(), items.size());
}

TEST_F(DownloadAll, BadSizeFailsBeforeAnyDownload) {
  Counter called;
  start({item("a", 1), item("b", "很多")},
        [&](const DownloadItem&, const std::filesystem::path&) { called.add(); });
  EXPECT_EQ(finish(), "manifest.json 中文件 b 的 size 不是有效的字节数：\"很多\"");
  EXPECT_EQ(called.value(), 0);
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace morvane
