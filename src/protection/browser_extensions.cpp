/*
 * Goes through the Extensions folders of the listed browsers below the home folder and turns
 * extension folders into rows. first_manifest gives either a parsed manifest, which
 * score_extension rates by its permissions, or a reason, which unchecked_extension turns into a
 * row that says so; with neither, the folder is passed over. Folders that could not be listed are
 * remembered by one UnreadPlaces, which supplies their rows and decides at the end whether the
 * audit as a whole failed. Sorting comes last.
 */
#include "protection/browser_extensions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/home.h"
#include "services/process.h"
#include "services/unread_places.h"

namespace kb {

const std::array<ExtensionBrowser, 5> EXTENSION_BROWSERS = {{
    {"Google Chrome", "Library/Application Support/Google/Chrome/Default/Extensions"},
    {"Brave", "Library/Application Support/BraveSoftware/Brave-Browser/Default/Extensions"},
    {"Microsoft Edge", "Library/Application Support/Microsoft Edge/Default/Extensions"},
    {"Vivaldi", "Library/Application Support/Vivaldi/Default/Extensions"},
    {"Opera", "Library/Application Support/com.operasoftware.Opera/Default/Extensions"},
}};

const std::array<RiskyPermission, 6> HIGH_RISK_PERMISSIONS = {{
    {"nativeMessaging", "Communicates with native apps on your Mac"},
    {"debugger", "Can attach a debugger to web pages"},
    {"proxy", "Can change proxy settings / reroute traffic"},
    {"webRequestBlocking", "Can intercept and modify network requests"},
    {"management", "Can control your other extensions"},
    {"declarativeNetRequestWithHostAccess", "Can rewrite network requests"},
}};

const std::array<RiskyPermission, 7> MEDIUM_RISK_PERMISSIONS = {{
    {"tabs", "Reads your open tabs and their URLs"},
    {"cookies", "Reads cookies (incl. login sessions)"},
    {"history", "Reads your browsing history"},
    {"webRequest", "Observes your network requests"},
    {"downloads", "Manages your downloads"},
    {"clipboardRead", "Reads your clipboard"},
    {"bookmarks", "Reads your bookmarks"},
}};

const std::array<std::string_view, 3> KNOWN_BAD_EXTENSIONS = {
    "lifbcibllhkdhoafpjfnlhfpfgnpldfl",
    "gighmmpiobklfepjocnamgkkbiglidom",
    "kbfnbcaeplbcioakkpcpgfkobkghlhen",
};

namespace {

using json = nlohmann::json;

// A name beginning "__MSG_" is a key into the extension's locale files, which are not opened here,
// so it gets the same placeholder as a missing, empty or non-string name.
std::string manifest_name(const json& m) {
  if (m.is_object()) {
    auto it = m.find("name");
    if (it != m.end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      if (!s.empty() && !s.starts_with("__MSG_")) return s;
    }
  }
  return std::string(kLocalizedExtension);
}

// Merges the three lists without removing duplicates; a permission named twice still gives one
// reason, since score_extension goes through its tables and not through this list. A key that is
// not an array is skipped.
std::vector<std::string> manifest_permissions(const json& m) {
  std::vector<std::string> out;
  if (!m.is_object()) return out;
  for (const char* key : {"permissions", "optional_permissions", "host_permissions"}) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_array()) continue;
    for (const auto& p : *it)
      if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

bool is_dir_entry(const std::string& parent, const sys::DirEntry& e) {
  if (e.type == sys::FileType::directory) return true;
  // The listing describes the link and not what it leads to, so the target is looked up; a
  // dangling link is no directory.
  if (e.type == sys::FileType::symlink) return sys::is_dir(join_path(parent, e.name), /*follow=*/true);
  return false;
}

// What the version folders of an extension give: the first manifest, in
// listing order, that reads and parses, or else why none could be read
// (none when there is no manifest at all: not an extension).
struct ManifestRead {
  std::optional<json> manifest;
  std::optional<std::string> why;
};

ManifestRead first_manifest(const std::string& ext_dir) {
  auto versions = sys::list_dir(ext_dir);
  if (!versions) {
    // Both fields stay empty, and browser_extensions adds no row for it.
    if (nothing_there(versions.error())) return {};
    return {std::nullopt, cant_be_read_text(shown_path(ext_dir), versions.error())};
  }
  ManifestRead out;
  for (const auto& v : *versions) {
    const std::string path = join_path(join_path(ext_dir, v.name), "manifest.json");
    auto bytes = sys::read_file(path, kManifestCap);
    if (!bytes) {
      // The first failure is the one reported, and a later manifest that parses discards it. With
      // an unreadable 1.0 and a good 2.0 listed after it, the result is the manifest of 2.0 and no
      // reason.
      if (!out.why && !nothing_there(bytes.error())) out.why = cant_be_read_text(shown_path(path), bytes.error());
      continue;
    }
    if (auto m = parse_json_capped(*bytes, kManifestCap)) return {std::move(m), std::nullopt};
    if (!out.why) out.why = shown_path(path) + std::string(kNotAManifest);
  }
  return out;
}

bool known_bad(std::string_view id) {
  return std::ranges::find(KNOWN_BAD_EXTENSIONS, id) != KNOWN_BAD_EXTENSIONS.end();
}

// An extension whose manifest could not be read: named by its identifier,
// still flagged when the identifier is a known-bad one.
BrowserExt unchecked_extension(std::string_view browser, std::string_view id, std::string_view path,
                               const std::string& why) {
  // The identifier stands in for the name too. A known-bad one gets "high" with two reasons, the
  // match first; any other gets kNotChecked with one.
  const bool flagged = known_bad(id);
  std::vector<std::string> reasons;
  if (flagged) reasons.emplace_back(kKnownBadReason);
  reasons.push_back(couldnt_check(why));
  return BrowserExt{std::string(browser),
                    utf8_lossy(id),
                    utf8_lossy(id),
                    utf8_lossy(path),
                    flagged ? std::string("high") : std::string(kNotChecked),
                    std::move(reasons),
                    flagged};
}

// kNotChecked falls under the last rank together with "low", so unchecked extensions sort among
// the low ones.
int risk_rank(std::string_view risk) {
  if (risk == "high") return 0;
  if (risk == "med") return 1;
  return 2;
}

}  // namespace

BrowserExt score_extension(std::string_view browser, std::string_view id, std::string_view path, const json& manifest) {
  const std::vector<std::string> perms = manifest_permissions(manifest);
  // Whole strings are compared: asking for "webRequestBlocking" does not also count as
  // "webRequest".
  auto asks = [&](std::string_view p) { return std::ranges::find(perms, p) != perms.end(); };

  std::vector<std::string> reasons;
  bool high = false, medium = false;
  for (const auto& r : HIGH_RISK_PERMISSIONS)
    if (asks(r.permission)) {
      reasons.emplace_back(r.reason);
      high = true;
    }
  for (const auto& r : MEDIUM_RISK_PERMISSIONS)
    if (asks(r.permission)) {
      reasons.emplace_back(r.reason);
      medium = true;
    }
  const bool all_sites =
      std::ranges::any_of(perms, [](const std::string& p) { return p == "<all_urls>" || p.contains("://*/"); });
  if (all_sites) reasons.emplace_back(kAllSitesReason);

  // With "tabs" and "<all_urls>" the risk is "med" with two reasons; adding "proxy" makes it
  // "high" with three, the proxy reason first.
  std::string risk = high ? "high" : (all_sites || medium) ? "med" : "low";
  const bool flagged = known_bad(id);
  if (flagged) {
    risk = "high";
    reasons.insert(reasons.begin(), std::string(kKnownBadReason));
  }
  return BrowserExt{std::string(browser), manifest_name(manifest), utf8_lossy(id), utf8_lossy(path),
                    std::move(risk),      std::move(reasons),      flagged};
}

void sort_extensions(std::vector<BrowserExt>& list) {
  // The lower-cased name is worked out once per row instead of in each comparison, and the row
  // travels with its keys through the sort.
  struct Keyed {
    int rank;
    std::string lower;
    BrowserExt ext;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (auto& e : list) {
    // The keys are taken from e before it is moved into the list; afterwards its strings can no
    // longer be relied on.
    const int rank = risk_rank(e.risk);
    std::string lower = lower_utf8(e.name);
    keyed.push_back({rank, std::move(lower), std::move(e)});
  }
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, a.ext.browser, a.lower) < std::tie(b.rank, b.ext.browser, b.lower);
  });
  list.clear();
  for (auto& k : keyed) list.push_back(std::move(k.ext));
}

std::expected<std::vector<BrowserExt>, std::string> browser_extensions() {
  std::vector<BrowserExt> out;
  const auto home = home_dir();
  if (!home) return out;
  UnreadPlaces unread;
  for (const auto& b : EXTENSION_BROWSERS) {
    const std::string folder = join_path(*home, b.folder);
    for (const auto& e : unread.list(folder)) {
      if (!is_dir_entry(folder, e)) continue;
      const std::string ext_dir = join_path(folder, e.name);
      auto read = first_manifest(ext_dir);
      if (read.manifest)
        out.push_back(score_extension(b.browser, e.name, ext_dir, *read.manifest));
      else if (read.why)
        out.push_back(unchecked_extension(b.browser, e.name, ext_dir, *read.why));
    }
    // A browser whose folder is there but shut: said by the folder's
    // name, with no path, so that nothing can be moved to the Trash for it.
    const auto places = unread.places();
    // Just the last recorded place is compared, so a folder that failed for an earlier browser
    // does not give this one a row.
    if (!places.empty() && places.back().path == folder)
      out.push_back(BrowserExt{std::string(b.browser),
                               shown_path(folder),
                               "",
                               "",
                               std::string(kNotChecked),
                               {couldnt_check(cant_be_read_text(shown_path(folder), places.back().err))},
                               false});
  }
  // Drops the rows gathered so far, those for shut folders included, in favour of one error.
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  sort_extensions(out);
  return out;
}

}  // namespace kb
