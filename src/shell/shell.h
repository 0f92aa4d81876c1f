// The platform interface: everything the program asks of the windowing
// platform goes through one AppHandle. The GTK shell implements it for real;
// RecordingShell (shell/recording_shell.h) records each call for tests and
// developer tools.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kb {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window "main".
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void restore_window() = 0;  // un-minimise
  virtual void focus_window() = 0;
  virtual void minimize_window() = 0;
  virtual void toggle_maximize_window() = 0;
  virtual void start_window_drag() = 0;

  // Sends the page one event with a JSON payload.
  virtual void emit_event(std::string_view name, std::string_view json_payload) = 0;

  // The menu-bar icon.
  virtual void set_tray_title(std::string_view title) = 0;
  virtual void set_tray_tooltip(std::string_view tooltip) = 0;

  // The native folder picker: answers the chosen folder, or nothing when the
  // user cancels. The callback may run later, on the event-loop thread.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;

  // Ends the process with this exit status.
  virtual void exit_app(int code) = 0;
  // Replaces the running program by a new start of itself.
  virtual void restart_app() = 0;
};

}  // namespace kb
