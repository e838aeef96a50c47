#pragma once

#include <atomic>
#include <string>

#include "run/run_host.h"

namespace morvane {

// A run host that shows nothing: reports are dropped (only counted, and the
// last log line kept so that the driver can tell how the run ended).
class NullHost : public RunHost {
 public:
  NullHost(std::string station, std::string launch)
      : station_(std::move(station)), launch_(std::move(launch)) {}

  void _log(const std::string& line) override {
    lines_.fetch_add(1, std::memory_order_relaxed);
    if (line.rfind("===", 0) == 0) last_marker_ = line;  // run thread only
  }
  void _set_prog(double, const std::string&) override {}
  std::string station_text() override { return station_; }
  std::string launch_text() override { return launch_; }

  long lines() const { return lines_.load(); }
  const std::string& last_marker() const { return last_marker_; }

 private:
  const std::string station_;
  const std::string launch_;
  std::atomic<long> lines_{0};
  std::string last_marker_;
};

}  // namespace morvane
