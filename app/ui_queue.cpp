#include "app/ui_queue.h"

#include <algorithm>

#include "base/stop_flag.h"

namespace morvane {

UiQueue::UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void UiQueue::post_log(std::string line) { post(Log{std::move(line)}); }

void UiQueue::post_progress(double fraction, std::string status) {
  post(Progress{fraction, std::move(status)});
}

void UiQueue::post_button_enabled(bool enabled) { post(ButtonEnabled{enabled}); }

void UiQueue::post_error(std::string message) { post(ErrorDialog{std::move(message)}); }

void UiQueue::post(Update update) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    incoming_.push_back(std::move(update));
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  if (wake) wake_();
}

std::string UiQueue::read_field(Field field) {
  auto reply = std::make_shared<FieldRead::Reply>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) throw Cancelled();
    incoming_.push_back(FieldRead{field, reply});
    wake_pending_ = true;
  }
  // The run waits for the answer: wake the GUI thread now rather than at its
  // next batch.
  wake_();
  std::unique_lock<std::mutex> lock(reply->mutex);
  reply->done.wait(lock, [&] { return reply->answered; });
  if (reply->failed) throw Cancelled();
  return std::move(reply->text);
}

void UiQueue::answer(FieldRead& read, std::string text, bool failed) {
  std::lock_guard<std::mutex> lock(read.reply->mutex);
  read.reply->text = std::move(text);
  read.reply->failed = failed;
  read.reply->answered = true;
  read.reply->done.notify_all();
}

bool UiQueue::drain(WindowView& view) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (incoming_.empty() && ready_.empty()) {
      wake_pending_ = false;
      return false;
    }
    for (auto& update : incoming_) ready_.push_back(std::move(update));
    incoming_.clear();
  }
  // Each update leaves `ready_` before it is applied, so a modal loop opened
  // by one of them continues with the next, never with a later one. A flood
  // of log lines is appended a slice per call, so that input and painting
  // get their turn in between; the rest waits for the next call.
  std::size_t log_budget = kLogBytesPerDrain;
  while (!ready_.empty()) {
    if (auto* log = std::get_if<Log>(&ready_.front())) {
      if (log_budget == 0) break;
      std::string text = std::move(log->line) + "\n";
      ready_.pop_front();
      while (text.size() < log_budget && !ready_.empty() && std::holds_alternative<Log>(ready_.front())) {
        text += std::get<Log>(ready_.front()).line;
        text += '\n';
        ready_.pop_front();
      }
      log_budget -= std::min(log_budget, text.size());
      view.append_log(text);
      continue;
    }
    Update update = std::move(ready_.front());
    ready_.pop_front();
    if (auto* progress = std::get_if<Progress>(&update)) {
      view.show_progress(progress->fraction, progress->status);
    } else if (auto* button = std::get_if<ButtonEnabled>(&update)) {
      view.set_button_enabled(button->enabled);
    } else if (auto* error = std::get_if<ErrorDialog>(&update)) {
      view.show_error(error->message);
    } else if (auto* read = std::get_if<FieldRead>(&update)) {
      std::string text;
      try {
        text = view.field_text(read->field);
      } catch (...) {
        answer(*read, {}, true);
        continue;
      }
      answer(*read, std::move(text), false);
    }
  }
  return true;
}

void UiQueue::fail_reads(std::deque<Update>& updates) {
  for (auto& update : updates)
    if (auto* read = std::get_if<FieldRead>(&update)) answer(*read, {}, true);
  updates.clear();
}

void UiQueue::close() {
  std::deque<Update> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(incoming_);
  }
  fail_reads(dropped);
  fail_reads(ready_);
}

bool UiQueue::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace morvane
