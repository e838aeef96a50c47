#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "app/window_view.h"

namespace morvane {

// Carries updates from any thread to the GUI thread, applied there in the
// order they were posted. A flood of posts costs one wake-up: `wake` is
// called only when the queue goes from idle to busy, and the GUI thread
// keeps draining (at its own pace) until it finds the queue empty.
class UiQueue {
 public:
  explicit UiQueue(std::function<void()> wake);
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  void post_log(std::string line);
  void post_progress(double fraction, std::string status);
  void post_button_enabled(bool enabled);
  void post_error(std::string message);

  // Any thread but the GUI thread: the field's text, read on the GUI thread
  // after everything posted before. Throws Cancelled once the queue is closed.
  std::string read_field(Field field);

  // GUI thread: applies what was posted so far, in order, at most about
  // kLogBytesPerDrain of log text per call (the rest stays for the next
  // call). Log lines and progress reports between two other updates are
  // applied as one append of their lines and their last progress report. Returns false when there was
  // nothing: the queue is then idle and the next post wakes the GUI thread
  // again. Safe to re-enter from a modal loop that an update opens.
  bool drain(WindowView& view);
  // About 2,000 lines: a few milliseconds for a log whose append costs the
  // same at any length, and few enough drains that a flood is shown soon
  // though a backlog is drained only every 15 ms.
  static constexpr std::size_t kLogBytesPerDrain = 128 * 1024;
  // GUI thread: whether the last drain stopped at its log budget, leaving
  // updates for the next call.
  bool backlog() const { return !ready_.empty(); }

  // GUI thread, when the window is gone: later posts are dropped, field
  // reads waiting or to come fail.
  void close();
  bool closed() const;

 private:
  struct Log {
    std::string line;
  };
  struct Progress {
    double fraction;
    std::string status;
  };
  struct ButtonEnabled {
    bool enabled;
  };
  struct ErrorDialog {
    std::string message;
  };
  struct FieldRead {
    struct Reply {
      std::mutex mutex;
      std::condition_variable done;
      bool answered = false;
      bool failed = false;
      std::string text;
    };
    Field field;
    std::shared_ptr<Reply> reply;
  };
  using Update = std::variant<Log, Progress, ButtonEnabled, ErrorDialog, FieldRead>;

  void post(Update update);
  static void answer(FieldRead& read, std::string text, bool failed);
  static bool is_report(const Update& update);
  void fail_reads(std::deque<Update>& updates);

  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<Update> incoming_;
  bool wake_pending_ = false;
  bool closed_ = false;
  // GUI thread only: taken from `incoming_`, not yet applied.
  std::deque<Update> ready_;
};

}  // namespace morvane
