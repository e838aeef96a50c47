#include "app/run_control.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "station/manifest_signature.h"

namespace morvane {

std::shared_ptr<RunControl> RunControl::create(Job job, std::filesystem::path game_root,
                                               std::filesystem::path settings_file,
                                               std::function<void()> wake) {
  return std::shared_ptr<RunControl>(
      new RunControl(std::move(job), std::move(game_root), std::move(settings_file), std::move(wake)));
}

RunControl::RunControl(Job job, std::filesystem::path game_root, std::filesystem::path settings_file,
                       std::function<void()> wake)
    : job_(std::move(job)),
      game_root_(std::move(game_root)),
      settings_file_(std::move(settings_file)),
      queue_(std::move(wake)) {}

void RunControl::log(const std::string& line) { queue_.post_log(line); }

void RunControl::set_progress(double fraction, const std::string& status) {
  if (!(fraction >= 0.0)) fraction = 0.0;  // NaN included
  queue_.post_progress(std::min(fraction, 1.0), status);
}

std::string RunControl::launch_text() { return queue_.read_field(Field::kLaunch); }

bool RunControl::start_run(const Settings& fields, WindowView& view) {
  if (busy_.exchange(true, std::memory_order_acq_rel)) return false;
  view.set_button_enabled(false);
  try {
    save_settings(settings_file_, fields);
  } catch (const Error& e) {
    report_failure(e.message());
    reset_after_run();
    return false;
  } catch (const std::exception& e) {
    report_failure(e.what());
    reset_after_run();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(running_mutex_);
    running_ = true;
  }
  try {
    // Nobody joins the run: the window never waits on it.
    std::thread([self = shared_from_this(), station = fields.station]() mutable {
      self->run_in_background(std::move(station));
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(running_mutex_);
      running_ = false;
    }
    report_failure(e.what());
    reset_after_run();
    return false;
  }
  return true;
}

void RunControl::run_in_background(std::string station) {
  try {
    RunOptions options;
    options.station = std::move(station);
    options.game_root = game_root_;
    options.stop = &stop_;
    options.manifest_key = built_in_manifest_key();
    job_(*this, options);
  } catch (const Error& e) {
    report_failure(e.message());
  } catch (const std::exception& e) {
    report_failure(e.what());
  } catch (...) {
    report_failure("未知错误");
  }
  reset_after_run();
  std::lock_guard<std::mutex> lock(running_mutex_);
  running_ = false;
  running_changed_.notify_all();
}

void RunControl::report_failure(const std::string& message) {
  // A run stopped because its window closed has nobody left to tell.
  if (stop_.raised()) return;
  log("错误: " + message);
  queue_.post_error(message);
}

void RunControl::reset_after_run() {
  busy_.store(false, std::memory_order_release);
  queue_.post_button_enabled(true);
  set_progress(0.0, kStatusReady);
}

void RunControl::close() {
  stop_.raise();
  queue_.close();
}

bool RunControl::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(running_mutex_);
  return running_changed_.wait_for(lock, limit, [&] { return !running_; });
}

}  // namespace morvane
