#pragma once

#include <string>

namespace morvane {

// The window as the run sees it. `_log` and `_set_prog` may be called from
// any thread and return at once; the two texts are read from the run thread.
class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual void _log(const std::string& line) = 0;
  virtual void _set_prog(double fraction, const std::string& status) = 0;
  // The station field's current text (read once, when the run starts).
  virtual std::string station_text() = 0;
  // The launch field's current text (read when the game is started).
  virtual std::string launch_text() = 0;
};

}  // namespace morvane
