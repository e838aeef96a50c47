#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvane::testing_support {

// Holds threads back until it is opened. Every wait is bounded, so a test
// that never opens it fails instead of hanging.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // True when opened within the limit.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A count that threads raise and a test waits on.
class Counter {
 public:
  int add(int n = 1) {
    int now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now = value_ += n;
      if (value_ > peak_) peak_ = value_;
    }
    changed_.notify_all();
    return now;
  }
  int value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  int peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }
  // True when the count reached `n` within 20 s.
  bool wait_for(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return value_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
  int peak_ = 0;
};

}  // namespace morvane::testing_support
