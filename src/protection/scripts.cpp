#include "protection/scripts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <string>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/process.h"
#include "services/tool_answers.h"
#include "services/unread_places.h"

namespace kb {

namespace {

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (s.contains(n)) return true;
  return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool is_vowel(char c) {
  switch (c) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U': return true;
    default: return false;
  }
}

// Non-empty lines that are not "#" comments, trimmed.
template <class F>
void for_each_command_line(std::string_view text, F&& f) {
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) return;
    f(line);
  });
}

constexpr std::array<std::string_view, 5> kStartupFiles = {".zshrc", ".zprofile", ".bashrc", ".bash_profile",
                                                           ".profile"};

// A cron table line: an environment setting ("NAME=value"), an "@" entry
// ("@reboot cmd"), or five time fields and a command. Minute, hour and day
// of the month are digits and "*/,-"; month and weekday may also be names
// ("jan", "mon-fri").
bool cron_table_line(std::string_view line) {
  if (line.starts_with('@')) return true;
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (const auto eq = line.find('='); eq != std::string_view::npos) {
    const std::string_view name = trim_white_space(line.substr(0, eq));
    if (!name.empty() && std::all_of(name.begin(), name.end(), name_char)) return true;
  }
  const auto fields = split_white_space(line);
  if (fields.size() < 6) return false;
  const auto time_char = [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '/' || c == ',' || c == '-'; };
  for (std::size_t i = 0; i < 5; ++i) {
    const bool names = i >= 3;
    if (!std::all_of(fields[i].begin(), fields[i].end(),
                     [&](char c) { return time_char(c) || (names && name_char(c)); }))
      return false;
  }
  return true;
}

// The command lines of the user's cron table. No crontab program, and its
// "no crontab for <user>", mean none; an empty table is empty. A table is
// text whose every line is a cron table's, ending with a line break (cron
// refuses a last line without one).
std::expected<std::vector<std::string>, std::string> cron_lines() {
  auto r = run_tool("crontab", {"-l"});
  if (!r) {
    if (r.error().kind == RunFailure::start) return std::vector<std::string>{};
    return std::unexpected(check_failure_text("crontab", r.error()));
  }
  if (!r->success()) {
    if (lower_utf8(r->out + r->err).contains("no crontab for")) return std::vector<std::string>{};
    return std::unexpected(refusal_text("crontab", *r));
  }
  if (r->out.empty()) return std::vector<std::string>{};
  if (!r->out.ends_with('\n') || !is_plain_text(r->out)) return std::unexpected(unreadable_text("crontab"));
  std::vector<std::string> lines;
  bool readable = true;
  for_each_command_line(r->out, [&](std::string_view line) {
    readable = readable && cron_table_line(line);
    lines.emplace_back(line);
  });
  if (!readable) return std::unexpected(unreadable_text("crontab"));
  return lines;
}

// The finding that stands for a place that exists but could not be read.
ScriptFinding unread_finding(std::string_view source, const std::string& path, int err) {
  return {std::string(source), couldnt_check(cant_be_read_text(shown_path(path), err)), utf8_lossy(path), false};
}

// Whether an entry is a folder (a link to one counts).
bool folder_entry(const std::string& path, const sys::DirEntry& e) {
  if (e.type == sys::FileType::directory) return true;
  if (e.type == sys::FileType::symlink || e.type == sys::FileType::unknown) return sys::is_dir(path, true);
  return false;
}

}  // namespace

bool looks_suspicious_cmd(std::string_view line) {
  const std::string s = lower_utf8(line);
  const bool fetch = contains_any(s, {"curl ", "wget ", "curl("});
  const bool pipe_to_shell = contains_any(s, {"| sh", "|sh", "| bash", "|bash", "| zsh", "|zsh"});
  return (fetch && pipe_to_shell) || (fetch && s.contains("eval")) ||
         (fetch && contains_any(s, {"| python", "|python"})) || (pipe_to_shell && s.contains("base64")) ||
         s.contains("/dev/tcp/") ||
         contains_any(s, {"xattr -d com.apple.quarantine", "xattr -rd com.apple.quarantine"});
}

bool odd_folder_name(std::string_view raw) {
  const std::string_view s = trim_white_space(raw);
  if (is_uuid(s)) return true;
  if (s.size() >= 24 && std::all_of(s.begin(), s.end(), is_hex)) return true;
  if (s.size() >= 18 && s.find_first_of(". -_") == std::string_view::npos &&
      std::none_of(s.begin(), s.end(), is_vowel) &&
      std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return false;
}

std::vector<ScriptFinding> script_persistence() {
  std::vector<ScriptFinding> out;
  const std::optional<std::string> home = home_dir();
  if (!home) return out;

  auto cron = cron_lines();
  if (!cron) {
    out.push_back({"crontab", couldnt_check(cron.error()), "", false});
  } else {
    for (const auto& line : *cron) out.push_back({"crontab", truncate_str(line), "", looks_suspicious_cmd(line)});
  }

  // A start-up file that is not valid UTF-8 is still read: a stray byte
  // must not hide a line that fetches and runs code.
  for (std::string_view file : kStartupFiles) {
    const std::string path = join_path(*home, file);
    auto text = sys::read_file(path);
    if (!text) {
      if (!nothing_there(text.error()) && text.error() != EISDIR)
        out.push_back(unread_finding(file, path, text.error()));
      continue;
    }
    for_each_command_line(utf8_lossy(*text), [&](std::string_view line) {
      if (looks_suspicious_cmd(line)) out.push_back({std::string(file), truncate_str(line), path, true});
    });
  }

  const std::string support = join_path(*home, "Library/Application Support");
  UnreadPlaces unread;
  for (const auto& e : unread.list(support)) {
    const std::string path = join_path(support, e.name);
    if (!folder_entry(path, e)) continue;
    const std::string name = utf8_lossy(e.name);
    if (!odd_folder_name(name)) continue;
    out.push_back({"Application Support", "Oddly-named folder \u201c" + name + "\u201d", utf8_lossy(path), true});
  }
  for (const auto& place : unread.places()) out.push_back(unread_finding("Application Support", place.path, place.err));

  std::stable_sort(out.begin(), out.end(),
                   [](const ScriptFinding& a, const ScriptFinding& b) { return a.suspicious && !b.suspicious; });
  return out;
}

}  // namespace kb
