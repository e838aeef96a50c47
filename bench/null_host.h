#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/run_host.h"

namespace morvane {

// A run host that shows nothing: reports are dropped (only counted, and the
// last log line kept so that the driver can tell how the run ended).
class NullHost : public RunHost {
 public:
  explicit NullHost(std::string launch) : launch_(std::move(launch)) {}

  void log(const std::string& line) override {
    lines_.fetch_add(1, std::memory_order_relaxed);
    if (std::getenv("MORVANE_BENCH_TRACE"))
      std::fprintf(stderr, "%8.3f %s\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                   line.c_str());
    if (line.rfind("===", 0) == 0) last_marker_ = line;  // run thread only
  }
  void set_progress(double, const std::string&) override {}
  std::string launch_text() override { return launch_; }

  long lines() const { return lines_.load(); }
  const std::string& last_marker() const { return last_marker_; }

 private:
  const std::string launch_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<long> lines_{0};
  std::string last_marker_;
};

}  // namespace morvane
