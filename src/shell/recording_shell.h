// A shell without a window: it records every call the program makes of the
// platform, and lets a test fire what the user would do (a menu-bar entry, a
// click on the icon, an answer of the open dialog). Used by the unit tests,
// the test bridge of the page tests and developer tools.
//
// Recorded calls, one text each, in order: "restore", "show", "focus",
// "hide", "minimize", "toggle_maximize", "start_drag", "redraw", "close",
// "emit <name> <json payload>", "dialog <title>", "exit <code>", "restart".
// Tray changes are kept apart (tray_title(), tray_tooltip()).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kb {

class RecordingShell : public AppHandle {
 public:
  // What an event sink receives for every emit_event.
  using EventSink = std::function<void(std::string_view name, std::string_view json_payload)>;

  void show_window() override { record("show"); }
  void hide_window() override { record("hide"); }
  void restore_window() override { record("restore"); }
  void focus_window() override { record("focus"); }
  void minimize_window() override { record("minimize"); }
  void toggle_maximize_window() override { record("toggle_maximize"); }
  void start_window_drag() override { record("start_drag"); }
  void redraw_window() override { record("redraw"); }
  // Records the request, then hands it to the window-event hook as the
  // platform would.
  void close_window() override;

  void emit_event(std::string_view name, std::string_view json_payload) override;

  std::expected<void, std::string> create_tray(TraySpec spec) override;
  bool has_tray(std::string_view id) override;
  void set_tray_title(std::string_view title) override;
  void set_tray_tooltip(std::string_view tooltip) override;

  // Answers with the next queued answer, or a cancel when none is queued.
  void open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) override;

  // Records; ends nothing (exit_hook runs when set).
  void exit_app(int code) override;
  void restart_app() override { record("restart"); }

  // --- for tests
  std::vector<std::string> calls() const;
  void clear_calls();
  void set_event_sink(EventSink sink);
  void set_exit_hook(std::function<void(int)> hook);
  // The next create_tray fails with this error (the "no watcher" case).
  void fail_tray_with(std::string error);
  void queue_dialog_answer(DialogAnswer a);
  // The icon as built: nullopt before create_tray succeeded.
  std::optional<TraySpec> tray() const;
  std::string tray_title() const;
  std::string tray_tooltip() const;
  // What the user does on the icon; call on the event-loop thread. False when
  // there is no icon.
  bool fire_tray_menu(std::string_view item_id);
  bool fire_tray_icon(const TrayIconEvent& e);

 private:
  void record(std::string what);

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  EventSink sink_;
  std::function<void(int)> exit_hook_;
  std::optional<std::string> tray_failure_;
  std::optional<TraySpec> tray_;
  std::string title_, tooltip_;
  std::deque<DialogAnswer> dialog_answers_;
};

}  // namespace kb
