#pragma once

#include <string>

namespace morvane {

enum class Field { kStation, kLaunch };

// The window as the queue of posted updates sees it: what it applies there,
// on the GUI thread only.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // `text` is one or more whole lines, each ended by "\n".
  virtual void append_log(const std::string& text) = 0;
  virtual void show_progress(double fraction, const std::string& status) = 0;
  virtual void set_button_enabled(bool enabled) = 0;
  // Modal: returns when the player has acknowledged it.
  virtual void show_error(const std::string& message) = 0;
  // The field's text as it is now; throws Cancelled once the window is gone.
  virtual std::string field_text(Field field) = 0;
};

}  // namespace morvane
