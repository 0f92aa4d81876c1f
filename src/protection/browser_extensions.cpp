#include "protection/browser_extensions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/home.h"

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
  if (e.type == sys::FileType::symlink) return sys::is_dir(join_path(parent, e.name), /*follow=*/true);
  return false;
}

// The first version folder's manifest that reads and parses.
std::optional<json> first_manifest(const std::string& ext_dir) {
  auto versions = sys::list_dir(ext_dir);
  if (!versions) return std::nullopt;
  for (const auto& v : *versions) {
    auto m = read_json_file(join_path(join_path(ext_dir, v.name), "manifest.json"), kManifestCap);
    if (m) return m;
  }
  return std::nullopt;
}

int risk_rank(std::string_view risk) {
  if (risk == "high") return 0;
  if (risk == "med") return 1;
  return 2;
}

}  // namespace

BrowserExt score_extension(std::string_view browser, std::string_view id, std::string_view path, const json& manifest) {
  const std::vector<std::string> perms = manifest_permissions(manifest);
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

  std::string risk = high ? "high" : (all_sites || medium) ? "med" : "low";
  const bool flagged = std::ranges::find(KNOWN_BAD_EXTENSIONS, id) != KNOWN_BAD_EXTENSIONS.end();
  if (flagged) {
    risk = "high";
    reasons.insert(reasons.begin(), std::string(kKnownBadReason));
  }
  return BrowserExt{std::string(browser), manifest_name(manifest), utf8_lossy(id), utf8_lossy(path),
                    std::move(risk),      std::move(reasons),      flagged};
}

void sort_extensions(std::vector<BrowserExt>& list) {
  struct Keyed {
    int rank;
    std::string lower;
    BrowserExt ext;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (auto& e : list) {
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

std::vector<BrowserExt> browser_extensions() {
  std::vector<BrowserExt> out;
  const auto home = home_dir();
  if (!home) return out;
  for (const auto& b : EXTENSION_BROWSERS) {
    const std::string folder = join_path(*home, b.folder);
    auto entries = sys::list_dir(folder);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (!is_dir_entry(folder, e)) continue;
      const std::string ext_dir = join_path(folder, e.name);
      auto manifest = first_manifest(ext_dir);
      if (!manifest) continue;
      out.push_back(score_extension(b.browser, e.name, ext_dir, *manifest));
    }
  }
  sort_extensions(out);
  return out;
}

}  // namespace kb
