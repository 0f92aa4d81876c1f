#include "system_items/updates.h"

#include "base/fields.h"
#include "base/text.h"
#include "services/process.h"
#include "system_items/tool_json.h"

namespace kb {
namespace {

// A version field of brew's document: a version, or the word "latest"
// that a cask without versions of its own carries.
bool brew_version(std::string_view v) { return v == "latest" || is_version_text(v); }

// The packages of one array; false when an entry holds a field that is not
// of its own shape (a name on more than one line, a version in words): the
// document is then no answer of brew's.
bool add_packages(const nlohmann::json& doc, const char* member, const char* manager,
                  std::vector<SoftwareUpdate>& out) {
  auto it = doc.find(member);
  if (it == doc.end() || !it->is_array()) return true;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    if (auto p = e.find("pinned"); p != e.end() && p->is_boolean() && p->get<bool>()) continue;
    auto n = e.find("name");
    if (n == e.end() || !n->is_string() || n->get_ref<const std::string&>().empty()) continue;
    const std::string name = n->get<std::string>();
    if (!is_one_line_name(name)) return false;
    std::string current, available;
    if (auto v = e.find("installed_versions"); v != e.end() && v->is_array() && !v->empty() && v->back().is_string()) {
      current = v->back().get<std::string>();
    }
    if (auto v = e.find("current_version"); v != e.end() && v->is_string()) available = v->get<std::string>();
    if ((!current.empty() && !brew_version(current)) || (!available.empty() && !brew_version(available))) return false;
    out.push_back({name, name, current, available, manager});
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// What softwareupdate says when nothing is pending.
constexpr std::string_view kNothingPending = "No new software available.";

}  // namespace

std::optional<std::vector<SoftwareUpdate>> parse_brew_outdated(std::string_view json_text) {
  auto doc = parse_tool_json(json_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto array = [&](const char* member) {
    auto it = doc->find(member);
    return it != doc->end() && it->is_array();
  };
  if (!array("formulae") && !array("casks")) return std::nullopt;
  std::vector<SoftwareUpdate> out;
  if (!add_packages(*doc, "formulae", "brew", out) || !add_packages(*doc, "casks", "brew-cask", out))
    return std::nullopt;
  return out;
}

std::expected<std::vector<SoftwareUpdate>, std::string> software_updates_impl() {
  // Standard output alone: brew's warnings on standard error would spoil the
  // document. `brew outdated` exits 1 when something is outdated, so a
  // document counts with 0 or 1; any other end is a refusal. A listing: the
  // standard limit, even when brew refreshes its index first.
  auto r = run_tool("brew", {"outdated", "--json=v2"});
  if (!r) {
    // No Homebrew: nothing can say what is outdated, which is not "up to
    // date".
    if (r.error().kind == RunFailure::start) return std::unexpected(std::string(kNoHomebrew));
    return std::unexpected(check_failure_text("brew", r.error()));
  }
  const bool answered = r->signal == 0 && (r->exit_code == 0 || r->exit_code == 1);
  auto listed = parse_brew_outdated(r->out);
  if (listed && answered) return std::move(*listed);
  return std::unexpected(listed || !r->success() ? refusal_text("brew", *r) : unreadable_text("brew"));
}

std::expected<std::string, std::string> update_software(const std::string& id, const std::string& manager) {
  const char* kind = nullptr;
  if (manager == "brew")
    kind = "--formula";
  else if (manager == "brew-cask")
    kind = "--cask";
  else
    return std::unexpected(std::string(kUnsupportedManager));
  if (id.empty() || id.front() == '-' || id.find('\0') != std::string::npos)
    return std::unexpected(std::string(kInvalidPackage));
  // Work the user started and watches: the long limit. The view offers no
  // stop, so the stop request (which another scan may have left raised) is
  // not given.
  auto r = run_tool("brew", {"upgrade", kind, id}, RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return std::unexpected(check_failure_text("brew", r.error()));
  if (r->success()) return "Updated " + id + ".";
  return std::unexpected(std::string(trim_white_space(r->err)));
}

std::optional<std::vector<SystemUpdate>> parse_softwareupdate_list(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::vector<SystemUpdate> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = trim_white_space(lines[i]);
    if (!starts_with(line, "* Label:")) continue;
    const std::string label(trim_white_space(line.substr(8)));
    const std::string title_line(i + 1 < lines.size() ? trim_white_space(lines[i + 1]) : std::string_view());
    std::string_view title = title_line;
    if (starts_with(title, "Title:")) title = title.substr(6);
    std::string name(trim_white_space(title.substr(0, title.find(','))));
    if (name.empty()) name = label;
    // Neither a title nor a label: nothing names the update.
    if (name.empty()) continue;
    if (!is_one_line_name(name)) return std::nullopt;
    std::string detail;
    std::string_view rest = title_line;
    while (true) {
      const auto comma = rest.find(',');
      const auto piece = trim_white_space(rest.substr(0, comma));
      const bool version = starts_with(piece, "Version:"), size = starts_with(piece, "Size:");
      const auto value = trim_white_space(piece.substr(piece.find(':') + 1));
      // A part without its value says nothing; a version that is none, or
      // a size that does not start with its number, is not the tool's.
      if ((version || size) && !value.empty()) {
        if (version && !is_version_text(value)) return std::nullopt;
        if (size && !(value.front() >= '0' && value.front() <= '9')) return std::nullopt;
        if (!detail.empty()) detail += " \u00b7 ";
        detail += piece;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    out.push_back({std::move(name), std::move(detail), "macos"});
  }
  return out;
}

std::expected<std::vector<SystemUpdate>, std::string> system_updates_impl() {
  // A listing: the standard limit, though the list comes from the update
  // server. Its "nothing pending" note is on standard error.
  auto r = run_check("softwareupdate", {"-l"});
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->success()) return std::unexpected(refusal_text("softwareupdate", *r));
  // Text in lines, each ended by its line break: output cut short, or bytes
  // no text holds, are no listing.
  const auto whole = [](const std::string& s) { return s.empty() || (s.ends_with('\n') && printed_text(s)); };
  if (!whole(r->out) || !whole(r->err)) return std::unexpected(unreadable_text("softwareupdate"));
  const std::string text = r->out + r->err;
  auto updates = parse_softwareupdate_list(text);
  if (!updates) return std::unexpected(unreadable_text("softwareupdate"));
  if (!updates->empty()) return std::move(*updates);
  if (text.contains(kNothingPending)) return std::move(*updates);
  return std::unexpected(unreadable_text("softwareupdate"));
}

std::expected<void, std::string> open_system_updater() {
  return start_detached("open", {"x-apple.systempreferences:com.apple.preferences.softwareupdate"});
}

}  // namespace kb
