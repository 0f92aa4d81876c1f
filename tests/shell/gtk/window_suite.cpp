// Window tests: the real program under a private X server, on the private
// session bus of dbus-run-session (ctest starts this suite inside it), with
// a StatusNotifierWatcher stand-in served from this process.
//
// keelbrix-selftest is the program with test hooks: it reports the page's
// load and answers "eval <id> <function body>" lines from its standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef None

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using kb::test::TempDir;

extern "C" char** environ;

// The window tests wait longer than the unit tests: the program under Xvfb.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  return kb::test::eventually(ready, limit, 20ms);
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a program to its end; its exit status.
int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// ---------------------------------------------------------------------------
// The private X server, one for the whole suite.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Xvfb prints its display number on descriptor 3 and keeps no other
    // descriptor of the test runner.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&fa, 4);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&pid_, "Xvfb", &fa, nullptr, a.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    ASSERT_FALSE(num.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + num).c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Windows come and go while we look at them (a program closing its
    // window, WebKit's helpers): a query about one that is gone must fail
    // that query, not end the whole suite as Xlib's default handler does.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static Display* display() { return display_; }

 private:
  pid_t pid_ = 0;
  static inline Display* display_ = nullptr;
};

// A top-level window of a process, as the X server sees it.
struct XWin {
  Window id = 0;
  bool viewable = false;  // mapped, and not under an empty shape
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::optional<long> motif_decorations;
};

std::optional<long> card_property(Display* d, Window w, const char* name, int index = 0) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == 0) return std::nullopt;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 16, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<long> v;
  if (format == 32 && static_cast<int>(n) > index) v = reinterpret_cast<long*>(data)[index];
  XFree(data);
  return v;
}

// The window titled "Keelbrix" that belongs to pid.
std::optional<XWin> find_window(pid_t pid) {
  Display* d = XServer::display();
  XSync(d, False);
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return std::nullopt;
  std::optional<XWin> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(d, kids[i], &name) || !name) continue;
    const bool titled = std::string(name) == "Keelbrix";
    XFree(name);
    if (!titled || card_property(d, kids[i], "_NET_WM_PID") != pid) continue;
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, kids[i], &at)) continue;
    XWin w;
    w.id = kids[i];
    // The program maps its window under an empty shape while the page
    // loads: until the shape is lifted nothing of it is on screen.
    int bounding = 0, clip = 0, bx, by, cx, cy;
    unsigned bw = 1, bh = 1, cw, ch;
    const bool veiled = XShapeQueryExtents(d, kids[i], &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) &&
                        bounding && (bw == 0 || bh == 0);
    w.viewable = at.map_state == IsViewable && !veiled;
    w.width = at.width;
    w.height = at.height;
    XSizeHints hints;
    long supplied = 0;
    if (XGetWMNormalHints(d, kids[i], &hints, &supplied) && (hints.flags & PMinSize)) {
      w.min_width = hints.min_width;
      w.min_height = hints.min_height;
    }
    // _MOTIF_WM_HINTS: flags, functions, decorations, ...
    if (auto flags = card_property(d, kids[i], "_MOTIF_WM_HINTS", 0); flags && (*flags & 2)) {
      w.motif_decorations = card_property(d, kids[i], "_MOTIF_WM_HINTS", 2);
    }
    found = w;
  }
  if (kids) XFree(kids);
  return found;
}

bool window_viewable(pid_t pid) {
  auto w = find_window(pid);
  return w && w->viewable;
}

// Keys go to the window under the pointer: there is no window manager.
void press_keys(pid_t pid, const std::string& keys) {
  auto w = find_window(pid);
  ASSERT_TRUE(w && w->viewable);
  ASSERT_EQ(run_tool({"xdotool", "mousemove", "--window", std::to_string(w->id), "200", "300", "key", keys}), 0);
}

// ---------------------------------------------------------------------------
// The StatusNotifierWatcher stand-in: takes registrations, nothing more.
class Watcher {
 public:
  Watcher() {
    thread_ = std::thread([this] { loop(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return state_ != State::starting; });
  }
  ~Watcher() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lk(mu_);
    return state_ == State::owned;
  }
  std::vector<std::string> items() {
    std::lock_guard lk(mu_);
    return items_;
  }

 private:
  enum class State { starting, owned, lost };

  void loop() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    static const char* xml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)XML";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                            on_name, on_lost, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(owner_);
    // Let the release reach the bus before the next test starts.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(ctx_, FALSE);
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  static void on_bus(GDBusConnection* c, const char*, gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    static const GDBusInterfaceVTable vt = {on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(c, "/StatusNotifierWatcher", self->node_->interfaces[0], &vt, self, nullptr,
                                      nullptr);
  }
  static void on_name(GDBusConnection*, const char*, gpointer p) { static_cast<Watcher*>(p)->set(State::owned); }
  static void on_lost(GDBusConnection*, const char*, gpointer p) { static_cast<Watcher*>(p)->set(State::lost); }
  void set(State s) {
    {
      std::lock_guard lk(mu_);
      state_ = s;
    }
    cv_.notify_all();
  }
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<Watcher*>(p);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lk(self->mu_);
      self->items_.push_back(std::string(service) + "@" + sender);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer) {
    std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  std::vector<std::string> items_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
};

bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return has;
}

// Calls a method on the session bus; the reply or nullptr.
GVariant* bus_call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args,
                   std::string* error = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!r && error) *error = e ? e->message : "failed";
  if (e) g_error_free(e);
  g_object_unref(bus);
  return r;
}

GVariant* item_property(const std::string& item, const char* name) {
  GVariant* r = bus_call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!r) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  g_variant_unref(r);
  return inner;
}

// ---------------------------------------------------------------------------
// One run of the program, with its standard streams in files.
class App {
 public:
  struct Options {
    bool selftest = true;
    bool display = true;
    fs::path home;
    std::string script;  // injected by keelbrix-selftest
    std::string exe;     // another program than the build's (the installed one)
  };

  explicit App(Options o) : opts_(std::move(o)) {
    if (!opts_.script.empty()) kb::test::write_file(dir_.path() / "script.js", opts_.script);
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.starts_with("HOME=") || kv.starts_with("KB_SELFTEST_SCRIPT=") || kv.starts_with("TMPDIR=") ||
          kv.starts_with("PATH=") || (!opts_.display && kv.starts_with("DISPLAY="))) {
        continue;
      }
      env.push_back(kv);
    }
    env.push_back("HOME=" + opts_.home.string());
    // The page runs commands at boot: their tools must never be the real
    // ones of this machine (open, kill, ...). Only a few POSIX tools are there.
    fs::create_directories(dir_.path() / "bin");
    kb::test::link_real_tools(dir_.path() / "bin");
    env.push_back("PATH=" + (dir_.path() / "bin").string());
    env.push_back("TMPDIR=" + tmp_.str());
    env.push_back("NO_AT_BRIDGE=1");
    if (!opts_.script.empty()) env.push_back("KB_SELFTEST_SCRIPT=" + (dir_.path() / "script.js").string());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = !opts_.exe.empty() ? opts_.exe : opts_.selftest ? KB_SELFTEST_EXE : KB_KEELBRIX_EXE;
    std::vector<char*> argv = {exe.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program keeps none of the test runner's descriptors: a program left
    // behind by a failed test must not hold the runner's output open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("cannot start " + exe);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    stdin_ = in[1];
  }
  ~App() {
    if (!exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(dir_.path() / "out"); }
  std::string err() const { return slurp(dir_.path() / "err"); }
  std::string item_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(pid_) + "-1"; }

  // How many times the page has finished loading so far.
  int loads() const {
    std::string o = out();
    int n = 0;
    for (std::size_t at = 0; (at = o.find("SELFTEST-LOADED keelbrix://localhost/", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  bool wait_loads(int n) {
    return eventually([&] { return loads() >= n; }, 30s);
  }

  // Runs a function body in the page; its JSON answer.
  json eval(const std::string& body) {
    const std::string id = std::to_string(++evals_);
    std::string line = "eval " + id + " " + body + "\n";
    if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string answer;
    const std::string ok = "SELFTEST-RESULT " + id + " ", bad = "SELFTEST-ERROR " + id + " ";
    eventually([&] {
      std::istringstream ss(out());
      for (std::string l; std::getline(ss, l);) {
        if (l.starts_with(ok)) {
          answer = l.substr(ok.size());
          return true;
        }
        if (l.starts_with(bad)) {
          answer = json(std::string("ERROR: ") + l.substr(bad.size())).dump();
          return true;
        }
      }
      return false;
    });
    if (answer.empty()) return "no answer";
    return json::parse(answer, nullptr, false);
  }

  // The exit status once the process has ended within the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    if (exit_status_) return exit_status_;
    eventually(
        [&] {
          int st = 0;
          pid_t r = waitpid(pid_, &st, WNOHANG);
          if (r == pid_) exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return exit_status_.has_value();
        },
        limit);
    return exit_status_;
  }
  bool alive() {
    if (exit_status_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }

 private:
  Options opts_;
  TempDir dir_{"app"};
  TempDir tmp_{"apptmp"};
  pid_t pid_ = 0;
  int stdin_ = -1;
  int evals_ = 0;
  std::optional<int> exit_status_;
};

// Whether the window is lit: some sampled pixel of it is not black.
bool window_lit(Display* d, const XWin& w) {
  XImage* img =
      XGetImage(d, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  if (!img) return false;
  bool any = false;
  for (int y = 0; y < img->height && !any; y += 8) {
    for (int x = 0; x < img->width && !any; x += 8) any = (XGetPixel(img, x, y) & 0xffffff) != 0;
  }
  XDestroyImage(img);
  return any;
}

void screenshot(const std::string& name) {
  fs::path dir = fs::path(KB_BINARY_DIR) / "artifacts";
  fs::create_directories(dir);
  run_tool({"import", "-window", "root", (dir / (name + ".png")).string()});
}

class WindowTest : public ::testing::Test {
 protected:
  App::Options options(bool selftest = true) {
    App::Options o;
    o.selftest = selftest;
    o.home = home_.path();
    return o;
  }
  // Starts the program with the watcher on the bus and waits for its page
  // and its icon.
  std::unique_ptr<App> start(App::Options o) {
    auto app = std::make_unique<App>(std::move(o));
    EXPECT_TRUE(app->wait_loads(1)) << app->err();
    EXPECT_TRUE(eventually([&] { return window_viewable(app->pid()); })) << app->err();
    EXPECT_TRUE(eventually([&] { return name_has_owner(app->item_name()); })) << app->err();
    return app;
  }

  TempDir home_{"home"};
};

// The watcher is on the bus for every test unless the test drops it.
class WithWatcher : public WindowTest {
 protected:
  void SetUp() override {
    watcher_ = std::make_unique<Watcher>();
    ASSERT_TRUE(watcher_->owned());
    ASSERT_TRUE(eventually([] { return name_has_owner("org.kde.StatusNotifierWatcher"); }));
  }
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(WithWatcher, WindowMapsFramelessAtItsSizeAndThePageAnswers) {
  auto app = start(options());
  auto w = find_window(app->pid());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->viewable);
  // Let the page paint before the window is captured.
  app->eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  screenshot("shell-window");
  EXPECT_EQ(w->width, 1430);
  EXPECT_EQ(w->height, 1000);
  EXPECT_EQ(w->min_width, 960);
  EXPECT_EQ(w->min_height, 720);
  EXPECT_EQ(w->motif_decorations, 0L) << "the window must have no native decorations";

  EXPECT_EQ(app->eval("const p = await kbShell.invoke('scan_progress', {}); return Object.keys(p);"),
            json::parse(R"(["done","total","elapsed_ms","skipped","skipped_note"])"));
  EXPECT_EQ(app->eval("try { await kbShell.invoke('foo_bar_baz', {}); return 'answered'; }"
                      " catch (e) { return [typeof e, e instanceof Error, e]; }"),
            json::parse(R"(["string",false,"Command foo_bar_baz not found"])"));
  EXPECT_EQ(app->eval("return navigator.platform;"), "MacIntel");

  // The page files carry the policy; the policy refuses eval and inline code.
  EXPECT_EQ(app->eval("const r = await fetch('keelbrix://localhost/main.js');"
                      " return [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options'),"
                      " r.headers.get('content-security-policy')];"),
            json::parse(R"([200,"text/javascript; charset=utf-8","nosniff",)"
                        R"("default-src 'self'; img-src 'self' data: asset: asset://localhost; style-src 'self' )"
                        R"('unsafe-inline'; script-src 'self'; connect-src 'self' ipc: ipc://localhost; )"
                        R"(object-src 'none'; base-uri 'self'"])"));
  EXPECT_EQ(app->eval("window.__inline = 'no'; const s = document.createElement('script');"
                      " s.textContent = 'window.__inline = \"ran\"'; document.head.appendChild(s);"
                      " await new Promise(r => setTimeout(r, 50)); return window.__inline;"),
            "no");
  // Navigation away from the app origin is refused; the page stays.
  app->eval("location.href = 'https://example.invalid/'; return true;");
  EXPECT_TRUE(eventually([&] {
    return app->out().find("SELFTEST-REFUSED https://example.invalid/") != std::string::npos;
  })) << app->out();
  EXPECT_EQ(app->eval("return location.origin + location.pathname;"), "keelbrix://localhost/index.html");
  EXPECT_EQ(app->loads(), 1);

  ASSERT_EQ(watcher_->items().size(), 1u);
  EXPECT_TRUE(watcher_->items()[0].starts_with(app->item_name() + "@"));
}

TEST_F(WithWatcher, CloseHidesAndTheIconBringsTheSamePageBack) {
  auto app = start(options());
  ASSERT_EQ(app->eval("window.__kbMark = 42; return true;"), true);

  // Close Window's key, then the page's own close button: both hide.
  for (const char* how : {"key", "button"}) {
    if (std::string(how) == "key") {
      press_keys(app->pid(), "ctrl+w");
    } else {
      app->eval("kbShell.window.close(); return true;");
    }
    ASSERT_TRUE(eventually([&] { return !window_viewable(app->pid()); })) << how;
    // A quit would have been queued on the event loop before this round trip:
    // an answer means the close only hid the window.
    EXPECT_EQ(app->eval("return 'still here';"), "still here") << how;
    EXPECT_TRUE(app->alive()) << how;
    // A left click on the icon is Activate.
    ASSERT_TRUE(bus_call(app->item_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0)));
    ASSERT_TRUE(eventually([&] { return window_viewable(app->pid()); })) << how;
    EXPECT_EQ(app->eval("return window.__kbMark;"), 42) << how;
  }
  EXPECT_EQ(app->loads(), 1) << "the page must not reload";
}

TEST_F(WithWatcher, TheIconsPropertiesMenuAndEntries) {
  auto app = start(options());
  const std::string item = app->item_name();

  auto str = [&](const char* name) {
    GVariant* v = item_property(item, name);
    std::string s = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "?";
    if (v) g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(str("Id"), "keelbrix-tray");
  EXPECT_EQ(str("Category"), "ApplicationStatus");
  EXPECT_EQ(str("XAyatanaLabel"), "");
  GVariant* menu_is = item_property(item, "ItemIsMenu");
  ASSERT_TRUE(menu_is);
  EXPECT_FALSE(g_variant_get_boolean(menu_is));
  g_variant_unref(menu_is);
  GVariant* tip = item_property(item, "ToolTip");
  ASSERT_TRUE(tip);
  const char* tip_title = nullptr;
  g_variant_get_child(tip, 2, "&s", &tip_title);
  // The start text, or already the refresher's first figures.
  const std::string tip_text = tip_title ? tip_title : "";
  EXPECT_TRUE(tip_text == "Keelbrix \u2014 clean & protect" ||
              (tip_text.starts_with("Keelbrix \u2014 ") && tip_text.ends_with(" \u00b7 click to open")))
      << tip_text;
  g_variant_unref(tip);
  GVariant* pixmaps = item_property(item, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_GT(g_variant_n_children(pixmaps), 0u);
  g_variant_unref(pixmaps);
  GVariant* menu_path = item_property(item, "Menu");
  ASSERT_TRUE(menu_path);
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);

  // The menu over dbusmenu: six entries in order.
  GVariant* layout = bus_call(item, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  GVariant* root = g_variant_get_child_value(layout, 1);
  {
    // The root is labelled with the program's name, not the library's placeholder.
    GVariant* root_props = g_variant_get_child_value(root, 1);
    const char* root_label = nullptr;
    g_variant_lookup(root_props, "label", "&s", &root_label);
    EXPECT_STREQ(root_label ? root_label : "(none)", "Keelbrix");
    g_variant_unref(root_props);
  }
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> entries;
  std::map<std::string, int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    std::string e = type && std::string(type) == "separator" ? "---" : (label ? label : "");
    entries.push_back(e);
    ids[e] = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(entries, (std::vector<std::string>{"Open Keelbrix", "---", "Free up space\u2026", "Protection report\u2026",
                                               "---", "Quit Keelbrix"}));

  auto click = [&](const std::string& label) {
    ASSERT_TRUE(bus_call(item, path.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", ids[label], "clicked", g_variant_new_string(""), 0u)));
  };

  // "Free up space…" with the window hidden: shown first, then the page hears tray-nav.
  ASSERT_EQ(app->eval("window.__nav = []; kbShell.listen('tray-nav', (e) => __nav.push(e.payload));"
                      " return true;"),
            true);
  app->eval("kbShell.window.close(); return true;");
  ASSERT_TRUE(eventually([&] { return !window_viewable(app->pid()); }));
  click("Free up space\u2026");
  ASSERT_TRUE(eventually([&] { return window_viewable(app->pid()); }));
  ASSERT_TRUE(eventually([&] { return app->eval("return __nav.length;") == 1; }));
  EXPECT_EQ(app->eval("return __nav;"), json::parse(R"(["cleanup"])"));
  click("Protection report\u2026");
  ASSERT_TRUE(eventually([&] { return app->eval("return __nav.length;") == 2; }));
  EXPECT_EQ(app->eval("return __nav[1];"), "protection");

  click("Quit Keelbrix");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(WithWatcher, RelaunchKeepsThePidAndTheLastStorageWrite) {
  auto app = start(options());
  ASSERT_EQ(app->eval("localStorage.setItem('keelbrix.selftest', 'before-relaunch');"
                      " setTimeout(() => kbShell.invoke('relaunch', {}).catch(() => {}), 50); return true;"),
            true);
  ASSERT_TRUE(app->wait_loads(2)) << app->err();
  EXPECT_TRUE(app->alive());
  ASSERT_TRUE(eventually([&] { return window_viewable(app->pid()); }));
  EXPECT_EQ(app->eval("return localStorage.getItem('keelbrix.selftest');"), "before-relaunch");
  EXPECT_TRUE(eventually([&] { return watcher_->items().size() == 2; }));
}

TEST_F(WithWatcher, QuitEndsAtOnceDuringALongCommandAndKeepsTheLastWrite) {
  {
    auto app = start(options());
    ASSERT_EQ(app->eval("localStorage.setItem('keelbrix.selftest', 'before-quit');"
                        " kbShell.invoke('selftest_sleep', {ms: 60000}).catch(() => {}); return true;"),
              true);
    press_keys(app->pid(), "ctrl+q");
    EXPECT_EQ(app->wait_exit(30s), 0);
  }
  auto again = start(options());
  EXPECT_EQ(again->eval("return localStorage.getItem('keelbrix.selftest');"), "before-quit");
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "Library/Application Support/Keelbrix/WebKit"));
}

// The window shows only once the page has painted: from being mapped to
// showing the page it takes one draw of the window, not the seconds of black
// of a window that waits for its page to load.
TEST_F(WithWatcher, OnceMappedTheWindowShowsThePageAtOnce) {
  App app(options());
  Display* d = XServer::display();
  std::optional<XWin> w;
  // Polled every 2 ms: the time allowed to light up counts from the mapping seen here.
  kb::test::eventually([&] { return (w = find_window(app.pid())) && w->viewable; }, 30s, 2ms);
  ASSERT_TRUE(w && w->viewable) << app.err();
  EXPECT_TRUE(eventually([&] { return window_lit(d, *w); }, 1500ms)) << "the window stayed black after it was mapped";
  screenshot("shell-first-screenshot");
}

// The installed program, started by its path as the desktop's menu starts
// it, maps its window and draws the page. The package test names the
// program in KB_PACKAGE_EXE once it has installed the package.
TEST_F(WithWatcher, TheInstalledProgramDrawsThePage) {
  const char* exe = std::getenv("KB_PACKAGE_EXE");
  if (!exe || !*exe) GTEST_SKIP() << "KB_PACKAGE_EXE names the installed program (the package test sets it)";
  App::Options o = options(/*selftest=*/false);
  o.exe = exe;
  App app(o);
  std::optional<XWin> w;
  ASSERT_TRUE(eventually([&] { return (w = find_window(app.pid())) && w->viewable; }, 30s)) << app.err();
  EXPECT_EQ(w->width, 1430);
  EXPECT_TRUE(eventually([&] { return window_lit(XServer::display(), *w); }, 5s)) << "the window stayed black";
  EXPECT_TRUE(eventually([&] { return name_has_owner(app.item_name()); })) << app.err();
  screenshot("package-window");
}

// The dashboard's dock straddles the surface's edge, partly over the
// transparent strip on its right. A new look of the dock replaces the old one
// there rather than being laid over it, and once another view hides the dock
// nothing of it stays drawn there.
TEST_F(WithWatcher, TheDockOverTheTransparentStripLeavesNoTrace) {
  auto app = start(options());
  auto w = find_window(app->pid());
  ASSERT_TRUE(w);
  // The part of the dock over the strip, in window pixels.
  json box = app->eval(
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      " const r = document.getElementById('smart-dock').getBoundingClientRect();"
      " return [Math.ceil(innerWidth - 72), Math.ceil(r.top), Math.floor(r.right), Math.floor(r.bottom)];");
  ASSERT_TRUE(box.is_array() && box.size() == 4u) << box;
  const int left = box[0], top = box[1], right = box[2], bottom = box[3];
  ASSERT_GT(right - left, 8) << box;
  ASSERT_GT(bottom - top, 8) << box;
  Display* d = XServer::display();
  auto pixels = [&] {
    std::vector<unsigned long> px;
    XImage* img = XGetImage(d, w->id, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int y = 0; y < img->height; ++y) {
      for (int x = 0; x < img->width; ++x) px.push_back(XGetPixel(img, x, y) & 0xffffff);
    }
    XDestroyImage(img);
    return px;
  };
  auto drawn = [&] {
    auto px = pixels();
    return std::count_if(px.begin(), px.end(), [](unsigned long p) { return p != 0; });
  };
  // Drawn, and settled (the first-run overlay dims it once the page has booted).
  std::vector<unsigned long> first;
  EXPECT_TRUE(eventually([&] {
    auto before = pixels();
    std::this_thread::sleep_for(300ms);
    first = pixels();
    return before == first && std::count(first.begin(), first.end(), 0ul) < static_cast<long>(first.size());
  })) << "the dock was never drawn over the strip";

  // Six changes of its look, each drawn, and back: the strip reads as before.
  app->eval(
      "const b = document.getElementById('smart-scan'); const was = b.disabled;"
      " for (let i = 0; i < 6; i++) { b.disabled = !b.disabled;"
      "   await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); }"
      " b.disabled = was; return true;");
  EXPECT_TRUE(eventually([&] { return pixels() == first; }, 5s)) << "the dock's ring was laid over itself";

  app->eval("document.querySelector('#nav .nav-item[data-view=cleanup]').click(); return true;");
  EXPECT_TRUE(eventually([&] { return drawn() == 0; }, 5s)) << drawn() << " pixels of the dock stayed drawn";
  screenshot("shell-dock-hidden");
}

TEST_F(WindowTest, WithoutAWatcherThereIsNoIconAndCloseQuits) {
  ASSERT_TRUE(eventually([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }));
  App app(options(/*selftest=*/false));
  ASSERT_TRUE(eventually([&] { return window_viewable(app.pid()); })) << app.err();
  ASSERT_TRUE(eventually(
      [&] { return app.err().find("no menu-bar icon here; closing the window quits") != std::string::npos; }));
  EXPECT_EQ(app.err().find("no menu-bar icon here; closing the window quits"), 0u) << app.err();
  EXPECT_NE(app.err().find("\n"), std::string::npos);
  press_keys(app.pid(), "ctrl+w");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(WindowTest, NoDisplayEndsWith101AndSaysSo) {
  auto o = options(/*selftest=*/false);
  o.display = false;
  App app(std::move(o));
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_EQ(app.err(), "error while running keelbrix application: cannot open display (DISPLAY is not set)\n");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XServer);
  return RUN_ALL_TESTS();
}
