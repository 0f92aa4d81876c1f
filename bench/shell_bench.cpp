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
// It re-runs itself under dbus-run-session when no session bus is set.
//
// Xvfb and the program stay running while they are measured and talk over
// pipes, so they are spawned here; run_program and run_and_wait (which run a
// program to its end) start everything that ends on its own.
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
    waitpid(pid, nullptr, 0);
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

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    // The program needs a session bus: run this bench again on a private
    // one and pass on what it printed and how it ended.
    std::vector<std::string> a = {"--"};
    for (int i = 0; i < argc; ++i) a.push_back(argv[i]);
    auto r = kb::run_program("dbus-run-session", a, kb::RunOptions{.deadline = kb::Deadline(kb::Limit::watched)});
    if (!r) {
      std::fprintf(stderr, "shell_bench needs a session bus, and dbus-run-session could not give one: %s\n",
                   r.error().c_str());
      return 1;
    }
    std::fwrite(r->out.data(), 1, r->out.size(), stdout);
    std::fwrite(r->err.data(), 1, r->err.size(), stderr);
    if (r->success()) return 0;
    if (r->signal) std::fprintf(stderr, "shell_bench ended by signal %d\n", r->signal);
    return r->exit_code > 0 ? r->exit_code : 1;
  }
  const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string exe = KB_SELFTEST_EXE;

  // A private X server.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::string fd = std::to_string(fds[1]);
  std::vector<char*> xa = {
      const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), fd.data(),
      const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1600x1200x24"),
      const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t xvfb = 0;
  if (posix_spawnp(&xvfb, "Xvfb", &fa, nullptr, xa.data(), environ) != 0) return 1;
  close(fds[1]);
  std::string num;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
  close(fds[0]);
  setenv("DISPLAY", (":" + num).c_str(), 1);

  char tmpl[] = "/tmp/kbbench-home-XXXXXX";
  const std::string home = mkdtemp(tmpl);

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
      }
      p.stop();
    }
    {
      const auto t0 = Clock::now();
      Program b = start(KB_BARE_WEBVIEW_EXE, home);
      double loaded = 0, painted = 0;
      if (!wait_start(b, t0, loaded, painted)) {
        std::fprintf(stderr, "the bare window did not load and paint\n");
        return 1;
      }
      bare_paint_ms.push_back(painted);
      if (last) bare = idle_memory(b.pid);
      b.stop();
    }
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
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
