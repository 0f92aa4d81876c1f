// The GTK shell's one object, shared by the units that implement it:
//   gtk_shell.cpp  the AppHandle, run(), exit, restart and the folder dialog
//   bridge.cpp     the keelbrix:// page files and the ipc:// calls
//   web_view.cpp   the view's context, schemes, scripts, settings, signals
//   window.cpp     the window, its icon and keys, the veil and the reveal
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_config.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/sni_tray.h"
#include "shell/lifecycle.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace kb {

// Runs f on the event-loop thread: at once when already there, else queued.
void on_main(std::function<void()> f);

// Writes one line and flushes.
void print_line(FILE* f, const std::string& line);

class GtkShell final : public AppHandle, public PageEval {
 public:
  GtkShell(AppConfig config, const Table& table, LaunchOptions opts);

  // Builds the view, starts the page's load, then builds the window around
  // the view (window.cpp).
  bool build_window();
  void remember_argv(int argc, char** argv);
  // Runs the start-up hook and keeps the background work it started for the
  // life of the process (which ends in _exit or exec, never by unwinding).
  void start_background();

  // --- AppHandle
  void show_window() override;
  void hide_window() override;
  void restore_window() override;
  void focus_window() override;
  void minimize_window() override;
  void toggle_maximize_window() override;
  void start_window_drag() override;
  void redraw_window() override;
  void close_window() override;
  void emit_event(std::string_view name, std::string_view json_payload) override;
  std::expected<void, std::string> create_tray(TraySpec spec) override;
  // May be asked from any thread: the identifier is written once, before
  // the flag.
  bool has_tray(std::string_view id) override;
  void set_tray_title(std::string_view title) override;
  void set_tray_tooltip(std::string_view tooltip) override;
  void open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) override;
  void exit_app(int code) override;
  void restart_app() override;

  // --- PageEval
  bool evaluate(std::string_view body, Done done) override;

 private:
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };

  // gtk_shell.cpp
  void restart_now();
  void tear_down();
  static gboolean restart_when_idle(gpointer self);
  static void on_dialog_response(GtkDialog* dialog, gint response, gpointer done);

  // bridge.cpp
  static void on_page_request(WebKitURISchemeRequest* req, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* req, gpointer self);
  void serve_page_file(WebKitURISchemeRequest* req);
  void serve_call(WebKitURISchemeRequest* req);
  bool from_app_page(WebKitURISchemeRequest* req);
  static void finish(WebKitURISchemeRequest* req, guint status, const Headers& headers, std::string body);

  // web_view.cpp
  void build_view();
  void start_load();
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_drawn_for_observer(GtkWidget* view, cairo_t* cr, gpointer self);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer done);

  // window.cpp
  void build_frame();
  void set_default_icon();
  void veil_while_loading();
  void watch_first_frame();
  void on_first_frame();
  void reveal(bool show);
  void map_view();
  static void on_first_frame_answer(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  static gboolean on_reveal_timeout(gpointer self);

  AppConfig config_;
  const Table& table_;
  LaunchOptions opts_;
  GtkWidget* window_ = nullptr;
  // The window is shown once the page has painted its first frame; until
  // then it is mapped under an empty shape (or, when it starts hidden, only
  // the view is mapped, inside the unmapped window).
  bool revealed_ = false;
  bool show_on_reveal_ = true;  // false once hidden before it ever showed
  bool veiled_ = false;         // mapped under an empty shape until revealed
  GtkAllocation view_size_{};   // the window's size, given to the view
  guint reveal_timer_ = 0;
  bool frame_painted_ = false;
  bool paint_reported_ = false;  // the observer was told of the first paint
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_ = nullptr;
  std::unique_ptr<SniTray> tray_;
  std::string tray_id_;
  std::atomic<bool> tray_ready_{false};
  bool leaving_ = false;  // the process is on its way out
  std::optional<Press> last_press_;
  std::string self_exe_;
  std::vector<std::string> argv_;
  BackgroundTasks background_;
};

}  // namespace kb
