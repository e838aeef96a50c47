#pragma once

#include <string>

namespace morvane {

// The window as the run sees it. `log` and `set_progress` may be called from
// any thread and return at once; the launch text is read from the run thread.
class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual void log(const std::string& line) = 0;
  virtual void set_progress(double fraction, const std::string& status) = 0;
  // The launch field's current text (read when the game is started).
  virtual std::string launch_text() = 0;
};

}  // namespace morvane
