#include "cleaning/dev_junk.h"

#include <algorithm>
#include <array>
#include <cerrno>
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
#include "services/unread_places.h"

namespace kb {

namespace {

// $0 is the home folder and $1 the folder of mounted volumes. Every hidden
// folder and the big media and system folders are pruned; a candidate is
// printed and not entered, so nested candidates are never reported. The
// listing is not cut by a count of lines: most candidates (byte-code caches
// above all) are small, and a cut before measuring would leave the projects
// found after them unmeasured. Its one bound keeps it within what a run may
// print. The script ends with find's own exit status (a pipeline's is head's),
// so that a find that could not run is told from one that found nothing.
// find's messages stay on standard error: they name the folders it could
// not look into.
constexpr std::string_view kSearchScript =
    "roots=(\"$0\")\n"
    "for v in \"$1\"/*; do [ -d \"$v\" ] && [ ! -L \"$v\" ] && roots+=(\"$v\"); done\n"
    "find \"${roots[@]}\" -maxdepth 8 \\\n"
    "  \\( -type d \\( -path '*/.*' -o -name Library -o -name Applications -o -name System \\\n"
    "     -o -name .Trashes -o -name Music -o -name Movies -o -name Pictures \\) -prune \\) -o \\\n"
    "  \\( -type d \\( -name node_modules -o -name target -o -name build -o -name Pods \\\n"
    "     -o -name __pycache__ -o -name DerivedData -o -name dist -o -name vendor \\) -print -prune \\) \\\n"
    "  | head -n 100000\n"
    "exit \"${PIPESTATUS[0]}\"";

// The paths come after "--", so none of them can be read as an option. du's
// messages name the folders it could not read.
constexpr std::string_view kMeasureScript = "du -sk -- \"$@\"";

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

// find's exit statuses that still give its listing: 1 when some folders
// could not be read (their messages are discarded), 141 (SIGPIPE) when head
// stopped reading at its bound. du's: 1 when some candidate could not be read.
constexpr int kFindStatuses[] = {0, 1, 128 + 13};
constexpr int kDuStatuses[] = {0, 1};

// Why a tool run inside bash gave no answer, or none when it did: bash that
// could not be started, the deadline (named after the tool, the only program
// of the script that can hold it), the tool missing (bash's 126 or 127), or
// an exit status the tool gives only when it failed.
template <std::size_t N>
std::optional<std::string> no_answer(std::string_view tool, const std::expected<ProgramResult, RunError>& run,
                                     const Deadline& deadline, const int (&fine)[N]) {
  if (!run) {
    if (run.error().kind == RunFailure::deadline) return deadline_text(tool, deadline.length());
    return check_failure_text("bash", run.error());
  }
  const int status = run->signal != 0 ? 128 + run->signal : run->exit_code;
  if (status == 126 || status == 127) return not_started_text(tool);
  if (std::find(std::begin(fine), std::end(fine), status) != std::end(fine)) return std::nullopt;
  ProgramResult failed;
  failed.exit_code = status;
  return refusal_text(tool, failed);
}

// Whether a path lies at or below the root.
bool at_or_below(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// A root that find cannot read as an option or expression (a relative home
// folder; its relative lines are dropped like any other).
std::string safe_root(std::string root) {
  if (!root.empty() && root.front() == '-') root.insert(0, "./");
  return root;
}

// The place a message of find or du names and why it could not be read:
// "find: ‘/Users/a/p’: Permission denied", "find: /Users/a/p: Operation not
// permitted", "du: cannot read directory '/Users/a/p/x': Permission denied".
// The place is the absolute path before the last ": ", its quotes dropped;
// the reason the words after it. None for a line that names no such path,
// and for a place that is gone.
std::optional<UnreadPlaces::Place> unread_place(std::string_view line) {
  const std::size_t colon = line.rfind(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view why = trim_white_space(line.substr(colon + 2));
  std::string_view place = line.substr(0, colon);
  const std::size_t slash = place.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const bool quoted = slash > 0 && (place[slash - 1] == '\'' || place.substr(0, slash).ends_with("\u2018"));
  place.remove_prefix(slash);
  if (quoted) {
    if (place.ends_with('\''))
      place.remove_suffix(1);
    else if (place.ends_with("\u2019"))
      place.remove_suffix(std::string_view("\u2019").size());
  }
  if (why == "No such file or directory" || why == "Not a directory") return std::nullopt;
  const int err = why == "Permission denied" ? EACCES : why == "Operation not permitted" ? EPERM : EIO;
  return UnreadPlaces::Place{std::string(place), err};
}

// Notes every place the messages name.
void note_messages(std::string_view err, UnreadPlaces& unread) {
  for_each_line(err, [&](std::string_view line) {
    if (auto p = unread_place(line)) unread.note(p->path, p->err);
  });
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

std::map<std::string, std::uint64_t> parse_du_sizes(std::string_view out, std::size_t* unparsed) {
  std::map<std::string, std::uint64_t> sizes;
  std::size_t bad = 0;
  for_each_line(out, [&](std::string_view line) {
    if (trim_white_space(line).empty()) return;
    ++bad;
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
    --bad;
  });
  if (unparsed) *unparsed = bad;
  return sizes;
}

std::expected<std::vector<DevJunk>, std::string> dev_junk_impl() {
  std::vector<DevJunk> found;
  auto home = home_dir();
  if (!home) return found;

  // Both walks cover whole disks: the watched limit.
  const std::string root = safe_root(*home);
  const std::string volumes = sys_path("/Volumes");
  const Deadline searching(Limit::watched);
  const auto search =
      run_tool("bash", {"-c", std::string(kSearchScript), root, volumes}, RunOptions{.deadline = searching});
  if (auto why = no_answer("find", search, searching, kFindStatuses)) return std::unexpected(couldnt_check(*why));
  // The folders the search or the measuring could not look into: a project
  // there is never simply absent.
  UnreadPlaces unread;
  note_messages(search->err, unread);
  // find exits 1 only after saying what it could not read.
  if (search->exit_code == 1 && trim_white_space(search->err).empty())
    return std::unexpected(couldnt_check(unreadable_text("find")));
  // find ends every path with a line break: a listing cut in a line is none.
  if (!search->out.empty() && search->out.back() != '\n')
    return std::unexpected(couldnt_check(unreadable_text("find")));
  bool first = true;
  bool unreadable = false;
  for_each_line(search->out, [&](std::string_view line) {
    // find prints nothing but paths below the roots it was given: output
    // that does not begin with one is not its listing.
    if (first) {
      first = false;
      unreadable = !at_or_below(line, root) && !at_or_below(line, volumes + "/");
    }
    // Below an absolute root find prints absolute paths. A line that does not
    // begin with "/" is the tail of a name holding a line feed: it would be
    // read against the working folder, or by du as an option.
    if (unreadable || !line.starts_with('/')) return;
    if (auto kind = dev_junk_kind(line)) found.push_back(DevJunk{std::string(line), std::string(*kind), 0});
  });
  if (unreadable) return std::unexpected(couldnt_check(unreadable_text("find")));

  // In the order of the search, kMeasured candidates to a du, until
  // kMeasured of them have passed the size filter. A du that gives no
  // answer leaves the list unmeasured: no part of it is answered. du prints
  // one line for each folder it is given, ending with a line break; one it
  // could not read at all it names on standard error, and exits 1.
  const Deadline measuring(Limit::watched);
  std::vector<DevJunk> kept;
  for (std::size_t from = 0; from < found.size() && kept.size() < kMeasured; from += kMeasured) {
    const std::size_t to = std::min(found.size(), from + kMeasured);
    std::vector<std::string> args = {"-c", std::string(kMeasureScript), "bash"};
    for (std::size_t i = from; i < to; ++i) args.push_back(found[i].path);
    const auto measure = run_tool("bash", args, RunOptions{.deadline = measuring});
    if (auto why = no_answer("du", measure, measuring, kDuStatuses)) return std::unexpected(couldnt_check(*why));
    std::size_t unparsed = 0;
    const auto sizes = parse_du_sizes(measure->out, &unparsed);
    const bool cut = !measure->out.empty() && measure->out.back() != '\n';
    const bool strangers = std::any_of(sizes.begin(), sizes.end(), [&](const auto& kv) {
      return std::none_of(found.begin() + static_cast<std::ptrdiff_t>(from),
                          found.begin() + static_cast<std::ptrdiff_t>(to),
                          [&](const DevJunk& d) { return d.path == kv.first; });
    });
    if (unparsed > 0 || cut || strangers) return std::unexpected(couldnt_check(unreadable_text("du")));
    note_messages(measure->err, unread);
    // du exits 1 only after naming what it could not read.
    const bool complained = measure->exit_code != 0;
    if (complained && trim_white_space(measure->err).empty())
      return std::unexpected(couldnt_check(unreadable_text("du")));
    for (std::size_t i = from; i < to && kept.size() < kMeasured; ++i) {
      auto it = sizes.find(found[i].path);
      if (it == sizes.end()) {
        // Unmeasured: said on standard error (with exit 1), else no answer.
        if (!complained) return std::unexpected(couldnt_check(unreadable_text("du")));
        continue;
      }
      if (it->second <= kMinSize) continue;
      found[i].size = it->second;
      kept.push_back(std::move(found[i]));
    }
  }
  // Nothing to list and places not looked into: an empty list would read
  // as projects without build junk.
  if (kept.empty() && unread.any()) return std::unexpected(*unread.summary());
  unread.report();
  found = std::move(kept);
  std::stable_sort(found.begin(), found.end(), [](const DevJunk& a, const DevJunk& b) { return a.size > b.size; });
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  return found;
}

}  // namespace kb
