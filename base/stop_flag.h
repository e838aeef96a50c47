#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

#include "base/error.h"

namespace morvane {

// Thrown where work stops because the stop flag was raised (the window was
// closed during a run). Never shown to the player.
class Cancelled : public Error {
 public:
  Cancelled() : Error("已取消") {}
};

// A checked stop flag. Blocking calls that cannot poll it (a socket wait)
// register an action that unblocks them when it is raised.
class StopFlag {
 public:
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class StopFlag;
    const StopFlag* flag_ = nullptr;
    std::list<std::function<void()>>::iterator it_;
  };

  StopFlag() = default;
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Raises the flag and runs every registered action once.
  void raise();
  bool raised() const { return raised_.load(std::memory_order_acquire); }
  void throw_if_raised() const {
    if (raised()) throw Cancelled();
  }

  // Runs `action` when the flag is raised (at once when it already is). The
  // action may run on another thread; it stays registered until the
  // returned registration is destroyed.
  [[nodiscard]] Registration on_raise(std::function<void()> action) const;

 private:
  std::atomic<bool> raised_{false};
  mutable std::mutex mutex_;
  mutable std::list<std::function<void()>> actions_;
};

}  // namespace morvane
