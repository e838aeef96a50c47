#include "app/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/settings.h"
#include "base/error.h"
#include "tests/error_of.h"
#include "tests/fake_window_view.h"
#include "tests/gate.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeView;
using testing_support::Gate;
using testing_support::GuiLoop;
using testing_support::read_file_bytes;
using testing_support::TempDir;

const Settings kFields{"127.0.0.1:9000", "MyProject.exe"};

class RunControlTest : public ::testing::Test {
 protected:
  std::shared_ptr<RunControl> make(Job job) {
    control = RunControl::create(std::move(job), "/games/demo", settings_file, loop.waker());
    return control;
  }
  bool press(const Settings& fields = kFields) { return control->start_run(fields, view); }
  // Drains until the run thread is gone and everything it posted is shown.
  bool finish() {
    return loop.run_until(*control, view, [&] { return control->wait_until_idle(0ms); }) &&
           loop.run_until(*control, view, [] { return true; });
  }
  void TearDown() override {
    if (control) {
      control->close();
      EXPECT_TRUE(control->wait_until_idle(10s));
    }
  }

  TempDir dir;
  std::filesystem::path settings_file = dir / kSettingsFileName;
  GuiLoop loop;
  FakeView view;
  std::shared_ptr<RunControl> control;
};

TEST_F(RunControlTest, SuccessfulRunEndsReady) {
  std::filesystem::path root_seen;
  std::string station_seen;
  const StopFlag* stop_seen = nullptr;
  make([&](RunHost& host, const RunOptions& options) {
    root_seen = options.game_root;
    station_seen = options.station;
    stop_seen = options.stop;
    host.log("清单: 3 个文件");
    host.set_progress(1.0, "完成");
    host.log("已启动游戏");
  });
  ASSERT_TRUE(press(Settings{"http://10.0.0.5:9000", "Bin/Game.exe"}));
  // The fields as they were at the press, saved before the run began.
  EXPECT_EQ(read_file_bytes(settings_file),
            format_settings({"http://10.0.0.5:9000", "Bin/Game.exe"}, settings_eol()));
  // Everything posted before the first drain: shown in one go, the run's
  // reports before the clean-up.
  ASSERT_TRUE(control->wait_until_idle(10s));
  ASSERT_TRUE(finish());
  EXPECT_EQ(view.events, (std::vector<std::string>{"button:0", "log:清单: 3 个文件\n已启动游戏\n",
                                                   "prog:1:完成", "button:1", "prog:0:就绪"}));
  EXPECT_EQ(root_seen, std::filesystem::path("/games/demo"));
  EXPECT_EQ(station_seen, "http://10.0.0.5:9000");
  EXPECT_EQ(view.field_reads, 0);  // the press read nothing back from the window
  EXPECT_EQ(stop_seen, &control->stop_flag());
  EXPECT_FALSE(control->busy());
}

TEST_F(RunControlTest, FailureIsLoggedAndShownAloneThenReady) {
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw Error("无法连接管理站\n请检查地址"); }, "无法连接管理站\n请检查地址"},
      {[] { throw std::runtime_error("disk full"); }, "disk full"},
  };
  for (const auto& c : cases) {
    view.events.clear();
    make([&](RunHost&, const RunOptions&) { c.fail(); });
    // The mark is already clear when the button comes back.
    view.on_button = [&](bool enabled) {
      if (enabled) {
        EXPECT_FALSE(control->busy());
      }
    };
    ASSERT_TRUE(press());
    ASSERT_TRUE(finish());
    EXPECT_EQ(view.events, (std::vector<std::string>{"button:0", "log:错误: " + c.message + "\n",
                                                     "error:" + c.message, "button:1", "prog:0:就绪"}));
  }
}

TEST_F(RunControlTest, SecondPressDuringARunDoesNothing) {
  Gate gate;
  std::atomic<int> runs{0};
  make([&](RunHost&, const RunOptions&) {
    ++runs;
    gate.wait();
  });
  EXPECT_TRUE(press());
  EXPECT_FALSE(press());
  EXPECT_TRUE(control->busy());
  gate.open();
  ASSERT_TRUE(finish());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view.events, (std::vector<std::string>{"button:0", "button:1", "prog:0:就绪"}));
  // Ready again: the next press starts the next run.
  EXPECT_TRUE(press());
  ASSERT_TRUE(finish());
  EXPECT_EQ(runs, 2);
}

TEST_F(RunControlTest, SettingsThatCannotBeSavedStartNoRun) {
  std::atomic<int> runs{0};
  make([&](RunHost&, const RunOptions&) { ++runs; });
  // A folder where the settings file goes: writing it fails.
  std::filesystem::create_directory(settings_file);
  const std::string message = testing_support::error_of([&] { save_settings(settings_file, kFields); });
  ASSERT_NE(message, "(no error)");
  EXPECT_FALSE(press());
  ASSERT_TRUE(finish());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(control->busy());
  EXPECT_EQ(view.events, (std::vector<std::string>{"button:0", "log:错误: " + message + "\n",
                                                   "error:" + message, "button:1", "prog:0:就绪"}));
}

TEST_F(RunControlTest, ProgressIsClampedToTheBar) {
  make([](RunHost& host, const RunOptions&) {
    // Each report read back before the next, so that none is shown merged
    // with the next.
    host.set_progress(-0.5, "a");
    host.launch_text();
    host.set_progress(1.5, "b");
    host.launch_text();
    host.set_progress(std::nan(""), "c");
    host.launch_text();
    host.set_progress(0.25, "d");
  });
  ASSERT_TRUE(press());
  ASSERT_TRUE(finish());
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"button:0", "prog:0:a", "read:launch", "prog:1:b", "read:launch",
                                      "prog:0:c", "read:launch", "prog:0.25:d", "button:1", "prog:0:就绪"}));
}

TEST_F(RunControlTest, LaunchTextIsReadWhenTheRunAsks) {
  Gate edited;
  std::string station, launch;
  make([&](RunHost& host, const RunOptions& options) {
    station = options.station;
    host.log("下载中");
    edited.wait();
    launch = host.launch_text();
  });
  ASSERT_TRUE(press());
  ASSERT_TRUE(loop.run_until(*control, view, [&] { return view.log_text() == "下载中\n"; }));
  view.launch = "Bin/Other.exe";
  edited.open();
  ASSERT_TRUE(finish());
  EXPECT_EQ(station, "127.0.0.1:9000");
  EXPECT_EQ(launch, "Bin/Other.exe");
}

TEST_F(RunControlTest, ClosingStopsTheRunWithoutADialog) {
  std::atomic<bool> launched{false};
  make([&](RunHost& host, const RunOptions& options) {
    Gate stopped;
    auto registration = options.stop->on_raise([&] { stopped.open(); });
    host.log("下载中");
    stopped.wait();
    host.log("after close");
    host.launch_text();  // throws: nobody is left to answer
    launched = true;
  });
  ASSERT_TRUE(press());
  ASSERT_TRUE(loop.run_until(*control, view, [&] { return !view.log_text().empty(); }));
  control->close();
  EXPECT_TRUE(control->stop_flag().raised());
  ASSERT_TRUE(control->wait_until_idle(10s));
  EXPECT_FALSE(control->drain(view));
  EXPECT_FALSE(launched);
  EXPECT_EQ(view.events, (std::vector<std::string>{"button:0", "log:下载中\n"}));
}

}  // namespace
}  // namespace morvane
