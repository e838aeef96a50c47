#include "base/thread_pool.h"

#include <system_error>
#include <utility>

#include "base/error.h"

namespace morvane {

ThreadPool::ThreadPool(std::size_t threads, const StopFlag* stop)
    : max_threads_(threads == 0 ? 1 : threads), stop_(stop) {}

ThreadPool::~ThreadPool() {
  cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> run, std::function<void()> skip) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cancelled_) {
      queue_.push_back(Job{std::move(run), std::move(skip)});
      // Threads are started as work arrives, never more than the pool's size.
      if (threads_.size() < max_threads_ && threads_.size() < queue_.size() + running_) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
          // With at least one thread the queue still drains, only slower.
          if (threads_.empty()) {
            Job job = std::move(queue_.back());
            queue_.pop_back();
            lock.unlock();
            job.skip();
            throw Error(e.what());
          }
        }
      }
      lock.unlock();
      wake_.notify_one();
      return;
    }
  }
  skip();
}

void ThreadPool::cancel() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    dropped.swap(queue_);
  }
  idle_.notify_all();
  for (auto& job : dropped) job.skip();
}

bool ThreadPool::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void ThreadPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    if (stop_ && stop_->raised()) {
      job.skip();
    } else {
      try {
        job.run();
      } catch (...) {
      }
    }
    job = Job{};
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace morvane
