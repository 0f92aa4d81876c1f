/*
 * Turns a system snapshot into a short list of apps ranked by memory, and separately asks chosen
 * processes to end. The snapshot call also fills a bundle list matched to the process groups by
 * index, so filtering must come before sorting. Quitting works from the caller's pids alone and
 * uses nothing kept from the listing.
 */
#include "performance/focus.h"

#include <algorithm>
#include <string>

#include "performance/processes.h"
#include "services/process.h"

namespace kb {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool excluded(std::string_view name) {
  return std::any_of(kFocusExcluded.begin(), kFocusExcluded.end(),
                     [&](std::string_view e) { return ascii_iequal(name, e); });
}

}  // namespace

FocusState focus_from(SystemMonitor snapshot, const std::vector<std::string>& bundles) {
  FocusState f{snapshot.cpu, snapshot.mem_used, snapshot.mem_total, {}};
  for (std::size_t i = 0; i < snapshot.procs.size(); ++i) {
    ProcGroup& g = snapshot.procs[i];
    // A group past the end of bundles counts as no app.
    const bool app = i < bundles.size() && !bundles[i].empty();
    if (app && !excluded(g.name)) f.apps.push_back(std::move(g));
  }
  // Sorting before the cut means the groups dropped are those using least memory.
  std::stable_sort(f.apps.begin(), f.apps.end(), [](const ProcGroup& a, const ProcGroup& b) { return a.mem > b.mem; });
  if (f.apps.size() > kFocusMaxApps) f.apps.resize(kFocusMaxApps);
  return f;
}

std::expected<FocusState, std::string> focus_state_impl() {
  IconRuns icons;
  auto snapshot = system_snapshot(icons);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return focus_from(std::move(*snapshot), icons.bundles);
}

std::uint32_t focus_quit(const std::vector<std::uint32_t>& pids) {
  std::uint32_t ended = 0;
  StallGuard stalls;
  for (std::uint32_t pid : pids) {
    if (!runs_listed_process(pid, &stalls)) continue;
    // With no signal named, kill sends SIGTERM, which a process may handle or ignore: success
    // means signalled, not gone.
    auto r = run_program("kill", {std::to_string(pid)}, RunOptions{.stalls = &stalls});
    if (r && r->success()) ++ended;
  }
  return ended;
}

}  // namespace kb
