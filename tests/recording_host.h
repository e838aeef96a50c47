#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "run/run_host.h"

namespace morvane::testing_support {

// A run host that keeps every report in the order it was made, from any
// thread.
class RecordingHost : public RunHost {
 public:
  struct Event {
    bool is_log;
    std::string text;  // the log line, or the status text
    double fraction;   // progress reports only
  };

  std::string launch;

  void log(const std::string& line) override;
  void set_progress(double fraction, const std::string& status) override;
  std::string launch_text() override { return launch; }

  std::vector<Event> events() const;
  void clear();
  std::vector<std::string> logs() const;
  // Waits (at most 20 s) until `ready` holds for the events so far.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& ready) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace morvane::testing_support
