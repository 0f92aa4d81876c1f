// Isolation for tests that touch files or run tools.
//
//   TempHome home;            // HOME and TMPDIR point at two fresh folders
//   FakeTools tools;          // PATH holds only fakes and a few real tools
//   tools.add("osascript", "printf 'ok\\n'");
//   SysRoot root;             // KEELBRIX_SYSROOT points at a fixture tree
//
// Everything is restored and removed when the objects go out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::test {

namespace fs = std::filesystem;

// Sets or unsets environment variables and restores them on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder outside every folder under test, removed with its content
// (unreadable folders included) on destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "dir");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Writes a file (creating parent folders) and gives its path.
fs::path write_file(const fs::path& p, std::string_view content);
// Creates a folder with its parents and gives its path.
fs::path make_dir(const fs::path& p);
// The whole content of a file ("" when it cannot be read).
std::string read_file(const fs::path& p);
// Whether nothing stands at the path, not even a link.
bool gone(const fs::path& p);

// HOME and TMPDIR at two fresh, separate folders (the home folder's path
// holds no dot-folder).
class TempHome {
 public:
  TempHome();
  const fs::path& path() const { return home_.path(); }
  const fs::path& tmp() const { return tmp_.path(); }
  fs::path operator/(std::string_view rel) const { return home_.path() / rel; }
  fs::path file(std::string_view rel, std::string_view content = "") const {
    return write_file(home_.path() / rel, content);
  }
  fs::path dir(std::string_view rel) const { return make_dir(home_.path() / rel); }

 private:
  TempDir home_{"home"};
  TempDir tmp_{"tmp"};
  ScopedEnv env_;
};

// ~/Library/Caches swapped under a removal between its judge and its
// removal: the home holds Library/Caches/a (100 bytes), b (20), c/f (3) and
// Library/Logs/z (7). reached(path), called as the remover reaches each
// item, moves the caches folder aside at "a" and puts a link in its place,
// to it (back) or to an empty folder; with back, at "b" the link gives way
// to a new, empty real folder. Whatever happens, aside keeps a, b and c.
struct SwappedCaches {
  SwappedCaches(const TempHome& home, bool back);
  void reached(const std::string& path) const;
  fs::path caches, aside, empty;
  bool back;
};

// One invocation of a fake tool.
struct ToolCall {
  std::vector<std::string> argv;  // the arguments, without the program name
  std::string stdin_text;         // when the fake captured standard input
};

// The few real POSIX tools every test's PATH holds beside the fakes, as
// listed in tests/support/real-tools.txt (which the page tests' harness
// reads too). Throws when the list cannot be read.
const std::vector<std::string>& real_tools();
// Links each of real_tools() into dir, as found on the PATH the test started
// with: for a program that a test starts with an environment of its own.
void link_real_tools(const fs::path& dir);

// PATH at a folder of fake tools plus links to real_tools(). Debian's own
// open, kill, killall, crontab, lsof and sqlite3 are never reachable.
class FakeTools {
 public:
  FakeTools();
  const fs::path& dir() const { return dir_.path(); }

  // A fake whose body is shell text run after the fake logged its call
  // ("#!/bin/sh": built-ins and absolute paths only).
  void add_script(const std::string& name, const std::string& body, bool capture_stdin = false);
  // A fake that prints canned output and exits with the status.
  void add(const std::string& name, std::string_view out = "", int status = 0, std::string_view err = "");
  // Links a real tool by name (looked up on the PATH the test started with).
  void link_real(const std::string& name);
  void remove(const std::string& name);

  // Fakes that misbehave, each after logging its call:
  // one that never ends (it waits for a child that sleeps for ever),
  void add_hanging(const std::string& name);
  // one that answers its first call with the text and exit status 0 and
  // never ends from the second on (a tool that stalls on a later item),
  void add_stalling_after_first(const std::string& name, std::string_view out = "");
  // one that prints lines for ever,
  void add_endless(const std::string& name);
  // one that prints the text and exits 0, leaving a child that sleeps for
  // ever holding its output pipes.
  void add_orphaning(const std::string& name, std::string_view out);
  // The processes still running a fake or a child a fake left (their
  // command line names this folder).
  std::vector<int> running() const;

  // The calls the fake received, in order.
  std::vector<ToolCall> calls(const std::string& name) const;

 private:
  TempDir dir_{"tools"};
  ScopedEnv env_;
};

// Lowers the deadlines of program runs (quick, standard and watched) for a
// test and puts them back on destruction.
class ShortDeadlines {
 public:
  ShortDeadlines(std::chrono::milliseconds quick, std::chrono::milliseconds standard,
                 std::chrono::milliseconds watched);
  ~ShortDeadlines();
  ShortDeadlines(const ShortDeadlines&) = delete;
  ShortDeadlines& operator=(const ShortDeadlines&) = delete;

 private:
  std::chrono::milliseconds saved_[3];
};

// KEELBRIX_SYSROOT at a fixture tree standing for the system's root.
class SysRoot {
 public:
  SysRoot();
  const fs::path& path() const { return dir_.path(); }
  // The fixture path of an absolute system path ("/Library/X").
  fs::path at(std::string_view abs) const;
  fs::path file(std::string_view abs, std::string_view content = "") const { return write_file(at(abs), content); }
  fs::path dir(std::string_view abs) const { return make_dir(at(abs)); }

 private:
  TempDir dir_{"sysroot"};
  ScopedEnv env_;
};

// Clears the stop request for a test and puts SCAN_COUNT and SCAN_CANCEL
// back as they were found.
class ProgressGuard {
 public:
  ProgressGuard();
  ~ProgressGuard();
  ProgressGuard(const ProgressGuard&) = delete;
  ProgressGuard& operator=(const ProgressGuard&) = delete;

 private:
  std::uint64_t count_;
  bool cancel_;
};

// Something at a file's path that is there but cannot be used as a text
// file. make builds it at p (parents created); why is the reason a reader
// gives; root_defeats is true when root would read it all the same.
struct UnusableFile {
  const char* name;
  void (*make)(const fs::path& p);
  const char* why;
  bool root_defeats;
};
// No access (chmod 000), bytes that are not UTF-8, a folder, a FIFO.
const std::vector<UnusableFile>& unusable_files();

// Runs f on a thread of its own and waits at most limit for it to return. A
// call that blocks in a FIFO's open or read is freed by opening the write
// end of each of fifos, so a test of a hang fails instead of hanging the
// run. False when f had to be freed (or never returned).
bool returns_within(const std::function<void()>& f, const std::vector<fs::path>& fifos,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

// Shell-quotes a text as one literal word.
std::string sh_quote(std::string_view s);

// A file system mounted at a folder for the life of the object (root only):
// a fresh tmpfs (another device, as a volume is), or a bind mount of a
// folder (the same device number, seen only as the root of a mount).
// ok() is false, with why(), when the mount was refused.
class ScopedMount {
 public:
  static ScopedMount tmpfs(const fs::path& at);
  static ScopedMount bind(const fs::path& from, const fs::path& at);
  ScopedMount(ScopedMount&& o) noexcept : at_(std::move(o.at_)), why_(std::move(o.why_)) { o.at_.clear(); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount();
  bool ok() const { return !at_.empty(); }
  const std::string& why() const { return why_; }

 private:
  ScopedMount(fs::path at, std::string why) : at_(std::move(at)), why_(std::move(why)) {}
  fs::path at_;  // empty when nothing is mounted
  std::string why_;
};

// The pid of a child that has already ended (and been reaped): a writer
// that is gone, for the sweeps of stale temporary files.
pid_t dead_pid();

// True when the test runs as root (ownership and permission checks do not
// hold then).
bool running_as_root();

// Lowers this process's soft limit of open descriptors to n for the life of
// the object (RLIMIT_NOFILE), as a program started under `ulimit -n n` has
// it; the limit before is restored after.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(std::uint64_t n);
  ~OpenFileLimit();
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  std::uint64_t soft_ = 0, hard_ = 0;
};

}  // namespace kb::test
