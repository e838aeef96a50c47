#include "tests/recording_host.h"

namespace morvane::testing_support {

void RecordingHost::log(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({true, line, 0});
  }
  changed_.notify_all();
}

void RecordingHost::set_progress(double fraction, const std::string& status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({false, status, fraction});
  }
  changed_.notify_all();
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void RecordingHost::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::vector<std::string> RecordingHost::logs() const {
  std::vector<std::string> out;
  for (const auto& e : events())
    if (e.is_log) out.push_back(e.text);
  return out;
}

bool RecordingHost::wait_for(const std::function<bool(const std::vector<Event>&)>& ready) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ready(events_); });
}

}  // namespace morvane::testing_support
