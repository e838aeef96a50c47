#pragma once

// A window stand-in for the run control's tests: records what it is asked
// to do, and a GUI loop that drains when woken.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/window_view.h"

namespace morvane::testing_support {

class FakeView : public WindowView {
 public:
  std::vector<std::string> events;
  std::string station = "127.0.0.1:9000";
  std::string launch = "MyProject.exe";
  int field_reads = 0;
  std::function<void()> on_error;
  std::function<void(bool)> on_button;

  void append_log(const std::string& text) override { events.push_back("log:" + text); }
  void show_progress(double fraction, const std::string& status) override {
    std::ostringstream out;
    out << "prog:" << fraction << ":" << status;
    events.push_back(out.str());
  }
  void set_button_enabled(bool enabled) override {
    events.push_back(enabled ? "button:1" : "button:0");
    if (on_button) on_button(enabled);
  }
  void show_error(const std::string& message) override {
    events.push_back("error:" + message);
    if (on_error) {
      on_error();
      events.push_back("error-closed");
    }
  }
  std::string field_text(Field field) override {
    ++field_reads;
    events.push_back(field == Field::kStation ? "read:station" : "read:launch");
    return field == Field::kStation ? station : launch;
  }

  std::string log_text() const {
    std::string text;
    for (const auto& e : events)
      if (e.starts_with("log:")) text += e.substr(4);
    return text;
  }
};

// The test thread as the GUI thread: drains whenever it is woken.
class GuiLoop {
 public:
  std::function<void()> waker() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
      woken_ = true;
      cv_.notify_all();
    };
  }

  int wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }

  bool wait_for_wake(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = cv_.wait_for(lock, limit, [&] { return woken_; });
    woken_ = false;
    return woken;
  }

  // Drains until `done` holds, at most `limit`.
  template <class Drainer>
  bool run_until(Drainer& drainer, WindowView& view, const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (drainer.drain(view)) {
      }
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return woken_; })) return done();
      woken_ = false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int wakes_ = 0;
  bool woken_ = false;
};

}  // namespace morvane::testing_support
