/*
 * Builds the surroundings that tests run in and takes them down again: temporary folders,
 * environment variables, fake programs, limits, mounts and files that cannot be read. What a
 * fixture changes in its constructor it puts back in its destructor, so two that touch the same
 * setting must end in reverse order. Fake programs are shell scripts in a folder that becomes the
 * PATH; they append their calls to log files beside them, which are parsed back later. The PATH
 * and TMPDIR of the start are kept apart, so that real tools and the outer temporary folder can
 * still be found afterwards.
 */
#include "support/fixtures.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "services/process.h"
#include "services/progress.h"

namespace kb::test {

// The environment as the test process found it, read once before any
// fixture changes it.
namespace {
std::string initial_env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as missing and gives the fallback.
  return v && *v ? v : fallback;
}
const std::string& base_tmp() {
  // Built on first use, so it does not depend on the order in which globals are initialised.
  static const std::string b = initial_env("TMPDIR", "/tmp");
  return b;
}
const std::string& initial_path() {
  static const std::string p = initial_env("PATH", "/usr/local/bin:/usr/bin:/bin");
  return p;
}
// Forces both reads during start-up, before a test can put its own PATH or TMPDIR in place.
[[maybe_unused]] const bool kInit = (base_tmp(), initial_path(), true);

// Links the first executable called name on the starting PATH, outside dir
// itself, into dir; a tool found nowhere is left out.
void link_real_tool(const fs::path& dir, const std::string& name) {
  std::stringstream ss(initial_path());
  std::string d;
  while (std::getline(ss, d, ':')) {
    fs::path cand = fs::path(d) / name;
    // Skipping dir keeps a link from being made to itself. An empty PATH entry would mean the
    // current folder and is passed over.
    if (d.empty() || fs::path(d) == dir) continue;
    if (::access(cand.c_str(), X_OK) == 0) {
      std::error_code ec;
      // A link cannot be created over an existing name, so an earlier link or fake goes first.
      fs::remove(dir / name, ec);
      fs::create_symlink(cand, dir / name);
      return;
    }
  }
}
}  // namespace

const std::vector<std::string>& real_tools() {
  // The list is read once. If that throws, the static stays unset and the next call tries again.
  static const std::vector<std::string> tools = [] {
    const fs::path list = fs::path(KB_SOURCE_DIR) / "tests/support/real-tools.txt";
    std::ifstream in(list);
    if (!in) throw std::runtime_error("cannot read " + list.string());
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      // Cuts the blanks at both ends: in "  sed \r" the first letter is at 2 and the last at 4, so
      // 4 + 1 - 2 = 3 characters are taken.
      names.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
    }
    return names;
  }();
  return tools;
}

void link_real_tools(const fs::path& dir) {
  for (const auto& t : real_tools()) link_real_tool(dir, t);
}

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) {
    // An empty optional means that the variable did not exist, which is not the same as being set
    // to an empty text.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Keeps the value from before the first change: with HOME at /a, then set to /b and /c, the
  // destructor brings back /a.
  if (saved_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  // Has to come before setenv, or the new value would be saved as the old one.
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

TempDir::TempDir(std::string_view tag) {
  // Uses the starting TMPDIR, so a folder made while TempHome is active does not land inside its
  // temporary folder. mkdtemp replaces the six X in place and so needs a writable buffer.
  std::string tmpl = base_tmp() + "/kbtest-" + std::string(tag) + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors are collected here and dropped, as a destructor must not throw.
  std::error_code ec;
  // Make every folder enterable again so an unreadable fixture can go too.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left out, because chmod follows them and would change a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  for (int pass = 0; pass < 2; ++pass) {
    // A second pass after opening folders the first walk could not enter.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ec.clear();
  }
  fs::remove_all(path_, ec);
}

fs::path write_file(const fs::path& p, std::string_view content) {
  // Missing parent folders are made on the way, so tests can name a deep path directly.
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
  return p;
}

fs::path make_dir(const fs::path& p) {
  fs::create_directories(p);
  return p;
}

bool gone(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself and not at what it links to, so a dangling link is not gone.
  return !fs::exists(fs::symlink_status(p, ec));
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened gives an empty text. calls() relies on this for a tool that has
  // not run yet, and running() for a process that has just ended.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TempHome::TempHome() {
  env_.set("HOME", home_.str());
  env_.set("TMPDIR", tmp_.str());
}

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single-quoted text cannot hold a single quote, so it is closed, an escaped quote is
      // added and it is opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

FakeTools::FakeTools() {
  // New fakes: what the tools before them did is no guide.
  forget_scan_stalls();
  // Replaces the whole PATH, so a real program is found only if it is linked into this folder.
  env_.set("PATH", dir_.str());
  // Works after the PATH has changed because the search uses the one saved at the start.
  link_real_tools(dir_.path());
}

namespace {
// The real tool of that name on the PATH the test started with.
fs::path real_tool(const std::string& name, const fs::path& fakes) {
  std::stringstream ss(initial_path());
  std::string d;
  while (std::getline(ss, d, ':')) {
    fs::path cand = fs::path(d) / name;
    if (d.empty() || fs::path(d) == fakes) continue;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return {};
}
}  // namespace

void FakeTools::link_real(const std::string& name) { link_real_tool(dir_.path(), name); }

// The misbehaving fakes run `sleep` and `yes` through links in this folder,
// named by their full path, so that their command lines name the folder.
void FakeTools::add_hanging(const std::string& name) {
  const fs::path sleeper = dir_.path() / "kb-sleep";
  // The link is shared by the kinds of fake that need it, so it may be there already.
  if (!fs::exists(sleeper)) fs::create_symlink(real_tool("sleep", dir_.path()), sleeper);
  add_script(name, sh_quote(sleeper.string()) + " 100000");
}

// The first call prints out and ends with 0; later ones turn into a sleeping process. The mark
// file outlives the script, so adding the fake again under the same name does not bring back the
// first answer.
void FakeTools::add_stalling_after_first(const std::string& name, std::string_view out) {
  const fs::path sleeper = dir_.path() / "kb-sleep";
  if (!fs::exists(sleeper)) fs::create_symlink(real_tool("sleep", dir_.path()), sleeper);
  const fs::path answered = dir_.path() / (name + ".answered");
  // The first call alone creates the mark (noclobber makes that atomic), so
  // of calls made side by side exactly one answers.
  add_script(name, "if ! (set -C; : > " + sh_quote(answered.string()) + ") 2>/dev/null; then exec " +
                       sh_quote(sleeper.string()) + " 100000; fi\nprintf '%s' " + sh_quote(out) + "\nexit 0");
}

void FakeTools::add_endless(const std::string& name) {
  const fs::path yes = dir_.path() / "kb-yes";
  if (!fs::exists(yes)) fs::create_symlink(real_tool("yes", dir_.path()), yes);
  // exec turns the script into yes itself, so there is one process and its output has no end.
  add_script(name, "exec " + sh_quote(yes.string()));
}

// The sleeper in the background keeps the script's output open after the script has ended with 0,
// so a reader that waits for end of file goes on waiting.
void FakeTools::add_orphaning(const std::string& name, std::string_view out) {
  const fs::path sleeper = dir_.path() / "kb-sleep";
  if (!fs::exists(sleeper)) fs::create_symlink(real_tool("sleep", dir_.path()), sleeper);
  add_script(name, sh_quote(sleeper.string()) + " 100000 &\nprintf '%s' " + sh_quote(out) + "\nexit 0");
}

std::vector<int> FakeTools::running() const {
  std::vector<int> out;
  // The slash at the end keeps a folder whose name merely begins the same from matching.
  const std::string needle = dir_.str() + "/";
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string pid = e.path().filename().string();
    // Names made up of digits alone are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(e.path() / "cmdline");
    // The arguments in cmdline are separated by NUL bytes, which do not disturb the search. A
    // zombie has an empty command line and is not counted.
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(pid));
  }
  return out;
}

void FakeTools::remove(const std::string& name) {
  // Another tool under the name: the one that did not answer is gone.
  forget_scan_stalls();
  std::error_code ec;
  // Just the script goes. Its logs stay, so calls() still works afterwards.
  fs::remove(dir_.path() / name, ec);
}

void FakeTools::add_script(const std::string& name, const std::string& body, bool capture_stdin) {
  // The log is not cleared when a script is replaced, so calls() covers the earlier scripts of
  // that name too.
  const fs::path log = dir_.path() / (name + ".calls");
  const fs::path in = dir_.path() / (name + ".stdin");
  std::string s = "#!/bin/sh\n";
  // One line per call: the arguments, each followed by the unit separator,
  // written at once, so that fakes running side by side never mix lines.
  s += "kb_line=; for a in \"$@\"; do kb_line=\"$kb_line$a\037\"; done\n";
  // Logged before the body runs, so a call is on record even if the body hangs or is killed.
  s += "printf '%s\\n' \"$kb_line\" >> " + sh_quote(log.string()) + "\n";
  if (capture_stdin) {
    // The second test keeps a last line that has no line break, but printf adds one: the input "a"
    // is logged as "a" and a line break. The record separator at the end marks where one call's
    // input stops.
    s += "{ while IFS= read -r l || [ -n \"$l\" ]; do printf '%s\\n' \"$l\"; done; printf '\\036'; } >> " +
         sh_quote(in.string()) + "\n";
  }
  s += body;
  s += "\n";
  const fs::path p = dir_.path() / name;
  // Another tool under the name: the one that did not answer is gone.
  forget_scan_stalls();
  std::error_code ec;
  // The name may be a link to a real tool, and writing through it would hit the real program, so
  // the link is removed first.
  fs::remove(p, ec);
  write_file(p, s);
  ::chmod(p.c_str(), 0755);
}

void FakeTools::add(const std::string& name, std::string_view out, int status, std::string_view err) {
  std::string body;
  // printf with %s passes percent signs and backslashes in the text unchanged, and quoting keeps
  // the shell from reading it.
  if (!out.empty()) body += "printf '%s' " + sh_quote(out) + "\n";
  if (!err.empty()) body += "printf '%s' " + sh_quote(err) + " >&2\n";
  body += "exit " + std::to_string(status);
  add_script(name, body);
}

std::vector<ToolCall> FakeTools::calls(const std::string& name) const {
  std::vector<ToolCall> out;
  std::string log = read_file(dir_.path() / (name + ".calls"));
  std::stringstream ss(log);
  std::string line;
  while (std::getline(ss, line)) {
    ToolCall c;
    std::string cur;
    for (char ch : line) {
      // The separator ends an argument rather than standing between two, so an empty one is kept:
      // a line with "a" and two separators gives "a" and "". A call without arguments is an empty
      // line.
      if (ch == '\037') {
        c.argv.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    out.push_back(std::move(c));
  }
  std::string in = read_file(dir_.path() / (name + ".stdin"));
  std::size_t i = 0, start = 0;
  // Inputs are matched to calls by position, so the nth record belongs to the nth call only if
  // input was captured from the first call on and calls did not overlap.
  for (std::size_t k = 0; k < in.size() && i < out.size(); ++k) {
    if (in[k] == '\036') {
      out[i++].stdin_text = in.substr(start, k - start);
      start = k + 1;
    }
  }
  return out;
}

ShortDeadlines::ShortDeadlines(std::chrono::milliseconds quick, std::chrono::milliseconds standard,
                               std::chrono::milliseconds watched) {
  // The order here fixes what the places in saved_ mean, and the destructor reads them back by
  // number.
  const Limit limits[3] = {Limit::quick, Limit::standard, Limit::watched};
  const std::chrono::milliseconds lengths[3] = {quick, standard, watched};
  for (int i = 0; i < 3; ++i) {
    // The old length has to be read before it is overwritten on the next line.
    saved_[i] = limit_length(limits[i]);
    set_limit_length(limits[i], lengths[i]);
  }
}

ShortDeadlines::~ShortDeadlines() {
  set_limit_length(Limit::quick, saved_[0]);
  set_limit_length(Limit::standard, saved_[1]);
  set_limit_length(Limit::watched, saved_[2]);
}

SysRoot::SysRoot() { env_.set("KEELBRIX_SYSROOT", dir_.str()); }

fs::path SysRoot::at(std::string_view abs) const {
  std::string a(abs);
  while (!a.empty() && a.front() == '/') a.erase(0, 1);
  // Joining with an absolute path would drop the folder on the left, so the leading slashes had to
  // go: "/etc/hosts" gives etc/hosts inside the folder, not the real file.
  return dir_.path() / a;
}

// Root passes permission checks, so a file without permissions can still be read and tests that
// count on a refusal have to ask first.
bool running_as_root() { return ::geteuid() == 0; }

OpenFileLimit::OpenFileLimit(std::uint64_t n) {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("getrlimit failed");
  soft_ = lim.rlim_cur;
  hard_ = lim.rlim_max;
  // Just the soft limit changes. With the hard limit left alone, the destructor can raise the soft
  // one again without privileges.
  lim.rlim_cur = static_cast<rlim_t>(n);
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) throw std::runtime_error("setrlimit failed");
}

OpenFileLimit::~OpenFileLimit() {
  struct rlimit lim;
  lim.rlim_cur = static_cast<rlim_t>(soft_);
  lim.rlim_max = static_cast<rlim_t>(hard_);
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
  // the parent.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has ended and been waited for, so its number belongs to no process until the system
  // gives it out again.
  return child;
}

const std::vector<UnusableFile>& unusable_files() {
  // clang-format off
  static const std::vector<UnusableFile> files = {
      {"no access",
       [](const fs::path& p) {
         // The content is written first, as the file could not be opened for it once the
         // permissions are gone.
         write_file(p, "/x");
         fs::permissions(p, fs::perms::none);
       },
       "Permission denied (os error 13)", true},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "/a\n/b\xFF"); }, "the file is not valid UTF-8 text", false},
      {"a folder", [](const fs::path& p) { make_dir(p / "sub"); }, "Is a directory (os error 21)", false},
      {"a FIFO",
       [](const fs::path& p) {
         make_dir(p.parent_path());
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + p.string());
       },
       "it is not a regular file", false},
  };
  // clang-format on
  return files;
}

bool returns_within(const std::function<void()>& f, const std::vector<fs::path>& fifos,
                    std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The function and the promise are copied into the thread, which may outlive this call. What f
  // itself refers to has to last as long.
  std::thread t([f, done] {
    f();
    done->set_value();
  });
  if (finished.wait_for(limit) == std::future_status::ready) {
    t.join();
    return true;
  }
  // A reader blocked in a FIFO's open wakes once a writer opens it, and
  // reads end of file once the writer closes it.
  for (const auto& p : fifos) {
    // Without O_NONBLOCK this open would itself block on a FIFO that nobody reads; with it, it
    // fails at once.
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    t.join();
  } else {
    // A thread that is still joinable ends the program when destroyed, so one that cannot be
    // released is let go.
    t.detach();
  }
  // Too late is too late: the result is false even if opening the FIFOs let the function finish.
  return false;
}

// Both values are saved, but only the cancel flag is reset, so a cancel left from before does not
// stop the next scan. The count goes on from where it was.
ProgressGuard::ProgressGuard() : count_(SCAN_COUNT.load()), cancel_(SCAN_CANCEL.load()) { SCAN_CANCEL = false; }

ProgressGuard::~ProgressGuard() {
  SCAN_COUNT = count_;
  SCAN_CANCEL = cancel_;
}

ScopedMount ScopedMount::tmpfs(const fs::path& at) {
  fs::create_directories(at);
  // Mounting needs privileges. A refusal gives an object with no folder and the reason as text, so
  // the caller can decide what to do; size=4m caps the file system.
  if (::mount("kbtest", at.c_str(), "tmpfs", 0, "size=4m") != 0) return ScopedMount({}, std::strerror(errno));
  return ScopedMount(at, "");
}

ScopedMount ScopedMount::bind(const fs::path& from, const fs::path& at) {
  fs::create_directories(at);
  // Makes the same folder show up at a second path, so a change made through one is seen through
  // the other.
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return ScopedMount({}, std::strerror(errno));
  return ScopedMount(at, "");
}

SwappedCaches::SwappedCaches(const TempHome& home, bool back)
    : caches(home / "Library/Caches"), aside(home / "aside"), empty(home.dir("empty")), back(back) {
  // Gives the files distinct sizes: 100, 20 and 3 bytes in the caches and 7 in the logs.
  home.file("Library/Caches/a", std::string(100, 'a'));
  home.file("Library/Caches/b", std::string(20, 'b'));
  home.file("Library/Caches/c/f", "123");
  home.file("Library/Logs/z", "1234567");
}

// Meant to be told each path a walk reaches, with "a" before "b": the first step swaps the caches
// folder for a link, and the second can only remove that link, not a full folder.
void SwappedCaches::reached(const std::string& path) const {
  const std::string name = fs::path(path).filename().string();
  if (name == "a") {
    fs::rename(caches, aside);
    // With back, the link leads to the same files under their new place; without it, to an empty
    // folder.
    fs::create_directory_symlink(back ? aside : empty, caches);
  } else if (name == "b" && back) {
    // Removes the link alone. The files stay in aside, and a real but empty folder takes the
    // link's place.
    fs::remove(caches);
    fs::create_directory(caches);
  }
}

ScopedMount::~ScopedMount() {
  // After a failed mount there is no folder and nothing to undo. The object has to end before the
  // temporary folder around it, or that folder's clean-up would delete through a bind mount.
  // MNT_DETACH works even while files there are open.
  if (!at_.empty()) (void)::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace kb::test
