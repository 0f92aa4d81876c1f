#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/sys.h"
#include "commands/host.h"
#include "base/json_writer.h"
#include "shell/gtk/first_frame.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/veil.h"
#include "shell/home.h"
#include "shell/page_files.h"
#include "shell/shell_ops.h"

namespace kb {

namespace {

std::thread::id g_main_thread;

// A signal handler from a lambda without captures.
template <class F>
GCallback to_cb(F* f) {
  return reinterpret_cast<GCallback>(f);
}

// Runs f on the event-loop thread: at once when already there, else queued.
void on_main(std::function<void()> f) {
  if (std::this_thread::get_id() == g_main_thread) {
    f();
    return;
  }
  auto* job = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void print_line(FILE* f, const std::string& line) {
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

// The pids of this process's children (WebKit's helper processes).
std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  auto entries = sys::list_dir("/proc");
  if (!entries) return out;
  for (const auto& e : *entries) {
    char* end = nullptr;
    long pid = std::strtol(e.name.c_str(), &end, 10);
    if (!end || *end || pid <= 0) continue;
    auto text = sys::read_file("/proc/" + e.name + "/stat", 4096);
    if (!text) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so look after the ')'.
    const char* close = std::strrchr(text->c_str(), ')');
    if (!close) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self && state != 'Z') {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  return out;
}

class GtkShell final : public AppHandle {
 public:
  GtkShell(AppConfig config, const Table& table, RunOptions opts)
      : config_(std::move(config)), table_(table), opts_(std::move(opts)) {}

  bool build_window();
  void remember_argv(int argc, char** argv);
  // Runs the start-up hook and keeps the background work it started for the
  // life of the process (which ends in _exit or exec, never by unwinding).
  void start_background() { background_ = startup_hook(*this, opts_.plan); }

  // --- AppHandle
  void show_window() override {
    on_main([this] {
      reveal(/*show=*/false);
      if (window_) gtk_widget_show(window_);
    });
  }
  void hide_window() override {
    on_main([this] {
      if (!revealed_) show_on_reveal_ = false;
      if (window_) gtk_widget_hide(window_);
    });
  }
  void restore_window() override {
    on_main([this] {
      reveal(/*show=*/false);
      if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
    });
  }
  void focus_window() override {
    on_main([this] {
      reveal(/*show=*/false);
      if (window_) gtk_window_present(GTK_WINDOW(window_));
    });
  }
  void minimize_window() override {
    on_main([this] {
      if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    });
  }
  void toggle_maximize_window() override {
    on_main([this] {
      if (!window_) return;
      if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(window_));
      }
    });
  }
  void start_window_drag() override {
    on_main([this] {
      if (!window_ || !last_press_) return;
      gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                                 static_cast<gint>(last_press_->x_root), static_cast<gint>(last_press_->y_root),
                                 last_press_->time);
    });
  }
  void close_window() override {
    on_main([this] {
      if (window_) gtk_window_close(GTK_WINDOW(window_));
    });
  }
  void emit_event(std::string_view name, std::string_view json_payload) override {
    JsonWriter w;
    w.raw("window.__kbShellEmit && window.__kbShellEmit(");
    w.text(name);
    w.raw(',');
    w.raw(json_payload);
    w.raw(");");
    on_main([this, script = w.take()] {
      if (view_) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }
  std::expected<void, std::string> create_tray(TraySpec spec) override {
    if (tray_) return std::unexpected(std::string("a menu-bar icon already exists"));
    auto t = SniTray::create(std::move(spec));
    if (!t) return std::unexpected(t.error());
    tray_ = std::move(*t);
    tray_id_ = tray_->id();
    tray_ready_.store(true, std::memory_order_release);
    return {};
  }
  // May be asked from any thread: the identifier is written once, before
  // the flag.
  bool has_tray(std::string_view id) override {
    return tray_ready_.load(std::memory_order_acquire) && tray_id_ == id;
  }
  void set_tray_title(std::string_view title) override {
    on_main([this, t = std::string(title)] {
      if (tray_) tray_->set_title(t);
    });
  }
  void set_tray_tooltip(std::string_view tooltip) override {
    on_main([this, t = std::string(tooltip)] {
      if (tray_) tray_->set_tooltip(t);
    });
  }
  void open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) override;
  void exit_app(int code) override {
    on_main([this, code] {
      tear_down();
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(code);
    });
  }
  void restart_app() override;
  void restart_now();

 private:
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };

  void tear_down();
  void watch_first_frame();
  void on_first_frame();
  void reveal(bool show);
  void map_view();
  void serve_page_file(WebKitURISchemeRequest* req);
  void serve_call(WebKitURISchemeRequest* req);
  bool from_app_page(WebKitURISchemeRequest* req);
  void start_stdin_eval();

  static void finish(WebKitURISchemeRequest* req, guint status, const Headers& headers, std::string body);

  AppConfig config_;
  const Table& table_;
  RunOptions opts_;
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
  bool paint_reported_ = false;  // test hooks: the first paint was reported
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

void GtkShell::remember_argv(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  self_exe_ = ec ? (argc > 0 ? argv[0] : "") : exe.string();
}

void GtkShell::finish(WebKitURISchemeRequest* req, guint status, const Headers& headers, std::string body) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* res =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(res, status, nullptr);
  // Setting the headers drops the content type: it goes into the same set.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(res, h);
  for (const auto& [k, v] : headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(res, v.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* req) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto f = page_file(path ? path : "");
  if (!f) {
    finish(req, 404, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
           "Not found");
    return;
  }
  finish(req, 200, page_headers(f->content_type), std::move(f->body));
}

bool GtkShell::from_app_page(WebKitURISchemeRequest* req) {
  if (webkit_uri_scheme_request_get_web_view(req) != view_) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  if (!origin || !ipc_origin_allowed(origin)) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

void GtkShell::serve_call(WebKitURISchemeRequest* req) {
  const Headers cors = {{"Content-Type", "application/json"},
                        {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                        {"Access-Control-Allow-Methods", "POST"},
                        {"Access-Control-Allow-Headers", "Content-Type"},
                        {"Cache-Control", "no-store"}};
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish(req, 204, cors, "");
    return;
  }
  if (!from_app_page(req)) {
    finish(req, 403, cors, answer_envelope(Answer::message("Calls are accepted only from the Keelbrix page.")));
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    finish(req, 405, cors, answer_envelope(Answer::message("Calls must be POST requests.")));
    return;
  }
  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string name;
  if (raw_path) {
    char* decoded = g_uri_unescape_string(raw_path[0] == '/' ? raw_path + 1 : raw_path, nullptr);
    if (decoded) {
      name = decoded;
      g_free(decoded);
    }
  }

  // The request stays ours until it is answered. A call that leaves without
  // an answer (the restart) has its request closed with an error; either way
  // WebKit's request is released on the event-loop thread.
  struct Pending {
    WebKitURISchemeRequest* req;
    std::atomic<bool> answered{false};
    explicit Pending(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~Pending() {
      on_main([r = req, answered = answered.load()] {
        if (!answered) {
          GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The call ended without an answer.");
          webkit_uri_scheme_request_finish_error(r, e);
          g_error_free(e);
        }
        g_object_unref(r);
      });
    }
  };
  auto pending = std::make_shared<Pending>(req);
  Responder responder([pending, cors](Answer a) {
    on_main([pending, cors, body = answer_envelope(a)]() mutable {
      finish(pending->req, 200, cors, std::move(body));
      pending->answered.store(true);
    });
  });
  if (is_shell_call(name)) {
    shell_call(*this, config_, config_.window.label, std::string_view(name).substr(kShellOpPrefix.size()), body,
               std::move(responder));
  } else {
    host_call(table_, std::move(name), body, std::move(responder), this);
  }
}

void GtkShell::open_dialog(const OpenDialog& options, std::function<void(DialogAnswer)> done) {
  on_main([this, options, done = std::move(done)] {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        options.title.empty() ? nullptr : options.title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dlg), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    auto* cb = new std::function<void(DialogAnswer)>(done);
    g_signal_connect_data(
        dlg, "response",
        to_cb(+[](GtkDialog* d, gint response, gpointer p) {
          auto* f = static_cast<std::function<void(DialogAnswer)>*>(p);
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* it = files; it; it = it->next) {
              paths.emplace_back(static_cast<char*>(it->data));
              g_free(it->data);
            }
            g_slist_free(files);
          }
          auto call = std::move(*f);
          *f = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (call) call(std::move(paths));
        }),
        cb, [](gpointer p, GClosure*) { delete static_cast<std::function<void(DialogAnswer)>*>(p); },
        GConnectFlags(0));
    gtk_widget_show(dlg);
  });
}

void GtkShell::tear_down() {
  // Web storage is written by WebKit's helper processes: release the view,
  // its context and data manager, then give the helpers a bounded time to
  // finish before the process leaves.
  leaving_ = true;
  tray_.reset();
  tray_ready_.store(false);
  if (reveal_timer_) {
    g_source_remove(reveal_timer_);
    reveal_timer_ = 0;
  }
  if (window_) {
    // The page's own process keeps nothing that must be written: storage
    // lives in the network process, which is let go gracefully below.
    if (view_) webkit_web_view_terminate_web_process(view_);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  if (data_) {
    g_object_unref(data_);
    data_ = nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (child_pids().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void GtkShell::restart_app() {
  // Always from the event loop itself, never inside the handler of the call
  // that asked: the view and its context can then really go.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->restart_now();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

void GtkShell::restart_now() {
  {
    tear_down();
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of this process but its standard streams goes to the new one.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
      for (int fd = 3; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(self_exe_.c_str(), args.data());
    print_line(stderr, "keelbrix: restart failed: " + std::string(std::strerror(errno)));
    ::_exit(101);
  }
}

void GtkShell::start_stdin_eval() {
  GIOChannel* ch = g_io_channel_unix_new(0);
  g_io_add_watch(
      ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](GIOChannel* c, GIOCondition cond, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        if (!(cond & G_IO_IN)) return G_SOURCE_REMOVE;
        gchar* line = nullptr;
        gsize len = 0;
        if (g_io_channel_read_line(c, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
          return G_SOURCE_REMOVE;
        }
        std::string l(line, len);
        g_free(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (!l.starts_with("eval ") || !self->view_) return G_SOURCE_CONTINUE;
        auto sp = l.find(' ', 5);
        if (sp == std::string::npos) return G_SOURCE_CONTINUE;
        auto* id = new std::string(l.substr(5, sp - 5));
        std::string script = l.substr(sp + 1);
        // The script is a function body: it may await and returns its answer.
        webkit_web_view_call_async_javascript_function(
            self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer p) {
              std::unique_ptr<std::string> tag(static_cast<std::string*>(p));
              GError* e = nullptr;
              JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
              if (!v) {
                print_line(stdout, "SELFTEST-ERROR " + *tag + " " + (e ? e->message : "failed"));
                if (e) g_error_free(e);
                return;
              }
              char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
              print_line(stdout, "SELFTEST-RESULT " + *tag + " " + (json ? json : "null"));
              g_free(json);
              g_object_unref(v);
            },
            id);
        return G_SOURCE_CONTINUE;
      },
      this);
  g_io_channel_unref(ch);
}

// The page's first frame (see first_frame.h), asked in a script world of the
// shell's own, so that nothing the page defines is used or seen.
void GtkShell::watch_first_frame() {
  webkit_web_view_call_async_javascript_function(
      view_, kFirstFrameScript.data(), static_cast<gssize>(kFirstFrameScript.size()), nullptr, "keelbrix-shell",
      nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer self) {
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
        if (v) g_object_unref(v);
        // A failed wait (the page went, its process ended) shows the window
        // as well: the timer would do it a little later anyway.
        const bool gone = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (e) g_error_free(e);
        if (!gone) static_cast<GtkShell*>(self)->on_first_frame();
      },
      this);
}

void GtkShell::on_first_frame() {
  if (leaving_ || !view_) return;
  frame_painted_ = true;
  reveal(show_on_reveal_);
  // The test hooks report the first draw of the painted page in the shown
  // window; ask for one in case the page has nothing more to draw.
  if (opts_.test_hooks) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// Maps the view, once. Until the page commits the view stays unmapped: a
// mapped view has the empty document that precedes the page painted and sent
// over whole (the size of the window), and taking that in holds this thread
// while the page's load waits for it.
void GtkShell::map_view() {
  if (!view_ || !window_ || gtk_widget_get_visible(GTK_WIDGET(view_))) return;
  gtk_widget_show(GTK_WIDGET(view_));
  // A window that starts hidden is not mapped: its view is, at the window's
  // size, so that the page lays out and paints as it loads.
  if (!gtk_widget_get_mapped(GTK_WIDGET(view_))) {
    gtk_widget_size_allocate(window_, &view_size_);
    gtk_widget_map(GTK_WIDGET(view_));
  }
}

// Ends the wait for the first frame, once, and shows the window when asked
// to (a caller that shows it itself asks not to).
void GtkShell::reveal(bool show) {
  if (revealed_ || !window_) return;
  revealed_ = true;
  map_view();
  if (reveal_timer_) {
    g_source_remove(reveal_timer_);
    reveal_timer_ = 0;
  }
  if (veiled_) {
    // The window is already mapped, with nothing of it on screen: giving it
    // back its full shape shows the frame the page has painted into it.
    veiled_ = false;
    GdkWindow* gw = gtk_widget_get_window(window_);
    unveil_window(gw);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    // Drawn at once: the frame clock's next paint would come one or two
    // frames later, and until then the window shows nothing.
    gdk_window_invalidate_rect(gw, nullptr, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gw, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(gdk_window_get_display(gw));
  }
  if (!show) return;
  gtk_widget_show_all(window_);
  if (config_.window.focus) gtk_window_present(GTK_WINDOW(window_));
}

bool GtkShell::build_window() {
  const WindowConfig& wc = config_.window;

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
  webkit_web_context_register_uri_scheme(
      context_, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->serve_page_file(r); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      context_, std::string(kIpcScheme).c_str(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->serve_call(r); }, this,
      nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string shell_js = shell_script();
  WebKitUserScript* us = webkit_user_script_new(shell_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  if (!opts_.test_script.empty()) {
    WebKitUserScript* ts = webkit_user_script_new(opts_.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, ts);
    webkit_user_script_unref(ts);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, opts_.test_hooks);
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

  // Only the app's own origin is ever shown; new windows are refused. The
  // self-test build reports each refused navigation, so a test can wait for it.
  g_signal_connect(view_, "decide-policy",
                   to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                             gpointer self) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       WebKitNavigationAction* a =
                           webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
                       if (!uri || !std::string_view(uri).starts_with(std::string(kAppOrigin) + "/")) {
                         webkit_policy_decision_ignore(d);
                         if (static_cast<GtkShell*>(self)->opts_.test_hooks)
                           print_line(stdout, std::string("SELFTEST-REFUSED ") + (uri ? uri : ""));
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "create",
                   to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Dropped files never reach the page, and never navigate it.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "button-press-event", to_cb(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->last_press_ = Press{e->button, e->x_root, e->y_root, e->time};
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   to_cb(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     if (static_cast<GtkShell*>(self)->leaving_) return;
                     print_line(stderr, "keelbrix: the page's web process ended (reason " +
                                            std::to_string(static_cast<int>(reason)) + ")");
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   to_cb(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer self) -> gboolean {
                     print_line(stderr, std::string("keelbrix: the page failed to load: ") + (uri ? uri : "") +
                                            ": " + (e ? e->message : ""));
                     auto* s = static_cast<GtkShell*>(self);
                     s->reveal(s->show_on_reveal_);
                     return FALSE;
                   }),
                   this);
  // Each document the view commits to is watched for its first frame (only
  // the first one matters: later ones find the window shown).
  g_signal_connect(view_, "load-changed", to_cb(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                     auto* s = static_cast<GtkShell*>(self);
                     if (ev == WEBKIT_LOAD_COMMITTED) s->map_view();
                     if (ev == WEBKIT_LOAD_COMMITTED && !s->frame_painted_) s->watch_first_frame();
                   }),
                   this);
  if (opts_.test_hooks) {
    g_signal_connect(view_, "load-changed", to_cb(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                       if (ev == WEBKIT_LOAD_FINISHED) {
                         const char* uri = webkit_web_view_get_uri(v);
                         print_line(stdout, std::string("SELFTEST-LOADED ") + (uri ? uri : ""));
                       }
                     }),
                     nullptr);
    g_signal_connect_after(view_, "draw", to_cb(+[](GtkWidget* v, cairo_t*, gpointer self) -> gboolean {
                             auto* s = static_cast<GtkShell*>(self);
                             if (!s->paint_reported_ && s->frame_painted_ && s->revealed_ &&
                                 gtk_widget_get_mapped(s->window_) && gtk_widget_get_mapped(v)) {
                               s->paint_reported_ = true;
                               print_line(stdout, "SELFTEST-PAINTED");
                             }
                             return FALSE;
                           }),
                           this);
    start_stdin_eval();
  }

  // The load starts now: the page's process starts up while the window is
  // built and mapped.
  std::string url = std::string(kAppOrigin) + "/" + wc.page;
  webkit_web_view_load_uri(view_, url.c_str());
  // The first answer of a script the shell runs in the page (the wait for
  // its first frame) sets up JavaScriptCore in this process, ~15 ms right
  // before the window shows. A context of its own, made and dropped on a
  // thread while the page's process starts, has that done by then (each
  // context has a machine of its own, so the thread shares nothing).
  std::thread([] { g_object_unref(jsc_context_new()); }).detach();

  // The window: frameless, transparent, at its size with a minimum.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, wc.title.c_str());
  gtk_window_set_role(w, wc.label.c_str());
  gtk_window_set_default_size(w, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(w, wc.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(w, wc.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(w, wc.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(w, wc.focus ? TRUE : FALSE);
  gtk_window_set_keep_above(w, wc.always_on_top ? TRUE : FALSE);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: transparent; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  {
    const int side = 64;
    std::string argb = app_icon_argb(side);
    // ARGB (network order) to the RGBA of a pixbuf.
    std::string rgba(argb.size(), '\0');
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      rgba[i] = argb[i + 1];
      rgba[i + 1] = argb[i + 2];
      rgba[i + 2] = argb[i + 3];
      rgba[i + 3] = argb[i];
    }
    auto* keep = new std::string(std::move(rgba));
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(keep->data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, side, side, side * 4,
                                               [](guchar*, gpointer p) { delete static_cast<std::string*>(p); }, keep);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // The window-event hook: a close request of "main" is vetoed and hides.
  g_signal_connect(window_, "delete-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* s = static_cast<GtkShell*>(self);
                     return on_close_requested(*s, s->config_.window.label) ? TRUE : FALSE;
                   }),
                   this);
  // The standard application menu's Quit and Close Window, which this
  // platform lacks, as their keys.
  g_signal_connect(window_, "key-press-event", to_cb(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                     auto* s = static_cast<GtkShell*>(self);
                     const bool ctrl = (e->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
                     if (!ctrl) return FALSE;
                     guint key = gdk_keyval_to_lower(e->keyval);
                     if (key == GDK_KEY_q) {
                       s->exit_app(0);
                       return TRUE;
                     }
                     if (key == GDK_KEY_w) {
                       s->close_window();
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);

  // WebKit lays out and paints a view only while it is mapped. The view is
  // sized to the window now and mapped inside it once the page commits (see
  // map_view): the page paints into the view's store, and the window, shown
  // once the page has painted its first frame (or after 2 s, or when the load
  // fails, whichever comes first), draws it from its first frame on instead
  // of black.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Nothing of a veiled window is on screen. Drawing the view there would
  // only make this thread wait for the page's process, which at that time
  // waits for this thread to let the page's load go on.
  g_signal_connect(view_, "draw", to_cb(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->veiled_ ? TRUE : FALSE;
                   }),
                   this);
  gtk_widget_realize(window_);
  GtkRequisition natural;
  gtk_widget_get_preferred_size(window_, nullptr, &natural);
  view_size_ = {0, 0, std::max(natural.width, wc.width), std::max(natural.height, wc.height)};
  gtk_widget_size_allocate(window_, &view_size_);
  show_on_reveal_ = wc.visible;
  // A window to be shown is mapped now, while the page loads, under an empty
  // shape (nothing drawn, no input): mapping it and its first draw then cost
  // nothing once the page has painted, and the window never shows black.
  if (wc.visible && veil_window(gtk_widget_get_window(window_))) {
    veiled_ = true;
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
  }
  reveal_timer_ = g_timeout_add(opts_.first_frame_wait_ms, +[](gpointer self) -> gboolean {
    auto* s = static_cast<GtkShell*>(self);
    s->reveal_timer_ = 0;
    s->reveal(s->show_on_reveal_);
    return G_SOURCE_REMOVE;
  }, this);
  return true;
}

struct ContextJob {
  std::optional<AppConfig> config;
  std::string error;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    AppConfig c = build_app_config();
    // The page must be inside the program.
    if (!page_file("/" + c.window.page)) {
      job->error = "the embedded page file " + c.window.page + " is missing";
    } else {
      job->config = std::move(c);
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv, RunOptions options) {
  g_main_thread = std::this_thread::get_id();

  // The configuration is built on a thread of its own with an 8 MiB stack.
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    print_line(stderr, "unable to create thread with 8MiB stack");
    std::fflush(nullptr);
    ::_exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.config) {
    print_line(stderr, "error while running keelbrix application: the generated application context failed "
                       "during creation: " + job.error);
    return 101;
  }

  if (!std::getenv("NO_AT_BRIDGE")) ::setenv("NO_AT_BRIDGE", "1", 0);
  // This process never draws with GL: the window is painted by the CPU and
  // the page's hardware acceleration policy is NEVER. Yet GDK sets up GLX
  // while it opens the display (to rank visuals for GL), and WebKit's context
  // an EGL display (to check for its DMA-BUF renderer): each loads the
  // system's software GL driver on this thread before the page's load can
  // start, ~110 and ~70 ms here. A value the user set wins.
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    print_line(stderr, std::string("error while running keelbrix application: cannot open display ") +
                           (display && *display ? display : "(DISPLAY is not set)"));
    return 101;
  }

  if (!options.table) {
    print_line(stderr, "error while running keelbrix application: no command table");
    return 101;
  }
  const Table& table = *options.table;
  // Lives as long as the process: every hook and thread holds on to it.
  auto* shell = new GtkShell(std::move(*job.config), table, options);
  shell->remember_argv(argc, argv);
  if (!shell->build_window()) {
    print_line(stderr, "error while running keelbrix application: the window could not be created");
    return 101;
  }
  shell->start_background();
  gtk_main();
  return 0;
}

}  // namespace kb
