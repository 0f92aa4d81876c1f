// The menu-bar icon and its menu: how it is built and what its clicks do.
// The platform draws it (AppHandle::create_tray); everything it does is here.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kb {

inline constexpr std::string_view kTrayId = "keelbrix-tray";
inline constexpr std::string_view kTrayTooltip = "Keelbrix \u2014 clean & protect";

// The six entries of the menu, in order.
std::vector<TrayEntry> tray_menu_entries();

// Creates the icon with its menu and handlers; the shell's error when it
// cannot.
std::expected<void, std::string> build_tray(AppHandle& app);

// The menu handler, by the chosen item's identifier.
void on_tray_menu(AppHandle& app, std::string_view item_id);

// The icon handler: a left click, on the button's release, brings the window
// back; everything else is left to the shell (a right click opens the menu).
void on_tray_icon(AppHandle& app, const TrayIconEvent& e);

}  // namespace kb
