/*
 * Assembles the program's settings as plain values, with the policy text built by its own function
 * and stored beside the window settings. Window fields not set here keep the defaults from the
 * header.
 */
#include "shell/app_config.h"

namespace kb {

std::string content_security_policy() {
  std::string csp;
  auto add = [&](std::string_view d) {
    if (!csp.empty()) csp += "; ";
    csp += d;
  };
  add("default-src 'self'");
  add("img-src 'self' data: asset: " + std::string(kAssetOrigin));
  add("style-src 'self' 'unsafe-inline'");
  // Unlike styles, scripts get no 'unsafe-inline', so the page's script must come from files of
  // its own origin.
  add("script-src 'self'");
  // Without the ipc origin here, 'self' alone would block the page's calls.
  add("connect-src 'self' ipc: " + std::string(kIpcOrigin));
  add("object-src 'none'");
  add("base-uri 'self'");
  return csp;
}

AppConfig build_app_config() {
  AppConfig c;
  c.identity = {"Keelbrix", "1.0.0", "com.keelbrix.desktop"};

  WindowConfig& w = c.window;
  w.label = std::string(kMainWindow);
  w.page = "index.html";
  w.title = "Keelbrix";
  w.width = 1430;
  w.height = 1000;
  w.min_width = 960;
  w.min_height = 720;
  w.decorations = false;  // the page draws its own title bar and buttons
  w.transparent = true;   // only the page's rounded surface is drawn

  c.csp = content_security_policy();
  c.allowed_shell_ops = {
      "window.close",           "window.minimize", "window.start_dragging",
      "window.toggle_maximize", "window.redraw",   "dialog.open",
  };
  return c;
}

}  // namespace kb
