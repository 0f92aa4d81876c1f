/*
 * Stands in for the real window and menu bar by keeping what was asked of it in memory. Window,
 * event, dialog and exit requests are appended to one ordered list, while tray state is held
 * separately. One mutex guards all of this, and callbacks are copied under it but run after it is
 * released, so they may call back into the shell.
 */
#include "shell/recording_shell.h"

#include "shell/app_config.h"
#include "shell/lifecycle.h"

namespace kb {

void RecordingShell::record(std::string what) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(what));
}

// The request is recorded before the close handler runs, so whatever the handler asks of this
// shell appears after "close" in the list.
void RecordingShell::close_window() {
  record("close");
  on_close_requested(*this, kMainWindow);
}

void RecordingShell::emit_event(std::string_view name, std::string_view json_payload) {
  record("emit " + std::string(name) + " " + std::string(json_payload));
  EventSink sink;
  {
    std::lock_guard lk(mu_);
    sink = sink_;
  }
  // Runs without the lock: std::mutex is not recursive, so a sink that called calls() while it was
  // held would deadlock.
  if (sink) sink(name, json_payload);
}

std::expected<void, std::string> RecordingShell::create_tray(TraySpec spec) {
  std::lock_guard lk(mu_);
  if (tray_failure_) return std::unexpected(*tray_failure_);
  if (tray_) return std::unexpected(std::string("a menu-bar icon already exists"));
  // The tooltip must be copied before the spec is moved from. It is kept apart so that later
  // changes leave the spec as it was built.
  tooltip_ = spec.tooltip;
  tray_ = std::move(spec);
  return {};
}

bool RecordingShell::has_tray(std::string_view id) {
  std::lock_guard lk(mu_);
  return tray_ && tray_->id == id;
}

void RecordingShell::set_tray_title(std::string_view title) {
  std::lock_guard lk(mu_);
  if (tray_) title_ = title;
}

void RecordingShell::set_tray_tooltip(std::string_view tooltip) {
  std::lock_guard lk(mu_);
  if (tray_) tooltip_ = tooltip;
}

void RecordingShell::open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) {
  record("dialog " + options.title);
  DialogAnswer a = std::vector<std::string>{};
  {
    std::lock_guard lk(mu_);
    if (!dialog_answers_.empty()) {
      a = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // The answer is delivered before open_dialog returns, on the caller's thread. Queued answers are
  // used up in the order they were added.
  done(std::move(a));
}

void RecordingShell::exit_app(int code) {
  record("exit " + std::to_string(code));
  std::function<void(int)> hook;
  {
    std::lock_guard lk(mu_);
    hook = exit_hook_;
  }
  if (hook) hook(code);
}

std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void RecordingShell::clear_calls() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

void RecordingShell::set_event_sink(EventSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

void RecordingShell::set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard lk(mu_);
  exit_hook_ = std::move(hook);
}

void RecordingShell::fail_tray_with(std::string error) {
  std::lock_guard lk(mu_);
  tray_failure_ = std::move(error);
}

void RecordingShell::queue_dialog_answer(DialogAnswer a) {
  std::lock_guard lk(mu_);
  dialog_answers_.push_back(std::move(a));
}

std::optional<TraySpec> RecordingShell::tray() const {
  std::lock_guard lk(mu_);
  return tray_;
}

std::string RecordingShell::tray_title() const {
  std::lock_guard lk(mu_);
  return title_;
}

std::string RecordingShell::tray_tooltip() const {
  std::lock_guard lk(mu_);
  return tooltip_;
}

bool RecordingShell::fire_tray_menu(std::string_view item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lk(mu_);
    if (!tray_) return false;
    handler = tray_->on_menu;
  }
  if (handler) handler(item_id);
  // True means that an icon exists, even when it has no menu handler to call.
  return true;
}

bool RecordingShell::fire_tray_icon(const TrayIconEvent& e) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lk(mu_);
    if (!tray_) return false;
    handler = tray_->on_icon;
  }
  if (handler) handler(e);
  return true;
}

}  // namespace kb
