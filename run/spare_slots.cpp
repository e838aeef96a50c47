#include "run/spare_slots.h"

namespace morvane {

void SpareSlots::queued(std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ += count;
}

void SpareSlots::started() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [this] { return busy_ < size_; });
  --waiting_;
  ++busy_;
}

void SpareSlots::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  --busy_;
  freed_.notify_all();
}

void SpareSlots::dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  --waiting_;
}

bool SpareSlots::try_take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a task waits, a pool thread that frees up goes to it: a slot taken
  // now would be one request too many then.
  if (waiting_ > 0 || busy_ >= size_) return false;
  ++busy_;
  return true;
}

void SpareSlots::give_back() {
  std::lock_guard<std::mutex> lock(mutex_);
  --busy_;
  freed_.notify_all();
}

}  // namespace morvane
