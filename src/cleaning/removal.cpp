#include "cleaning/removal.h"

#include <sys/stat.h>

#include <deque>
#include <memory>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/sys.h"
#include "base/unique_fd.h"
#include "cleaning/tree_removal.h"
#include "services/error_log.h"
#include "services/home.h"
#include "services/progress.h"

namespace kb {

namespace {

using Fd = UniqueFd;

// The removal of one judged entry (shown: its path, for the error log)
// through the tree removal: nothing when it went completely, else why not. A
// failure the tree removal could name (no descriptor left) goes to the error
// log in its words, since the answer only counts.
std::optional<Skip> remove_with(TreeRemover& remover, Fd dir, const std::string& name, const struct stat& judged,
                                TreeOptions options, std::uint64_t& bytes, const std::string& shown) {
  TreeOutcome out;
  remover.remove(std::make_shared<const UniqueFd>(std::move(dir)), name, judged, options, out);
  remover.wait();
  bytes += out.bytes;
  switch (out.end) {
    case TreeOutcome::End::gone: return std::nullopt;
    case TreeOutcome::End::changed: return Skip::changed;
    case TreeOutcome::End::vanished: return Skip::already_gone;
    case TreeOutcome::End::failed: break;
  }
  if (!out.why.empty()) (void)log_error("removal", shown + ": " + std::string(out.why));
  return Skip::failed;
}

// Removes one admitted path through its canonical form: a plain entry, never
// a link. Nothing when the entry is gone completely, else why not.
std::optional<Skip> remove_admitted(TreeRemover& remover, const std::string& canon, const struct stat& judged,
                                    std::uint64_t& bytes) {
  std::string last;
  auto parent = sys::open_parent_nofollow(canon, last);
  if (!parent) return Skip::changed;
  return remove_with(remover, std::move(*parent), last, judged, {.links = false, .counting = TreeCounting::ticks},
                     bytes, canon);
}

}  // namespace

std::string stayed_text(std::string_view action, const std::vector<Stayed>& stayed) {
  if (stayed.empty()) return std::string();
  std::string text(action);
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, shown_path(stayed.front().path));
  if (!stayed.front().why.empty()) {
    std::string why = stayed.front().why;
    while (!why.empty() && why.back() == '.') why.pop_back();
    text += " \u2014 " + why;
  }
  if (const std::size_t more = stayed.size() - 1; more > 0)
    text += " (and " + std::to_string(more) + (more == 1 ? " more item)" : " more items)");
  return text + ".";
}

std::optional<std::string> answer_stayed(std::string_view action, const std::vector<Stayed>& stayed,
                                         bool nothing_done) {
  if (stayed.empty()) return std::nullopt;
  std::string text = stayed_text(action, stayed);
  if (nothing_done) return text;
  scan_skipped(stayed.size(), text);
  return std::nullopt;
}

std::optional<Skip> remove_judged_entry(const std::string& parent, const std::string& name, const struct stat& judged,
                                        std::uint64_t& bytes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Skip::changed;
  auto dir = sys::open_dir_nofollow(parent);
  if (!dir) return Skip::changed;
  // Its caller measured the entry first, and counted its files then.
  TreeRemover remover(available_processors());
  return remove_with(remover, std::move(*dir), name, judged, {.links = true, .counting = TreeCounting::bytes}, bytes,
                     join_path(parent, name));
}

struct EntryRemovals::State {
  TreeRemover remover{available_processors()};
  std::deque<TreeOutcome> outs;              // one per entry queued, in order
  std::vector<std::optional<Skip>> refused;  // one per entry; set when it was never queued
  std::vector<std::size_t> out_of;           // the entry's place in outs
  std::string folder;                        // the folder of the last entry queued
  std::shared_ptr<const UniqueFd> folder_fd;
};

EntryRemovals::EntryRemovals() : state_(std::make_unique<State>()) {}
EntryRemovals::~EntryRemovals() = default;

std::size_t EntryRemovals::add(const std::string& parent, const std::string& name, const struct stat& judged) {
  State& s = *state_;
  const std::size_t at = s.refused.size();
  s.refused.emplace_back();
  s.out_of.push_back(0);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    s.refused[at] = Skip::changed;
    return at;
  }
  if (!s.folder_fd || s.folder != parent) {
    s.folder_fd.reset();
    auto dir = sys::open_dir_nofollow(parent);
    if (!dir) {
      s.refused[at] = Skip::changed;
      return at;
    }
    s.folder = parent;
    s.folder_fd = std::make_shared<const UniqueFd>(std::move(*dir));
  }
  s.out_of[at] = s.outs.size();
  s.remover.remove(s.folder_fd, name, judged, {.links = true, .counting = TreeCounting::measure},
                   s.outs.emplace_back());
  return at;
}

void EntryRemovals::wait() {
  state_->remover.wait();
  state_->folder_fd.reset();
}

EntryRemovals::Result EntryRemovals::result(std::size_t at) const {
  const State& s = *state_;
  if (s.refused[at]) return Result{s.refused[at]};
  const TreeOutcome& out = s.outs[s.out_of[at]];
  Result r{std::nullopt, out.bytes, out.measured};
  switch (out.end) {
    case TreeOutcome::End::gone: break;
    case TreeOutcome::End::changed: r.why = Skip::changed; break;
    case TreeOutcome::End::vanished: r.why = Skip::already_gone; break;
    case TreeOutcome::End::failed: r.why = Skip::failed; break;
  }
  return r;
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> delete_paths_core(
    const std::vector<std::string>& paths, const RemovalHooks& hooks) {
  auto judge = RemovalJudge::open("delete_paths");
  if (!judge) return std::unexpected(std::move(judge.error()));
  TreeRemover remover(available_processors());
  std::uint64_t removed = 0, freed = 0;
  std::vector<Stayed> stayed;
  for (const auto& path : paths) {
    auto j = judge->judge(Purpose::remove, path);
    if (!j) {
      if (hooks.skipped) hooks.skipped(path, j.error());
      continue;
    }
    if (hooks.before_remove) hooks.before_remove(path);
    std::uint64_t bytes = 0;
    if (auto why = remove_admitted(remover, j->canon, j->st, bytes)) {
      if (hooks.skipped) hooks.skipped(path, *why);
      // A folder that cannot be listed is the common reason: say it.
      if (*why == Skip::failed) {
        const auto shut = S_ISDIR(j->st.st_mode) ? sys::unopenable_dir(j->canon) : std::nullopt;
        stayed.push_back(Stayed{path, shut ? unreadable_why(*shut) : std::string()});
      }
    } else {
      ++removed;
    }
    // What this removal unlinked is freed, also when a folder could only be
    // removed in part; an entry gone before it was reached frees nothing.
    freed += bytes;
  }
  if (auto failure = answer_stayed(kCouldntRemove, stayed, removed == 0 && freed == 0))
    return std::unexpected(std::move(*failure));
  return std::pair{removed, freed};
}

}  // namespace kb
