// The shell's own costs, measured on the real program (keelbrix-selftest)
// under a private Xvfb and session bus:
//
//   shell_bench [starts] [calls]      (defaults: 5 starts, 2000 calls)
//
//   start to page loaded   process start until WebKit reports the page loaded
//   start to first paint   process start until the shown window has drawn
//                          the page's first frame
//   command round trip     kbShell.invoke('scan_progress') from the page
//                          through the ipc bridge and the real dispatcher,
//                          timed in the page (median and 90th percentile)
//   idle memory            the program and its WebKit helpers after 2 s idle:
//                          the sum of their PSS (shared pages split) and RSS
//
// The first paint and the memory are also taken, in the same run and
// alternating with ours, of a bare WebKitGTK window with the same settings
// showing an empty page (bare_webview), and given as ratios ours / bare.
//
// It starts a private session bus (dbus-daemon) when none is set. It prints
// its plan and a line per start; Ctrl+C or SIGTERM stops it, its programs,
// Xvfb and the bus, and removes its temporary home.
//
// Xvfb, the bus and the program stay running while they are measured and
// talk over pipes, so they are spawned here; each is watched, so that a stop
// ends it too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "services/process.h"

extern char** environ;

namespace {

using namespace kb::bench;
namespace fs = std::filesystem;

// The kB of one field ("Pss:", "VmRSS:") of a /proc file.
long proc_kb(pid_t pid, const char* file, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
      std::string s((std::istreambuf_iterator<char>(f)), {});
      auto close = s.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(s.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == out[i] && state != 'Z') {
        out.push_back(pid);
      }
    }
    if (d) closedir(d);
  }
  return out;
}

struct Program {
  pid_t pid = 0;
  int in = -1, out = -1;
  std::string buffer;

  // Reads the program's output until a line starts with prefix; that line.
  std::string wait_line(const std::string& prefix, double limit_s = 60) {
    const auto end = Clock::now() + std::chrono::duration<double>(limit_s);
    for (;;) {
      std::size_t at = 0;
      while (true) {
        auto nl = buffer.find('\n', at);
        if (nl == std::string::npos) break;
        std::string line = buffer.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind(prefix, 0) == 0) {
          buffer.erase(0, at);
          return line;
        }
      }
      buffer.erase(0, at);
      if (Clock::now() > end) return "";
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (write(in, l.data(), l.size()) < 0) std::perror("write");
  }
  void stop() {
    kill(pid, SIGKILL);
    reap_child(pid);
    close(in);
    close(out);
  }
};

Program start(const std::string& exe, const std::string& home) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::exit(1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) != 0) env.push_back(kv);
  }
  env.push_back("HOME=" + home);
  env.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), nullptr};
  Program p;
  if (posix_spawn(&p.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  watch_child(p.pid);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  p.in = in[1];
  p.out = out[0];
  return p;
}

// The times (ms from t0) of the load and first-paint reports, which may come
// in either order.
bool wait_start(Program& p, Clock::time_point t0, double& loaded, double& painted) {
  loaded = painted = -1;
  while (loaded < 0 || painted < 0) {
    const std::string line = p.wait_line("SELFTEST-");
    if (line.empty()) return false;
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (line.rfind("SELFTEST-LOADED", 0) == 0 && loaded < 0) loaded = t;
    if (line.rfind("SELFTEST-PAINTED", 0) == 0) painted = t;
  }
  return true;
}

struct Memory {
  std::size_t processes = 0;
  long pss_kb = 0, rss_kb = 0;
};

// The program and every process it started, after 2 s idle.
Memory idle_memory(pid_t root) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Memory m;
  const auto tree = descendants(root);
  m.processes = tree.size();
  for (pid_t pid : tree) {
    m.pss_kb += proc_kb(pid, "smaps_rollup", "Pss:");
    m.rss_kb += proc_kb(pid, "status", "VmRSS:");
  }
  return m;
}

// Starts a server that says on a descriptor of ours when it is ready
// ("{fd}" in its arguments stands for that descriptor, alone or at the end of
// an argument) and stays running: its first line is given. Watched, so that a
// stop ends it. Its pid, or 0 when it did not start or said nothing.
pid_t start_server(std::vector<std::string> args, std::string& first_line) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  // The child's end of the pipe, not closed on exec, at a number of its own.
  const int child_fd = fcntl(fds[1], F_DUPFD, 10);
  close(fds[1]);
  if (child_fd < 0) {
    close(fds[0]);
    return 0;
  }
  for (auto& a : args) {
    const auto at = a.find("{fd}");
    if (at != std::string::npos) a.replace(at, 4, std::to_string(child_fd));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  close(child_fd);
  if (started) watch_child(pid);
  first_line.clear();
  char c;
  while (started && read(fds[0], &c, 1) == 1 && c != '\n') first_line += c;
  close(fds[0]);
  stop_point();
  if (started && first_line.empty()) {
    kill(pid, SIGKILL);
    reap_child(pid);
    return 0;
  }
  return started ? pid : 0;
}

}  // namespace

int main(int argc, char** argv) {
  catch_stops();
  const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string exe = KB_SELFTEST_EXE;

  // A private X server, and a private session bus when none is set (the
  // program needs one).
  std::string display;
  const pid_t xvfb =
      start_server({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  pid_t bus = 0;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::string address;
    bus = start_server({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}, address);
    if (bus <= 0) {
      std::fprintf(stderr, "shell_bench needs a session bus, and dbus-daemon could not give one\n");
      return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  const auto made = make_temp_root("shell-home");
  if (!made) return 1;
  const std::string home = *made;
  std::printf("shell_bench: %d starts of the program and of a bare window, %d calls, home under %s\n", starts, calls,
              home.c_str());

  std::vector<double> load_ms, paint_ms, bare_paint_ms;
  Memory ours, bare;
  std::string rt;
  for (int i = 0; i < starts; ++i) {
    const bool last = i + 1 == starts;
    {
      const auto t0 = Clock::now();
      Program p = start(exe, home);
      double loaded = 0, painted = 0;
      if (!wait_start(p, t0, loaded, painted)) {
        stop_point();
        std::fprintf(stderr, "the page did not load and paint\n");
        return 1;
      }
      load_ms.push_back(loaded);
      paint_ms.push_back(painted);
      if (last) {
        // The last program stays for the memory figure and the round trips.
        ours = idle_memory(p.pid);
        p.send("eval rt const t = []; for (let i = 0; i < " + std::to_string(calls) +
               "; i++) { const a = performance.now(); await kbShell.invoke('scan_progress', {});"
               " t.push(performance.now() - a); } const mean = t.reduce((x, y) => x + y, 0) / t.length;"
               " t.sort((x, y) => x - y);"
               " return [+mean.toFixed(3), t[t.length >> 1], t[Math.floor(t.length * 0.9)]];");
        rt = p.wait_line("SELFTEST-RESULT rt ", 120);
        stop_point();
      }
      p.stop();
    }
    {
      const auto t0 = Clock::now();
      Program b = start(KB_BARE_WEBVIEW_EXE, home);
      double loaded = 0, painted = 0;
      if (!wait_start(b, t0, loaded, painted)) {
        stop_point();
        std::fprintf(stderr, "the bare window did not load and paint\n");
        return 1;
      }
      bare_paint_ms.push_back(painted);
      if (last) bare = idle_memory(b.pid);
      b.stop();
    }
    say_run(
        i, starts,
        {{"ours loaded", load_ms.back()}, {"ours painted", paint_ms.back()}, {"bare painted", bare_paint_ms.back()}});
  }
  std::printf("start to page loaded: median %.0f ms over %d starts\n", median(load_ms), starts);
  std::printf("start to first paint (median over %d starts): ours %.0f ms, bare window %.0f ms, ratio %.2f\n", starts,
              median(paint_ms), median(bare_paint_ms), median(paint_ms) / median(bare_paint_ms));
  std::printf("command round trip (mean, median, p90 ms over %d calls; the page's clock has 1 ms steps): %s\n", calls,
              rt.empty() ? "(no answer)" : rt.substr(std::strlen("SELFTEST-RESULT rt ")).c_str());
  std::printf(
      "idle memory: ours %zu processes PSS %.1f MiB (RSS %.1f MiB), bare window %zu processes PSS %.1f MiB"
      " (RSS %.1f MiB), PSS ratio %.2f\n",
      ours.processes, ours.pss_kb / 1024.0, ours.rss_kb / 1024.0, bare.processes, bare.pss_kb / 1024.0,
      bare.rss_kb / 1024.0, static_cast<double>(ours.pss_kb) / static_cast<double>(bare.pss_kb));
  for (const pid_t server : {bus, xvfb}) {
    if (server <= 0) continue;
    kill(server, SIGTERM);
    reap_child(server);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
