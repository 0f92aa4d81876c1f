#include "performance/processes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/paths.h"
#include "base/saturating.h"
#include "base/sys_process.h"
#include "base/text.h"
#include "performance/figures.h"
#include "services/process.h"
#include "services/tool_answers.h"
#include "system_items/apps.h"

namespace kb {

namespace {

// A float as the tools print it ("88.3", "+1.5"); none for anything else.
// A text that reads as not-a-number counts as none.
std::optional<double> parse_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

std::optional<float> parse_float(std::string_view s) {
  auto v = parse_number(s);
  if (!v) return std::nullopt;
  return static_cast<float>(*v);
}

std::uint64_t to_bytes(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// The outermost bundle a command path runs from: the first partial path,
// component by component from the start, whose extension is exactly "app".
std::optional<std::string> outermost_bundle(std::string_view command) {
  std::string partial;
  std::size_t i = 0;
  if (command.starts_with('/')) partial = "/";
  while (i < command.size()) {
    std::size_t j = command.find('/', i);
    if (j == std::string_view::npos) j = command.size();
    const std::string_view c = command.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    partial = join_path(partial, c);
    if (extension(c) == "app") return partial;
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process id as ps prints it: decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  return parse_u32_plus(s);
}

// The id of a listed process: no process is listed with id 0.
std::optional<std::uint32_t> listed_pid(std::string_view s) {
  auto pid = parse_pid(s);
  if (pid == 0u) return std::nullopt;
  return pid;
}

// A CPU share as ps prints it ("12.5"): a number, not below 0.
std::optional<float> parse_share(std::string_view s) {
  auto v = parse_float(s);
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return v;
}

// A size in KiB as ps prints it: decimal digits only.
std::optional<std::uint64_t> parse_kib(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  return parse_u64_plus(s);
}

using Clock = std::chrono::steady_clock;

// The system keeps a process's short name in 16 bytes (MAXCOMLEN).
constexpr std::size_t kShortNameBytes = 16;

// A process a listing showed started before that ps ran, and the listing's
// time is taken after it ended; etime counts whole seconds (cut down).
constexpr auto kStartSlack = std::chrono::seconds(2);

struct ListedProcess {
  std::string command;
  Listing kind;
  Clock::time_point at;
};

struct ListedProcesses {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, ListedProcess> by_pid;
};

ListedProcesses& listed_processes() {
  static ListedProcesses l;
  return l;
}

std::optional<ListedProcess> listed_process(std::uint32_t pid) {
  auto& l = listed_processes();
  std::lock_guard lock(l.mutex);
  auto it = l.by_pid.find(pid);
  if (it == l.by_pid.end()) return std::nullopt;
  return it->second;
}

// Whether the command ps shows now is the one the listing showed: the same
// text for a full listing; for a short name, the executable's name (the text
// after the last "/"), which a name of 16 bytes may only begin.
bool same_program(const ListedProcess& l, std::string_view command) {
  if (l.kind == Listing::every_command) return command == l.command;
  const auto slash = command.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? command : command.substr(slash + 1);
  return name == l.command || (l.command.size() >= kShortNameBytes && name.starts_with(l.command));
}

}  // namespace

bool signalable_pid(std::uint32_t pid) {
  // 0 is kill's "our whole group", 1 launchd.
  return pid > 1 && pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
         pid != static_cast<std::uint32_t>(sys::process_id()) &&
         pid != static_cast<std::uint32_t>(sys::parent_process_id());
}

void remember_listing(Listing kind, const std::vector<std::pair<std::uint32_t, std::string>>& procs,
                      Clock::time_point at) {
  auto& l = listed_processes();
  std::lock_guard lock(l.mutex);
  if (kind == Listing::every_command) l.by_pid.clear();
  for (const auto& [pid, command] : procs) l.by_pid.insert_or_assign(pid, ListedProcess{command, kind, at});
}

std::optional<std::chrono::seconds> parse_etime(std::string_view text) {
  std::uint64_t days = 0;
  bool has_days = false;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const std::string_view d = text.substr(0, dash);
    if (!all_digits(d) || d.size() > 9) return std::nullopt;
    days = parse_u64_plus(d).value_or(0);
    has_days = true;
    text.remove_prefix(dash + 1);
  }
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto colon = text.find(':');
    const std::string_view p = text.substr(0, colon);
    if (!all_digits(p) || p.size() > 9) return std::nullopt;
    parts.push_back(parse_u64_plus(p).value_or(0));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // mm:ss, or hh:mm:ss (always so after a day count).
  if (parts.size() != 3 && (has_days || parts.size() != 2)) return std::nullopt;
  std::uint64_t secs = 0;
  for (auto p : parts) secs = secs * 60 + p;
  return std::chrono::seconds(static_cast<std::int64_t>(days * 86400 + secs));
}

bool runs_listed_process(std::uint32_t pid, StallGuard* stalls) {
  if (!signalable_pid(pid)) return false;
  const auto listed = listed_process(pid);
  if (!listed) return false;
  const auto now = Clock::now();
  auto r = run_program("ps", {"-o", "etime=,comm=", "-p", std::to_string(pid)}, RunOptions{.stalls = stalls});
  if (!r || !r->success()) return false;
  std::vector<std::string_view> words;
  for_each_line_crlf(r->out, [&](std::string_view line) {
    if (words.empty()) words = split_white_space(line);
  });
  if (words.size() < 2) return false;
  const auto elapsed = parse_etime(words[0]);
  if (!elapsed || !same_program(*listed, join_words(words, 1))) return false;
  // A process that started after the listing is not the one it showed.
  return now - *elapsed <= listed->at + kStartSlack;
}

TopFigures parse_top(std::string_view text) {
  TopFigures t;
  for_each_line_crlf(text, [&](std::string_view line) {
    if (line.find("CPU usage") != std::string_view::npos) {
      std::size_t i = 0;
      while (i <= line.size()) {
        std::size_t j = line.find(',', i);
        if (j == std::string_view::npos) j = line.size();
        std::string_view piece = line.substr(i, j - i);
        i = j + 1;
        if (piece.find("idle") == std::string_view::npos) continue;
        piece = trim_white_space(piece);
        piece = trim_white_space(piece.substr(0, piece.find('%')));
        // An idle share that does not read as a number leaves the load unknown.
        auto idle = parse_float(piece);
        t.cpu = idle ? std::max(100.0f - *idle, 0.0f) : kUnknownLoad;
        break;
      }
    }
    std::string_view trimmed = trim_white_space(line);
    if (trimmed.starts_with("PhysMem:")) {
      auto words = split_white_space(trimmed.substr(8));
      if (words.empty()) return;
      std::string_view w = words.front();
      double factor = 1;
      if (w.ends_with('M'))
        factor = 1048576;
      else if (w.ends_with('K'))
        factor = 1024;
      else if (w.ends_with('G'))
        factor = 1073741824;
      if (factor != 1) w.remove_suffix(1);
      auto n = parse_number(w);
      // top always gives the figure with its unit, followed by "used": a
      // line cut short within it is no figure.
      const bool whole = factor != 1 && words.size() > 1 && words[1] == "used";
      t.mem_used = n && whole ? std::optional<std::uint64_t>(to_bytes(*n * factor)) : std::nullopt;
    }
  });
  return t;
}

std::vector<ProcGroup> group_processes(std::string_view ps_text, std::vector<std::string>* bundle_paths,
                                       std::vector<std::pair<std::uint32_t, std::string>>* listed) {
  struct Group {
    ProcGroup g;
    std::string bundle;
  };
  std::vector<Group> groups;  // in first-seen order
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::string_view> words;
  for_each_line_crlf(ps_text, [&](std::string_view line) {
    words = split_white_space(line);
    if (words.size() < 4) return;
    // Only process rows: a usage text, a note or a line of junk whose
    // fields do not read as a process's must not become a process.
    const auto parsed_pid = listed_pid(words[0]);
    const auto parsed_cpu = parse_share(words[1]);
    const auto kib = parse_kib(words[2]);
    if (!parsed_pid || !parsed_cpu || !kib) return;
    const std::uint32_t pid = *parsed_pid;
    const float cpu = *parsed_cpu;
    const std::uint64_t mem = sat_mul(*kib, 1024);
    const std::string command = join_words(words, 3);
    if (listed) listed->emplace_back(pid, command);
    std::string key, name, bundle;
    if (auto b = outermost_bundle(command)) {
      bundle = *b;
      key = bundle;
      name = std::string(file_stem(last_component(bundle).value_or("")));
    } else {
      const auto slash = command.rfind('/');
      name = slash == std::string::npos ? command : command.substr(slash + 1);
      key = "proc:" + name;
    }
    auto [it, fresh] = index.try_emplace(key, groups.size());
    if (fresh) groups.push_back(Group{ProcGroup{name, "", 0.0f, 0, {}}, bundle});
    ProcGroup& g = groups[it->second].g;
    g.cpu += cpu;
    g.mem = sat_add(g.mem, mem);
    g.pids.push_back(pid);
  });
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.g.cpu > b.g.cpu; });
  std::vector<ProcGroup> out;
  out.reserve(groups.size());
  if (bundle_paths) bundle_paths->clear();
  for (auto& g : groups) {
    if (bundle_paths) bundle_paths->push_back(std::move(g.bundle));
    out.push_back(std::move(g.g));
  }
  return out;
}

std::expected<SystemMonitor, std::string> system_snapshot(IconRuns& icons) {
  // The listing comes first: without it there is no snapshot, and the runs
  // after it share what is left of one deadline.
  const Deadline budget;
  auto run = [&](std::string_view program, std::vector<std::string> args) {
    return check_out(program, args, {.deadline = budget});
  };
  // The listing is read only whole: ps ran to its end, exited with 0 and
  // ended its last row with a line break, so that no row cut short (a
  // command path cut in two) becomes a process.
  const auto ps = tool_answer("ps", {"-Ao", "pid=,pcpu=,rss=,comm="}, {.run = {.deadline = budget}});
  if (!ps) return std::unexpected(ps.error());
  if (!ps->ends_with('\n')) return std::unexpected(unreadable_text("ps"));
  const auto at = Clock::now();
  std::vector<std::string> bundles;
  std::vector<std::pair<std::uint32_t, std::string>> listed;
  SystemMonitor s{kUnknownLoad, std::nullopt, std::nullopt, group_processes(*ps, &bundles, &listed)};
  // Every listing holds at least ps itself.
  if (listed.empty()) return std::unexpected(unreadable_text("ps"));
  remember_listing(Listing::every_command, listed, at);
  if (const auto memsize = tool_answer("sysctl", {"-n", "hw.memsize"}, {.run = {.deadline = budget}})) {
    // No Mac has no memory: a size of 0 is no figure either.
    if (const auto n = sysctl_count(*memsize); n && *n > 0) s.mem_total = n;
  }
  if (const auto top = run("top", {"-l", "1", "-n", "0"})) {
    const TopFigures t = parse_top(*top);
    s.cpu = t.cpu;
    s.mem_used = t.mem_used;
  }
  for (std::size_t i = 0; i < s.procs.size(); ++i) {
    if (bundles[i].empty()) continue;
    // Once an icon tool gave no answer, the rest are not asked this time:
    // an icon that could not be tried is no icon to keep.
    auto icon = app_icon_b64(bundles[i], &icons.stalls);
    if (!icon) {
      icons.failure = std::move(icon.error());
      break;
    }
    s.procs[i].icon = std::move(*icon);
  }
  icons.bundles = std::move(bundles);
  return s;
}

std::expected<SystemMonitor, std::string> system_monitor_impl() {
  IconRuns icons;
  return system_snapshot(icons);
}

std::vector<Proc> parse_ps(std::string_view text, bool memory_mode) {
  std::vector<Proc> rows;
  bool header = true;
  for_each_line_crlf(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (rows.size() >= 6) return;
    auto words = split_white_space(line);
    if (words.size() < 3) return;
    // Only process rows: a usage text, a note or a line of junk in place of
    // the table must not become rows.
    if (!listed_pid(words[0])) return;
    std::string value;
    if (memory_mode) {
      const auto kib = parse_kib(words[1]);
      if (!kib) return;
      value = std::to_string(*kib / 1024) + " MB";
    } else {
      if (!parse_share(words[1])) return;
      value = std::string(words[1]) + "%";
    }
    rows.push_back(Proc{join_words(words, 2), std::string(words[0]), std::move(value)});
  });
  return rows;
}

namespace {

// One list of top_processes, whose rows are remembered as listed; fails
// when ps gave no answer or no row could be read from it.
std::expected<std::vector<Proc>, std::string> top_rows(const std::vector<std::string>& args, bool memory_mode,
                                                       const Deadline& deadline) {
  const auto text = tool_answer("ps", args, {.run = {.deadline = deadline}});
  if (!text) return std::unexpected(text.error());
  if (!text->ends_with('\n')) return std::unexpected(unreadable_text("ps"));
  const auto at = Clock::now();
  auto rows = parse_ps(*text, memory_mode);
  // Every listing holds at least ps itself.
  if (rows.empty()) return std::unexpected(unreadable_text("ps"));
  std::vector<std::pair<std::uint32_t, std::string>> listed;
  for (const auto& p : rows)
    if (auto pid = parse_pid(p.pid)) listed.emplace_back(*pid, p.name);
  remember_listing(Listing::short_names, listed, at);
  return rows;
}

}  // namespace

std::expected<ProcReport, std::string> top_processes_impl() {
  const Deadline budget;
  ProcReport r;
  auto cpu = top_rows({"-Aceo", "pid,pcpu,comm", "-r"}, false, budget);
  if (!cpu) return std::unexpected(cpu.error());
  auto mem = top_rows({"-Aceo", "pid,rss,comm", "-m"}, true, budget);
  if (!mem) return std::unexpected(mem.error());
  r.cpu = std::move(*cpu);
  r.mem = std::move(*mem);
  return r;
}

std::expected<void, std::string> force_quit(const std::vector<std::uint32_t>& pids) {
  bool any = false;
  StallGuard stalls;
  for (std::uint32_t pid : pids) {
    if (!runs_listed_process(pid, &stalls)) continue;
    auto r = run_program("kill", {"-9", std::to_string(pid)}, RunOptions{.stalls = &stalls});
    if (r && r->success()) any = true;
  }
  if (!any) return std::unexpected(std::string(kCouldntQuit));
  return {};
}

}  // namespace kb
