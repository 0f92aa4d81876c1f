#include "system_items/updates.h"

#include "base/text.h"
#include "services/process.h"
#include "system_items/tool_json.h"

namespace kb {
namespace {

void add_packages(const nlohmann::json& doc, const char* member, const char* manager,
                  std::vector<SoftwareUpdate>& out) {
  auto it = doc.find(member);
  if (it == doc.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    if (auto p = e.find("pinned"); p != e.end() && p->is_boolean() && p->get<bool>()) continue;
    auto n = e.find("name");
    if (n == e.end() || !n->is_string() || n->get_ref<const std::string&>().empty()) continue;
    const std::string name = n->get<std::string>();
    std::string current, available;
    if (auto v = e.find("installed_versions"); v != e.end() && v->is_array() && !v->empty() &&
                                               v->back().is_string()) {
      current = v->back().get<std::string>();
    }
    if (auto v = e.find("current_version"); v != e.end() && v->is_string()) available = v->get<std::string>();
    out.push_back({name, name, current, available, manager});
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::vector<SoftwareUpdate> parse_brew_outdated(std::string_view json_text) {
  std::vector<SoftwareUpdate> out;
  auto doc = parse_tool_json(json_text);
  if (!doc || !doc->is_object()) return out;
  add_packages(*doc, "formulae", "brew", out);
  add_packages(*doc, "casks", "brew-cask", out);
  return out;
}

std::vector<SoftwareUpdate> software_updates_impl() {
  // Standard output alone: brew's warnings on standard error would spoil the
  // document. Its exit status says nothing about the list. It may refresh
  // its package index over the network first: the watched limit.
  auto r = run_program("brew", {"outdated", "--json=v2"}, RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return {};
  return parse_brew_outdated(r->out);
}

std::expected<std::string, std::string> update_software(const std::string& id, const std::string& manager) {
  const char* kind = nullptr;
  if (manager == "brew") kind = "--formula";
  else if (manager == "brew-cask") kind = "--cask";
  else return std::unexpected(std::string(kUnsupportedManager));
  if (id.empty() || id.front() == '-' || id.find('\0') != std::string::npos)
    return std::unexpected(std::string(kInvalidPackage));
  auto r = run_program("brew", {"upgrade", kind, id}, RunOptions{.deadline = Deadline(Limit::watched)});
  if (!r) return std::unexpected(r.error());
  if (r->success()) return "Updated " + id + ".";
  return std::unexpected(std::string(trim_white_space(r->err)));
}

std::vector<SystemUpdate> parse_softwareupdate_list(std::string_view text) {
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
    std::string detail;
    std::string_view rest = title_line;
    while (true) {
      const auto comma = rest.find(',');
      const auto piece = trim_white_space(rest.substr(0, comma));
      if (starts_with(piece, "Version:") || starts_with(piece, "Size:")) {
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

std::vector<SystemUpdate> system_updates_impl() {
  // The list comes from the update server, which can take minutes.
  return parse_softwareupdate_list(
      cmd_out("softwareupdate", {"-l"}, RunOptions{.deadline = Deadline(Limit::watched)}));
}

std::expected<void, std::string> open_system_updater() {
  return start_detached("open", {"x-apple.systempreferences:com.apple.preferences.softwareupdate"});
}

}  // namespace kb
