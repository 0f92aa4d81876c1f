#include "protection/persistence.h"

#include <algorithm>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "protection/codesign.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"
#include "services/unread_places.h"

namespace kb {

std::expected<std::optional<std::string>, std::string> plist_program(const std::string& plist, const std::string& key,
                                                                     StallGuard* stalls) {
  if (!tool_can_open(plist)) return std::nullopt;
  auto r = run_check("plutil", {"-extract", key, "raw", "-o", "-", plist}, RunOptions{.stalls = stalls});
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->success()) {
    // plutil's own answer for a key the list does not hold; any other
    // failure (a list it could not open or parse) leaves the program unknown.
    if (r->signal == 0 && r->exit_code == 1 && (r->err + r->out).contains(kPlutilNoValue)) return std::nullopt;
    return std::unexpected(refusal_text("plutil", *r));
  }
  // plutil prints the value and a line break: nothing at all, or a value
  // cut short, is no answer.
  if (!r->out.ends_with('\n')) return std::unexpected(std::string(kPlutilUnreadable));
  std::string_view v = trim_white_space(std::string_view(r->out).substr(0, r->out.size() - 1));
  if (v.empty()) return std::nullopt;
  // A path may hold tabs, but no other control character; a line break only
  // when the path it gives names something that is there (a name made to
  // hide), else it is more than one line of text, not a value.
  if (!printed_text(v)) return std::unexpected(std::string(kPlutilUnreadable));
  if (v.contains('\n') && !sys::stat(std::string(v), false)) return std::unexpected(std::string(kPlutilUnreadable));
  // A value without a "/" is a program launchd looks up on PATH: a bare
  // name, which holds no white space.
  if (!v.contains('/') && std::ranges::any_of(v, [](char c) { return c == ' ' || c == '\t'; }))
    return std::unexpected(std::string(kPlutilUnreadable));
  return std::string(v);
}

std::string signature_target(std::string_view program) {
  const auto at = program.find(".app/");
  if (at == std::string_view::npos) return std::string(program);
  return std::string(program.substr(0, at + 4));
}

bool suspicious_location(std::string_view program) {
  const std::string lower = lower_utf8(program);
  for (std::string_view place : {"/tmp/", "/private/tmp/", "/private/var/folders/", "/users/shared/"})
    if (lower.contains(place)) return true;
  std::string_view rest = lower;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.size() >= 2 && part.starts_with('.')) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

namespace {

int rank(const PersistItem& p) {
  if (p.suspicious) return 0;
  if (p.signing == "unsigned") return 1;
  if (p.signing == "missing") return 2;
  if (p.signing == "unknown") return 3;
  if (p.signing == kNotChecked) return 4;
  return 5;
}

PersistItem examine(const std::string& folder, const std::string& file, std::string_view location, StallGuard& stalls) {
  const std::string plist = join_path(folder, file);
  PersistItem item;
  item.name = utf8_lossy(file_stem(file));
  item.path = utf8_lossy(plist);
  item.location = std::string(location);

  item.suspicious = false;
  std::optional<std::string> program;
  for (const char* key : {"Program", "BundleProgram", "ProgramArguments.0"}) {
    auto value = plist_program(plist, key, &stalls);
    if (!value) {
      item.signing = std::string(kNotChecked);
      return item;
    }
    if ((program = std::move(*value))) break;
  }
  if (!program) {
    item.signing = "none";
    return item;
  }
  if (auto st = sys::stat(*program, true); !st) {
    // A program behind a folder that cannot be looked into is not missing:
    // whether it is there could not be told.
    item.signing = nothing_there(st.error()) ? std::string("missing") : std::string(kNotChecked);
  } else {
    auto lines = codesign_describe(signature_target(*program), &stalls);
    item.signing = lines ? signing_verdict(*lines) : std::string(kNotChecked);
  }
  item.suspicious = suspicious_location(*program);
  item.program = std::move(*program);
  return item;
}

}  // namespace

std::expected<std::vector<PersistItem>, std::string> persistence_audit() {
  struct Folder {
    std::string path;
    std::string_view location;
  };
  std::vector<Folder> folders;
  if (auto home = home_dir()) folders.push_back({join_path(*home, "Library/LaunchAgents"), "User LaunchAgent"});
  folders.push_back({sys_path("/Library/LaunchAgents"), "Global LaunchAgent"});
  folders.push_back({sys_path("/Library/LaunchDaemons"), "Global LaunchDaemon"});

  std::vector<PersistItem> out, shut;
  StallGuard stalls;
  UnreadPlaces unread;
  for (const auto& f : folders) {
    const std::size_t noted = unread.count();
    const auto entries = unread.list(f.path);
    // A folder that could not be listed is an item of its own, first in the
    // list: the agents in it were not looked at.
    if (unread.count() > noted)
      shut.push_back({utf8_lossy(shown_path(f.path)), utf8_lossy(f.path), std::string(f.location),
                      std::string(kNotChecked),
                      couldnt_check(cant_be_read_text(shown_path(f.path), unread.places().back().err)), false});
    for (const auto& e : entries) {
      if (extension(e.name) != "plist") continue;
      if (file_stem(e.name).starts_with("com.apple.")) continue;
      out.push_back(examine(f.path, e.name, f.location, stalls));
    }
  }
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(), [](const PersistItem& a, const PersistItem& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return cmp_lowercase(a.name, b.name);
  });
  out.insert(out.begin(), std::make_move_iterator(shut.begin()), std::make_move_iterator(shut.end()));
  return out;
}

}  // namespace kb
