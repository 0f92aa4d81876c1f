// The program's fixed configuration, compiled in: who the application is,
// its one window, the page's content-security policy and what the page may
// call besides the program's own commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kb {

struct AppIdentity {
  std::string product_name;  // "Keelbrix"
  std::string version;       // "1.0.0"
  std::string identifier;    // "com.keelbrix.desktop"
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // the page file the window opens: "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false;
  bool file_drop_handled_by_shell = true;  // the page never receives dropped files
};

// Where the page lives and how it reaches the shell.
inline constexpr std::string_view kAppScheme = "keelbrix";
inline constexpr std::string_view kAppOrigin = "keelbrix://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

struct AppConfig {
  AppIdentity identity;
  WindowConfig window;
  std::string csp;  // the Content-Security-Policy header of every page file
  // The shell operations the page may call on the window (shell_ops.h).
  std::vector<std::string> allowed_shell_ops;
};

// The label of the only window.
inline constexpr std::string_view kMainWindow = "main";

// The configuration of the program; never changes while it runs.
AppConfig build_app_config();

// The page's content-security policy: seven directives joined by "; ".
std::string content_security_policy();

}  // namespace kb
