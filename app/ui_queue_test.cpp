#include "app/ui_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_flag.h"
#include "tests/fake_window_view.h"

namespace morvane {
namespace {

using testing_support::FakeView;
using testing_support::GuiLoop;

TEST(UiQueue, OneWakeAndOneAppendForABurst) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  for (int i = 0; i < 1000; ++i) queue.post_log("line " + std::to_string(i));
  EXPECT_EQ(loop.wakes(), 1);
  EXPECT_TRUE(queue.drain(view));
  ASSERT_EQ(view.events.size(), 1u);
  std::string expected = "log:";
  for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(view.events[0], expected);
  // Found empty: idle again, and the next post wakes the GUI thread again.
  EXPECT_FALSE(queue.drain(view));
  queue.post_log("again");
  EXPECT_EQ(loop.wakes(), 2);
}

TEST(UiQueue, FloodIsAppendedInSlicesInOrder) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "[完成] Content/Paks/file-" + std::to_string(i) + ".pak";
    queue.post_log(line);
    expected += line + "\n";
  }
  queue.post_progress(1, "完成");
  int drains = 0;
  while (queue.drain(view)) ASSERT_LT(++drains, 1000);
  ASSERT_GE(view.events.size(), 3u);
  EXPECT_EQ(view.events.back(), "prog:1:完成");
  std::string shown;
  for (std::size_t i = 0; i + 1 < view.events.size(); ++i) {
    ASSERT_EQ(view.events[i].rfind("log:", 0), 0u);
    // One slice: the budget, overshot by one line at most.
    EXPECT_LT(view.events[i].size() - 4, UiQueue::kLogBytesPerDrain + 64);
    shown += view.events[i].substr(4);
  }
  EXPECT_EQ(shown, expected);
}

TEST(UiQueue, KeepsPostingOrderAcrossKinds) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  queue.post_log("a");
  queue.post_log("b");
  queue.post_progress(0.5, "下载中");
  queue.post_log("c");
  queue.post_button_enabled(true);
  queue.post_error("坏了");
  queue.post_log("d");
  queue.drain(view);
  // The reports before the button, shown together: their lines, then their
  // last progress.
  EXPECT_EQ(view.events, (std::vector<std::string>{"log:a\nb\nc\n", "prog:0.5:下载中", "button:1",
                                                   "error:坏了", "log:d\n"}));
}

TEST(UiQueue, InterleavedReportsShowAsOneAppendAndOneProgressPerDrain) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  // As the download stage reports each file: progress, then its line.
  constexpr int kFiles = 10000;  // several drains' worth
  const auto progress = [](int i) {
    return "prog:" + std::to_string(i + 1) + ":已下载 " + std::to_string(i);
  };
  std::string expected;
  for (int i = 0; i < kFiles; ++i) {
    queue.post_progress(i + 1, "已下载 " + std::to_string(i));
    const std::string line = "[完成] Content/Data/file-" + std::to_string(i) + ".uasset";
    queue.post_log(line);
    expected += line + "\n";
  }
  queue.post_button_enabled(true);
  std::string shown;
  int drains = 0;
  while (true) {
    const std::size_t before = view.events.size();
    if (!queue.drain(view)) break;
    ASSERT_LT(++drains, 1000);
    std::vector<std::string> got(view.events.begin() + static_cast<std::ptrdiff_t>(before),
                                 view.events.end());
    ASSERT_GE(got.size(), 2u);
    ASSERT_EQ(got[0].rfind("log:", 0), 0u);
    EXPECT_LT(got[0].size() - 4, UiQueue::kLogBytesPerDrain + 64);
    shown += got[0].substr(4);
    // The progress is the last one posted before the next line not yet
    // shown, never a later one.
    const int lines_shown = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
    ASSERT_EQ(got[1], progress(std::min(lines_shown, kFiles - 1)));
    if (lines_shown < kFiles) {
      ASSERT_EQ(got.size(), 2u);
    } else {
      ASSERT_EQ(got, (std::vector<std::string>{got[0], got[1], "button:1"}));
    }
  }
  EXPECT_GT(drains, 1);
  EXPECT_EQ(shown, expected);
}

TEST(UiQueue, ModalLoopInsideAnUpdateContinuesInOrder) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  // The dialog's own message loop drains while it is open; whatever it
  // applies must come after what was posted before it.
  view.on_error = [&] {
    queue.post_log("posted while the dialog is open");
    queue.drain(view);
  };
  queue.post_log("a");
  queue.post_error("坏了");
  queue.post_log("b");
  queue.post_progress(0, "就绪");
  queue.drain(view);
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"log:a\n", "error:坏了", "log:b\nposted while the dialog is open\n",
                                      "prog:0:就绪", "error-closed"}));
}

TEST(UiQueue, LinesFromManyThreadsKeepEachThreadsOrder) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) queue.post_log(std::to_string(t) + ":" + std::to_string(i));
    });
  std::atomic<int> joined{0};
  std::thread joiner([&] {
    for (auto& th : threads) th.join();
    joined = 1;
    queue.post_log("end");
  });
  ASSERT_TRUE(loop.run_until(queue, view, [&] { return view.log_text().ends_with("end\n"); }));
  joiner.join();
  std::vector<int> next(kThreads, 0);
  const std::string text = view.log_text();
  size_t pos = 0;
  int lines = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line == "end") break;
    const int t = std::stoi(line.substr(0, line.find(':')));
    const int i = std::stoi(line.substr(line.find(':') + 1));
    ASSERT_EQ(i, next[t]) << line;
    ++next[t];
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(UiQueue, FieldReadsGoThroughTheGuiThread) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  view.launch = "Bin/Game.exe";
  std::string got;
  std::thread reader([&] {
    queue.post_log("before");
    got = queue.read_field(Field::kLaunch);
  });
  ASSERT_TRUE(loop.run_until(queue, view, [&] { return view.field_reads > 0; }));
  reader.join();
  EXPECT_EQ(got, "Bin/Game.exe");
  EXPECT_EQ(view.events, (std::vector<std::string>{"log:before\n", "read:launch"}));
}

TEST(UiQueue, ClosingFailsWaitingAndLaterReadsAndDropsPosts) {
  GuiLoop loop;
  UiQueue queue(loop.waker());
  FakeView view;
  std::atomic<bool> cancelled{false};
  std::thread reader([&] {
    try {
      queue.read_field(Field::kStation);
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(loop.wait_for_wake());
  queue.close();
  reader.join();
  EXPECT_TRUE(cancelled);
  EXPECT_THROW(queue.read_field(Field::kLaunch), Cancelled);
  queue.post_log("after");
  queue.post_error("after");
  EXPECT_FALSE(queue.drain(view));
  EXPECT_TRUE(view.events.empty());
}

}  // namespace
}  // namespace morvane
