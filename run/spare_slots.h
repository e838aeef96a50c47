#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace morvane {

// The download stage's requests at once are bounded by its pool: one for
// each running task. Once no task waits to start, the slots of the tasks
// that have ended can serve no one else; a task may take one of those for a
// further request of its own (another range of its file) and gives it back
// when that ends. The bound holds: the running tasks and the slots taken
// never outnumber the pool.
//
// Slots may also be taken before the stage starts (a file's patch begun
// while the comparison runs); a task then waits for one to come back before
// it starts, and the bound still holds.
class SpareSlots {
 public:
  explicit SpareSlots(int pool_size) : size_(pool_size) {}

  // `count` tasks wait to start.
  void queued(std::size_t count);
  // A waiting task starts running, once a slot is free.
  void started();
  // A running task ends.
  void ended();
  // A waiting task is dropped without running.
  void dropped();

  // A slot for one more request, when one is spare.
  bool try_take();
  void give_back();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const int size_;
  std::size_t waiting_ = 0;
  int busy_ = 0;  // running tasks and slots taken
};

}  // namespace morvane
