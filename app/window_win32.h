#pragma once

// The program's one window. Windows builds only.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/layout.h"
#include "app/log_lines.h"
#include "app/run_control.h"
#include "app/settings.h"
#include "app/window_view.h"

namespace morvane {

// The window's title; the programs that press its button where no player
// does (the demo, the bench) find the window by it.
inline constexpr wchar_t kWindowTitle[] = L"Morvane \u00B7 更新";

class LogView;
struct WindowFonts;

class MorvaneUpdaterApp : private WindowView {
 public:
  struct Options {
    std::filesystem::path game_root;      // where runs work and what the log names
    std::filesystem::path settings_file;  // loaded at start, saved at each press
    Job job = run_update;
    // End the thread's message loop when the window is closed.
    bool quit_on_close = true;
    // Beyond these the log's oldest lines go.
    LogLines::Limits log_limits;
  };

  // The program as the player starts it: the folder of its own executable.
  MorvaneUpdaterApp();
  // Throws the Error of `load_or_create_settings` when the settings cannot be
  // used; no window is left behind then.
  explicit MorvaneUpdaterApp(Options options);
  ~MorvaneUpdaterApp() override;
  MorvaneUpdaterApp(const MorvaneUpdaterApp&) = delete;
  MorvaneUpdaterApp& operator=(const MorvaneUpdaterApp&) = delete;

  void show(int show_command);

  // The button's action; also what a click does.
  void start_run();
  // Any thread.
  void log(const std::string& line);
  void set_progress(double fraction, const std::string& status);

  // Waits, at most `limit`, until no run thread is left.
  bool wait_until_run_ends(std::chrono::milliseconds limit);

  // For tests and tools that look at the window from outside.
  struct Controls {
    HWND title, subtitle, station_label, station, hint, launch_label, launch, progress, status, log, button;
  };
  HWND hwnd() const { return hwnd_; }
  const Controls& controls() const { return controls_; }
  int dpi() const { return dpi_; }
  const WindowLayout& layout() const { return layout_; }
  const StopFlag& stop_flag() const { return control_->stop_flag(); }
  const LogView& log_view() const { return *log_view_; }
  LogView& log_view() { return *log_view_; }
  // How many times the log was appended to.
  int log_appends() const { return log_appends_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR data);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_control(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  void drain_posted();
  void create_window();
  void create_controls();
  void apply_fonts();
  void relayout();
  void paint();
  void paint_progress(HWND hwnd);
  SIZE outer_size(int client_width, int client_height) const;

  // The two fields as a press saves them.
  Settings fields() const;

  // WindowView: the GUI thread's side of the run control.
  void append_log(const std::string& text) override;
  void show_progress(double fraction, const std::string& status) override;
  void set_button_enabled(bool enabled) override;
  void show_error(const std::string& message) override;
  std::string field_text(Field field) override;

  Options options_;
  HWND hwnd_ = nullptr;
  Controls controls_{};
  int dpi_ = kBaseDpi;
  std::unique_ptr<WindowFonts> fonts_;
  std::unique_ptr<LogView> log_view_;
  TextHeights text_heights_;
  WindowLayout layout_;
  std::shared_ptr<RunControl> control_;
  bool button_hover_ = false;
  int log_appends_ = 0;
  unsigned drain_interval_ms_ = 0;  // of the running drain timer, 0 when there is none
};

// The GUI event loop of the calling thread, until its window closes.
int run_message_loop();

}  // namespace morvane
