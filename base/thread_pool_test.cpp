#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tests/gate.h"

namespace morvane {
namespace {

using testing_support::Counter;
using testing_support::Gate;

TEST(ThreadPool, RunsAtMostItsSizeAtOnceInSubmissionOrder) {
  Gate gate;
  Counter running, finished;
  std::mutex mutex;
  std::vector<int> started;
  {
    ThreadPool pool(3);
    for (int i = 0; i < 7; ++i)
      pool.submit(
          [&, i] {
            {
              std::lock_guard<std::mutex> lock(mutex);
              started.push_back(i);
            }
            running.add();
            gate.wait();
            running.add(-1);
            finished.add();
          },
          [] { FAIL() << "skipped"; });
    ASSERT_TRUE(running.wait_for(3));
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(started.size(), 3u);
    }
    gate.open();
    pool.wait();
  }
  EXPECT_EQ(finished.value(), 7);
  EXPECT_EQ(running.peak(), 3);

  // Jobs leave the queue in submission order (one thread, so the order in
  // which they record themselves is the order in which they were taken).
  started.clear();
  {
    ThreadPool pool(1);
    for (int i = 0; i < 5; ++i) pool.submit([&, i] { started.push_back(i); }, [] { FAIL() << "skipped"; });
    pool.wait();
  }
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ThreadPool, CancelSkipsWhatHasNotStartedAndLetsRunningJobsFinish) {
  Gate gate;
  Counter running, ran, skipped;
  ThreadPool pool(2);
  for (int i = 0; i < 5; ++i)
    pool.submit(
        [&] {
          running.add();
          gate.wait();
          ran.add();
        },
        [&] { skipped.add(); });
  ASSERT_TRUE(running.wait_for(2));
  pool.cancel();
  EXPECT_EQ(skipped.value(), 3);
  pool.submit([&] { ran.add(); }, [&] { skipped.add(); });
  EXPECT_EQ(skipped.value(), 4);
  gate.open();
  pool.wait();
  EXPECT_EQ(ran.value(), 2);
}

TEST(ThreadPool, RaisedStopFlagKeepsQueuedJobsFromStarting) {
  StopFlag stop;
  Gate gate;
  Counter running, ran, skipped;
  {
    ThreadPool pool(1, &stop);
    for (int i = 0; i < 3; ++i)
      pool.submit(
          [&] {
            running.add();
            gate.wait();
            ran.add();
          },
          [&] { skipped.add(); });
    ASSERT_TRUE(running.wait_for(1));
    stop.raise();
    gate.open();
    pool.wait();
  }
  EXPECT_EQ(ran.value(), 1);
  EXPECT_EQ(skipped.value(), 2);
}

TEST(ThreadPool, DestroyingWaitsForRunningJobs) {
  Gate gate;
  Counter running;
  std::atomic<bool> done{false};
  std::thread opener;
  {
    ThreadPool pool(1);
    pool.submit(
        [&] {
          running.add();
          gate.wait();
          done = true;
        },
        [] {});
    ASSERT_TRUE(running.wait_for(1));
    opener = std::thread([&] { gate.open(); });
  }
  EXPECT_TRUE(done.load());
  opener.join();
}

}  // namespace
}  // namespace morvane
