#include "base/stop_flag.h"

namespace morvane {

StopFlag::Registration::Registration(Registration&& other) noexcept
    : flag_(other.flag_), it_(other.it_) {
  other.flag_ = nullptr;
}

StopFlag::Registration& StopFlag::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    this->~Registration();
    flag_ = other.flag_;
    it_ = other.it_;
    other.flag_ = nullptr;
  }
  return *this;
}

StopFlag::Registration::~Registration() {
  if (!flag_) return;
  std::lock_guard<std::mutex> lock(flag_->mutex_);
  flag_->actions_.erase(it_);
  flag_ = nullptr;
}

void StopFlag::raise() {
  // Actions run under the lock so that none runs after its registration is
  // gone (the registration's destructor waits for it).
  std::lock_guard<std::mutex> lock(mutex_);
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& action : actions_) action();
}

StopFlag::Registration StopFlag::on_raise(std::function<void()> action) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Registration registration;
  registration.flag_ = this;
  registration.it_ = actions_.insert(actions_.end(), std::move(action));
  if (raised()) registration.it_->operator()();
  return registration;
}

}  // namespace morvane
