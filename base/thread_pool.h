#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/stop_flag.h"

namespace morvane {

// A fixed-size pool for one stage of a run. Jobs start in the order they were
// submitted. A job that never starts (the pool was cancelled or the stop flag
// was raised before its turn) has its `skip` called instead, so whoever
// waits for its result is told. The pool never outlives its owner: the
// destructor cancels what has not started and waits for what is running.
class ThreadPool {
 public:
  ThreadPool(std::size_t threads, const StopFlag* stop = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `run` runs on a pool thread; anything it throws is dropped, so it keeps
  // its own result. `skip` may run on any thread and must not throw.
  void submit(std::function<void()> run, std::function<void()> skip);

  // Jobs not started yet never start, nor do jobs submitted later.
  void cancel();
  bool cancelled() const;

  // Returns once no job is queued or running.
  void wait();

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> skip;
  };

  void work();

  const std::size_t max_threads_;
  const StopFlag* const stop_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  bool cancelled_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace morvane
