#include "app/ui_queue.h"

#include <algorithm>
#include <optional>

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
    if (is_report(ready_.front())) {
      if (log_budget == 0 && std::holds_alternative<Log>(ready_.front())) break;
      // Nothing paints between two reports of one call, so a stretch of
      // them is shown as its lines in one append and its last progress
      // report: what applying them one by one would leave on screen. The
      // download stage reports progress before each line, and a box that
      // is appended to once per line costs Wine's edit control a repaint
      // and a walk of all its lines each time.
      std::string text;
      std::optional<Progress> progress;
      while (!ready_.empty() && is_report(ready_.front())) {
        if (auto* log = std::get_if<Log>(&ready_.front())) {
          if (text.size() >= log_budget) break;
          text += log->line;
          text += '\n';
        } else {
          progress = std::move(std::get<Progress>(ready_.front()));
        }
        ready_.pop_front();
      }
      if (!text.empty()) {
        log_budget -= std::min(log_budget, text.size());
        view.append_log(text);
      }
      if (progress) view.show_progress(progress->fraction, progress->status);
      continue;
    }
    Update update = std::move(ready_.front());
    ready_.pop_front();
    if (auto* button = std::get_if<ButtonEnabled>(&update)) {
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

bool UiQueue::is_report(const Update& update) {
  return std::holds_alternative<Log>(update) || std::holds_alternative<Progress>(update);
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
