// The platform interface: everything the program asks of the windowing
// platform goes through one AppHandle. The GTK shell implements it for real;
// RecordingShell (shell/recording_shell.h) records each call for tests and
// developer tools.
//
// Every method may be called from any thread: an implementation carries the
// work over to its event-loop thread where it must.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

// One entry of the menu-bar menu: an item with its identifier and label, or
// a separator (empty identifier and label).
struct TrayEntry {
  std::string id;
  std::string label;
  bool separator = false;
};

// What happened on the menu-bar icon itself.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

// Everything the shell needs to put the menu-bar icon up.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayEntry> menu;
  bool menu_on_left_click = false;
  bool default_window_icon = true;                        // show the application's icon when it has one
  std::function<void(std::string_view item_id)> on_menu;  // on the event-loop thread
  std::function<void(const TrayIconEvent&)> on_icon;      // on the event-loop thread
};

// The native open dialog. The answer is the chosen paths (one unless
// multiple), an empty list when the user cancelled, or the dialog's error.
struct OpenDialog {
  bool directory = false;
  bool multiple = false;
  std::string title;
};
using DialogAnswer = std::expected<std::vector<std::string>, std::string>;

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
  // Draws the whole window afresh, as after a change of its size: asked by
  // the page when a part of it that was drawn turns transparent.
  virtual void redraw_window() = 0;
  // A close request, as the window's own close control makes it; the
  // window-event hook decides what it does (lifecycle.h).
  virtual void close_window() = 0;

  // Sends the page one event with a JSON payload.
  virtual void emit_event(std::string_view name, std::string_view json_payload) = 0;

  // The menu-bar icon. create_tray registers it (once); the answer is the
  // shell's error when it cannot be built. The title and tooltip setters act
  // on the icon with that identifier, and do nothing when there is none. An
  // empty title removes the title, leaving the icon alone.
  virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual void set_tray_title(std::string_view title) = 0;
  virtual void set_tray_tooltip(std::string_view tooltip) = 0;

  // The native open dialog; done may run later, on the event-loop thread.
  virtual void open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) = 0;

  // The native folder picker: answers the chosen folder, or nothing when the
  // user cancels or the picker fails. The callback may run later, on the
  // event-loop thread.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) {
    open_dialog(OpenDialog{true, false, {}}, [done = std::move(done)](DialogAnswer a) {
      if (a && !a->empty()) {
        done(std::move(a->front()));
      } else {
        done(std::nullopt);
      }
    });
  }

  // Ends the process with this exit status.
  virtual void exit_app(int code) = 0;
  // Replaces the running program by a new start of itself.
  virtual void restart_app() = 0;
};

}  // namespace kb
