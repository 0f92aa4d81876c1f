// The GTK shell's handle and its lifetime: the AppHandle calls, the folder
// dialog, run(), and the way out (exit and restart, with the web view torn
// down first).
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/json_writer.h"
#include "base/sys.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/lifecycle.h"

namespace kb {

namespace {

std::thread::id g_main_thread;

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

gboolean run_job(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer p) { delete static_cast<std::function<void()>*>(p); }

void drop_dialog_done(gpointer p, GClosure*) { delete static_cast<std::function<void(DialogAnswer)>*>(p); }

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

void on_main(std::function<void()> f) {
  if (std::this_thread::get_id() == g_main_thread) {
    f();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(f)), drop_job);
}

void print_line(FILE* f, const std::string& line) {
  std::string s = line + "\n";
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

GtkShell::GtkShell(AppConfig config, const Table& table, LaunchOptions opts)
    : config_(std::move(config)), table_(table), opts_(std::move(opts)) {}

void GtkShell::remember_argv(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  self_exe_ = ec ? (argc > 0 ? argv[0] : "") : exe.string();
}

void GtkShell::start_background() { background_ = startup_hook(*this, opts_.plan); }

// --- AppHandle

void GtkShell::show_window() {
  on_main([this] {
    reveal(/*show=*/false);
    if (window_) gtk_widget_show(window_);
  });
}

void GtkShell::hide_window() {
  on_main([this] {
    if (!revealed_) show_on_reveal_ = false;
    if (window_) gtk_widget_hide(window_);
  });
}

void GtkShell::restore_window() {
  on_main([this] {
    reveal(/*show=*/false);
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

void GtkShell::focus_window() {
  on_main([this] {
    reveal(/*show=*/false);
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkShell::minimize_window() {
  on_main([this] {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  });
}

void GtkShell::toggle_maximize_window() {
  on_main([this] {
    if (!window_) return;
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  });
}

void GtkShell::start_window_drag() {
  on_main([this] {
    if (!window_ || !last_press_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_->button),
                               static_cast<gint>(last_press_->x_root), static_cast<gint>(last_press_->y_root),
                               last_press_->time);
  });
}

// WebKit's unaccelerated drawing lays each update over what its store of the
// view already holds, so a part of a transparent page that turns transparent
// (a panel hidden over the strip beside the page's surface) keeps its old
// pixels. The store is made afresh, and the page drawn whole into it, when the
// view's size changes: the view is given one pixel less, then its size again.
void GtkShell::redraw_window() {
  on_main([this] {
    if (!view_ || !gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
    GtkAllocation whole;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &whole);
    if (whole.height < 2) return;
    GtkAllocation less = whole;
    less.height -= 1;
    gtk_widget_size_allocate(GTK_WIDGET(view_), &less);
    gtk_widget_size_allocate(GTK_WIDGET(view_), &whole);
  });
}

void GtkShell::close_window() {
  on_main([this] {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  });
}

void GtkShell::emit_event(std::string_view name, std::string_view json_payload) {
  JsonWriter w;
  w.raw("window.__kbShellEmit && window.__kbShellEmit(");
  w.text(name);
  w.raw(',');
  w.raw(json_payload);
  w.raw(");");
  on_main([this, script = w.take()] {
    if (view_) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
  if (tray_) return std::unexpected(std::string("a menu-bar icon already exists"));
  auto t = SniTray::create(std::move(spec));
  if (!t) return std::unexpected(t.error());
  tray_ = std::move(*t);
  tray_id_ = tray_->id();
  tray_ready_.store(true, std::memory_order_release);
  return {};
}

bool GtkShell::has_tray(std::string_view id) { return tray_ready_.load(std::memory_order_acquire) && tray_id_ == id; }

void GtkShell::set_tray_title(std::string_view title) {
  on_main([this, t = std::string(title)] {
    if (tray_) tray_->set_title(t);
  });
}

void GtkShell::set_tray_tooltip(std::string_view tooltip) {
  on_main([this, t = std::string(tooltip)] {
    if (tray_) tray_->set_tooltip(t);
  });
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
    g_signal_connect_data(dlg, "response", G_CALLBACK(on_dialog_response), new std::function<void(DialogAnswer)>(done),
                          drop_dialog_done, GConnectFlags(0));
    gtk_widget_show(dlg);
  });
}

void GtkShell::on_dialog_response(GtkDialog* d, gint response, gpointer p) {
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
}

void GtkShell::exit_app(int code) {
  on_main([this, code] {
    tear_down();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  });
}

void GtkShell::tear_down() {
  // Web storage is written by WebKit's helper processes: release the view,
  // its context and data manager, then give the helpers a bounded time to
  // finish before the process leaves.
  leaving_ = true;
  before_quit();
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
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, restart_when_idle, this, nullptr);
}

gboolean GtkShell::restart_when_idle(gpointer self) {
  static_cast<GtkShell*>(self)->restart_now();
  return G_SOURCE_REMOVE;
}

void GtkShell::restart_now() {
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

int run(int argc, char** argv, LaunchOptions options) {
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
    print_line(stderr,
               "error while running keelbrix application: the generated application context failed "
               "during creation: " +
                   job.error);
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
