// The menu-bar icon on this platform: a StatusNotifierItem on the session
// bus (GDBus), with its menu served over dbusmenu. Activate is the left
// click, the host opens the menu on a right click (ItemIsMenu is false), the
// tooltip travels in ToolTip and the title in the label property. Lives on
// the event-loop thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kb {

class SniTray {
 public:
  // Puts the icon up; the error when the bus cannot be reached or no
  // StatusNotifierWatcher is there to take it.
  static std::expected<std::unique_ptr<SniTray>, std::string> create(TraySpec spec);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  const std::string& id() const;
  void set_title(std::string_view title);
  void set_tooltip(std::string_view tooltip);

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The application's icon, drawn once: ARGB32 pixels, side x side, in the
// byte order StatusNotifierItem pixmaps use (network order), and as the
// window's default icon.
std::string app_icon_argb(int side);
// The same pixels as RGBA, the byte order of a pixbuf and of a PNG.
std::string app_icon_rgba(int side);

}  // namespace kb
