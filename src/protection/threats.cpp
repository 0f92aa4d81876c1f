#include "protection/threats.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/text.h"
#include "base/utf8.h"
#include "protection/codesign.h"
#include "services/dir_size.h"
#include "services/home.h"
#include "services/probes.h"
#include "services/process.h"
#include "services/progress.h"
#include "services/sys_path.h"
#include "services/unread_places.h"

namespace kb {

// Rows 24 and 33 share a key: the first row wins, so row 33's name is never
// given. No other key holds another.
const std::array<AdwareFamily, 41> ADWARE_FAMILIES = {{
    {"Genieo", "genieo"},
    {"MacKeeper", "mackeeper"},
    {"Advanced Mac Cleaner", "advancedmaccleaner"},
    {"Mac Auto Fixer", "macautofixer"},
    {"Mac Cleanup Pro", "maccleanuppro"},
    {"Mac Tonic", "mactonic"},
    {"Spigot", "spigot"},
    {"VSearch", "vsearch"},
    {"Pirrit", "pirrit"},
    {"MyCouponize", "mycouponize"},
    {"MyShopcoupon", "myshopcoupon"},
    {"Search Marquis", "searchmarquis"},
    {"Adware Doctor", "adwaredoctor"},
    {"InstallMac", "installmac"},
    {"Bundlore", "bundlore"},
    {"Crossrider", "crossrider"},
    {"Geonei", "geonei"},
    {"ChumSearch", "chumsearch"},
    {"IronCore", "ironcore"},
    {"TabFi / Tapufind", "tapufind"},
    {"MacPerformance", "macperformance"},
    {"WeKnow / WeDownload", "weknow"},
    {"Shlayer", "shlayer"},
    {"Adload", "adload"},
    {"Bnodlero", "bnodlero"},
    {"Cimpli", "cimpli"},
    {"MaxOfferDeal", "maxofferdeal"},
    {"SearchMine", "searchmine"},
    {"TroviSearch", "trovi"},
    {"Conduit", "conduit"},
    {"MacDownloader", "macdownloader"},
    {"OperatorMac", "operatormac"},
    {"AdGuard (impostor) / AdLoad", "adload"},
    {"MyMacUpdater", "mymacupdater"},
    {"MacEntizer", "macentizer"},
    {"CleanupMyMac (impostor)", "cleanupmymac"},
    {"PowerControl", "powercontrol"},
    {"MicroMummy", "micromummy"},
    {"CrescentCore", "crescentcore"},
    {"LoudMiner", "loudminer"},
    {"OSX/Dok", "/dok"},
}};

std::optional<std::string_view> threat_family(std::string_view text) {
  const std::string lower = lower_utf8(text);
  for (const auto& f : ADWARE_FAMILIES)
    if (lower.contains(f.key)) return f.name;
  return std::nullopt;
}

namespace {

// A folder (a link to one counts) is measured below, the folders that
// could not be read added to unread; anything else is the length of what it
// names, links followed.
std::uint64_t threat_size(const std::string& path, std::uint64_t& unread) {
  auto st = sys::stat(path, true);
  if (!st) return 0;
  if (S_ISDIR(st->st_mode)) return dir_size_notick(path, &unread);
  return st->st_size < 0 ? 0 : static_cast<std::uint64_t>(st->st_size);
}

// What a verification that passed prints: nothing, or (more verbose) these
// lines, each after the path it was given and ": ".
constexpr std::string_view kVerifiedLines[] = {"valid on disk", "satisfies its Designated Requirement",
                                               "explicit requirement satisfied"};

// Whether codesign's text is that of a verification that passed. The echoes
// of the path are cut out whole first, so a path holding a line break
// cannot pass for one of the lines.
bool says_verified(std::string text, const std::string& arg) {
  for (std::string_view line : kVerifiedLines) {
    const std::string echo = utf8_lossy(arg) + ": " + std::string(line);
    for (std::size_t at; (at = text.find(echo)) != std::string::npos;) text.erase(at, echo.size());
  }
  return trim_white_space(text).empty();
}

// codesign's exit status decides: 0 verified, 1 (or 3, a requirement not
// met) not; none when the run gave no answer or ended otherwise (2 is a
// usage error, a signal no verdict), and when it exited 0 but printed
// something a passed verification does not.
std::optional<bool> app_signature_verifies(const std::string& path, StallGuard* stalls) {
  if (!tool_can_open(path, /*folders_too=*/true)) return std::nullopt;
  const std::string arg = codesign_arg(path);
  auto r = run_tool("codesign", {"-v", "--no-strict", arg}, RunOptions{.stalls = stalls});
  if (!r || r->signal != 0) return std::nullopt;
  if (r->exit_code == 0) return says_verified(r->out + r->err, arg) ? std::optional<bool>(true) : std::nullopt;
  if (r->exit_code == 1 || r->exit_code == 3) return false;
  return std::nullopt;
}

enum class Source { app, agent, support };

struct SourceFolder {
  std::string folder;
  Source kind;
};

constexpr std::string_view kApplication = "Application", kStartupAgent = "Startup agent",
                           kSupportFiles = "Support files";

}  // namespace

void push_threat(std::vector<Threat>& out, std::set<std::string>& seen, std::string_view family,
                 const std::string& path, std::string_view location, StallGuard* stalls, std::uint64_t* unread) {
  std::string text = utf8_lossy(path);
  if (!seen.insert(text).second) return;
  std::optional<bool> signed_;
  const auto name = last_component(path);
  if (name && extension(*name) == "app") signed_ = app_signature_verifies(path, stalls);
  std::uint64_t not_read = 0;
  const std::uint64_t size = threat_size(path, not_read);
  if (unread) *unread += not_read;
  out.push_back(Threat{std::string(family), std::string(location), std::move(text), size, signed_});
}

std::expected<std::vector<Threat>, std::string> scan_threats() {
  const std::optional<std::string> home = home_dir();
  std::vector<SourceFolder> sources;
  sources.push_back({sys_path("/Applications"), Source::app});
  if (home) sources.push_back({join_path(*home, "Applications"), Source::app});
  if (home) sources.push_back({join_path(*home, "Library/LaunchAgents"), Source::agent});
  sources.push_back({sys_path("/Library/LaunchAgents"), Source::agent});
  sources.push_back({sys_path("/Library/LaunchDaemons"), Source::agent});
  if (home) sources.push_back({join_path(*home, "Library/Application Support"), Source::support});

  std::vector<Threat> out;
  std::set<std::string> seen;
  StallGuard stalls;
  UnreadPlaces unread;
  std::map<std::string, std::string_view> location_of;  // of each place that may be noted
  std::vector<Threat> short_sizes;                      // findings whose size misses folders that could not be read
  for (const auto& src : sources) {
    const std::string_view location = src.kind == Source::app     ? kApplication
                                      : src.kind == Source::agent ? kStartupAgent
                                                                  : kSupportFiles;
    location_of.emplace(src.folder, location);
    for (const auto& e : unread.list(src.folder)) {
      const std::string path = join_path(src.folder, e.name);
      const std::string name = utf8_lossy(e.name);
      std::string text;
      switch (src.kind) {
        case Source::app: {
          if (extension(e.name) != "app") continue;
          // An identifier that could not be read is not there to match: the
          // bundle is said, and matched by its name alone.
          const std::string plist = join_path(path, "Contents/Info.plist");
          if (auto opened = sys::open_regular(plist); !opened && unread.note(plist, opened.error()))
            location_of.emplace(plist, location);
          text = name + " " + read_bundle_id(path);
          break;
        }
        case Source::agent:
          if (extension(e.name) != "plist") continue;
          text = name;
          break;
        case Source::support: text = name; break;
      }
      if (auto family = threat_family(text)) {
        std::uint64_t not_read = 0;
        push_threat(out, seen, *family, path, location, &stalls, &not_read);
        if (not_read > 0)
          short_sizes.push_back(
              {couldnt_check(shown_path(path) + ": " + folders_not_read(not_read) + std::string(kShortSize)),
               std::string(location), "", 0, std::nullopt});
      }
    }
  }
  if (unread.nothing_read()) return std::unexpected(unread.failure());
  std::stable_sort(out.begin(), out.end(), [](const Threat& a, const Threat& b) { return a.size > b.size; });
  for (const auto& place : unread.places())
    out.push_back(Threat{couldnt_check(cant_be_read_text(shown_path(place.path), place.err)),
                         std::string(location_of[place.path]), "", 0, std::nullopt});
  for (auto& t : short_sizes) out.push_back(std::move(t));
  return out;
}

}  // namespace kb
