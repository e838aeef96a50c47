#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/settings.h"
#include "app/ui_queue.h"
#include "app/window_view.h"
#include "base/stop_flag.h"
#include "run/run_host.h"
#include "run/run_update.h"

namespace morvane {

using Job = std::function<void(RunHost&, const RunOptions&)>;

inline constexpr const char* kStatusReady = "就绪";

// Starts runs on a background thread, one at a time, and carries their
// reports to the window. Shared by the window and the run thread, so that a
// run outliving its window still has it.
class RunControl : public RunHost, public std::enable_shared_from_this<RunControl> {
 public:
  // `wake` asks the GUI thread to call `drain` soon; any thread calls it.
  // Each press saves the fields to `settings_file`.
  static std::shared_ptr<RunControl> create(Job job, std::filesystem::path game_root,
                                            std::filesystem::path settings_file, std::function<void()> wake);

  // Any thread: posted to the window.
  void log(const std::string& line) override;
  void set_progress(double fraction, const std::string& status) override;
  // Run thread: read on the GUI thread when the run asks.
  std::string launch_text() override;

  // GUI thread: the button's action with the two fields as they were at the
  // press: saves them and starts a run for their station. Returns whether a
  // run was started.
  bool start_run(const Settings& fields, WindowView& view);
  // GUI thread: applies what was posted (see UiQueue::drain).
  bool drain(WindowView& view) { return queue_.drain(view); }
  bool backlog() const { return queue_.backlog(); }
  // GUI thread, when the window goes away: the run stops as soon as it can,
  // without a dialog and without starting the game.
  void close();

  bool busy() const { return busy_.load(std::memory_order_acquire); }
  // Waits, at most `limit`, until no run thread is left. True when none is.
  bool wait_until_idle(std::chrono::milliseconds limit);
  const StopFlag& stop_flag() const { return stop_; }

 private:
  RunControl(Job job, std::filesystem::path game_root, std::filesystem::path settings_file,
             std::function<void()> wake);
  void run_in_background(std::string station);
  // The failure path shared by the run and a press that could not start one.
  void report_failure(const std::string& message);
  void reset_after_run();

  const Job job_;
  const std::filesystem::path game_root_;
  const std::filesystem::path settings_file_;
  UiQueue queue_;
  StopFlag stop_;
  std::atomic<bool> busy_{false};

  std::mutex running_mutex_;
  std::condition_variable running_changed_;
  bool running_ = false;
};

}  // namespace morvane
