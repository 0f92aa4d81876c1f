#include "services/unread_places.h"

#include <algorithm>

#include "base/os_error.h"
#include "services/home.h"
#include "services/process.h"
#include "services/progress.h"

namespace kb {
namespace {

constexpr std::size_t kNamed = 3;  // places a summary names before "and N more"

}  // namespace

std::vector<sys::DirEntry> UnreadPlaces::list(const std::string& dir) {
  auto entries = sys::list_dir(dir);
  if (!entries) {
    note(dir, entries.error());
    return {};
  }
  looked_at();
  return std::move(*entries);
}

bool UnreadPlaces::note(const std::string& path, int err) {
  if (nothing_there(err)) return false;
  std::lock_guard lock(mu_);
  if (std::none_of(places_.begin(), places_.end(), [&](const Place& p) { return p.path == path; })) {
    places_.push_back(Place{path, err});
  }
  return true;
}

void UnreadPlaces::looked_at() {
  std::lock_guard lock(mu_);
  ++looked_;
}

bool UnreadPlaces::any() const {
  std::lock_guard lock(mu_);
  return !places_.empty();
}

std::size_t UnreadPlaces::count() const {
  std::lock_guard lock(mu_);
  return places_.size();
}

std::vector<UnreadPlaces::Place> UnreadPlaces::places() const {
  std::lock_guard lock(mu_);
  return places_;
}

bool UnreadPlaces::nothing_read() const {
  std::lock_guard lock(mu_);
  return !places_.empty() && looked_ == 0;
}

std::vector<std::string> UnreadPlaces::lines() const {
  std::vector<std::string> out;
  for (const Place& p : places()) out.push_back(couldnt_check(cant_be_read_text(shown_path(p.path), p.err)));
  return out;
}

std::optional<std::string> UnreadPlaces::summary() const {
  const std::vector<Place> all = places();
  if (all.empty()) return std::nullopt;
  std::string out(kCouldntCheck);
  for (std::size_t i = 0; i < all.size() && i < kNamed; ++i) {
    if (i > 0) out += " \u00b7 ";
    out += cant_be_read_text(shown_path(all[i].path), all[i].err);
  }
  if (all.size() > kNamed) {
    const std::size_t more = all.size() - kNamed;
    out += " \u00b7 and " + std::to_string(more) + (more == 1 ? " more place couldn't" : " more places couldn't") +
           " be read.";
  }
  return out;
}

std::string UnreadPlaces::failure() const {
  const std::vector<Place> all = places();
  if (all.empty()) return "";
  const bool same = std::all_of(all.begin(), all.end(), [&](const Place& p) { return p.err == all.front().err; });
  if (all.size() == 1 || !same) return couldnt_read_text(shown_path(all.front().path), all.front().err);
  std::string shown;
  for (std::size_t i = 0; i < all.size() && i < kNamed; ++i) {
    if (i > 0) shown += i + 1 == std::min(all.size(), kNamed) && all.size() <= kNamed ? " and " : ", ";
    shown += shown_path(all[i].path);
  }
  if (all.size() > kNamed) shown += " and " + std::to_string(all.size() - kNamed) + " more";
  return couldnt_read_text(shown, all.front().err, /*several=*/true);
}

void UnreadPlaces::report() const {
  const std::size_t n = count();
  if (n == 0) return;
  scan_skipped(n, *summary());
}

}  // namespace kb
