// No file of src/ outside base/ and the GTK shell calls the system
// directly: base/ wraps each call once (sys.h, sys_process.h), with its
// errno and its platform branch, and everything else calls that.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The calls looked for. Those whose names our own code also gives to members
// and functions (open, read, close, stat, ...) count only called from the
// global namespace (`::open(`); the rest count bare as well (`opendir(`).
// Neither counts as a member (`r.open(`, `p->kill(`) or qualified
// (`sys::stat(`).
// clang-format off
const std::set<std::string_view> kGlobalOnly = {
    "open", "read", "write", "stat", "close", "unlink", "rename", "chmod", "poll", "access", "mkdir",
    "rmdir", "sync", "fsync", "pipe", "dup", "dup2", "lseek", "flock", "remove", "truncate", "link",
};
const std::set<std::string_view> kAnyForm = {
    "openat", "pread", "pwrite", "fstat", "lstat", "fstatat", "opendir", "fdopendir", "readdir", "closedir",
    "mkstemp", "mkstemps", "mkdtemp", "pipe2", "waitpid", "kill", "posix_spawn", "posix_spawnp", "unlinkat",
    "renameat", "renameat2", "fchmod", "fchmodat", "getuid", "geteuid", "getpid", "getppid", "sysconf",
    "statvfs", "fstatvfs", "getpwuid", "getpwuid_r", "fcntl", "mkdirat", "symlink", "symlinkat", "readlink",
    "readlinkat", "utimensat", "futimens", "fdatasync", "fdopen", "posix_fadvise", "ftruncate", "getrlimit",
    "syscall", "realpath", "getdents64", "statx", "pidfd_open", "faccessat", "ioctl", "getxattr",
    "listxattr", "setxattr", "removexattr", "_exit", "confstr",
};
// clang-format on

bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with every comment, string and character literal blanked out
// (line breaks kept), so that only code is left to search.
std::string code_only(std::string_view s) {
  std::string out(s);
  const std::size_t n = s.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  // The end of a quoted literal that opens at i with quote q.
  auto quoted_end = [&](std::size_t i, char q) {
    std::size_t k = i + 1;
    while (k < n && s[k] != q && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
    return std::min(k + 1, n);
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    std::size_t end = i + 1;
    if (c == '/' && next == '/') {
      end = std::min(s.find('\n', i), n);
    } else if (c == '/' && next == '*') {
      const std::size_t close = s.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
    } else if (c == 'R' && next == '"' && (i == 0 || !ident(s[i - 1]) || s[i - 1] == '8' || s[i - 1] == 'L')) {
      const std::size_t paren = s.find('(', i + 2);
      const std::string close = ")" + std::string(s.substr(i + 2, paren - (i + 2))) + "\"";
      const std::size_t at = paren == std::string_view::npos ? paren : s.find(close, paren);
      end = at == std::string_view::npos ? n : at + close.size();
    } else if (c == '"') {
      end = quoted_end(i, '"');
    } else if (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      end = quoted_end(i, '\'');  // not a digit separator (5'000)
    } else {
      i = end;
      continue;
    }
    blank(i, end);
    i = end;
  }
  return out;
}

// The direct calls in a text: "<line>: <call>" for each.
std::vector<std::string> direct_calls(std::string_view text) {
  const std::string code = code_only(text);
  std::vector<std::string> found;
  std::size_t line = 1;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '\n') ++line;
    if (!ident(code[i]) || (i > 0 && ident(code[i - 1]))) continue;
    std::size_t e = i;
    while (e < code.size() && ident(code[e])) ++e;
    const std::string_view name = std::string_view(code).substr(i, e - i);
    std::size_t p = e;
    while (p < code.size() && (code[p] == ' ' || code[p] == '\t')) ++p;
    const bool any = kAnyForm.contains(name);
    if (p < code.size() && code[p] == '(' && (any || kGlobalOnly.contains(name))) {
      // What stands before the name: "::" alone is the global namespace;
      // an identifier or a template's ">" before "::" qualifies it; ".",
      // "->" make it a member.
      std::size_t b = i;
      while (b > 0 && (code[b - 1] == ' ' || code[b - 1] == '\t')) --b;
      bool global = false, other = false;
      if (b >= 2 && code[b - 1] == ':' && code[b - 2] == ':') {
        std::size_t q = b - 2;
        while (q > 0 && (code[q - 1] == ' ' || code[q - 1] == '\t')) --q;
        global = q == 0 || !(ident(code[q - 1]) || code[q - 1] == '>');
        other = !global;
      } else if (b >= 1 && (code[b - 1] == '.' || (code[b - 1] == '>' && b >= 2 && code[b - 2] == '-'))) {
        other = true;
      }
      if (global || (any && !other))
        found.push_back(std::to_string(line) + ": " + (global ? "::" : "") + std::string(name) + "(");
    }
    i = e - 1;
  }
  return found;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DirectCalls, TheScannerTellsACallFromItsLookAlikes) {
  struct Row {
    const char* code;
    std::vector<std::string> found;
  };
  // clang-format off
  const Row rows[] = {
      {"int fd = ::open(p, O_RDONLY);",               {"1: ::open("}},
      {"DIR* d = opendir(p);",                        {"1: opendir("}},
      {"int e = posix_spawn(&pid, a, f, s, v, env);", {"1: posix_spawn("}},
      {"x = ::  read (fd, b, n);",                    {"1: ::read("}},
      {"a();\n  if (::kill(-pid, 9) != 0) {}",        {"2: ::kill("}},
      {"auto fd = sys::open(p, O_RDONLY);",           {}},
      {"auto r = reader.open(p);",                    {}},
      {"auto r = reader->open(p); w.kill(1);",        {}},
      {"auto s = std::vector<int>::stat(1);",         {}},
      {"int n = read(fd, b, n); close();",            {}},   // bare: maybe our own function
      {"// calls ::open(p) and opendir(p)",           {}},
      {"/* ::open(p) */ int x;",                      {}},
      {"f(\"::open(p) opendir(\");",                  {}},
      {"f(R\"x(::open(p) \" opendir()x\");",          {}},
      {"const int n = 5'000; g(')', ::stat(p));",     {"1: ::stat("}},
      {"bool mkstemp_like(int); getpid_of(1);",       {}},
  };
  // clang-format on
  for (const Row& r : rows) EXPECT_EQ(direct_calls(r.code), r.found) << r.code;
}

TEST(DirectCalls, NoneOutsideBaseAndTheGtkShell) {
  const fs::path src = fs::path(KB_SOURCE_DIR) / "src";
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
    const std::string rel = e.path().lexically_relative(src).generic_string();
    if (rel.starts_with("base/") || rel.starts_with("shell/gtk/")) continue;
    ++files;
    for (const std::string& call : direct_calls(read_all(e.path())))
      ADD_FAILURE() << rel << ":" << call << " calls the system directly: add the call to base/ and use that";
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
