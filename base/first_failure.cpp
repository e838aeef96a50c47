#include "base/first_failure.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "base/thread_pool.h"

namespace morvane {
namespace {

// Outcomes handed back to the calling thread at once, and the longest an
// outcome waits to be taken (so that what `done` reports keeps moving).
constexpr std::size_t kBatch = 64;
constexpr std::chrono::milliseconds kLongestHold{20};

struct Outcome {
  std::size_t task = 0;
  std::exception_ptr error;
};

// Outcomes on their way from the pool to the calling thread. Waking that
// thread for every small task costs more than what it does with one: it is
// woken for a full batch, a failure or the last outcome, and otherwise
// looks by itself now and then.
class Outcomes {
 public:
  explicit Outcomes(std::size_t total) : total_(total) {}

  void add(Outcome outcome) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++added_;
      wake = outcome.error || arrived_.size() + 1 >= kBatch || added_ == total_;
      arrived_.push_back(std::move(outcome));
    }
    if (wake) woken_.notify_one();
  }

  // What arrived since the last call; waits until something has.
  std::deque<Outcome> take() {
    std::deque<Outcome> out;
    std::unique_lock<std::mutex> lock(mutex_);
    while (arrived_.empty()) woken_.wait_for(lock, kLongestHold);
    out.swap(arrived_);
    return out;
  }

 private:
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<Outcome> arrived_;
  std::size_t added_ = 0;
};

// Takes outcomes in the stage's order; returns the failure that ends it, or
// none once every task succeeded.
class Taker {
 public:
  Taker(std::size_t total, FailureOrder order, const std::function<void(std::size_t)>& done)
      : order_(order), done_(done), listed_(order == FailureOrder::kListed ? total : 0), left_(total) {}

  bool finished() const { return left_ == 0; }

  std::exception_ptr take(Outcome& o) {
    if (order_ == FailureOrder::kFinishing) return settle(o.task, o.error);
    listed_[o.task] = std::move(o.error);
    while (next_ < listed_.size() && listed_[next_]) {
      if (std::exception_ptr error = settle(next_, *listed_[next_])) return error;
      ++next_;
    }
    return nullptr;
  }

 private:
  std::exception_ptr settle(std::size_t task, const std::exception_ptr& error) {
    if (error) return error;
    --left_;
    if (done_) done_(task);
    return nullptr;
  }

  const FailureOrder order_;
  const std::function<void(std::size_t)>& done_;
  // For kListed: each task's outcome once it arrived (a null error: success).
  std::vector<std::optional<std::exception_ptr>> listed_;
  std::size_t next_ = 0;
  std::size_t left_;
};

using Task = std::function<void(std::size_t task, const StopFlag& abandoned)>;

std::exception_ptr cancelled() { return std::make_exception_ptr(Cancelled()); }

// Each job on the pool, its outcomes handed back one task at a time.
void submit_jobs(ThreadPool& pool, const std::vector<std::vector<std::size_t>>& jobs, const Task& run,
                 const StopFlag& abandoned, Outcomes& outcomes) {
  for (const auto& job : jobs) {
    pool.submit(
        [&] {
          for (const std::size_t task : job) {
            Outcome o{task, nullptr};
            if (abandoned.raised()) {
              o.error = cancelled();
            } else {
              try {
                run(task, abandoned);
              } catch (...) {
                o.error = std::current_exception();
              }
            }
            outcomes.add(std::move(o));
          }
        },
        [&] {
          for (const std::size_t task : job) outcomes.add(Outcome{task, cancelled()});
        });
  }
}

}  // namespace

void run_to_first_failure(std::size_t workers, const std::vector<std::vector<std::size_t>>& jobs,
                          FailureOrder order, const Task& run,
                          const std::function<void(std::size_t task)>& done, const StopFlag* stop) {
  std::size_t total = 0;
  for (const auto& job : jobs) total += job.size();

  StopFlag abandoned;
  const StopFlag::Registration follow_stop =
      stop ? stop->on_raise([&abandoned] { abandoned.raise(); }) : StopFlag::Registration();
  Outcomes outcomes(total);
  // Declared after what its jobs use, so it is gone before they are.
  ThreadPool pool(workers, &abandoned);
  submit_jobs(pool, jobs, run, abandoned, outcomes);

  Taker taker(total, order, done);
  while (!taker.finished()) {
    for (Outcome& o : outcomes.take()) {
      if (std::exception_ptr error = taker.take(o)) {
        pool.cancel();
        abandoned.raise();
        pool.wait();
        std::rethrow_exception(error);
      }
    }
  }
}

}  // namespace morvane
