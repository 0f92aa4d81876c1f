// The web view: its context (web storage kept across runs, the two schemes
// of the bridge), the injected page-interface script, its settings, what its
// signals do, and the start of the page's load.
#include <thread>

#include "services/home.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace kb {

namespace {

bool in_app_origin(const char* uri) { return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/"); }

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

}  // namespace

void GtkShell::build_view() {
  // Web storage below the application support folder, kept across runs (not
  // under Library/Caches, which cleaning empties).
  std::string base = home_dir().value_or("/tmp") + "/Library/Application Support/Keelbrix/WebKit";
  data_ = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                          (base + "/Cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  for (std::string_view scheme : {kAppScheme, kIpcScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(kIpcScheme).c_str(), on_ipc_request, this, nullptr);

  ShellObserver* observer = opts_.observer;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_script(ucm, shell_script());
  if (observer) {
    if (std::string extra = observer->page_script(); !extra.empty()) add_script(ucm, extra);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, observer && observer->page_console_to_stdout());
  // The page draws flat surfaces and short fades, which the CPU paints well:
  // without GPU compositing the page's process needs about a third less
  // memory and its first frame comes sooner.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                       "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);

  // Only the app's own origin is ever shown; new windows are refused.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  // Dropped files never reach the page, and never navigate it.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (observer) {
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_drawn_for_observer), this);
    observer->attached(*this);
  }
}

void GtkShell::start_load() {
  // The load starts now: the page's process starts up while the window is
  // built and mapped.
  std::string url = std::string(kAppOrigin) + "/" + config_.window.page;
  webkit_web_view_load_uri(view_, url.c_str());
  // The first answer of a script the shell runs in the page (the wait for
  // its first frame) sets up JavaScriptCore in this process, ~15 ms right
  // before the window shows. A context of its own, made and dropped on a
  // thread while the page's process starts, has that done by then (each
  // context has a machine of its own, so the thread shares nothing).
  std::thread([] { g_object_unref(jsc_context_new()); }).detach();
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (!in_app_origin(uri)) {
      webkit_policy_decision_ignore(d);
      if (ShellObserver* o = static_cast<GtkShell*>(self)->opts_.observer) o->refused(uri ? uri : "");
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The last press is where a window drag the page asks for starts.
gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  static_cast<GtkShell*>(self)->last_press_ = Press{e->button, e->x_root, e->y_root, e->time};
  return FALSE;
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (static_cast<GtkShell*>(self)->leaving_) return;
  print_line(stderr,
             "keelbrix: the page's web process ended (reason " + std::to_string(static_cast<int>(reason)) + ")");
}

// A page that failed to load shows the window at once, with what there is.
gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer self) {
  print_line(stderr,
             std::string("keelbrix: the page failed to load: ") + (uri ? uri : "") + ": " + (e ? e->message : ""));
  auto* s = static_cast<GtkShell*>(self);
  s->reveal(s->show_on_reveal_);
  return FALSE;
}

// Each document the view commits to is watched for its first frame (only
// the first one matters: later ones find the window shown).
void GtkShell::on_load_changed(WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (ev == WEBKIT_LOAD_COMMITTED) {
    s->map_view();
    if (!s->frame_painted_) s->watch_first_frame();
  }
  if (ev == WEBKIT_LOAD_FINISHED && s->opts_.observer) {
    const char* uri = webkit_web_view_get_uri(v);
    s->opts_.observer->loaded(uri ? uri : "");
  }
}

// The observer hears of the first draw of the painted page in the shown
// window (on_first_frame asks for one).
gboolean GtkShell::on_drawn_for_observer(GtkWidget* v, cairo_t*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->paint_reported_ && s->frame_painted_ && s->revealed_ && gtk_widget_get_mapped(s->window_) &&
      gtk_widget_get_mapped(v)) {
    s->paint_reported_ = true;
    s->opts_.observer->painted();
  }
  return FALSE;
}

bool GtkShell::evaluate(std::string_view body, Done done) {
  if (!view_) return false;
  std::string script(body);
  webkit_web_view_call_async_javascript_function(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_evaluated, new Done(std::move(done)));
  return true;
}

void GtkShell::on_evaluated(GObject* src, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Done> done(static_cast<Done*>(p));
  GError* e = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
  if (!v) {
    std::string message = e ? e->message : "failed";
    if (e) g_error_free(e);
    (*done)(std::unexpected(std::move(message)));
    return;
  }
  char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  std::string answer = json ? json : "null";
  g_free(json);
  g_object_unref(v);
  (*done)(std::move(answer));
}

}  // namespace kb
