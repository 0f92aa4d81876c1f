#include "system_items/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "base/fields.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cleaning/removal.h"
#include "services/home.h"
#include "services/path_checks.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/tool_answers.h"
#include "services/unread_places.h"
#include "system_items/backups.h"

namespace kb {
namespace {

// The login items' names, one a line, framed by lines of its own: a first
// line kLoginItemsHead, then "item: <name>" per item ("item?" for a name
// holding a line break, which would break the frame), then kLoginItemsEnd.
// Nothing at all when there are none. No outside text is spliced in: the
// script is the same literal every time, one -e argument a line.
constexpr std::string_view kLoginItemsHead = "login items:";
constexpr std::string_view kLoginItemsEnd = "end of login items";
constexpr std::string_view kLoginItemPrefix = "item: ";
constexpr std::string_view kLoginItemUnnamed = "item?";
// clang-format off
constexpr std::string_view kLoginItemsScript[] = {
    "tell application \"System Events\" to set itemNames to the name of every login item",
    "if itemNames is {} then return",
    "set answer to \"login items:\"",
    "repeat with itemName in itemNames",
    "set itemText to itemName as text",
    "if itemText contains linefeed or itemText contains return then",
    "set answer to answer & linefeed & \"item?\"",
    "else",
    "set answer to answer & linefeed & \"item: \" & itemText",
    "end if",
    "end repeat",
    "return answer & linefeed & \"end of login items\"",
};
// clang-format on

// The name shown for a login item whose name cannot be shown on one line.
constexpr std::string_view kLoginItemNameUnreadable = "a login item's name holds a line break or a control character.";

struct Agent {
  std::string name, path;
};

// The label launchd knows an agent by: its property list's Label key, or
// its name where the list has none (or cannot be read).
std::string agent_label(const Agent& a) {
  std::string label = plist_file_value(a.path, "Label");
  return label.empty() ? a.name : label;
}

// The property lists directly in ~/Library/LaunchAgents, in listing order;
// the folder, when it exists but cannot be listed, is noted in unread.
// A path that is not valid UTF-8 is left out: its text would name another
// file ("x\xff.plist" reads as "x\uFFFD.plist") or none, and the switches and
// the removal act on the path the entry names.
std::vector<Agent> user_agents(UnreadPlaces& unread) {
  std::vector<Agent> out;
  auto home = home_dir();
  if (!home) return out;
  const std::string dir = join_path(*home, "Library/LaunchAgents");
  for (const auto& e : unread.list(dir)) {
    if (e.type == sys::FileType::unknown) continue;
    if (extension(e.name) != std::optional<std::string_view>("plist")) continue;
    std::string path = join_path(dir, e.name);
    if (!utf8_valid(path)) continue;
    out.push_back({std::string(file_stem(e.name)), std::move(path)});
  }
  return out;
}

// The login items' names, in the script's order, or why System Events could
// not be asked (osascript could not be started, did not answer, refused, for
// example -1743 when this app may not control System Events, or printed
// something else). A name that cannot be shown on one line is
// couldnt_check(kLoginItemNameUnreadable): the item is there, its name is not
// told.
std::expected<std::vector<std::string>, std::string> login_items(const Deadline& deadline) {
  std::vector<std::string> args;
  for (std::string_view line : kLoginItemsScript) {
    args.emplace_back("-e");
    args.emplace_back(line);
  }
  auto out = tool_answer("osascript", args, {.run = {.deadline = deadline}});
  if (!out) return std::unexpected(std::move(out.error()));
  std::vector<std::string> names;
  // Nothing, or the line break osascript ends every answer with: none.
  if (out->empty() || *out == "\n") return names;
  // The frame, whole: its first line, one line an item, its end line and the
  // line break after it. Anything else (junk, a message, the answer cut
  // short) is not this script's answer.
  std::string_view text = *out;
  if (!text.ends_with('\n')) return std::unexpected(unreadable_text("osascript"));
  text.remove_suffix(1);
  if (text.find('\r') != std::string_view::npos) return std::unexpected(unreadable_text("osascript"));
  bool head = false, end = false, other = false;
  for_each_line_crlf(text, [&](std::string_view line) {
    if (other) return;
    if (!head) {
      head = line == kLoginItemsHead;
      other = !head;
    } else if (end) {
      other = true;
    } else if (line == kLoginItemsEnd) {
      end = true;
    } else if (line == kLoginItemUnnamed) {
      names.push_back(couldnt_check(kLoginItemNameUnreadable));
    } else if (line.starts_with(kLoginItemPrefix)) {
      const std::string_view name = trim_white_space(line.substr(kLoginItemPrefix.size()));
      if (name.empty()) {
        other = true;
      } else {
        names.push_back(is_one_line_name(name) ? std::string(name) : couldnt_check(kLoginItemNameUnreadable));
      }
    } else {
      other = true;
    }
  });
  if (!head || !end || other) return std::unexpected(unreadable_text("osascript"));
  return names;
}

// The white-space-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find_first_of(" \t", at);
    if (end != at) out.push_back(line.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The labels of what `launchctl list` prints: its header "PID Status Label"
// first, then one job a line, "<pid or -> <status> <label>" (a status may be
// negative, a signal), the label all of the line after its pid and status,
// and the line break that ends every line. None when anything else is
// printed, the header is not first, or the text stops inside a line (a cut
// label would read a loaded agent as off).
std::optional<std::set<std::string, std::less<>>> launchctl_labels(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  std::set<std::string, std::less<>> labels;
  bool header = false, other = false;
  for_each_line_crlf(text, [&](std::string_view raw) {
    std::string_view line = trim_white_space(raw);
    const auto words = words_of(line);
    if (words.empty() || other) return;
    if (!header) {
      header = words == std::vector<std::string_view>{"PID", "Status", "Label"};
      if (!header) other = true;
      return;
    }
    const bool job = words.size() >= 3 && (words[0] == "-" || digits(words[0])) &&
                     (words[1] == "-" || digits(words[1].starts_with('-') ? words[1].substr(1) : words[1]));
    if (!job || !printed_text(line, /*line_breaks=*/false)) {
      other = true;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(words[1].data() + words[1].size() - line.data()));
    labels.emplace(trim_white_space(line));
  });
  if (!header || other) return std::nullopt;
  return labels;
}

template <class T>
void sort_by_name(std::vector<T>& v) {
  std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return cmp_lowercase(a.name, b.name); });
}

std::expected<void, std::string> delete_login_item(std::string_view name) {
  const std::string script =
      "tell application \"System Events\" to delete login item \"" + login_item_escape(name) + "\"";
  auto r = run_program("osascript", {"-e", script});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0 || r->signal != 0) return std::unexpected(std::string(trim_white_space(r->err)));
  return {};
}

// Whether a line launchctl printed says that its load or unload did not
// happen. The subcommands load and unload report such a failure on a line of
// their own and may still exit 0 ("Unload failed: 5: Input/output error").
bool launchctl_failure_line(std::string_view line) {
  return line.starts_with("Load failed") || line.starts_with("Unload failed") || line.starts_with("nothing found to ");
}

// launchctl load|unload -w <path>; a refusal answers its standard error, or
// the exit status when it printed nothing; an exit 0 whose output says the
// switch failed answers that line.
std::expected<void, std::string> launchctl_switch(bool load, const std::string& path) {
  auto r = run_program("launchctl", {load ? "load" : "unload", "-w", path});
  if (!r) return std::unexpected(r.error());
  if (r->success()) {
    std::optional<std::string> failed;
    for (const std::string* stream : {&r->err, &r->out}) {
      for_each_line_crlf(*stream, [&](std::string_view raw) {
        const std::string_view line = trim_white_space(raw);
        if (!failed && launchctl_failure_line(line)) failed = utf8_lossy(line);
      });
    }
    if (failed) return std::unexpected(std::move(*failed));
    return {};
  }
  std::string err(trim_white_space(r->err));
  if (!err.empty()) return std::unexpected(err);
  const int status = r->signal != 0 ? 128 + r->signal : r->exit_code;
  return std::unexpected("launchctl failed with exit status " + std::to_string(status) + ".");
}

// The label launchd knows the property list at a path by, read through the
// path as it is now (links followed): its Label key, or its file stem. None
// when neither is a label launchctl could take as one argument.
std::optional<std::string> label_at(const std::string& path) {
  std::string label = plist_file_value(path, "Label");
  if (label.empty()) label = std::string(file_stem(last_component(path).value_or("")));
  if (!is_one_line_name(label) || label.starts_with('-')) return std::nullopt;
  return label;
}

std::string lexical_form(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

bool plist_name(std::string_view path) {
  auto name = last_component(path);
  return name && extension(*name) == std::optional<std::string_view>("plist");
}

// Whether a path already resolved lies in one of the launch-item folders
// (each also where it really lies, when it is reached through a link).
bool in_launch_folders(const std::string& resolved) {
  std::vector<std::string> folders = {sys_path("/Library/LaunchAgents"), sys_path("/Library/LaunchDaemons")};
  if (auto home = home_dir()) folders.push_back(join_path(*home, "Library/LaunchAgents"));
  for (const auto& f : folders) {
    if (path_within(resolved, f)) return true;
    if (auto cf = sys::canonical_path(f); cf && path_within(resolved, *cf)) return true;
  }
  return false;
}

// The launch-item test of a canonical path, which is not resolved again: what
// is judged here is what launchctl and the move then get.
bool launch_item_at(const std::string& canon) { return plist_name(canon) && in_launch_folders(canon); }

// The regular file a canonical path leads to now when no link on the way is
// followed (every folder opened from "/" as itself), or none.
std::optional<struct stat> reached_file(const std::string& canon) {
  std::string last;
  auto dir = sys::open_parent_nofollow(canon, last);
  if (!dir) return std::nullopt;
  auto st = sys::stat_at(dir->get(), last.c_str(), /*follow=*/false);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return *st;
}

}  // namespace

std::string login_item_escape(std::string_view name) {
  std::string doubled;
  for (char c : name) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out;
  for (char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool is_launch_item_path(const std::string& path) {
  if (!plist_name(path)) return false;
  auto canon = sys::canonical_path(path);
  // A path the system refuses (a NUL byte would cut it short) is no item.
  if (!canon && canon.error() == EINVAL) return false;
  return in_launch_folders(canon ? *canon : lexical_form(path));
}

std::expected<std::vector<StartupItem>, std::string> list_startup_impl() {
  auto logins = login_items(Deadline());
  if (!logins) return std::unexpected(std::move(logins.error()));
  // The agents' folder is the one place read: shut, it fails the listing
  // rather than read as no agents.
  UnreadPlaces unread;
  auto agents = user_agents(unread);
  if (unread.any()) return std::unexpected(unread.failure());
  std::vector<StartupItem> out;
  for (auto& a : agents) out.push_back({std::move(a.name), std::move(a.path), "agent"});
  for (auto& l : *logins) out.push_back({std::move(l), "", "login"});
  sort_by_name(out);
  return out;
}

std::expected<std::vector<StartupEntry>, std::string> startup_entries_impl(const Deadline& deadline) {
  // Which agents are on rests on the whole listing: without it every switch
  // would read off.
  auto listed = run_check("launchctl", {"list"}, {.deadline = deadline});
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!listed->success()) return std::unexpected(refusal_text("launchctl", *listed));
  const auto loaded = launchctl_labels(listed->out);
  if (!loaded) return std::unexpected(unreadable_text("launchctl"));
  auto logins = login_items(deadline);
  if (!logins) return std::unexpected(std::move(logins.error()));
  UnreadPlaces unread;
  auto agents = user_agents(unread);
  if (unread.any()) return std::unexpected(unread.failure());
  std::vector<StartupEntry> out;
  for (auto& a : agents) {
    // On when its label is one of the listing's, whole: a label that
    // merely holds it ("com.xbrokenx" for "broken") is another job.
    const bool on = loaded->contains(agent_label(a));
    out.push_back({a.name, a.path, "agent", a.path, on});
  }
  for (auto& l : *logins) out.push_back({l, "Login item", "login", l, true});
  sort_by_name(out);
  return out;
}

std::expected<void, std::string> set_startup_enabled(const std::string& kind, const std::string& id, bool enable) {
  return set_startup_enabled_seamed(kind, id, enable, {});
}

std::expected<void, std::string> set_startup_enabled_seamed(const std::string& kind, const std::string& id, bool enable,
                                                            const std::function<void()>& before_switch) {
  if (kind == "agent") {
    // Only a property list in the launch-item folders may be handed to
    // launchd, and launchd gets the very path that was judged: the id's
    // canonical form, resolved once (a missing item has none), which must
    // lead to a regular file without a link on the way.
    if (id.empty() || id.front() != '/' || !plist_name(id)) {
      return std::unexpected(std::string(kRefuseSwitch));
    }
    auto canon = sys::canonical_path(id);
    if (!canon || !launch_item_at(*canon)) return std::unexpected(std::string(kRefuseSwitch));
    const auto judged = reached_file(*canon);
    if (!judged) return std::unexpected(std::string(kRefuseSwitch));
    if (before_switch) before_switch();
    auto switched = launchctl_switch(enable, *canon);
    // launchd opens the path itself, in its own process, so no descriptor of
    // ours can pin the file it reads. A folder on the way swapped for a link
    // meanwhile shows here: the path no longer leads to the file judged
    // without a link. What launchd loaded through it is removed again by the
    // label of what the path reached after the load, never by the path once
    // more, which may by then reach yet another agent (and `unload -w` would
    // mark that one off). An unload done there is not redone: that would
    // load the property list from outside.
    const auto now = reached_file(*canon);
    if (now && now->st_dev == judged->st_dev && now->st_ino == judged->st_ino) return switched;
    if (enable && switched) {
      if (const auto label = label_at(*canon)) (void)run_program("launchctl", {"remove", *label});
    }
    return std::unexpected(std::string(kSwitchMoved));
  }
  if (kind == "login") {
    if (enable) return std::unexpected(std::string(kReAddLoginItem));
    return delete_login_item(id);
  }
  return std::unexpected(std::string(kUnknownStartupItem));
}

std::expected<void, std::string> disable_startup_item(const std::string& kind, const std::string& name,
                                                      const std::string& path) {
  if (kind == "login") return delete_login_item(name);
  if (!plist_name(path)) return std::unexpected(std::string(kRefuseRemove));
  // The entry is judged once, before the unload: its canonical path is what
  // is tested, unloaded and moved, and the move reaches that same entry
  // without following links, so a folder swapped for a link while launchctl
  // runs makes the move fail instead of moving another file.
  auto judged = judge_for_move(path);
  if (!judged) {
    // Nothing there: refused when even the path as given lies outside the
    // folders, else the reason it cannot be moved.
    if (!is_launch_item_path(path)) return std::unexpected(std::string(kRefuseRemove));
    return std::unexpected(judged.error());
  }
  if (!launch_item_at(judged->canon)) return std::unexpected(std::string(kRefuseRemove));
  // A job that is not loaded refuses the unload; the move below still removes it.
  (void)run_program("launchctl", {"unload", "-w", judged->canon});
  auto moved = move_judged_to_trash(*judged);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace kb
