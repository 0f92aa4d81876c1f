/*
 * Describes the menu-bar icon for the shell and carries out its clicks. build_tray hands over the
 * menu and two handlers; the identifiers in the entries are what on_tray_menu compares, so both
 * must change together.
 */
#include "shell/tray.h"

#include "shell/lifecycle.h"

namespace kb {

std::vector<TrayEntry> tray_menu_entries() {
  return {
      {"tray_open", "Open Keelbrix", false},
      {"", "", true},
      {"tray_clean", "Free up space\u2026", false},
      {"tray_protect", "Protection report\u2026", false},
      {"", "", true},
      {"tray_quit", "Quit Keelbrix", false},
  };
}

std::expected<void, std::string> build_tray(AppHandle& app) {
  TraySpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = std::string(kTrayTooltip);
  spec.menu = tray_menu_entries();
  // The left click is kept free for on_tray_icon, which shows the window.
  spec.menu_on_left_click = false;
  spec.default_window_icon = true;
  // The handlers reach the application through the handle the shell keeps
  // alive for the life of the process.
  AppHandle* handle = &app;
  spec.on_menu = [handle](std::string_view id) { on_tray_menu(*handle, id); };
  spec.on_icon = [handle](const TrayIconEvent& e) { on_tray_icon(*handle, e); };
  return app.create_tray(std::move(spec));
}

void on_tray_menu(AppHandle& app, std::string_view id) {
  if (id == "tray_open") {
    show_main_window(app);
  } else if (id == "tray_clean") {
    show_main_window(app);
    // The payload is JSON, so the inner quotes belong to it.
    app.emit_event("tray-nav", "\"cleanup\"");
  } else if (id == "tray_protect") {
    show_main_window(app);
    app.emit_event("tray-nav", "\"protection\"");
  } else if (id == "tray_quit") {
    app.exit_app(0);
  }
}

void on_tray_icon(AppHandle& app, const TrayIconEvent& e) {
  // A press and its release differ only in state; taking just the release shows the window once
  // per click.
  if (e.kind == TrayIconEvent::Kind::click && e.button == TrayIconEvent::Button::left &&
      e.state == TrayIconEvent::State::up) {
    show_main_window(app);
  }
}

}  // namespace kb
