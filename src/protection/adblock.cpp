#include "protection/adblock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "protection/blocked_domains.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"

namespace kb {

namespace {

// Compares single ASCII characters, so no byte of a multi-byte UTF-8 character is taken for a
// space.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The hosts file's text; "" when it does not exist; couldnt_read_text when
// it is there but cannot be read.
std::expected<std::string, std::string> read_hosts() {
  const std::string path = sys_path("/etc/hosts");
  auto text = sys::read_file(path);
  if (text) return std::move(*text);
  if (nothing_there(text.error())) return std::string();
  return std::unexpected(couldnt_read_text(shown_path(path), text.error()));
}

constexpr std::string_view kStagePrefix = "keelbrix-hosts-";

// Writes the text to a fresh file "keelbrix-hosts-<pid>-XXXXXX" in the
// temporary folder (created exclusively, mode 0644) and gives its path;
// first removes the staging files that killed calls left behind.
std::expected<std::string, std::string> stage(std::string_view text) {
  const std::string folder = temp_folder();
  (void)sys::remove_stale_temps_in(folder, kStagePrefix);
  auto file = sys::make_temp_file(folder, kStagePrefix, {}, 0644);
  if (!file) return std::unexpected(os_error(file.error()));
  // The text must be written, synced and closed before the path is handed out, because another
  // process reads the file by that path. If either step fails, the partial file is removed, so a
  // returned path always names a complete one.
  auto written = sys::write_all(file->fd.get(), text);
  if (written) written = sys::sync_fd(file->fd.get());
  file->fd.reset();
  if (!written) {
    (void)sys::remove_file(file->path);
    return std::unexpected(os_error(written.error()));
  }
  return std::move(file->path);
}

// Nothing is special to the shell between single quotes except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string sh_single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// One of the lines new_hosts_text writes between the markers (trimmed):
// the header, or "0.0.0.0 " and an entry of BLOCKED_DOMAINS, bare or after
// "www.".
bool is_block_line(std::string_view t) {
  // The set holds views, not copies, so lookups rely on the text of BLOCKED_DOMAINS staying alive
  // for the whole run.
  static const std::unordered_set<std::string_view> domains(BLOCKED_DOMAINS.begin(), BLOCKED_DOMAINS.end());
  if (t == kHostsHeader) return true;
  constexpr std::string_view ip = "0.0.0.0 ";
  if (!t.starts_with(ip)) return false;
  t.remove_prefix(ip.size());
  return domains.contains(t) || (t.starts_with("www.") && domains.contains(t.substr(4)));
}

}  // namespace

std::string hosts_without_block(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  bool inside = false;
  for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = trim_ascii(line);
    if (t == kHostsEndMarker) {
      inside = false;
    } else if (t == kHostsStartMarker) {
      inside = true;
    } else if (!inside || !is_block_line(t)) {
      // The untrimmed line is kept, so indentation survives; only a CRLF ending becomes LF.
      out.append(line);
      out += '\n';
    }
  });
  return out;
}

std::string new_hosts_text(std::string_view old, bool enable) {
  // Removing the old block and trailing blanks first makes the result repeatable: applied to its
  // own output, it gives the same text, which adblock_set relies on for its check.
  std::string out = hosts_without_block(old);
  while (!out.empty() && ascii_space(out.back())) out.pop_back();
  out += '\n';
  if (!enable) return out;
  out.append(kHostsStartMarker).append("\n");
  out.append(kHostsHeader).append("\n");
  for (std::string_view d : BLOCKED_DOMAINS) {
    out.append("0.0.0.0 ").append(d).append("\n");
    out.append("0.0.0.0 www.").append(d).append("\n");
  }
  out.append(kHostsEndMarker).append("\n");
  return out;
}

std::string hosts_copy_command(std::string_view staged_path) {
  return "cp " + sh_single_quoted(staged_path) + " /etc/hosts && dscacheutil -flushcache && killall -HUP mDNSResponder";
}

std::string hosts_copy_script(std::string_view staged_path) {
  std::string escaped;
  for (char c : hosts_copy_command(staged_path)) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else
      escaped += c;
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

std::expected<AdblockStatus, std::string> adblock_status() {
  auto text = read_hosts();
  if (!text) return std::unexpected(std::move(text.error()));
  // The number is the length of the built-in list, not a count of entries found in the file.
  return AdblockStatus{text->contains(kHostsStartMarker), BLOCKED_DOMAINS.size()};
}

std::expected<std::string, std::string> adblock_set(bool enable) {
  auto old = read_hosts();
  if (!old) return std::unexpected(std::move(old.error()));
  auto staged = stage(new_hosts_text(*old, enable));
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The administrator prompt waits for the user: the watched limit.
  auto r = run_check("osascript", {"-e", hosts_copy_script(*staged)}, RunOptions{.deadline = Deadline(Limit::watched)});
  (void)sys::remove_file(*staged);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->success()) {
    // The file as the switch will read it.
    auto back = read_hosts();
    if (!back) return std::unexpected(std::move(back.error()));
    // Rebuilding the text from what was read back must change nothing; a missing entry or an
    // altered block would make the two differ.
    if (enable && new_hosts_text(*back, true) != *back) return std::unexpected(std::string(kAdblockNotOn));
    if (!enable && back->contains(kHostsStartMarker)) return std::unexpected(std::string(kAdblockNotOff));
    if (!enable) return std::string(kAdblockOff);
    return "Ad & tracker blocking is on \u2014 " + std::to_string(BLOCKED_DOMAINS.size()) +
           " domains blocked across every browser and app.";
  }
  // AppleScript reports a dismissed prompt as error -128, which gets its own answer instead of the
  // raw error text.
  const std::string lower = lower_utf8(r->err);
  if (lower.contains("-128") || lower.contains("cancel")) return std::unexpected(std::string(kAdblockCancelled));
  std::string err(trim_white_space(r->err));
  if (err.empty()) {
    err = r->signal != 0 ? "Couldn't update /etc/hosts (signal " + std::to_string(r->signal) + ")."
                         : "Couldn't update /etc/hosts (exit status " + std::to_string(r->exit_code) + ").";
  }
  return std::unexpected(std::move(err));
}

}  // namespace kb
