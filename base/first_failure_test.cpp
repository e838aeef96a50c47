#include "base/first_failure.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tests/gate.h"

namespace morvane {
namespace {

using testing_support::Counter;
using testing_support::Gate;

// One task per job, each task on its own gate, the stage on a thread of its
// own. Waits are EXPECTs, so the stage is always let go and joined.
class FirstFailure : public ::testing::Test {
 protected:
  void start(std::size_t tasks, std::size_t workers, FailureOrder order,
             std::function<void(std::size_t, const StopFlag&)> run, const StopFlag* stop = nullptr) {
    std::vector<std::vector<std::size_t>> jobs;
    for (std::size_t i = 0; i < tasks; ++i) jobs.push_back({i});
    start_jobs(std::move(jobs), workers, order, std::move(run), stop);
  }
  void start_jobs(std::vector<std::vector<std::size_t>> jobs, std::size_t workers, FailureOrder order,
                  std::function<void(std::size_t, const StopFlag&)> run, const StopFlag* stop = nullptr) {
    runner = std::thread([=, this] {
      try {
        run_to_first_failure(
            workers, jobs, order, run,
            [this](std::size_t task) {
              std::lock_guard<std::mutex> lock(mutex);
              done.push_back(task);
              taken.add();
            },
            stop);
      } catch (const Cancelled&) {
        error = "(cancelled)";
      } catch (const Error& e) {
        error = e.message();
      }
    });
  }
  std::string finish() {
    runner.join();
    return error;
  }
  std::vector<std::size_t> done_tasks() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }

  std::map<std::size_t, Gate> gates;
  std::thread runner;
  std::mutex mutex;
  std::vector<std::size_t> done;
  Counter taken;
  std::string error = "(no error)";
};

// Tasks finish 2, 0, 1; what the calling thread takes follows the order.
TEST_F(FirstFailure, SuccessesAreTakenInTheOrderAsked) {
  struct Case {
    FailureOrder order;
    std::vector<std::size_t> done;
  };
  for (const Case& c : {Case{FailureOrder::kFinishing, {2, 0, 1}}, Case{FailureOrder::kListed, {0, 1, 2}}}) {
    gates.clear();
    done.clear();
    for (std::size_t i : {0, 1, 2}) gates[i];
    Counter finished;
    start(3, 3, c.order, [&](std::size_t task, const StopFlag&) {
      EXPECT_TRUE(gates.at(task).wait());
      finished.add();
    });
    gates[2].open();
    EXPECT_TRUE(finished.wait_for(1));
    if (c.order == FailureOrder::kFinishing) {
      EXPECT_TRUE(taken.wait_for(1));
    }
    gates[0].open();
    EXPECT_TRUE(finished.wait_for(2));
    if (c.order == FailureOrder::kFinishing) {
      EXPECT_TRUE(taken.wait_for(2));
    }
    gates[1].open();
    EXPECT_EQ(finish(), "(no error)");
    EXPECT_EQ(done_tasks(), c.done);
    taken.add(-taken.value());
  }
}

// In finishing order the first failure ends the stage at once: the running
// task is told to stop, queued ones never start.
TEST_F(FirstFailure, FinishingOrderStopsAtTheFirstFailureToFinish) {
  const std::size_t workers = 2;
  Counter started;
  start(6, workers, FailureOrder::kFinishing, [&](std::size_t task, const StopFlag& abandoned) {
    if (task == 1) throw Error("任务 1 失败");
    started.add();
    Gate told;
    const auto registration = abandoned.on_raise([&] { told.open(); });
    EXPECT_TRUE(told.wait());
  });
  EXPECT_EQ(finish(), "任务 1 失败");
  // The failed task's thread may take one more before the stage reacts.
  EXPECT_LE(started.value(), static_cast<int>(workers));
  EXPECT_TRUE(done_tasks().empty());
}

// In list order a failure counts only once every task before it is done: the
// pool keeps starting queued tasks meanwhile, and an earlier task's failure
// wins over a later one that finished first.
TEST_F(FirstFailure, ListedOrderStopsAtTheFirstFailureInTheList) {
  for (const bool first_fails : {false, true}) {
    done.clear();
    error = "(no error)";
    Gate first;
    Counter later;
    start(5, 2, FailureOrder::kListed, [&](std::size_t task, const StopFlag&) {
      if (task == 0) {
        EXPECT_TRUE(first.wait());
        if (first_fails) throw Error("任务 0 失败");
      } else if (task == 1) {
        throw Error("任务 1 失败");
      } else {
        later.add();
      }
    });
    EXPECT_TRUE(later.wait_for(3));
    first.open();
    EXPECT_EQ(finish(), first_fails ? "任务 0 失败" : "任务 1 失败");
    EXPECT_EQ(done_tasks(), first_fails ? std::vector<std::size_t>{} : std::vector<std::size_t>{0});
  }
}

// The tasks of one job run one after the other, in the job's order.
TEST_F(FirstFailure, TasksOfAJobRunInTurn) {
  std::mutex order_mutex;
  std::map<int, std::vector<std::size_t>> order;  // by job
  start_jobs({{3, 0, 2}, {1, 4}}, 2, FailureOrder::kFinishing, [&](std::size_t task, const StopFlag&) {
    std::lock_guard<std::mutex> lock(order_mutex);
    order[task == 1 || task == 4].push_back(task);
  });
  EXPECT_EQ(finish(), "(no error)");
  EXPECT_EQ(order[0], (std::vector<std::size_t>{3, 0, 2}));
  EXPECT_EQ(order[1], (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(done_tasks().size(), 5u);
}

// Once the stage is given up, the rest of a running job is not run.
TEST_F(FirstFailure, RestOfAJobIsNotRunOnceTheStageIsGivenUp) {
  Counter fifth;
  start_jobs({{0, 5}, {1}}, 2, FailureOrder::kFinishing, [&](std::size_t task, const StopFlag& abandoned) {
    if (task == 1) throw Error("任务 1 失败");
    if (task == 5) fifth.add();
    if (task == 0) {
      Gate told;
      const auto registration = abandoned.on_raise([&] { told.open(); });
      EXPECT_TRUE(told.wait());
    }
  });
  EXPECT_EQ(finish(), "任务 1 失败");
  EXPECT_EQ(fifth.value(), 0);
}

TEST_F(FirstFailure, RaisedStopAbandonsTheStage) {
  for (const FailureOrder order : {FailureOrder::kFinishing, FailureOrder::kListed}) {
    error = "(no error)";
    StopFlag stop;
    Counter started;
    start(
        6, 2, order,
        [&](std::size_t, const StopFlag& abandoned) {
          started.add();
          Gate told;
          const auto registration = abandoned.on_raise([&] { told.open(); });
          EXPECT_TRUE(told.wait());
          abandoned.throw_if_raised();
        },
        &stop);
    EXPECT_TRUE(started.wait_for(2));
    stop.raise();
    EXPECT_EQ(finish(), "(cancelled)");
    EXPECT_EQ(started.value(), 2);
  }
}

TEST_F(FirstFailure, NoTasksNothingToWaitFor) {
  start(0, 4, FailureOrder::kListed, [](std::size_t, const StopFlag&) { ADD_FAILURE(); });
  EXPECT_EQ(finish(), "(no error)");
}

}  // namespace
}  // namespace morvane
