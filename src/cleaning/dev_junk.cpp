#include "cleaning/dev_junk.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys.h"
#include "base/text.h"
#include "cleaning/cache_finders.h"
#include "services/folders.h"
#include "services/home.h"
#include "services/process.h"
#include "services/sys_path.h"

namespace kb {

namespace {

// $0 is the home folder and $1 the folder of mounted volumes. Every hidden
// folder and the big media and system folders are pruned; a candidate is
// printed and not entered, so nested candidates are never reported. The
// listing is not cut by a count of lines: most candidates (byte-code caches
// above all) are small, and a cut before measuring would leave the projects
// found after them unmeasured. Its one bound keeps it within what a run may
// print.
constexpr std::string_view kSearchScript =
    "roots=(\"$0\")\n"
    "for v in \"$1\"/*; do [ -d \"$v\" ] && [ ! -L \"$v\" ] && roots+=(\"$v\"); done\n"
    "find \"${roots[@]}\" -maxdepth 8 \\\n"
    "  \\( -type d \\( -path '*/.*' -o -name Library -o -name Applications -o -name System \\\n"
    "     -o -name .Trashes -o -name Music -o -name Movies -o -name Pictures \\) -prune \\) -o \\\n"
    "  \\( -type d \\( -name node_modules -o -name target -o -name build -o -name Pods \\\n"
    "     -o -name __pycache__ -o -name DerivedData -o -name dist -o -name vendor \\) -print -prune \\) \\\n"
    "  2>/dev/null | head -n 100000";

// The paths come after "--", so none of them can be read as an option.
constexpr std::string_view kMeasureScript = "du -sk -- \"$@\" 2>/dev/null";

constexpr std::uint64_t kMinSize = 10ull * 1024 * 1024;
constexpr std::size_t kMaxListed = 200;
// Candidates measured by one du; no more are measured once this many have
// passed the size filter (in the order of the search).
constexpr std::size_t kMeasured = 400;

struct Kind {
  std::string_view name;
  std::string_view kind;
  std::array<std::string_view, 4> markers;  // empty: no marker needed
};

// clang-format off
constexpr Kind kKinds[] = {
    {"node_modules", "node_modules (JS deps)", {}},
    {"__pycache__", "__pycache__ (Python)", {}},
    {"DerivedData", "DerivedData (Xcode)", {}},
    {"Pods", "Pods (CocoaPods)", {"Podfile"}},
    {"dist", "dist (JS build)", {"package.json"}},
    {"build", "build (Flutter/Gradle/CMake)", {"build.gradle", "build.gradle.kts", "CMakeLists.txt", "pubspec.yaml"}},
    {"target", "target (Rust build)", {"Cargo.toml"}},
    {"vendor", "vendor (deps)", {"composer.json", "go.mod"}},
    // Hidden build caches. The search prunes hidden folders, so these are
    // known to the lookup but not reached by it.
    {".next", ".next (Next.js build)", {}},
    {".nuxt", ".nuxt (Nuxt build)", {}},
    {".turbo", ".turbo (cache)", {}},
    {".angular", ".angular (cache)", {}},
    {".svelte-kit", ".svelte-kit (build)", {}},
    {".dart_tool", ".dart_tool (Dart/Flutter)", {}},
    {".parcel-cache", ".parcel-cache", {}},
};
// clang-format on

// A root that find cannot read as an option or expression (a relative home
// folder; its relative lines are dropped like any other).
std::string safe_root(std::string root) {
  if (!root.empty() && root.front() == '-') root.insert(0, "./");
  return root;
}

}  // namespace

std::optional<std::string_view> dev_junk_kind(std::string_view path) {
  std::string_view name = last_component(path).value_or("");
  if (name.empty()) return std::nullopt;
  for (const Kind& k : kKinds) {
    if (name != k.name) continue;
    if (k.markers.front().empty()) return k.kind;
    // The folder holding the match ("." for a bare name).
    std::string parent(parent_path(path).value_or("."));
    if (parent.empty()) parent = ".";
    for (auto m : k.markers) {
      if (!m.empty() && sys::exists(join_path(parent, m))) return k.kind;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::map<std::string, std::uint64_t> parse_du_sizes(std::string_view out) {
  std::map<std::string, std::uint64_t> sizes;
  for_each_line(out, [&](std::string_view line) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    std::string_view num = trim_white_space(line.substr(0, tab));
    std::string_view path = trim_white_space(line.substr(tab + 1));
    if (num.starts_with('+')) num.remove_prefix(1);
    if (num.empty() || num.front() < '0' || num.front() > '9') return;
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), kib);
    if (ec != std::errc{} || end != num.data() + num.size()) return;
    sizes[std::string(path)] = sat_mul(kib, 1024);
  });
  return sizes;
}

std::vector<DevJunk> dev_junk_impl() {
  std::vector<DevJunk> found;
  auto home = home_dir();
  if (!home) return found;

  // Both walks cover whole disks: the watched limit.
  const std::string listing =
      cmd_out("bash", {"-c", std::string(kSearchScript), safe_root(*home), sys_path("/Volumes")},
              RunOptions{.deadline = Deadline(Limit::watched)});
  for_each_line(listing, [&](std::string_view line) {
    // Below an absolute root find prints absolute paths. A line that does not
    // begin with "/" is the tail of a name holding a line feed: it would be
    // read against the working folder, or by du as an option.
    if (!line.starts_with('/')) return;
    if (auto kind = dev_junk_kind(line)) found.push_back(DevJunk{std::string(line), std::string(*kind), 0});
  });
  if (found.empty()) return found;

  // In the order of the search, kMeasured candidates to a du, until
  // kMeasured of them have passed the size filter.
  const Deadline measuring(Limit::watched);
  std::vector<DevJunk> kept;
  for (std::size_t from = 0; from < found.size() && kept.size() < kMeasured; from += kMeasured) {
    const std::size_t to = std::min(found.size(), from + kMeasured);
    std::vector<std::string> args = {"-c", std::string(kMeasureScript), "bash"};
    for (std::size_t i = from; i < to; ++i) args.push_back(found[i].path);
    const auto sizes = parse_du_sizes(cmd_out("bash", args, RunOptions{.deadline = measuring}));
    for (std::size_t i = from; i < to && kept.size() < kMeasured; ++i) {
      auto it = sizes.find(found[i].path);
      if (it == sizes.end() || it->second <= kMinSize) continue;
      found[i].size = it->second;
      kept.push_back(std::move(found[i]));
    }
  }
  found = std::move(kept);
  std::stable_sort(found.begin(), found.end(), [](const DevJunk& a, const DevJunk& b) { return a.size > b.size; });
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  return found;
}

}  // namespace kb
